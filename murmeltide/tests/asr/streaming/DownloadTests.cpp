// Each family's first use against a loopback hub serving its generated set in the hub's layout:
// which files come, a cached folder used without a request, a failed download changing nothing.
#include <gtest/gtest.h>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "StreamingModels.hpp"
#include "StreamingTestSupport.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/asr/streaming/StreamingEouAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingNemotronAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingUnifiedAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

// Each test writes a generated set below source(), publishes it, and loads it through the library
// into models(). The two trees are separate, so a file found below models() has come through a
// download. The request log of the server then tells what was fetched and what came from the
// cache.
class StreamingDownload : public HubTest {
protected:
    // A repository on the hub holding `source` (its files by their paths below it).
    HubRepository& publish(Repo repo, const fs::path& source) {
        repositories_.push_back(std::make_unique<HubRepository>(server, repo::remotePath(repo)));
        repositories_.back()->addFolder(source);
        // The reference stays valid when more repositories are added, because the vector holds
        // pointers and not the objects themselves.
        return *repositories_.back();
    }
    fs::path source(const std::string& name) const { return dir() / "hub" / name; }
    fs::path models() const { return dir() / "Models"; }
    std::size_t fileRequests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            n += r.path.find("/resolve/") != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Searches the file requests since the server's log began, not since the last call. A check
    // that something was not fetched must therefore come before any step that may fetch it.
    bool fetched(const std::string& fragment) const {
        for (const auto& r : server.requests()) {
            if (r.path.find("/resolve/") != std::string::npos &&
                r.path.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::unique_ptr<HubRepository>> repositories_;
};

TEST_F(StreamingDownload, EndOfUtteranceVariantFolders) {
    // Both variants lie in the one published repository, so the loader could fetch the wrong one,
    // and the check on 160ms/ has something to catch.
    writeEouModelSet(source("eou") / "320ms", {.chunk = "320ms"});
    writeEouModelSet(source("eou") / "160ms");
    publish(Repo::parakeetEou320, source("eou"));
    StreamingEouAsrManager m({.chunkSize = StreamingChunkSize::ms320});
    m.loadModels(StreamingEouModels::downloadAndLoad(StreamingChunkSize::ms320, models()));
    const fs::path folder = models() / "parakeet-eou-streaming" / "320ms";
    EXPECT_TRUE(fs::exists(folder / "streaming_encoder.mlmodelc" / "manifest.json"));
    EXPECT_FALSE(fetched("160ms/"));  // only the variant asked for
    m.appendAudio(pcm(toneAudio({{0, 0.3}, {2, 0.6}, {0, 0.7}})));
    m.processBufferedAudio();
    // The audio goes through in a fixed order: append, process what is buffered, then finish for
    // the text. Tone 2 is "world".
    EXPECT_EQ(m.finish(), "world");

    // Cached: the second recogniser asks the hub for nothing.
    const std::size_t before = server.requests().size();
    StreamingEouAsrManager again({.chunkSize = StreamingChunkSize::ms320});
    again.loadModels(StreamingEouModels::downloadAndLoad(StreamingChunkSize::ms320, models()));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(StreamingDownload, UnifiedSetsFetchTheEncoderTheyUse) {
    writeUnifiedModelSet(source("unified"), {.fp16Streaming = true});
    publish(Repo::parakeetUnified, source("unified"));
    const fs::path folder = models() / "parakeet-unified-en-0.6b";

    // The streaming int8 encoder of 70_7_1 as the extra required file, and no other encoder.
    UnifiedConfig c640;
    // 7 and 1 become the last two numbers of the folder name 70_7_1; the 70 comes from a field
    // left at its default.
    c640.chunkFrames = 7;
    c640.rightFrames = 1;
    StreamingUnifiedAsrManager streaming({.geometry = c640});
    // The manager is built first because its encoder() tells the download which encoder its
    // geometry needs.
    streaming.loadModels(UnifiedModels::downloadAndLoad(streaming.encoder(), models()));
    EXPECT_TRUE(fs::exists(folder / "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc"));
    EXPECT_TRUE(fs::exists(folder / "metadata.json"));
    EXPECT_FALSE(fetched("70_13_13"));
    // The streaming encoder's name does not contain this fragment, as "streaming_70_7_1" stands
    // between "encoder" and "int8".
    EXPECT_FALSE(fetched("parakeet_unified_encoder_int8"));

    // "offline" brings the int8 offline encoder, "offline-fp16" the fp16 one.
    UnifiedAsrManager offline;
    offline.loadModels(UnifiedModels::downloadAndLoad(offline.encoder(), models()));
    EXPECT_TRUE(fs::exists(folder / "parakeet_unified_encoder_int8.mlmodelc"));
    // With ".mlmodelc" straight after "encoder" the fragment matches the fp16 folder and not the
    // int8 one. It has to be checked before the next download, which fetches that very folder.
    EXPECT_FALSE(fetched("parakeet_unified_encoder.mlmodelc"));
    UnifiedAsrManager offlineFp16({.precision = UnifiedEncoderPrecision::fp16});
    offlineFp16.loadModels(UnifiedModels::downloadAndLoad(offlineFp16.encoder(), models()));
    EXPECT_TRUE(fetched("parakeet_unified_encoder.mlmodelc"));
    EXPECT_EQ(offlineFp16.transcribe(unifiedAudio({0, 3, 0})), "again");

    const std::size_t before = fileRequests();
    StreamingUnifiedAsrManager cached({.geometry = c640});
    cached.loadModels(UnifiedModels::downloadAndLoad(cached.encoder(), models()));
    EXPECT_EQ(fileRequests(), before);
}

TEST_F(StreamingDownload, AFailedDownloadChangesNothing) {
    writeUnifiedModelSet(source("unified"));
    // The hub lacks the joint.
    fs::remove_all(source("unified") / "parakeet_unified_joint_decision_single_step.mlmodelc");
    publish(Repo::parakeetUnified, source("unified"));
    StreamingUnifiedAsrManager m;
    EXPECT_THROW(m.loadModels(UnifiedModels::downloadAndLoad(m.encoder(), models())),
                 std::exception);
    // The manager must be as it was before the call: nothing loaded, audio still accepted, and an
    // ASRError once that audio is to be processed.
    EXPECT_TRUE(m.loadedComputeUnits().empty());
    m.appendAudio(pcm(silence(3.0)));
    EXPECT_THROW(m.processBufferedAudio(), ASRError);
    // No part of the missing model may be left in the cache, where a later load could take it for
    // a finished download.
    EXPECT_FALSE(fs::exists(models() / "parakeet-unified-en-0.6b" /
                            "parakeet_unified_joint_decision_single_step.mlmodelc"));
}

TEST_F(StreamingDownload, NemotronDownloadsThenRefusesWithoutANeuralEngine) {
    writeNemotronModelSet(source("nemotron") / "nemotron_coreml_1120ms", {.chunkMs = 1120});
    publish(Repo::nemotronStreaming1120, source("nemotron"));
    // The override is a static setting and not part of the manager, so it has to be lifted again
    // before the load at the end can succeed.
    MLModel::overrideNeuralEngineSupport(false);
    StreamingNemotronAsrManager m({.chunkSize = NemotronChunkSize::ms1120});
    try {
        m.loadModels(StreamingNemotronModels::downloadAndLoad(NemotronChunkSize::ms1120, models()));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::unsupportedPlatform);
    }
    MLModel::overrideNeuralEngineSupport(std::nullopt);
    const fs::path folder = models() / "nemotron-streaming" / "1120ms";
    EXPECT_TRUE(fs::exists(folder / "encoder" / "encoder_int8.mlmodelc" / "manifest.json"));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    // The download stays; a runtime that can run the set loads it without another request.
    const std::size_t before = fileRequests();
    // The same manager is used again, which shows that the refused load did not leave it unusable.
    m.loadModels(StreamingNemotronModels::downloadAndLoad(NemotronChunkSize::ms1120, models()));
    EXPECT_EQ(fileRequests(), before);
    EXPECT_EQ(m.displayName(), "Nemotron 0.6B (1120ms)");
}

TEST_F(StreamingDownload, ParaformerUsesItsFolderAndAForcedDownloadFetchesAgain) {
    writeParaformerModelSet(source("paraformer"));
    publish(Repo::paraformerLargeZh, source("paraformer"));
    // The download below is given no folder, so it falls back to the user's data directory. This
    // points that at the test's own folder and must be set first.
    const ScopedEnv data("XDG_DATA_HOME", dir());
    ParaformerModels::downloadAndLoad(ParaformerPrecision::int8);
    const fs::path folder = fs::path(dir()) / "Murmeltide" / "Models" / "paraformer-large-zh";
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    const std::size_t first = fileRequests();
    EXPECT_GT(first, 0u);

    // Present: no request.
    ParaformerManager manager;
    // The first download asked for int8, yet fp16 loads without a request, so that download must
    // have brought both precisions.
    manager.loadModels(ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16));
    EXPECT_EQ(fileRequests(), first);
    EXPECT_EQ(manager.transcribe(paraformerAudio({5, 6})), "早上");

    // Forced with the hub down: the call fails and the set stays whole.
    std::ofstream(folder / "notes.txt") << "x";
    {
        // The address is changed for this block only, so the forced download after it reaches the
        // test's hub again.
        const ScopedEnv down("REGISTRY_URL", unreachableHub());
        EXPECT_ANY_THROW(
            ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, std::nullopt, {}, true));
        EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
        EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    }
    // The failed attempt went to the other address, so this hub's count has not moved.
    EXPECT_EQ(fileRequests(), first);

    // Forced: everything the hub delivered comes again; a file of the user's stays.
    manager.loadModels(
        ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, std::nullopt, {}, true));
    EXPECT_EQ(manager.transcribe(paraformerAudio({5, 6})), "早上");
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    // The forced download repeats the first one exactly: if that took 10 file requests, the total
    // is now 20.
    EXPECT_EQ(fileRequests(), 2 * first);
}

}  // namespace
