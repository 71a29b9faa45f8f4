// A publisher's checkpoint fetched from the hub into the checkpoint cache: the files the
// converter names, once per machine, resumed where a transfer stopped, checked against the
// sha256 the hub lists, and refused by name when the repository lacks one.
#include <algorithm>
#include <functional>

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

// The weights as the public hub serves them: listed with their LFS sha256, downloaded without
// an ETag or Last-Modified.
class LargeCheckpoint : public CheckpointFetch {
protected:
    LargeCheckpoint() {
        repo_.addLarge(kWeights, weights_);
        repo_.setCommit("c0ffee");
    }
    fs::path cached() const { return checkpoint() / kWeights; }
    fs::path partial() const { return fs::path(cached().string() + ".partial"); }
    std::size_t transfers() const { return server.count(resolvePath(kRepository, kWeights)); }
    std::vector<std::string> ranges() const {
        std::vector<std::string> seen;
        for (const auto& r : server.requests())
            if (r.path.ends_with(kWeights))
                seen.push_back(r.header("Range").value_or("") +
                               (r.header("If-Range") ? " with If-Range" : ""));
        return seen;
    }

    static constexpr const char* kWeights = "weights/model.safetensors";
    const std::string weights_ = content(300000, 'k');
};

TEST_F(LargeCheckpoint, ACachedFileIsCheckedOnceAndAFlippedOneIsFetchedAgain) {
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    ASSERT_EQ(read(cached()), weights_);
    ASSERT_EQ(transfers(), 1u);

    // As it arrived, so not read again: no request at all.
    const std::size_t asked = server.requests().size();
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    EXPECT_EQ(server.requests().size(), asked);

    // Bytes flipped in place, the size kept: checked against the listing and fetched again.
    std::string damaged = weights_;
    for (std::size_t i = 1000; i < 1100; ++i)
        damaged[i] = static_cast<char>(~damaged[i]);
    write(cached(), damaged);
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    EXPECT_EQ(read(cached()), weights_);
    EXPECT_EQ(transfers(), 2u);

    // A cache an earlier build left, with no note: the right bytes are checked and kept, without
    // a transfer; offline, an unchecked file is refused rather than converted unseen.
    fs::remove(checkpoint() / ".murmeltide-checked.json");
    ModelHub::setOfflineMode(true);
    try {
        CheckpointConverter::fetchCheckpoint(source(), kFiles);
        FAIL() << "an unchecked cache offline";
    } catch (const ConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("has not been checked against the sha256"),
                  std::string::npos)
            << e.what();
    }
    ModelHub::setOfflineMode(false);
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    EXPECT_EQ(transfers(), 2u);
    EXPECT_EQ(read(cached()), weights_);
}

// The checkpoint's right bytes behind a link are still no file this cache checked: refused by
// name, the link and its target left as they are, nothing fetched.
TEST_F(LargeCheckpoint, ALinkOrFolderInPlaceOfACachedFileIsRefused) {
    const fs::path elsewhere = dir() / "elsewhere.safetensors";
    write(elsewhere, weights_);
    const std::pair<const char*, std::function<void()>> cases[] = {
        {" is a link", [&] { fs::create_symlink(elsewhere, cached()); }},
        {" is not a regular file", [&] { fs::create_directories(cached()); }},
    };
    for (const auto& [kind, make] : cases) {
        SCOPED_TRACE(kind);
        fs::remove_all(checkpoint());
        fs::create_directories(cached().parent_path());
        make();
        try {
            CheckpointConverter::fetchCheckpoint(source(), kFiles);
            ADD_FAILURE() << "a cached file that is not one was taken";
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()),
                      cached().string() + kind +
                          " where the fetched checkpoint file belongs, so it is not read; remove "
                          "it and convert again.");
        }
        EXPECT_EQ(transfers(), 0u);
        EXPECT_TRUE(fs::exists(fs::symlink_status(cached())));
    }
    EXPECT_EQ(read(elsewhere), weights_);
}

TEST_F(LargeCheckpoint, ACutTransferKeepsItsPartialAndResumesByTheListing) {
    // Every attempt of the first run is cut: the run fails and what arrived stays.
    repo_.cutTransfers(kWeights, 70000, 4);
    EXPECT_ANY_THROW(CheckpointConverter::fetchCheckpoint(source(), kFiles));
    ASSERT_TRUE(fs::exists(partial())) << "a failed run keeps its partial";
    const auto kept = fs::file_size(partial());
    EXPECT_GE(kept, 70000u);
    EXPECT_FALSE(fs::exists(cached()));

    const std::uint64_t before = repo_.bytesSent(kWeights);
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    EXPECT_EQ(read(cached()), weights_);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(ranges().back(), "bytes=" + std::to_string(kept) + "-")
        << "a range without If-Range: the hub gave no validator to send";
    EXPECT_EQ(repo_.bytesSent(kWeights) - before, weights_.size() - kept)
        << "only the missing tail is sent";
}

// What the library wrote in a checkpoint's cache folder, and only that: the files it checked
// (while they stay as checked), its note, partials with their validators. A file changed since,
// a file of the user's and a link stay; a cache folder reached through a link is not looked into.
TEST_F(LargeCheckpoint, RemoveFetchedTakesOnlyWhatTheLibraryWrote) {
    repo_.cutTransfers(kWeights, 70000, 4);
    EXPECT_ANY_THROW(CheckpointConverter::fetchCheckpoint(source(), kFiles));
    ASSERT_TRUE(fs::exists(partial()));
    write(checkpoint() / "config.json", R"({"changed": "by the user"})");
    write(checkpoint() / "mine.txt", "the user's");
    write(dir() / "elsewhere.bin", "not the cache's");
    fs::create_symlink(dir() / "elsewhere.bin", checkpoint() / "linked.partial");
    write(checkpoint() / "linked.partial.etag", "\"e\"");

    std::vector<fs::path> fetched = CheckpointConverter::fetchedFiles(source());
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<fs::path>{checkpoint() / ".murmeltide-checked.json",
                                              checkpoint() / "tokenizer.json", partial(),
                                              fs::path(partial().string() + ".etag")}));
    CheckpointConverter::removeFetched(source());
    for (const char* stays : {"config.json", "mine.txt", "linked.partial", "linked.partial.etag"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(checkpoint() / stays))) << stays;
    EXPECT_FALSE(fs::exists(checkpoint() / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(checkpoint() / "weights")) << "the folder it left empty";
    EXPECT_EQ(read(dir() / "elsewhere.bin"), "not the cache's");

    // The repository's folder as a link into another place: nothing there is the cache's.
    fs::create_directories(dir() / "other");
    fs::rename(checkpoint(), dir() / "other/real");
    fs::create_directory_symlink(dir() / "other/real", checkpoint());
    EXPECT_TRUE(CheckpointConverter::fetchedFiles(source()).empty());
}

TEST_F(LargeCheckpoint, APartialOfOtherContentStartsAfreshAndAWrongFileIsRefused) {
    // A partial started when the listing named other content (a commit since): not resumed.
    write(partial(), weights_.substr(0, 1000));
    write(fs::path(partial().string() + ".etag"),
          "listing sha256=" + std::string(64, '0') + " size=300000 commit=c0ffee");
    CheckpointConverter::fetchCheckpoint(source(), kFiles);
    EXPECT_EQ(read(cached()), weights_);
    ASSERT_EQ(ranges(), std::vector<std::string>{""});

    // A hub whose bytes are not the content its listing names: each attempt is refused and its
    // partial goes, and nothing takes the file's name.
    fs::remove_all(checkpoint());
    std::string other = weights_;
    other[150000] = 'X';
    repo_.serveInstead(kWeights, other);
    try {
        CheckpointConverter::fetchCheckpoint(source(), kFiles);
        FAIL() << "the wrong content";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_NE(e.detail().find("sha256 mismatch"), std::string::npos) << e.detail();
    }
    EXPECT_EQ(transfers(), 5u) << "one at first, then four attempts";
    EXPECT_FALSE(fs::exists(cached()));
    EXPECT_FALSE(fs::exists(partial()));
}

}  // namespace
}  // namespace murmeltide::testing
