// The recogniser's model download (the hub client alone: files fetched and checked, nothing
// loaded) against a loopback hub: a stop request while a transfer stalls, a cut transfer resumed,
// and hubs whose answers are no repository.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "ParakeetLanguageSets.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/ParakeetLanguageModels.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

using testing::HubReply;
using testing::HubRequest;
using testing::JapaneseSet;
using testing::LoopbackHubServer;
using testing::unreachableHub;

class AsrModelsDownload : public testing::HubTest {
protected:
    fs::path target() const { return dir() / "LocalModels" / "parakeet-tdt-0.6b-v3"; }
    bool present() const {
        return AsrModels::modelsExist(target(), AsrModelVersion::v3,
                                      ParakeetEncoderPrecision::int8);
    }
    fs::path download(const fs::path& folder, std::stop_token stop = {}) const {
        return AsrModels::download(folder, false, AsrModelVersion::v3,
                                   ParakeetEncoderPrecision::int8, {}, stop);
    }
    // The v3 set on the hub, the vocabulary listed first; the last model's weights (the file
    // the tests interfere with) and where the hub serves them.
    struct Served {
        std::string weights;
        std::string path;
    };
    Served serveModelSet() {
        const fs::path set = testing::writeTdtModelSet(
            dir() / "served", testing::tdtFixtureFor("parakeet-tdt-0.6b-v3"));
        repository_ =
            std::make_unique<testing::HubRepository>(server, repo::remotePath(Repo::parakeetV3));
        repository_->add("parakeet_vocab.json", read(set / "parakeet_vocab.json"));
        repository_->addFolder(set);
        return {read(set / "Preprocessor.mlmodelc" / "model.pt"),
                resolvePath(repository_->repoId(), "Preprocessor.mlmodelc/model.pt")};
    }

    testing::HubRepository& hub() { return *repository_; }
    // Every regular file below the folder with its size.
    static std::map<std::string, std::uintmax_t> filesIn(const fs::path& folder) {
        std::map<std::string, std::uintmax_t> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), folder).string()] = entry.file_size();
        }
        return files;
    }

private:
    std::unique_ptr<testing::HubRepository> repository_;
};

// Where a stalled transfer stands: the server holds the connection open after part of the body
// until the test releases it (or gives up after a minute, which the test reports).
struct Stall {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    bool gaveUp = false;

    void hold() {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        gaveUp = !changed.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
    }
    bool waitUntilReached() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reached; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(AsrModelsDownload, AStopRequestEndsAStalledTransferAndNothingCountsAsPresent) {
    // The stall on the last model's weights: every other file is in place when the transfer
    // stops.
    const auto [weights, stalled] = serveModelSet();
    auto stall = std::make_shared<Stall>();
    server.on(stalled, [stall, weights](const HubRequest& r) {
        HubReply reply = LoopbackHubServer::file(r, weights, "\"w\"");
        reply.dropAfter = weights.size() / 2;
        reply.afterDrop = [stall] { stall->hold(); };
        return reply;
    });

    std::exception_ptr error;
    std::jthread downloading([&](std::stop_token stop) {
        try {
            download(target(), stop);
        } catch (...) {
            error = std::current_exception();
        }
    });
    ASSERT_TRUE(stall->waitUntilReached());
    downloading.request_stop();
    downloading.join();
    stall->release();

    EXPECT_FALSE(stall->gaveUp) << "the download ended only when the server gave up";
    ASSERT_TRUE(error);
    EXPECT_TRUE(ModelHub::isCancellationError(error)) << describeError(error);
    EXPECT_FALSE(present());

    // The next download repairs what the stopped one left.
    server.on(stalled, [weights](const HubRequest& r) {
        return LoopbackHubServer::file(r, weights, "\"w\"");
    });
    download(target());
    EXPECT_TRUE(present());
    EXPECT_TRUE(read(target() / "Preprocessor.mlmodelc" / "model.pt") == weights);
    EXPECT_TRUE(AsrModels::load(target()).preprocessor);
}

// The hub gone in the middle of the weights, answering only an error page after that: the
// download fails, the bytes it had stay, and the next one asks only for the rest.
TEST_F(AsrModelsDownload, ACutTransferKeepsItsPartialAndTheNextDownloadResumesIt) {
    const auto [weights, cut] = serveModelSet();
    const std::size_t half = weights.size() / 2;
    bool gone = false;
    server.on(cut, [&gone, weights, half](const HubRequest& r) {
        if (gone)
            return HubReply{
                502, {{"Content-Type", "text/html"}}, "<html>Bad Gateway</html>", {}, {}};
        gone = true;
        HubReply reply = LoopbackHubServer::file(r, weights, "\"w\"");
        reply.dropAfter = half;
        return reply;
    });
    EXPECT_THROW(download(target()), DownloadError);
    const fs::path partial = target() / "Preprocessor.mlmodelc" / "model.pt.partial";
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_EQ(fs::file_size(partial), half);

    server.on(cut, [weights](const HubRequest& r) {
        return LoopbackHubServer::file(r, weights, "\"w\"");
    });
    const std::size_t before = server.requests().size();
    download(target());
    EXPECT_TRUE(present());
    EXPECT_TRUE(read(target() / "Preprocessor.mlmodelc" / "model.pt") == weights);
    // The cut file is asked for from where it was cut (the rest of the unfinished set is
    // fetched again, as the load takes it for broken).
    const auto requests = server.requests();
    std::vector<std::optional<std::string>> ranges;
    for (std::size_t i = before; i < requests.size(); ++i)
        if (requests[i].path == cut)
            ranges.push_back(requests[i].header("Range"));
    EXPECT_EQ(ranges,
              (std::vector<std::optional<std::string>>{"bytes=" + std::to_string(half) + "-"}));
}

TEST_F(AsrModelsDownload, HubsThatServeNoRepositoryFailClearlyAndLeaveNothing) {
    struct Case {
        const char* name;
        HubReply reply;
        DownloadError::Kind kind;
    };
    const Case cases[] = {
        {"server error", LoopbackHubServer::json(R"({"error":"Internal Error"})", 500),
         DownloadError::Kind::downloadFailed},
        {"sign-in page",
         HubReply{
             200, {{"Content-Type", "text/html"}}, "<!DOCTYPE html><html>Sign in</html>", {}, {}},
         DownloadError::Kind::htmlErrorResponse},
        {"hostile paths",
         LoopbackHubServer::json(R"([{"type": "file", "path": "../x.json", "size": 4},
                                     {"type": "file", "path": "/tmp/x.json", "size": 4},
                                     {"type": "directory", "path": "../Encoder.mlmodelc"},
                                     {"type": "file", "path": "Decoder.mlmodelc/../../x.json"}])"),
         DownloadError::Kind::modelNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir() / c.name / "parakeet-tdt-0.6b-v3";
        server.otherwise([reply = c.reply](const HubRequest&) { return reply; });
        try {
            download(folder);
            ADD_FAILURE() << "the download succeeded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
        EXPECT_FALSE(
            AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
        // Nothing was fetched, so nothing landed anywhere.
        for (const HubRequest& request : server.requests())
            EXPECT_TRUE(request.path.starts_with("/api/models/")) << request.path;
        EXPECT_FALSE(fs::exists(folder.parent_path() / "x.json"));
        EXPECT_FALSE(fs::exists(dir() / "x.json"));
    }
}

// A record of downloads is data from the disk, not a place: entries that lead outside the set
// (up, absolute, through a link to a folder, a link to a file), with the size and time of the
// file they lead to, never cost that file, neither when a failed load fetches the set again nor
// when a forced download starts over.
TEST_F(AsrModelsDownload, RecordEntriesLeadingOutsideTheSetAreNeverFollowed) {
    serveModelSet();
    // The hub also lists files at the two linked places.
    hub().add("out/viadir.json", "{\"from\": \"the hub\"}");
    hub().add("linked.json", "{\"from\": \"the hub\"}");
    const fs::path outside = dir() / "outside";
    enum class Trigger { repairAfterFailedLoad, forcedDownload };
    for (const Trigger trigger : {Trigger::repairAfterFailedLoad, Trigger::forcedDownload}) {
        SCOPED_TRACE(trigger == Trigger::repairAfterFailedLoad ? "repair" : "forced download");
        fs::remove_all(target());
        fs::remove_all(outside);
        download(target());
        fs::remove_all(target() / "out");
        fs::remove(target() / "linked.json");
        fs::create_directory_symlink(outside, target() / "out");
        fs::create_symlink(outside / "linked.json", target() / "linked.json");

        const std::map<std::string, std::string> entries = {
            {"../../outside/dotdot.json", "dotdot.json"},
            {(outside / "absolute.json").string(), "absolute.json"},
            {"out/viadir.json", "viadir.json"},
            {"linked.json", "linked.json"},
        };
        const fs::path recordFile = target() / ModelHub::kDownloadRecord;
        nlohmann::json record = nlohmann::json::parse(read(recordFile));
        auto& files = record["files"];
        for (const auto& [path, victim] : entries) {
            write(outside / victim, "the user's own " + victim);
            const auto modified =
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::file_clock::to_sys(fs::last_write_time(outside / victim))
                        .time_since_epoch())
                    .count();
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [&](const auto& f) { return f["path"] == path; }),
                        files.end());
            files.push_back({{"path", path},
                             {"size", fs::file_size(outside / victim)},
                             {"modified", modified}});
        }
        write(recordFile, record.dump());

        if (trigger == Trigger::repairAfterFailedLoad) {
            // A bundle without its marker fails its check, and the set is fetched again.
            fs::remove(target() / "JointDecisionv3.mlmodelc" / ModelHub::kCompiledModelMarker);
            ASSERT_FALSE(present());
            download(target());
        } else {
            AsrModels::download(target(), true, AsrModelVersion::v3,
                                ParakeetEncoderPrecision::int8);
        }
        EXPECT_TRUE(present());
        for (const auto& [path, victim] : entries)
            EXPECT_EQ(read(outside / victim), "the user's own " + victim) << path;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 4);
    }
}

// A load that fails while the hub is down: the repair cannot fetch the set again, so it keeps
// every file it has; the load's own fault is the answer, and the set loads once the hub is back.
TEST_F(AsrModelsDownload, ARepairWhileTheHubIsDownKeepsTheFilesItHas) {
    serveModelSet();
    download(target());
    fs::remove(target() / "JointDecisionv3.mlmodelc" / ModelHub::kCompiledModelMarker);
    ASSERT_FALSE(present());
    const auto before = filesIn(target());
    {
        testing::ScopedEnv down("REGISTRY_URL", unreachableHub());
        try {
            download(target());
            ADD_FAILURE() << "downloaded from a hub that is down";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Missing manifest.json in model: JointDecisionv3.mlmodelc");
        }
        EXPECT_EQ(filesIn(target()), before);
    }
    // Only the missing marker had to come; the rest is fetched beside and swapped in.
    download(target());
    EXPECT_TRUE(present());
    EXPECT_TRUE(AsrModels::load(target()).preprocessor);
}

// A forced download while the hub is down fails and keeps every file it has; once the hub is
// back it fetches every downloaded file again, once, each swapped in whole, and keeps the
// user's. The recogniser's set and a per-language set, each through its own download.
TEST_F(AsrModelsDownload, AForcedDownloadWhileTheHubIsDownKeepsTheFilesItHas) {
    struct Case {
        const char* name;
        Repo repo;
        const char* fixture;
        std::function<void(const fs::path&)> forced;
        std::function<bool(const fs::path&)> present;
    };
    const Case cases[] = {
        {"recogniser", Repo::parakeetV3, "parakeet-tdt-0.6b-v3",
         [](const fs::path& folder) {
             AsrModels::download(folder, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
         },
         [](const fs::path& folder) {
             return AsrModels::modelsExist(folder, AsrModelVersion::v3,
                                           ParakeetEncoderPrecision::int8);
         }},
        {"per-language set", Repo::parakeetJa, "parakeet-ja",
         [](const fs::path& folder) {
             ParakeetLanguageModels<JapaneseSet>::downloadAndLoad(folder, std::nullopt, true, {},
                                                                  true);
         },
         [](const fs::path& folder) {
             return ParakeetLanguageModels<JapaneseSet>::modelsExist(folder);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path served =
            testing::writeTdtModelSet(dir() / "served" / c.name, testing::tdtFixtureFor(c.fixture));
        testing::HubRepository repository(server, repo::remotePath(c.repo));
        repository.addFolder(served);
        const fs::path folder = dir() / c.name / repo::folderName(c.repo);
        auto fileRequests = [&] {
            std::size_t n = 0;
            for (const HubRequest& r : server.requests())
                n += r.path.starts_with("/" + repository.repoId() + "/resolve/") ? 1 : 0;
            return n;
        };
        c.forced(folder);
        ASSERT_TRUE(c.present(folder));
        write(folder / "notes.txt", "the user's own notes");
        const auto before = filesIn(folder);
        const std::size_t first = fileRequests();
        {
            testing::ScopedEnv down("REGISTRY_URL", unreachableHub());
            EXPECT_THROW(c.forced(folder), UrlError);
            EXPECT_EQ(filesIn(folder), before);
            EXPECT_TRUE(c.present(folder));
        }
        c.forced(folder);
        EXPECT_EQ(filesIn(folder), before);
        EXPECT_EQ(fileRequests(), 2 * first);
        EXPECT_EQ(read(folder / "notes.txt"), "the user's own notes");
    }
    EXPECT_TRUE(AsrModels::load(dir() / "recogniser" / "parakeet-tdt-0.6b-v3").preprocessor);
}

// A listed file is stored only where the set folder leads without a link: a model folder that
// is a link inside the set and a link in place of the transfer's partial file are never written
// through. The models folder itself may be a link the user chose.
TEST_F(AsrModelsDownload, ListedFilesAreNeverWrittenThroughALinkInTheSet) {
    serveModelSet();
    const fs::path outside = dir() / "outside";
    fs::create_directories(outside);
    auto forced = [](const fs::path& folder) {
        AsrModels::download(folder, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    };

    // Through a linked models folder the set comes whole.
    fs::create_directories(dir() / "LocalModels");
    fs::create_directory_symlink(dir() / "LocalModels", dir() / "Linked");
    const fs::path throughLink = dir() / "Linked" / "parakeet-tdt-0.6b-v3";
    download(throughLink);
    EXPECT_TRUE(present());

    // A model folder inside the set that is a link: its files are refused, by name.
    const std::string joint = "JointDecisionv3.mlmodelc";
    fs::rename(target() / joint, dir() / "kept");
    fs::create_directory_symlink(outside, target() / joint);
    try {
        forced(throughLink);
        ADD_FAILURE() << "stored a file through a link";
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.path().starts_with(joint + "/")) << e.path();
        EXPECT_EQ(std::string(e.what()), "Failed to download " + e.path() + ": " + joint + " in " +
                                             throughLink.string() +
                                             " is a link, and a download never writes through a "
                                             "link");
    }
    EXPECT_TRUE(fs::is_empty(outside));
    // With the files already there through the user's link, nothing is written through it.
    fs::copy(dir() / "kept", outside, fs::copy_options::recursive);
    const auto theirs = filesIn(outside);
    forced(throughLink);
    EXPECT_TRUE(present());
    EXPECT_EQ(filesIn(outside), theirs);
    fs::remove(target() / joint);
    fs::rename(dir() / "kept", target() / joint);

    // A link in place of a partial file, with the validator that would resume it: the marker
    // the repair fetches is stored whole, and the file the link leads to stays as it is.
    const fs::path marker = target() / "Decoder.mlmodelc" / ModelHub::kCompiledModelMarker;
    const std::string served = read(marker);
    fs::remove(marker);
    write(outside / "victim.txt", "the user's own");
    fs::create_symlink(outside / "victim.txt", marker.string() + ".partial");
    write(marker.string() + ".partial.etag", "\"" + std::to_string(served.size()) + "\"");
    download(throughLink);
    EXPECT_EQ(read(outside / "victim.txt"), "the user's own");
    EXPECT_EQ(read(marker), served);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker)));
}

}  // namespace
}  // namespace murmeltide
