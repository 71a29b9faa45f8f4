// The live diarizers' models through a loopback hub serving the generated sets: LS-EEND, which
// downloads a missing folder and never repairs one, and Sortformer, whose damaged cache is fetched
// once more while offline and cancelled loads keep it.
#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/lseend/LSEENDModel.hpp"
#include "murmeltide/diarization/sortformer/SortformerModels.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

using namespace ModelNames::LSEEND;

// Gives each test a loopback hub that serves both generated model sets. A test can count requests
// by path or in total to tell a cache hit from a download.
class LiveModelsLoader : public testing::HubTest {
protected:
    // The base class is built before the members, so the server exists when the two repositories
    // take it.
    LiveModelsLoader()
        : lseend(server, repo::remotePath(ModelNames::LSEEND::repo(Variant::callhome))),
          sortformer(server, repo::remotePath(Repo::sortformer)) {
        testing::writeLSEENDModel(dir() / "served");
        lseend.addFolder(dir() / "served" / "ls-eend" / "ch");
        testing::writeSortformerModelSet(dir() / "served");
        sortformer.addFolder(dir() / "served" / "sortformer");
    }
    // The cache is kept apart from the served folder, so models reach it only by a download, and
    // it is empty when a test begins.
    fs::path cache() const { return dir() / "models"; }
    LSEENDModels loadLSEEND(StepSize step = StepSize::step300ms) const {
        return LSEENDModels::downloadAndLoad(Variant::callhome, step, cache(),
                                             MLComputeUnits::cpuOnly);
    }
    // The request path of one file stands for the whole model folder when downloads are counted.
    std::string lseendWeights() const {
        return resolvePath(lseend.repoId(),
                           "optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc/model.pt");
    }
    // Below the local repository folder the cache repeats the path the files have on the hub.
    fs::path lseendFolder() const {
        return cache() / "ls-eend/ch/optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc";
    }

    testing::HubRepository lseend, sortformer;
};

TEST_F(LiveModelsLoader, LSEENDDownloadsAMissingFolderOnceAndThenReadsTheCache) {
    {
        // The braces end this capture before the second one starts, so the later check for a
        // missing message sees only the second load.
        testing::LogCapture log;
        EXPECT_EQ(loadLSEEND().model->metadata().chunkSize, 10);
        EXPECT_TRUE(
            log.contains("Models not found in cache at " + lseendFolder().string() +
                         "; downloading optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc\u2026"));
    }
    EXPECT_EQ(server.count(lseendWeights()), 1u);
    // The total is compared, not just the weights' count: a cached load must not even ask for a
    // listing.
    const std::size_t requests = server.requests().size();
    testing::LogCapture log;
    EXPECT_TRUE(loadLSEEND().model);
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_FALSE(log.contains("Models not found in cache"));
}

TEST_F(LiveModelsLoader, LSEENDOfflineMissingAndDamagedModels) {
    // The switch is static and not tied to this test's objects, so it has to be turned off again
    // before the loads that need the hub.
    ModelHub::setOfflineMode(true);
    {
        testing::LogCapture log;
        EXPECT_ANY_THROW(loadLSEEND());
        EXPECT_TRUE(log.contains("Models not found in cache at"));
    }
    ModelHub::setOfflineMode(false);
    // The offline load must fail before it sends anything.
    EXPECT_TRUE(server.requests().empty());

    // The repository lists no 500 ms model: the download ends without the folder.
    server.on("/api/models/" + lseend.repoId() +
                  "/tree/main/optimized/ch/500ms/ls_eend_ch_500ms.mlmodelc",
              [](const testing::HubRequest&) { return testing::LoopbackHubServer::json("[]"); });
    try {
        loadLSEEND(StepSize::step500ms);
        ADD_FAILURE() << "a model the hub does not hold loaded";
    } catch (const LSEENDError& e) {
        // An empty listing leaves the download with nothing to fetch and no error of its own, so
        // the loader has to notice the absent folder and name the path it expected.
        EXPECT_EQ(e.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_TRUE(
            std::string(e.what()).ends_with("Expected HF path: 500ms/ls_eend_ch_500ms.mlmodelc"))
            << e.what();
    }

    // A damaged cached model is reported, neither deleted nor fetched again.
    loadLSEEND();
    write(lseendFolder() / "model.pt", "broken");
    // Counted after the load that filled the cache, so a difference could only come from loading
    // the damaged model.
    const std::size_t requests = server.requests().size();
    EXPECT_ANY_THROW(loadLSEEND());
    EXPECT_EQ(read(lseendFolder() / "model.pt"), "broken");
    EXPECT_EQ(server.requests().size(), requests);
}

// Three loads meet the same damaged weights in turn: offline, cancelled, then online. The order
// matters, because the last one replaces the file.
TEST_F(LiveModelsLoader, SortformerRepairsADamagedCacheOnceWhileOfflineAndCancelledLoadsKeepIt) {
    const auto config = SortformerConfig::defaultConfig();
    EXPECT_TRUE(SortformerModels::downloadAndLoad(config, cache()).embeddedConfig());
    const fs::path weights = cache() / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc/model.pt";
    // The intact bytes are kept to show later that the repair restored them and did not merely
    // make the load succeed.
    const std::string whole = read(weights);
    const std::string path =
        resolvePath(sortformer.repoId(), "v3/fp16/Sortformer_v2.1.mlmodelc/model.pt");
    writeAsDownloaded(cache() / "sortformer", "v3/fp16/Sortformer_v2.1.mlmodelc/model.pt",
                      "broken");
    const std::size_t requests = server.requests().size();

    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(SortformerModels::downloadAndLoad(config, cache()));
    ModelHub::setOfflineMode(false);
    std::stop_source stop;
    // Stopping before the call begins makes the outcome independent of timing.
    stop.request_stop();
    try {
        SortformerModels::downloadAndLoad(config, cache(), MLComputeUnits::cpuOnly, {},
                                          stop.get_token());
        ADD_FAILURE() << "a stopped load finished";
    } catch (...) {
        // The exception type is left open; the hub's own test decides whether it counts as a
        // cancellation. The current exception can only be taken inside the handler.
        EXPECT_TRUE(ModelHub::isCancellationError(std::current_exception()));
    }
    // Checked before the repair: neither failed load may have touched the file or sent a request.
    EXPECT_EQ(read(weights), "broken");
    EXPECT_EQ(server.requests().size(), requests);

    // The first load already fetched this file, so the repair is measured from here. Exactly one
    // more request shows that it does not download repeatedly.
    const std::size_t fetched = server.count(path);
    EXPECT_NO_THROW(SortformerModels::downloadAndLoad(config, cache()));
    EXPECT_EQ(read(weights), whole);
    EXPECT_EQ(server.count(path), fetched + 1);
}

}  // namespace
}  // namespace murmeltide
