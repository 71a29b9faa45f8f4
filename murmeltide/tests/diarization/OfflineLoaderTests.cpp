// The offline model set's loader against a loopback hub serving the generated set.
#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerManager.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

class OfflineLoader : public testing::HubTest {
protected:
    OfflineLoader() : repository(server, repo::remotePath(Repo::diarizer)) {
        served = testing::writeOfflineDiarizerSet(dir() / "served");
        repository.addFolder(served);
    }
    fs::path models() const { return dir() / "models"; }
    fs::path cache() const { return models() / "speaker-diarization"; }
    std::string weightsPath(const std::string& model) const {
        return resolvePath(repository.repoId(), model + "/model.pt");
    }
    static void expectLoaded(const OfflineDiarizerModels& set) {
        EXPECT_TRUE(set.segmentationModel && set.fbankModel && set.embeddingModel &&
                    set.pldaRhoModel);
        EXPECT_EQ(set.pldaPsi.size(), 128u);
    }

    // The hub's first answer for the parameters file is cut short, every later one whole; the
    // count of requests for it.
    std::shared_ptr<std::atomic<int>> serveDamagedParametersOnce(const std::string& whole) {
        auto requests = std::make_shared<std::atomic<int>>(0);
        repository.add("plda-parameters.json", whole, false);
        server.on(resolvePath(repository.repoId(), "plda-parameters.json"),
                  [whole, requests](const testing::HubRequest& r) {
                      const bool first = (*requests)++ == 0;
                      return testing::LoopbackHubServer::file(r, first ? "{" : whole,
                                                              first ? "\"damaged\"" : "\"whole\"");
                  });
        return requests;
    }

    testing::HubRepository repository;
    fs::path served;
};

TEST_F(OfflineLoader, DownloadsTheSetWhenMissingAndThenUsesTheCache) {
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
    EXPECT_EQ(read(cache() / "Embedding.mlmodelc" / "model.pt"),
              read(served / "Embedding.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(cache() / "plda-parameters.json"));
    const std::size_t requests = server.requests().size();
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
    expectLoaded(OfflineDiarizerModels::load(cache()));
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(OfflineLoader, OfflineModeRefusesAMissingSetWithoutAsking) {
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(OfflineDiarizerModels::downloadAndLoad(models()), DownloadError);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(cache() / "Segmentation.mlmodelc" / "model.pt"));
    // The folder's own load asks nobody, offline or not.
    EXPECT_ANY_THROW(OfflineDiarizerModels::load(cache()));
}

// The hub delivered a broken model: once the hub has a whole one, the next load fetches it
// again (the files the hub delivered are the library's to replace).
TEST_F(OfflineLoader, AModelTheHubDeliveredBrokenIsFetchedOnceMore) {
    const std::string whole = read(served / "Embedding.mlmodelc" / "model.pt");
    repository.add("Embedding.mlmodelc/model.pt", whole.substr(0, whole.size() / 2));
    EXPECT_ANY_THROW(OfflineDiarizerModels::downloadAndLoad(models()));
    repository.add("Embedding.mlmodelc/model.pt", whole);
    write(cache() / "notes.txt", "mine");
    const std::size_t before = server.count(weightsPath("Embedding.mlmodelc"));

    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
    EXPECT_EQ(server.count(weightsPath("Embedding.mlmodelc")), before + 1);
    EXPECT_EQ(read(cache() / "Embedding.mlmodelc" / "model.pt"), whole);
    EXPECT_EQ(read(cache() / "notes.txt"), "mine");
}

// A model changed since it was downloaded (the user's own export in its place, say) is the
// user's: the load says what is wrong with it, and it stays.
TEST_F(OfflineLoader, AModelChangedSinceItsDownloadIsKept) {
    OfflineDiarizerModels::downloadAndLoad(models());
    const auto weights = cache() / "Embedding.mlmodelc" / "model.pt";
    const std::string mine = read(weights).substr(0, 100);
    write(weights, mine);
    EXPECT_ANY_THROW(OfflineDiarizerModels::downloadAndLoad(models()));
    EXPECT_EQ(read(weights), mine);
}

// What the hub's loader cannot mend (the parameters file beside the models) downloadAndLoad
// mends by fetching what the hub delivered once more; asked to, it fetches it again from the
// start.
TEST_F(OfflineLoader, DownloadAndLoadFetchesADamagedDownloadAgain) {
    const std::string whole = read(served / "plda-parameters.json");
    const auto requests = serveDamagedParametersOnce(whole);
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
    EXPECT_EQ(read(cache() / "plda-parameters.json"), whole);
    EXPECT_EQ(requests->load(), 2);

    const std::size_t before = server.count(weightsPath("Embedding.mlmodelc"));
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
    EXPECT_EQ(server.count(weightsPath("Embedding.mlmodelc")), before);  // the cache serves
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models(), {}, true));
    EXPECT_EQ(server.count(weightsPath("Embedding.mlmodelc")), before + 1);
}

// With the hub down, neither a forced download nor the fallback after a failed load costs the
// set a file: the call fails with the hub's error or the load's own, and the set stays.
TEST_F(OfflineLoader, AForcedDownloadOrAFallbackWhileTheHubIsDownKeepsTheSet) {
    // The hub delivers a damaged parameters file, so every load of the set fails.
    const std::string whole = read(served / "plda-parameters.json");
    repository.add("plda-parameters.json", "{");
    EXPECT_ANY_THROW(OfflineDiarizerModels::downloadAndLoad(models()));
    auto filesIn = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(cache())) {
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), cache()).string()] = read(entry.path());
        }
        return files;
    };
    const auto before = filesIn();
    ASSERT_TRUE(before.contains("Embedding.mlmodelc/model.pt"));
    {
        testing::ScopedEnv down("REGISTRY_URL", testing::unreachableHub());
        for (const bool force : {false, true}) {
            SCOPED_TRACE(force ? "forced" : "fallback");
            EXPECT_ANY_THROW(OfflineDiarizerModels::downloadAndLoad(models(), {}, force));
            EXPECT_EQ(filesIn(), before);
        }
    }
    repository.add("plda-parameters.json", whole);
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models(), {}, true));
    EXPECT_EQ(read(cache() / "plda-parameters.json"), whole);
}

// Stopped while it would fetch the one missing model: the stop ends the load as a cancellation,
// with no second download, and the next load completes the set. (What the stopped repository
// download leaves behind is the hub's own rule.)
TEST_F(OfflineLoader, ACancelledLoadEndsWithoutARetry) {
    OfflineDiarizerModels::downloadAndLoad(models());
    fs::remove(cache() / "PldaRho.mlmodelc" / "model.pt");
    const std::size_t requests = server.requests().size();
    std::stop_source stop;
    stop.request_stop();
    try {
        OfflineDiarizerModels::downloadAndLoad(models(), {}, false, stop.get_token());
        ADD_FAILURE() << "a stopped load finished";
    } catch (...) {
        EXPECT_TRUE(ModelHub::isCancellationError(std::current_exception()));
    }
    EXPECT_LE(server.count(weightsPath("PldaRho.mlmodelc")), 1u);
    EXPECT_LE(server.requests().size(), requests + 1);
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
}

// The messages of the manager's category, in order, as the hub tests' capture holds them.
std::vector<std::string> diarizerMessages(testing::LogCapture& log) {
    std::vector<std::string> out;
    const std::string mark = "[OfflineDiarizer] ";
    for (const std::string& line : log.lines())
        if (const auto at = line.find(mark); at != std::string::npos)
            out.push_back(line.substr(at + mark.size()));
    return out;
}

// The manager's preparation: loaded, installed and prewarmed before the line that says where
// from; a second preparation keeps the set; a set handed in is installed without a run.
TEST_F(OfflineLoader, TheManagerPreparesOnceAndPrewarmsOnlyWhatItPrepares) {
    testing::LogCapture log;
    OfflineDiarizerManager manager;
    manager.prepareModels(models());
    ASSERT_TRUE(manager.models());
    const auto order = [&](const std::vector<std::string>& prefixes) {
        std::vector<std::string> kept;
        for (const std::string& m : diarizerMessages(log))
            for (const std::string& prefix : prefixes)
                if (m.starts_with(prefix))
                    kept.push_back(prefix);
        return kept;
    };
    const std::vector<std::string> steps = {
        "Initial offline diarizer model load failed: ",
        "Attempting fallback download and compilation",
        "Offline diarizer models initialized",
        "Segmentation model prewarmed in ",
        "Segmentation prewarm skipped: ",
        "Embedding stack prewarmed in ",
        "Embedding prewarm skipped: ",
        "Offline diarizer models loaded from ",
        "Fallback download + compile completed in ",
        "Offline diarizer models already prepared; skipping load"};
    auto seen = order(steps);
    ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0], "Offline diarizer models initialized");
    EXPECT_TRUE(seen[1].starts_with("Segmentation"));
    EXPECT_TRUE(seen[2].starts_with("Embedding"));
    EXPECT_EQ(seen[3], "Offline diarizer models loaded from ");
    EXPECT_TRUE(log.contains("Offline diarizer models loaded from " + models().string()));

    const std::size_t requests = server.requests().size();
    manager.prepareModels(models());
    EXPECT_EQ(order(steps).size(), 5u);
    EXPECT_EQ(order(steps).back(), "Offline diarizer models already prepared; skipping load");
    EXPECT_EQ(server.requests().size(), requests);

    // Handed a set: installed, nothing run.
    manager.initialize(OfflineDiarizerModels::load(cache()));
    seen = order(steps);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.back(), "Offline diarizer models initialized");
}

// A first load that fails is answered with one fallback, also for a set that was never
// downloaded: the fallback's lines, the install and prewarm, then the time with two decimals.
TEST_F(OfflineLoader, TheManagersFallbackLogsItsStepsInOrder) {
    const std::string whole = read(served / "plda-parameters.json");
    const auto requests = serveDamagedParametersOnce(whole);
    testing::LogCapture log;
    OfflineDiarizerManager manager;
    manager.prepareModels(models());
    ASSERT_TRUE(manager.models());
    std::vector<std::string> seen;
    for (const std::string& m : diarizerMessages(log))
        if (!m.starts_with("Offline diarization models ready"))
            seen.push_back(m);
    ASSERT_GE(seen.size(), 6u) << ::testing::PrintToString(seen);
    EXPECT_TRUE(seen[0].starts_with("Initial offline diarizer model load failed: "));
    EXPECT_EQ(seen[1], "Attempting fallback download and compilation");
    EXPECT_EQ(seen[2], "Offline diarizer models initialized");
    EXPECT_TRUE(seen[3].starts_with("Segmentation"));
    EXPECT_TRUE(seen[4].starts_with("Embedding"));
    EXPECT_TRUE(std::regex_match(seen[5], std::regex("Fallback download \\+ compile completed in "
                                                     "[0-9]+\\.[0-9]{2}s at .*")))
        << seen[5];
    EXPECT_EQ(seen.size(), 6u) << ::testing::PrintToString(seen);
}

// A set placed by hand that fails to load still gets its one fallback, and keeps its files:
// nothing the downloads did not write is fetched over.
TEST_F(OfflineLoader, AHandPlacedSetThatFailsGetsItsFallbackAndKeepsItsFiles) {
    testing::writeOfflineDiarizerSet(models());
    write(cache() / "plda-parameters.json", "{");
    testing::LogCapture log;
    OfflineDiarizerManager manager;
    EXPECT_ANY_THROW(manager.prepareModels(models()));
    EXPECT_FALSE(manager.models());
    EXPECT_TRUE(log.contains("Attempting fallback download and compilation"));
    bool failedTwice = false;
    for (const std::string& m : diarizerMessages(log))
        failedTwice |= m.starts_with("Fallback offline diarizer model load failed: ");
    EXPECT_TRUE(failedTwice);
    EXPECT_EQ(read(cache() / "plda-parameters.json"), "{");
}

// The manager answers every failed first load with its one fallback, offline and after a stop
// too (the loader's own load fails at once there): the fallback's load then fails the same way,
// and that second error reaches the caller, with nothing asked of the hub and no set installed.
TEST_F(OfflineLoader, AnOfflineOrStoppedPreparationStillTakesItsOneFallback) {
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "stopped");
        ModelHub::setOfflineMode(offline);
        std::stop_source stop;
        if (!offline)
            stop.request_stop();
        testing::LogCapture log;
        OfflineDiarizerManager manager;
        std::exception_ptr error;
        try {
            manager.prepareModels(models(), {}, false, stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(ModelHub::isCancellationError(error), !offline);
        EXPECT_FALSE(manager.models());
        std::vector<std::string> steps;
        for (const std::string& m : diarizerMessages(log))
            for (const char* step : {"Initial offline diarizer model load failed: ",
                                     "Attempting fallback download and compilation",
                                     "Fallback offline diarizer model load failed: "})
                if (m.starts_with(step))
                    steps.push_back(step);
        EXPECT_EQ(steps,
                  (std::vector<std::string>{"Initial offline diarizer model load failed: ",
                                            "Attempting fallback download and compilation",
                                            "Fallback offline diarizer model load failed: "}));
        EXPECT_TRUE(server.requests().empty());
    }
    ModelHub::setOfflineMode(false);
}

}  // namespace
}  // namespace murmeltide
