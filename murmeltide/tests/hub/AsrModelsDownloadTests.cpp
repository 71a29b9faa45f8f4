// The recogniser's model download (the hub client alone: files fetched and checked, nothing
// loaded) against a loopback hub: a stop request while a transfer stalls, a cut transfer resumed,
// and hubs whose answers are no repository.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/AsrModels.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

using testing::HubReply;
using testing::HubRequest;
using testing::LoopbackHubServer;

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

// A loopback address where nothing listens: a hub that is down.
std::string unreachableHub() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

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

}  // namespace
}  // namespace murmeltide
