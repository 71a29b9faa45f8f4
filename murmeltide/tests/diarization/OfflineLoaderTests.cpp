// The offline model set's loader against a loopback hub serving the generated set.
#include <atomic>
#include <map>
#include <thread>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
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
    auto requests = std::make_shared<std::atomic<int>>(0);
    repository.add("plda-parameters.json", whole, false);
    server.on(resolvePath(repository.repoId(), "plda-parameters.json"),
              [whole, requests](const testing::HubRequest& r) {
                  const bool first = (*requests)++ == 0;
                  return testing::LoopbackHubServer::file(r, first ? "{" : whole,
                                                          first ? "\"damaged\"" : "\"whole\"");
              });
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

}  // namespace
}  // namespace murmeltide
