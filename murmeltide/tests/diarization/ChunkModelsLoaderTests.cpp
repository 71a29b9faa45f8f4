// The chunk diarizer's model pair through a loopback hub: download, repair and what keeps the
// cache.
#include <cstdlib>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/chunk/ChunkDiarizerModels.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

// Serves a small model set from one folder and loads it into another, so damaging the cache leaves
// the served originals whole.
class ChunkModelsLoader : public testing::HubTest {
protected:
    ChunkModelsLoader() : repository(server, repo::remotePath(Repo::diarizer)) {
        served = testing::writeVoiceDiarizerSet(dir() / "served");
        repository.addFolder(served);
    }
    fs::path cache() const { return dir() / "models" / "speaker-diarization"; }
    // Gives the path under which the server counts requests for one model's weights.
    std::string weightsPath(const std::string& model) const {
        return resolvePath(repository.repoId(), model + "/model.pt");
    }
    testing::HubRepository repository;
    fs::path served;
};

TEST_F(ChunkModelsLoader, DownloadsThenRepairsACorruptedModel) {
    const DiarizerModels first = DiarizerModels::downloadAndLoad(cache());
    EXPECT_TRUE(first.segmentationModel && first.embeddingModel);
    const fs::path weights = cache() / "wespeaker_v2.mlmodelc" / "model.pt";
    const std::string whole = read(weights);
    // A third of the bytes remains: the file still exists, so a check for its presence alone would
    // not notice the damage.
    writeAsDownloaded(cache(), "wespeaker_v2.mlmodelc/model.pt", whole.substr(0, whole.size() / 3));
    // Counted after the first load, so the later + 1 stands for the repair's single request.
    const std::size_t before = server.count(weightsPath("wespeaker_v2.mlmodelc"));

    testing::LogCapture log;
    const DiarizerModels repaired = DiarizerModels::downloadAndLoad(cache());
    EXPECT_TRUE(repaired.embeddingModel);
    EXPECT_EQ(read(weights), whole);
    EXPECT_EQ(server.count(weightsPath("wespeaker_v2.mlmodelc")), before + 1);
    EXPECT_TRUE(log.contains("Checking for diarizer models..."));
    EXPECT_GT(repaired.compilationDuration, 0);
}

TEST_F(ChunkModelsLoader, OfflineAndCancelledLoadsKeepTheCache) {
    DiarizerModels::downloadAndLoad(cache());
    const fs::path weights = cache() / "pyannote_segmentation.mlmodelc" / "model.pt";
    writeAsDownloaded(cache(), "pyannote_segmentation.mlmodelc/model.pt", "broken");
    // An unchanged total after the offline load shows that it failed without asking the server.
    const std::size_t requests = server.requests().size();

    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(DiarizerModels::downloadAndLoad(cache()));
    // The offline switch is global to ModelHub, so it has to be cleared before the loads below can
    // download.
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(read(weights), "broken");
    EXPECT_EQ(server.requests().size(), requests);

    std::stop_source stop;
    // Stopped before the call, so the outcome does not depend on how fast the load runs.
    stop.request_stop();
    try {
        DiarizerModels::downloadAndLoad(cache(), {}, {}, stop.get_token());
        ADD_FAILURE() << "a stopped load finished";
    } catch (...) {
        EXPECT_TRUE(ModelHub::isCancellationError(std::current_exception()));
    }
    // Neither failure may spoil the cache for later: an ordinary load over the same folder
    // replaces the broken file.
    EXPECT_NO_THROW(DiarizerModels::downloadAndLoad(cache()));
    EXPECT_NE(read(weights), "broken");
}

TEST_F(ChunkModelsLoader, LocalModelsAndTheDefaultConfiguration) {
    EXPECT_NO_THROW(DiarizerModels::load(served));
    fs::remove_all(served / "pyannote_segmentation.mlmodelc");
    try {
        DiarizerModels::load(served);
        ADD_FAILURE() << "loaded without its segmentation model";
    } catch (const DomainError& e) {
        EXPECT_EQ(std::string(e.what()), "Model file not found: pyannote_segmentation.mlmodelc");
    }
    // Both loads above read the folder directly, so the hub has seen no request.
    EXPECT_TRUE(server.requests().empty());
    const char* ci = std::getenv("CI");
    // Copied because setenv may invalidate the pointer from getenv; ci itself then only tells
    // whether the variable was set.
    const std::string kept = ci ? ci : "";
    ::setenv("CI", "", 1);
    // CI is set but empty here, so its presence decides and not its value.
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits,
              MLComputeUnits::cpuAndNeuralEngine);
    ::unsetenv("CI");
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
    if (ci)
        ::setenv("CI", kept.c_str(), 1);
    EXPECT_EQ(DiarizerModels::requiredModels(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

}  // namespace
}  // namespace murmeltide
