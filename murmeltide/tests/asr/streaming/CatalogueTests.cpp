// The streaming variant catalogue, and the live-transcription session building its engines from
// it.
#include <gtest/gtest.h>

#include "StreamingTestSupport.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/SlidingWindowAsrSession.hpp"
#include "murmeltide/asr/streaming/StreamingEouAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingModelVariant.hpp"
#include "murmeltide/asr/streaming/StreamingNemotronAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingUnifiedAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;
namespace variants = murmeltide::streamingModelVariant;

namespace {

TEST(StreamingCatalogue, TheElevenVariants) {
    struct Row {
        const char* raw;
        const char* display;
        const char* family;
        Repo repo;
        const char* recogniser;  // its own display name
    };
    const std::vector<Row> rows = {
        {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", "parakeet-eou", Repo::parakeetEou160,
         "Parakeet EOU 120M (160ms)"},
        {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", "parakeet-eou", Repo::parakeetEou320,
         "Parakeet EOU 120M (630ms)"},
        {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", "parakeet-eou", Repo::parakeetEou1280,
         "Parakeet EOU 120M (1280ms)"},
        {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", "nemotron", Repo::nemotronStreaming2240,
         "Nemotron 0.6B (2240ms)"},
        {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", "nemotron", Repo::nemotronStreaming1120,
         // Before it has read its set, the recogniser names the default geometry.
         "Nemotron 0.6B (2240ms)"},
        {"nemotron-560ms", "Nemotron 0.6B (560ms)", "nemotron", Repo::nemotronStreaming560,
         "Nemotron 0.6B (2240ms)"},
        {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", "parakeet-unified",
         Repo::parakeetUnified, "Parakeet Unified 0.6B (2080ms)"},
        {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", "parakeet-unified",
         Repo::parakeetUnified, "Parakeet Unified 0.6B (1120ms)"},
        {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", "parakeet-unified",
         Repo::parakeetUnified, "Parakeet Unified 0.6B (320ms)"},
        {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", "parakeet-unified",
         Repo::parakeetUnified, "Parakeet Unified 0.6B (640ms)"},
        {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
         "parakeet-unified", Repo::parakeetUnified, "Parakeet Unified 0.6B (offline 15s batch)"},
    };
    ASSERT_EQ(variants::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StreamingModelVariant v = variants::allCases()[i];
        const Row& r = rows[i];
        EXPECT_EQ(variants::rawValue(v), r.raw);
        EXPECT_EQ(variants::fromRawValue(r.raw), v);
        EXPECT_EQ(variants::displayName(v), r.display);
        EXPECT_EQ(variants::rawValue(variants::engineFamily(v)), r.family);
        EXPECT_EQ(variants::repo(v), r.repo);
        const auto family = variants::engineFamily(v);
        EXPECT_EQ(variants::eouChunkSize(v).has_value(),
                  family == variants::EngineFamily::parakeetEou);
        EXPECT_EQ(variants::nemotronChunkSize(v).has_value(),
                  family == variants::EngineFamily::nemotron);
        const bool offline = v == StreamingModelVariant::parakeetUnifiedOffline15s;
        const bool streamingUnified = family == variants::EngineFamily::parakeetUnified && !offline;
        EXPECT_EQ(variants::recogniser(v) == variants::Recogniser::unifiedOffline, offline);
        EXPECT_EQ(variants::recogniser(v) == variants::Recogniser::unifiedStreaming,
                  streamingUnified);
        EXPECT_EQ(variants::unifiedConfig(v).has_value(), streamingUnified);
        if (streamingUnified) {
            const UnifiedConfig c = *variants::unifiedConfig(v);
            EXPECT_EQ(c.leftFrames, 70);
            EXPECT_EQ(c.blankIdx, 1024);
            // The name's number is (chunk + right) x 80 ms.
            EXPECT_EQ("parakeet-unified-" + std::to_string(c.latencyMs()) + "ms", r.raw);
        }
        // A new, independent recogniser on every call, with or without a configuration.
        const auto a = variants::createManager(v);
        const auto b = variants::createManager(
            v, MLModelConfiguration{.computeUnits = MLComputeUnits::cpuOnly});
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b);
        EXPECT_EQ(a->displayName(), r.recogniser);
        EXPECT_EQ(a->currentTranscript(), "");
    }
    for (const char* unknown : {"PARAKEET-EOU-160MS", "parakeet-eou-640ms", "", "nemotron"}) {
        EXPECT_FALSE(variants::fromRawValue(unknown)) << unknown;
    }
    EXPECT_FALSE(variants::engineFamilyFromRawValue("Nemotron"));
    EXPECT_EQ(variants::engineFamilyFromRawValue("parakeet-unified"),
              variants::EngineFamily::parakeetUnified);

    // Each family's recogniser, the offline case the windowed file recogniser as a stream.
    EXPECT_TRUE(std::dynamic_pointer_cast<StreamingEouAsrManager>(
        variants::createManager(StreamingModelVariant::parakeetEou320ms)));
    EXPECT_TRUE(std::dynamic_pointer_cast<StreamingNemotronAsrManager>(
        variants::createManager(StreamingModelVariant::nemotron560ms)));
    EXPECT_TRUE(std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(
        variants::createManager(StreamingModelVariant::parakeetUnified640ms)));
    const auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(
        variants::createManager(StreamingModelVariant::parakeetUnifiedOffline15s));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
    const auto eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(
        variants::createManager(StreamingModelVariant::parakeetEou1280ms));
    EXPECT_EQ(eou->chunkSize(), StreamingChunkSize::ms1280);
    EXPECT_EQ(eou->eouDebounceMs(), 1280);
    const auto unified = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(
        variants::createManager(StreamingModelVariant::parakeetUnified640ms));
    EXPECT_EQ(unified->config().variant(), "70_7_1");
    EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
    // Only the end-of-utterance recogniser offers the companion lists.
    EXPECT_TRUE(dynamic_cast<StreamingAsrEouProvider*>(eou.get()));
    EXPECT_FALSE(dynamic_cast<StreamingAsrEouProvider*>(unified.get()));
}

class SessionEnginesTest : public OfflineModelsTest {
protected:
    void SetUp() override {
        OfflineModelsTest::SetUp();
        data_.emplace("XDG_DATA_HOME", root.string());
        const fs::path models = root / "Murmeltide" / "Models";
        writeEouModelSet(models / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "160ms");
        writeUnifiedModelSet(models / "parakeet-unified-en-0.6b");
    }
    std::optional<ScopedEnv> data_;
};

TEST_F(SessionEnginesTest, TwoSourcesGetEnginesFromTheCatalogueAtOnce) {
    SlidingWindowAsrSession session;
    std::shared_ptr<StreamingAsrManager> mic, system, micAgain;
    together(3, [&](int i) {
        if (i == 0) {
            mic = session.createEngine(StreamingModelVariant::parakeetEou160ms,
                                       AudioSource::microphone);
        } else if (i == 1) {
            system = session.createEngine(StreamingModelVariant::parakeetUnified320ms,
                                          AudioSource::system);
        } else {
            micAgain = session.createEngine(StreamingModelVariant::parakeetEou160ms,
                                            AudioSource::microphone);
        }
    });
    ASSERT_TRUE(mic && system);
    EXPECT_EQ(mic, micAgain);  // two requests at once made one engine
    // Asked again for another variant, the source keeps its engine.
    EXPECT_EQ(
        session.createEngine(StreamingModelVariant::parakeetUnified2080ms, AudioSource::microphone),
        mic);
    EXPECT_EQ(mic->displayName(), "Parakeet EOU 120M (160ms)");
    EXPECT_EQ(session.getEngine(AudioSource::system), system);
    // Both loaded from the default models folder, and each recognises its own stream.
    mic->appendAudio(pcm(toneAudio({{0, 0.2}, {5, 0.4}, {0, 0.6}})));
    system->appendAudio(pcm(unifiedAudio({0, 5, 0, 0})));
    for (const auto& engine : {mic, system}) {
        engine->processBufferedAudio();
        EXPECT_EQ(engine->finish(), "two") << engine->displayName();
    }
    session.cleanup();
    EXPECT_FALSE(session.getEngine(AudioSource::microphone));
    EXPECT_EQ(mic->currentTranscript(), "");  // reset by the clean-up

    // An engine whose models cannot be had is not registered.
    EXPECT_THROW(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system),
                 std::exception);
    EXPECT_FALSE(session.getEngine(AudioSource::system));
}

// The catalogue gives each kind of recogniser the set it runs, from the default models folder
// (offline: nothing is fetched), and the recogniser hears its stream.
TEST_F(SessionEnginesTest, EveryKindOfRecogniserComesFromTheCatalogueGivenItsSet) {
    writeNemotronModelSet(root / "Murmeltide" / "Models" / "nemotron-streaming" / "2240ms",
                          {.chunkMs = 2240});
    const std::vector<float> tones = toneAudio({{0, 0.2}, {5, 0.4}, {0, 0.6}});
    const std::vector<float> lengths = unifiedAudio({0, 5, 0, 0});
    const struct {
        StreamingModelVariant variant;
        const std::vector<float>& audio;
    } cases[] = {
        {StreamingModelVariant::parakeetEou160ms, tones},
        {StreamingModelVariant::nemotron2240ms, tones},
        {StreamingModelVariant::parakeetUnified320ms, lengths},
        {StreamingModelVariant::parakeetUnifiedOffline15s, lengths},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(variants::rawValue(c.variant)));
        const auto engine = variants::createLoadedManager(c.variant);
        engine->appendAudio(pcm(c.audio));
        engine->processBufferedAudio();
        EXPECT_EQ(engine->finish(), "two");
    }
    // A set that is not there is the hub's error (offline), and no recogniser comes back.
    EXPECT_THROW(variants::createLoadedManager(StreamingModelVariant::nemotron560ms),
                 std::exception);
}

}  // namespace
