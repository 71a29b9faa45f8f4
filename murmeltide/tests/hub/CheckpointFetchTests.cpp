// A publisher's checkpoint fetched from the hub into the checkpoint cache: the files the
// converter names, once per machine, resumed where a transfer stopped, and refused by name when
// the repository lacks one.
#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "murmeltide/hub/CheckpointConverter.hpp"

namespace fs = std::filesystem;

namespace murmeltide::testing {
namespace {

const std::vector<std::string> kFiles{"config.json", "tokenizer.json", "weights/model.safetensors"};

class CheckpointFetch : public HubTest {
protected:
    CheckpointFetch() : cache_("XDG_CACHE_HOME", dir().string()), repo_(server, kRepository) {
        repo_.add("config.json", R"({"model_type": "parakeet"})");
        repo_.add("tokenizer.json", R"({"model": {}})");
        repo_.add("weights/model.safetensors", content(200000));
        repo_.add("README.md", "not asked for");
    }
    fs::path checkpoint() const { return dir() / "murmeltide/checkpoints" / kRepository; }
    const CheckpointSource& source() const { return *CheckpointConverter::source(kRepository); }

    static constexpr const char* kRepository = "nvidia/parakeet-tdt-0.6b-v3";
    ScopedEnv cache_;
    HubRepository repo_;
};

TEST_F(CheckpointFetch, FetchesTheNamedFilesOnceWithProgress) {
    std::vector<ConversionProgress> reports;
    const fs::path folder = CheckpointConverter::fetchCheckpoint(
        source(), kFiles, [&](const ConversionProgress& p) { reports.push_back(p); });
    EXPECT_EQ(folder, checkpoint());
    EXPECT_EQ(read(folder / "weights/model.safetensors"), content(200000));
    EXPECT_EQ(read(folder / "config.json"), R"({"model_type": "parakeet"})");
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().fraction, 1.0);
    for (std::size_t k = 1; k < reports.size(); ++k)
        EXPECT_GE(reports[k].fraction, reports[k - 1].fraction) << "the bar only moves forward";

    const std::size_t asked = server.requests().size();
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    EXPECT_EQ(server.requests().size(), asked) << "a checkpoint in the cache is reused";
}

TEST_F(CheckpointFetch, ResumesAPartialTransfer) {
    // What an earlier transfer left: the first half, with the validator the hub gave it.
    write(checkpoint() / "weights/model.safetensors.partial", content(200000).substr(0, 100000));
    write(checkpoint() / "weights/model.safetensors.partial.etag", "\"e\"");
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    EXPECT_EQ(read(checkpoint() / "weights/model.safetensors"), content(200000));
    bool resumed = false;
    for (const auto& r : server.requests())
        resumed = resumed || (r.path.ends_with("model.safetensors") && r.header("Range"));
    EXPECT_TRUE(resumed);
}

TEST_F(CheckpointFetch, RefusesARepositoryThatLacksAFileAndOfflineAsksNothing) {
    std::vector<std::string> files = kFiles;
    files.push_back("processor_config.json");
    try {
        CheckpointConverter::fetchCheckpoint(source(), files);
        FAIL() << "a file the repository lacks";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelNotFound);
        EXPECT_NE(std::string(e.what()).find("processor_config.json"), std::string::npos);
    }
    const std::size_t asked = server.requests().size();
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(CheckpointConverter::fetchCheckpoint(source(), files), DownloadError);
    EXPECT_EQ(server.requests().size(), asked);
}

}  // namespace
}  // namespace murmeltide::testing
