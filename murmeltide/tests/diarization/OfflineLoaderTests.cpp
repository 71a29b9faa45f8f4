// The offline model set's loader against a loopback hub serving the generated set.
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
    expectLoaded(OfflineDiarizerModels::load(models()));
    EXPECT_EQ(read(cache() / "Embedding.mlmodelc" / "model.pt"),
              read(served / "Embedding.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(cache() / "plda-parameters.json"));
    const std::size_t requests = server.requests().size();
    expectLoaded(OfflineDiarizerModels::load(models()));
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(OfflineLoader, OfflineModeRefusesAMissingSetWithoutAsking) {
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(OfflineDiarizerModels::load(models()), DownloadError);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(cache() / "Segmentation.mlmodelc" / "model.pt"));
}

TEST_F(OfflineLoader, ATruncatedModelIsDeletedAndFetchedOnceMore) {
    OfflineDiarizerModels::load(models());
    const auto weights = cache() / "Embedding.mlmodelc" / "model.pt";
    const std::string whole = read(weights);
    write(weights, whole.substr(0, whole.size() / 2));
    const std::size_t before = server.count(weightsPath("Embedding.mlmodelc"));

    expectLoaded(OfflineDiarizerModels::load(models()));
    EXPECT_EQ(server.count(weightsPath("Embedding.mlmodelc")), before + 1);
    EXPECT_EQ(read(weights), whole);
}

// What the hub's loader cannot mend (the parameters file beside the models) downloadAndLoad
// mends by fetching the repository once more; asked to, it fetches it again from the start.
TEST_F(OfflineLoader, DownloadAndLoadFetchesADamagedCacheAgain) {
    OfflineDiarizerModels::load(models());
    const fs::path parameters = cache() / "plda-parameters.json";
    const std::string whole = read(parameters);
    write(parameters, "{");
    EXPECT_ANY_THROW(OfflineDiarizerModels::load(models()));
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
    EXPECT_EQ(read(parameters), whole);

    const std::size_t before = server.count(weightsPath("Embedding.mlmodelc"));
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models()));
    EXPECT_EQ(server.count(weightsPath("Embedding.mlmodelc")), before);  // the cache serves
    expectLoaded(OfflineDiarizerModels::downloadAndLoad(models(), {}, true));
    EXPECT_EQ(server.count(weightsPath("Embedding.mlmodelc")), before + 1);
}

// Stopped while it would fetch the one missing model: the stop ends the load as a cancellation,
// with no second download, and the next load completes the set. (What the stopped repository
// download leaves behind is the hub's own rule.)
TEST_F(OfflineLoader, ACancelledLoadEndsWithoutARetry) {
    OfflineDiarizerModels::load(models());
    fs::remove(cache() / "PldaRho.mlmodelc" / "model.pt");
    const std::size_t requests = server.requests().size();
    std::stop_source stop;
    stop.request_stop();
    try {
        OfflineDiarizerModels::load(models(), {}, {}, stop.get_token());
        ADD_FAILURE() << "a stopped load finished";
    } catch (...) {
        EXPECT_TRUE(ModelHub::isCancellationError(std::current_exception()));
    }
    EXPECT_LE(server.count(weightsPath("PldaRho.mlmodelc")), 1u);
    EXPECT_LE(server.requests().size(), requests + 1);
    expectLoaded(OfflineDiarizerModels::load(models()));
}

}  // namespace
}  // namespace murmeltide
