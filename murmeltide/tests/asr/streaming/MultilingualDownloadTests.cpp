// The multilingual variants' download from a loopback hub (the variant's compiled models only)
// and the repair of a cached tokenizer.json with a second blank.
#include <gtest/gtest.h>

#include <cmath>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "MultilingualHearing.hpp"
#include "StreamingTestSupport.hpp"
#include "murmeltide/asr/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using Models = SharedNemotronMultilingualModels;

// ---- download and repair --------------------------------------------------------------------

class MultilingualDownload : public HubTest {
protected:
    fs::path models() const { return dir() / "Models"; }
    fs::path cached() const { return models() / "nemotron-multilingual" / "latin" / "560ms"; }
    void publish() {
        for (const char* family : {"latin", "multilingual"}) {
            writeNemotronMultilingualModelSet(dir() / "hub" / family / "560ms");
        }
        write(dir() / "hub" / "latin" / "560ms" / "encoder.mlpackage" / "model.pt", "source");
        repository_ =
            std::make_unique<HubRepository>(server, repo::remotePath(Repo::nemotronMultilingual));
        repository_->addFolder(dir() / "hub");
    }
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        for (const auto& r : server.requests()) {
            if (r.path.find("/resolve/") != std::string::npos) {
                paths.push_back(r.path);
            }
        }
        return paths;
    }
    std::unique_ptr<HubRepository> repository_;
};

TEST_F(MultilingualDownload, FetchesTheVariantsCompiledModelsOnly) {
    publish();
    Models::downloadAndLoad("fr", 560, models());
    const fs::path folder = cached();
    EXPECT_TRUE(fs::exists(folder / "joint_noencproj_batched.mlmodelc" / "manifest.json"));
    EXPECT_FALSE(fs::exists(folder / "encoder.mlpackage"));
    for (const std::string& path : fetched()) {
        EXPECT_NE(path.find("/latin/560ms/"), std::string::npos) << path;
        EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;
    }
    // Cached: no request; the set decodes.
    const std::size_t requests = server.requests().size();
    auto m = std::make_unique<Manager>();
    m->loadModels(Models::downloadAndLoad("de-AT", 560, models()));
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(hear(*m, speech()), kSpeech);
}

TEST_F(MultilingualDownload, ACorruptTokenizerIsFetchedAgainOrKept) {
    // Sound: used as it is, keys that are no decimal ids and non-objects ignored.
    writeNemotronMultilingualModelSet(cached());
    const fs::path tokenizer = cached() / "tokenizer.json";
    const fs::path metadata = cached() / "metadata.json";
    EXPECT_FALSE(Models::tokenizerHasDuplicateBlank(tokenizer, metadata));
    for (const auto& [json, duplicate] : std::vector<std::pair<std::string, bool>>{
             {R"({"20": "<blank>", "x": "<blank>", "1.5": "<blank>"})", false},
             {R"({"20": "<blank>", "+13": "<blank>"})", true},
             {R"({"13": "<blank>", "20": 5})", false},
             {R"(["<blank>", "<blank>"])", false},
             {"{", false}}) {
        EXPECT_EQ(Models::tokenizerTextHasDuplicateBlank(json, 20), duplicate) << json;
    }

    // Corrupt, and the hub has nothing: the file comes back, the folder is returned.
    writeNemotronMultilingualModelSet(cached(), {.duplicateBlank = true});
    const std::string corrupt = read(tokenizer);
    ASSERT_TRUE(Models::tokenizerHasDuplicateBlank(tokenizer, metadata));
    EXPECT_NO_THROW(Models::downloadAndLoad("fr", 560, models()));
    EXPECT_EQ(read(tokenizer), corrupt);
    EXPECT_FALSE(fs::exists(cached() / "tokenizer.json.corrupt"));

    // A folder where the backup goes, which is not removed: the file cannot be set aside, and
    // the caller hears so with the file left where it was.
    write(cached() / "tokenizer.json.corrupt" / "kept.txt", "not ours");
    try {
        Models::downloadAndLoad("fr", 560, models());
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::writeFailed);
        EXPECT_EQ(e.path(), cached() / "tokenizer.json.corrupt");
    }
    EXPECT_EQ(read(tokenizer), corrupt);
    EXPECT_EQ(read(cached() / "tokenizer.json.corrupt" / "kept.txt"), "not ours");
    fs::remove_all(cached() / "tokenizer.json.corrupt");

    // With the hub: set aside (a stale backup removed first), fetched, the backup removed.
    publish();
    write(cached() / "tokenizer.json.corrupt", "stale");
    LogCapture capture;
    EXPECT_NO_THROW(Models::downloadAndLoad("fr", 560, models()));
    EXPECT_FALSE(Models::tokenizerHasDuplicateBlank(tokenizer, metadata));
    EXPECT_FALSE(fs::exists(cached() / "tokenizer.json.corrupt"));
    EXPECT_TRUE(capture.contains("Repaired tokenizer.json for latin/560ms"));
}

}  // namespace
