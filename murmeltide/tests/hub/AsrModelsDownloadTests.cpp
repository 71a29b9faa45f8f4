// The recogniser's model download (the hub client alone: files fetched and checked, nothing
// loaded) against a loopback hub: a stop request while a transfer stalls, a cut transfer resumed,
// and hubs whose answers are no repository.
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

}  // namespace
}  // namespace murmeltide
