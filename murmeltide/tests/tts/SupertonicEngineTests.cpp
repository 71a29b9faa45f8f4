// The Supertonic-3 store, synthesizer and manager on generated models, and its downloads from
// the loopback hub.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "SupertonicErrorOf.hpp"
#include "SupertonicFixtures.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Manager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
using namespace murmeltide::testing;
namespace fs = std::filesystem;
using Kind = Supertonic3Error::Kind;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

namespace {

// The downloads tests pass this name both to HubRepository and to the path builders resolvePath
// and treePath, so the request counts they check concern the same repository that was set up.
constexpr const char* kRepo = "Kestrelhaven/supertonic-3-coreml";

// Each test builds its own model folder under dir(): writeSet puts the generated models in place,
// manager or a store then loads them, and voice reads a style from the same folder. A test that
// changes the models mid-way first removes models() and writes again, then makes a new manager,
// because a loaded one keeps what it has read.
class Supertonic : public HubTest {
protected:
    // This is the root handed to the stores, managers and downloader; they work in its
    // "supertonic-3" subfolder, which folder() names. Passing folder() where a root is expected
    // would look one level too deep.
    fs::path models() const { return dir() / "Models"; }
    fs::path folder() const { return models() / "supertonic-3"; }
    void writeSet(const SupertonicFixtureOptions& options = {}) {
        writeSupertonicModelFolder(folder(), options);
    }
    Supertonic3VoiceStyle voice(const char* name = "M1") const {
        return Supertonic3VoiceStyle::load(folder() / "voice_styles" /
                                           (std::string(name) + ".json"));
    }
    // Call writeSet first, because loadModels reads the files at once. The default is a dynamic
    // estimator, so tests that don't care about shape buckets have no upper limit on latent length
    // from them.
    std::unique_ptr<Supertonic3Manager> manager(VE option = VE::dynamic(Q::int8)) const {
        auto manager = std::make_unique<Supertonic3Manager>(
            Supertonic3EngineConfig{.directory = models(), .vectorEstimator = option});
        manager->loadModels();
        return manager;
    }
};

// What the fixture's duration predictor gives for a text of `positions` (tags included).
float fixtureSeconds(int positions, float dpScale = 1.0f) {
    // With 12 positions and scale 1 this is 12 * 0.05 = 0.6 s; with scale 0.5 it is 0.3 s.
    return static_cast<float>(positions) * 0.05f * dpScale;
}
std::size_t fixtureSamples(int positions, float dpScale = 1.0f, float rate = 44100.0f) {
    // The cast drops the fraction. 12 positions give 26460 samples and 13 give 28665 at 44100 Hz,
    // and the tests compare these counts exactly, so the multiplication stays in float.
    return static_cast<std::size_t>(rate * fixtureSeconds(positions, dpScale));
}

// The fixture vocoder's audio for frames all at `level`.
void expectLevel(const std::vector<float>& samples, float level, std::size_t from = 0) {
    // Every 997th sample is enough and keeps the check quick; 997 is prime, so the probes don't
    // keep landing on the same place in a 512-sample block. The pattern is counted from `from`,
    // not from the start of the vector. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    for (std::size_t n = from; n < samples.size(); n += 997)
        ASSERT_NEAR(samples[n], supertonicSample(level, static_cast<long long>(n - from)), 1e-4)
            << n;
}

}  // namespace

// Covers which file each estimator option loads, which compute units it gets, and when it loads:
// the single-file options during load(), a bucket when a length first asks for it.
TEST_F(Supertonic, StoreLoadsTheChosenEstimatorWithItsUnits) {
    writeSet();
    using U = MLComputeUnits;
    struct Case {
        VE option;
        // The units asked of the store and those the estimator ends up with are kept apart because
        // they can differ: the int8 dynamic estimator turns cpuAndNeuralEngine into cpuAndGPU,
        // while cpuOnly is left alone. The vocoder keeps the store's units in each case.
        U storeUnits;
        std::string file;
        U estimatorUnits;
    };
    const std::vector<Case> cases = {
        {VE::dynamic(Q::int8), U::cpuAndNeuralEngine,
         "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc", U::cpuAndGPU},
        {VE::dynamic(Q::int8), U::cpuOnly, "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc",
         U::cpuOnly},
        {VE::fp16Dynamic(), U::all, "VectorEstimator.mlmodelc", U::all},
    };
    for (const Case& c : cases) {
        Supertonic3ModelStore store(models(), c.storeUnits, c.option);
        // Asking for a model before load() is an error, not a hidden load.
        EXPECT_EQ(supertonicErrorOf([&] { store.textEncoder(); }).kind(), Kind::notInitialized);
        LogCapture log;
        store.load();
        EXPECT_TRUE(log.contains("Loaded " + c.file));
        EXPECT_FALSE(log.contains("Failed to decode tts.json"));
        const auto [model, frames] = store.vectorEstimator(1000);
        // A dynamic estimator takes any of these lengths as it is, so the 1000 frames come back
        // unchanged instead of being rounded up to a bucket.
        EXPECT_EQ(frames, 1000);
        EXPECT_EQ(model->configuration().computeUnits, c.estimatorUnits);
        EXPECT_EQ(store.vocoder()->configuration().computeUnits, c.storeUnits);
    }

    Supertonic3ModelStore store(models(), U::cpuAndNeuralEngine, VE::aneBucketed(Q::int8));
    store.load();
    // The capture starts after load(), so the line about the L256 file can only come from the
    // request below, which shows that the bucket loads on demand.
    LogCapture log;
    const auto [first, bucket] = store.vectorEstimator(200);
    EXPECT_EQ(bucket, 256);
    EXPECT_TRUE(log.contains("Loaded VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc"));
    EXPECT_EQ(first->configuration().computeUnits, U::cpuAndNeuralEngine);
    // 150 frames also round up to 256, so the same model comes back and the log still holds one
    // load.
    EXPECT_EQ(store.vectorEstimator(150).first, first);
    EXPECT_EQ(log.countContaining("Loaded VectorEstimatorVariants"), 1u);
    // The smallest bucket that holds the length is chosen: 128 still fits in 128, 129 moves on to
    // 256, and 0 takes the smallest.
    for (auto [t, b] :
         std::vector<std::pair<int, int>>{{0, 128}, {100, 128}, {128, 128}, {129, 256}, {512, 512}})
        EXPECT_EQ(store.vectorEstimator(t).second, b) << t;
    EXPECT_STREQ(
        supertonicErrorOf([&] { store.vectorEstimator(513); }).what(),
        "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest shape "
        "bucket 512; use a dynamic VectorEstimator");

    // Unloading keeps the folder; the next load checks the cache and loads every model again.
    store.unload();
    EXPECT_EQ(store.repoDirectory(), folder());
    EXPECT_EQ(supertonicErrorOf([&] { store.vocoder(); }).kind(), Kind::notInitialized);
    store.load();
    EXPECT_TRUE(log.contains("Supertonic-3 assets found in cache at " + folder().string()));
    // A different pointer shows that unload() dropped the cached bucket too and that this one was
    // loaded anew.
    EXPECT_NE(store.vectorEstimator(150).first, first);
}

// An unreadable tts.json is survivable and falls back to defaults, whereas a missing or broken
// model is an error. The three parts run on one folder and each leaves its damage for the next, so
// their order matters.
TEST_F(Supertonic, BrokenModelsAndConfigurations) {
    writeSet();
    {
        LogCapture log;
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the store reads it. This JSON has no latent_dim, unlike the one in the
        // sample-rate test further down.
        std::ofstream(folder() / "tts.json")
            << R"({"ae": {"sample_rate": 8000, "base_chunk_size": 512},
                                                     "ttl": {"chunk_compress_factor": 6}})";
        Supertonic3ModelStore store(models(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
        store.load();
        // The fallback is all or nothing: the 8000 Hz that could be read is not mixed with
        // defaults for the rest.
        EXPECT_EQ(store.config(), Supertonic3Config{});
        EXPECT_EQ(log.countContaining("Failed to decode tts.json ("), 1u);
        EXPECT_TRUE(log.contains("); using compile-time defaults"));
    }
    std::ofstream(folder() / "tts.json") << "[]";
    Supertonic3ModelStore store(models(), MLComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
    store.load();  // the buckets load on first need
    // Removing the file after load() succeeded puts the failure in the first request. Three frames
    // need the 128 bucket, and the error's subject is the path relative to the model folder.
    fs::remove_all(folder() / "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc");
    const Supertonic3Error missing = supertonicErrorOf([&] { store.vectorEstimator(3); });
    EXPECT_EQ(missing.kind(), Kind::modelFileNotFound);
    EXPECT_EQ(missing.subject(), "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc");

    std::ofstream(folder() / "Vocoder.mlmodelc/manifest.json") << "[]";
    Supertonic3ModelStore broken(models(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    // A failed load() is not rolled back: the vocoder stays unavailable, while what was loaded
    // before it can still be used.
    EXPECT_EQ(supertonicErrorOf([&] { broken.load(); }).kind(), Kind::corruptedModel);
    EXPECT_EQ(supertonicErrorOf([&] { broken.vocoder(); }).kind(), Kind::notInitialized);
    EXPECT_NE(broken.textEncoder(), nullptr);  // loaded before the failure, and kept
}

// Traces a predicted duration through to the output: it is divided by the speed, raised to at
// least 0.05 s, turned into samples, and rounded up to whole frames of 3072 for the models; the
// audio is then cut back to the exact sample count. For 2.0 s at speed 2 that is 1.0 s, 44100
// samples and 15 frames.
TEST_F(Supertonic, DurationsDecideLatentLengthAndOutputLength) {
    struct Case {
        // The values the duration predictor puts out, before speed and the minimum are applied. In
        // the last case 3.0 s sets 44 frames (132300 / 3072, rounded up) but only the 22050
        // samples of the first value, 0.5 s, are kept.
        std::vector<float> raw;
        float speed;
        VE option;
        std::size_t samples;  // the output length
        float duration;
    };
    const std::vector<Case> cases = {
        // 1.0 s: 44100 samples, T = 15 frames (46080 vocoder samples, cut back).
        {{1.0f}, 1.0f, VE::dynamic(Q::int8), 44100, 1.0f},
        {{1.0f}, 1.0f, VE::aneBucketed(Q::int4), 44100, 1.0f},
        {{2.0f}, 2.0f, VE::dynamic(Q::int8), 44100, 1.0f},
        {{0.01f}, 1.0f, VE::dynamic(Q::int8), 2205, 0.05f},  // the shortest duration
        {{-3.0f}, 1.0f, VE::dynamic(Q::int8), 2205, 0.05f},
        {{0.1f}, 0.0f, VE::dynamic(Q::int8), 88200, 2.0f},  // speeds below 0.05 divide by 0.05
        // 98 frames: the bucket of 128 runs on padded arrays (its shapes are fixed).
        {{6.8f}, 1.0f, VE::aneBucketed(Q::int8), 299880, 6.8f},
        // Two durations: T from the largest, the output cut to the first.
        {{0.5f, 3.0f}, 1.0f, VE::dynamic(Q::int8), 22050, 0.5f},
    };
    for (const Case& c : cases) {
        fs::remove_all(models());
        writeSet({.durations = c.raw});
        const auto m = manager(c.option);
        const Supertonic3SynthesisResult r =
            m->synthesize("Hello.", "en", voice(), 4, c.speed, 0.05f);
        EXPECT_EQ(r.samples.size(), c.samples) << c.raw[0];
        EXPECT_FLOAT_EQ(r.duration, c.duration);
        EXPECT_EQ(r.sampleRate, 44100);
        // The level must hold up to the last sample, so frames padded in for a bucket or cut off
        // at the end must not show in the audio.
        expectLevel(r.samples, supertonicTtlLevel(5));
    }
}

TEST_F(Supertonic, DurationsThatCannotBeRenderedFailCleanly) {
    // Besides NaN and infinity, a finite but huge duration is refused as well, and with the error
    // that names the predictor, before a sample count that size could be used.
    for (float raw : {NAN, INFINITY, 1e12f}) {
        fs::remove_all(models());
        writeSet({.durations = {raw}});
        const auto m = manager();
        const Supertonic3Error e =
            supertonicErrorOf([&] { m->synthesize("Hi.", "en", voice(), 2, 1.0f, 0.0f); });
        EXPECT_EQ(e.kind(), Kind::inferenceFailed) << raw;
        EXPECT_EQ(e.subject(), "duration_predictor");
    }
    fs::remove_all(models());
    writeSet();
    // A NaN speed spoils the duration by division, so it is reported under the same subject as a
    // bad prediction.
    EXPECT_EQ(supertonicErrorOf([&] {
                  manager()->synthesize("Hi.", "en", voice(), 2, NAN, 0.0f);
              }).subject(),
              "duration_predictor");
    // 35.7 s is 1574370 samples, 513 frames of 3072: one more than the largest bucket holds.
    fs::remove_all(models());
    // The limit belongs to the buckets, not to the engine: 512 * 3072 is 1572864 samples, short of
    // the 1574370 needed, so the bucketed estimator refuses while the dynamic one renders the full
    // length.
    writeSet({.durations = {35.7f}});
    EXPECT_NE(
        std::string(
            supertonicErrorOf([&] {
                manager(VE::aneBucketed(Q::int4))->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.0f);
            }).what())
            .find("latent length 513 exceeds largest shape bucket 512"),
        std::string::npos);
    EXPECT_EQ(manager()->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.0f).samples.size(), 1574370u);
}

TEST_F(Supertonic, IdsOutsideThirtyTwoBitsAreClampedNotWrapped) {
    writeSet({.durationFromFirstId = true});
    // "H" has the id 2^40 + 72: sent as 2147483647, so the fixture reads 2.147483647 s (wrapped,
    // it would be 72 ns, floored to 0.05 s).
    std::string indexer = supertonicIndexerJson();
    // Searching with both commas keeps the match from falling inside a longer number such as 172
    // or 720. The four characters replaced include the commas, so the new text brings its own.
    indexer.replace(indexer.find(",72,"), 4, ",1099511627848,");
    std::ofstream(folder() / "unicode_indexer.json") << indexer;
    const auto r = manager()->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(r.duration, 2.147483647f);
}

TEST_F(Supertonic, StepsRunTheEstimatorAndZeroStepsPassTheNoise) {
    writeSet();
    const auto m = manager();
    // "<en>Hi.</en>": 12 positions, 0.6 s for M1 (scale 1.0).
    const auto eight = m->synthesize("Hi.", "en", voice(), 8, 1.0f, 0.05f);
    // 0.6 s is 26460 samples, cut from 9 frames (27648 samples).
    ASSERT_EQ(eight.samples.size(), fixtureSamples(12));
    expectLevel(eight.samples, supertonicTtlLevel(5));
    // One step is already enough to reach the style's level in this fixture, which is why other
    // tests can run with a single step and still check the audio.
    const auto f1 = m->synthesize("Hi.", "en", voice("F1"), 1, 1.0f, 0.05f);
    EXPECT_EQ(f1.samples.size(), fixtureSamples(12, 0.5f));  // F1 reads at half the pace
    expectLevel(f1.samples, supertonicTtlLevel(0));

    // With no estimator step the starting noise goes straight to the vocoder, so two equal
    // requests differ in content but not in length, which depends on the duration alone.
    const auto a = m->synthesize("Hi.", "en", voice(), 0, 1.0f, 0.05f);
    const auto b = m->synthesize("Hi.", "en", voice(), 0, 1.0f, 0.05f);
    EXPECT_EQ(a.samples.size(), b.samples.size());
    EXPECT_NE(a.samples, b.samples);  // unseeded noise
    // The frame mean of 144 standard normal values, not the style's level.
    float peak = 0;
    for (float s : a.samples)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.0f);
    // The mean of 144 standard normal values has a standard deviation of 1/12, about 0.083, so 0.5
    // is six deviations away and random noise will practically never reach it. The lower bound
    // rules out silence.
    EXPECT_LT(peak, 0.5f);
}

TEST_F(Supertonic, EstimatorOutputsOfOtherFormsGiveTheSameAudio) {
    writeSet();
    // The starting noise is unseeded, yet runs can be compared because after at least one step the
    // audio follows the style's level and not the noise.
    const std::vector<float> reference =
        manager()->synthesize("Hi.", "en", voice(), 3, 1.0f, 0.0f).samples;
    for (SupertonicFixtureOptions o : {SupertonicFixtureOptions{.halfLatent = true},
                                       SupertonicFixtureOptions{.flatLatent = true}}) {
        fs::remove_all(models());
        writeSet(o);
        const auto samples = manager()->synthesize("Hi.", "en", voice(), 3, 1.0f, 0.0f).samples;
        // The sizes are asserted, not just expected, because the loop below indexes both vectors
        // by the first one's length.
        ASSERT_EQ(samples.size(), reference.size());
        for (std::size_t i = 0; i < samples.size(); i += 101)
            EXPECT_NEAR(samples[i], reference[i], 1e-3);
    }
    fs::remove_all(models());
    // The 9 in the message is the frame count for 0.6 s; 1 * 144 * 9 is 1296 values, and this
    // fixture delivers one fewer.
    writeSet({.shortLatent = true});
    const Supertonic3Error e =
        supertonicErrorOf([&] { manager()->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.0f); });
    EXPECT_STREQ(
        e.what(),
        "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 9], got count=1295");
}

TEST_F(Supertonic, StylesAreShapedFromTheirStoredDimensions) {
    writeSet();
    const auto m = manager();
    Supertonic3VoiceStyle style = voice();
    // The leading dimension of the style is replaced by 1: 7 is accepted because the 12800 values
    // still fill [1, 50, 256]. The count of values is what gets checked, as the next part shows
    // with 12799.
    style.ttlDims = {7, 50, 256};
    EXPECT_EQ(m->synthesize("Hi.", "en", style, 1, 1.0f, 0.0f).samples.size(), fixtureSamples(12));
    style.ttlValues.pop_back();
    EXPECT_STREQ(
        supertonicErrorOf([&] { m->synthesize("Hi.", "en", style, 1, 1.0f, 0.0f); }).what(),
        "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12799 "
        "(Supertonic3 makeFloat32 tensor shape mismatch: expected 12800 (shape [1, 50, 256]), "
        "got 12799)");
}

TEST_F(Supertonic, ChunksAreJoinedWithSilence) {
    writeSet();
    const auto m = manager();
    // Each chunk "<en>One.</en>" and the like: 13 positions.
    const std::size_t each = fixtureSamples(13);
    const auto r = m->synthesize("One.\n\nTwo.\n\nSix.", "en", voice(), 2, 1.0f, 0.05f);
    EXPECT_EQ(r.chunks, 3u);
    // The silence goes between chunks only: three chunks have two gaps of 0.05 s, 2205 samples
    // each, so 85995 + 4410 = 90405 samples in all.
    ASSERT_EQ(r.samples.size(), 3 * each + 2 * 2205);
    for (std::size_t chunk = 0; chunk < 3; ++chunk) {
        const std::size_t start = chunk * (each + 2205);
        expectLevel(std::vector<float>(r.samples.begin() + start, r.samples.begin() + start + each),
                    supertonicTtlLevel(5));
        if (chunk < 2)
            for (std::size_t i = start + each; i < start + each + 2205; ++i)
                ASSERT_EQ(r.samples[i], 0.0f);
    }
    // The comparison below is exact, and float addition gives different last bits in a different
    // order. The sum is therefore built pause plus chunk first, then added to the total;
    // regrouping it could break the test.
    float expected = fixtureSeconds(13);
    expected += 0.05f + fixtureSeconds(13);
    expected += 0.05f + fixtureSeconds(13);
    EXPECT_EQ(r.duration, expected);
    const auto joined = m->synthesize("One.\n\nTwo.", "en", voice(), 2, 1.0f, 0.0f);
    EXPECT_EQ(joined.samples.size(), 2 * each);
    EXPECT_FLOAT_EQ(joined.duration, 2 * fixtureSeconds(13));

    // Korean and Japanese chunk at 57 characters; a code in capitals is refused at the first chunk.
    const std::string sixty(60, 'a');
    // The text has 62 characters, above the limit of 57 for Korean, while the same text in English
    // stays in one chunk.
    EXPECT_EQ(m->synthesize(sixty + " b", "ko", voice(), 1, 1.0f, 0.0f).chunks, 2u);
    EXPECT_EQ(m->synthesize(sixty + " b", "en", voice(), 1, 1.0f, 0.0f).chunks, 1u);
    EXPECT_EQ(supertonicErrorOf([&] { m->synthesize(sixty, "KO", voice(), 1, 1.0f, 0.0f); }).kind(),
              Kind::unsupportedLanguage);
}

TEST_F(Supertonic, TheSharedVerbReadsVoiceLanguageStepsSpeedAndPause) {
    writeSet();
    const auto m = manager();
    // Going through the base class checks the shared interface: its request fields must reach the
    // same synthesis as the direct call with the same values.
    SpeechSynthesizer& engine = *m;
    // The same audio within the models' rounding, which differs from run to run in the last bits.
    const auto expectSame = [](const std::vector<float>& got, const std::vector<float>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t n = 0; n < got.size(); ++n)
            ASSERT_NEAR(got[n], want[n], 1e-4) << n;
    };
    const SynthesizedSpeech speech = engine.speak(
        "One.\n\nTwo.", {.voice = "F1", .speed = 2, .language = "ko", .steps = 1, .pause = 0});
    expectSame(speech.samples,
               m->synthesize("One.\n\nTwo.", "ko", voice("F1"), 1, 2.0f, 0.0f).samples);
    EXPECT_EQ(speech.sampleRate, 44100);
    EXPECT_EQ(speech.figures, "2 chunks, voice F1, 1 steps");
    // An empty request means voice M1, language "en" and the default steps, speed and pause of
    // synthesize.
    expectSame(engine.speak("One.", {}).samples, m->synthesize("One.", "en", voice()).samples);
    EXPECT_EQ(supertonicErrorOf([&] { engine.speak("One.", {.voice = "X9"}); }).kind(),
              Kind::voiceStyleLoadFailed);
}

TEST_F(Supertonic, RequestsThatCannotRunAreRefusedBeforeAnyModel) {
    writeSet();
    // Construction alone loads nothing, so a synthesis before loadModels must be refused rather
    // than start a load by itself.
    Supertonic3Manager fresh({.directory = models()});
    EXPECT_FALSE(fresh.isAvailable());
    EXPECT_EQ(supertonicErrorOf([&] { fresh.synthesize("Hi.", "en", voice()); }).kind(),
              Kind::notInitialized);
    const auto m = manager();
    for (const char* text : {"", "  \n\t "})
        EXPECT_EQ(supertonicErrorOf([&] { m->synthesize(text, "en", voice()); }).kind(),
                  Kind::emptyText);
    // Zero steps are legal and pass the noise on; only a negative count is an argument error.
    EXPECT_THROW(m->synthesize("Hi.", "en", voice(), -1), std::invalid_argument);
    // 1e30 is finite, but as a number of silent samples it is far too large, so it is refused just
    // like NaN and infinity.
    for (float silence : {NAN, INFINITY, 1e30f})
        EXPECT_THROW(m->synthesize("Hi.", "en", voice(), 1, 1.0f, silence), std::invalid_argument)
            << silence;
    // A negative silence is no silence.
    EXPECT_EQ(m->synthesize("A.\n\nB.", "en", voice(), 1, 1.0f, -1.0f).samples.size(),
              2 * fixtureSamples(11));

    {
        LogCapture log;
        m->loadModels();  // ready: nothing loads, nothing is logged
        EXPECT_FALSE(log.contains("Supertonic-3"));
    }
    // Cleanup is not final: the manager refuses requests until loadModels runs again, then works
    // as before.
    m->cleanup();
    EXPECT_FALSE(m->isAvailable());
    EXPECT_EQ(supertonicErrorOf([&] { m->synthesize("Hi.", "en", voice()); }).kind(),
              Kind::notInitialized);
    LogCapture log;
    m->loadModels();
    EXPECT_TRUE(m->isAvailable());
    // manager() leaves the compute units unset, so this line also fixes the default.
    EXPECT_TRUE(log.contains("Supertonic-3 ready (compute units: cpuAndNeuralEngine)"));
}

TEST_F(Supertonic, TheIndexerMustBeAnArrayOfIntegers) {
    writeSet();
    // An object instead of an array, an array with a fraction in it, and an empty file each fail
    // in the same way.
    for (const char* bad : {"{\"a\": 1}", "[1, 2.5]", ""}) {
        std::ofstream(folder() / "unicode_indexer.json") << bad;
        Supertonic3Manager m({.directory = models(),
                              .computeUnits = MLComputeUnits::cpuOnly,
                              .vectorEstimator = VE::dynamic(Q::int8)});
        EXPECT_EQ(supertonicErrorOf([&] { m.initialize(); }).kind(), Kind::unicodeIndexerLoadFailed)
            << bad;
        EXPECT_FALSE(m.isAvailable());
        // A failed initialisation leaves no store behind, so the manager can't be mistaken for a
        // partly loaded one.
        EXPECT_EQ(m.store(), nullptr);
    }
    // The configuration's sample rate is the output's.
    std::ofstream(folder() / "unicode_indexer.json") << supertonicIndexerJson();
    // A complete file, so its values are used. 24 * 6 is still the 144 channels the fixture models
    // work with, and only the rate differs: 0.6 s at 24000 Hz is 14400 samples.
    std::ofstream(folder() / "tts.json")
        << R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
    const auto r = manager()->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.0f);
    EXPECT_EQ(r.sampleRate, 24000);
    EXPECT_EQ(r.samples.size(), fixtureSamples(12, 1.0f, 24000.0f));
}

TEST_F(Supertonic, StopAndCleanupDuringASynthesis) {
    writeSet({.slowEstimator = true});
    const auto m = manager();
    // Enough steps for the request to outlast the 150 ms before the interruption, whatever the
    // machine's speed: doubled until one request takes half a second. (The difference of two
    // short requests, measured on a loaded machine, once gave so few steps that the request
    // ended before the interruption came.)
    auto seconds = [&](int steps) {
        const auto t0 = std::chrono::steady_clock::now();
        m->synthesize("Hi.", "en", voice(), steps, 1.0f, 0.0f);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    int steps = 4;
    // Doubling from 4 under the 5000 bound ends at 8192 steps at the latest, so a very fast
    // machine can't keep the loop going.
    while (steps < 5000 && seconds(steps) < 0.5) {
        steps *= 2;
    }

    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop.request_stop();
    });
    // EXPECT_THROW catches the exception, so the join below is reached; leaving the test with the
    // thread still joinable would end the process.
    EXPECT_THROW(m->synthesize("Hi.", "en", voice(), steps, 1.0f, 0.0f, stop.get_token()),
                 CancellationError);
    canceller.join();

    // The running step keeps its model; the next one it asks the store for is gone.
    std::thread cleaner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        m->cleanup();
    });
    // No stop token is passed here, since the one used above stays stopped and would cancel the
    // request. The error must come from cleanup() running on the other thread during the steps.
    EXPECT_EQ(
        supertonicErrorOf([&] { m->synthesize("Hi.", "en", voice(), steps, 1.0f, 0.0f); }).kind(),
        Kind::notInitialized);
    cleaner.join();
}

// ---- downloads -------------------------------------------------------------------------------

TEST_F(Supertonic, TheModelSetComesFromTheHubOnceAndThenWorksOffline) {
    HubRepository repository(server, kRepo);
    repository.addFolder(writeSupertonicHubRepository(dir() / "hub"));
    // The manager below gets no directory and so uses the default one, which follows this
    // variable; it has to be set before the manager is made to keep the test out of the real
    // cache.
    const ScopedEnv cache("XDG_CACHE_HOME", (dir() / "cache").string());
    const fs::path cached = dir() / "cache/murmeltide/Models/supertonic-3";
    {
        LogCapture log;
        // Two overlapping initialisations share one download and one model set.
        const auto m = std::make_unique<Supertonic3Manager>();
        std::thread other([&] { m->loadModels(); });
        m->loadModels();
        other.join();
        // One request for the file and one "ready" line, whichever thread came first: the other
        // waits for that result or finds it done.
        EXPECT_EQ(server.count(resolvePath(kRepo, "tts.json")), 1u);
        EXPECT_EQ(log.countContaining("Supertonic-3 ready"), 1u);
        EXPECT_TRUE(log.contains("Downloading Supertonic-3 model assets from HuggingFace\u2026"));
        EXPECT_TRUE(
            fs::exists(cached / "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc"));
        // Only what the chosen estimator needs is fetched. The plain estimator and the voices stay
        // on the hub, and a voice is downloaded by itself when it is first asked for.
        EXPECT_FALSE(fs::exists(cached / "VectorEstimator.mlmodelc"));
        EXPECT_FALSE(fs::exists(cached / "voice_styles"));
        const auto style =
            Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m3, std::nullopt);
        EXPECT_EQ(style.name, "M3");
        EXPECT_EQ(server.count(resolvePath(kRepo, "voice_styles/M3.json")), 1u);
        EXPECT_EQ(server.count(resolvePath(kRepo, "voice_styles/M1.json")), 0u);
        EXPECT_EQ(m->synthesize("Hi.", "en", style, 2).sampleRate, 44100);
    }
    // The request count is taken before going offline and compared at the end, so it also catches
    // a request whose failure was swallowed.
    const std::size_t requests = server.requests().size();
    ModelHub::setOfflineMode(true);
    LogCapture log;
    Supertonic3Manager again;
    again.loadModels();
    EXPECT_TRUE(log.contains("Supertonic-3 assets found in cache at " + cached.string()));
    Supertonic3ResourceDownloader::ensureVoiceStyle(Supertonic3Voice::m3, std::nullopt);
    EXPECT_TRUE(log.contains("Supertonic-3 voice M3 found in cache"));
    // F2 was never fetched, unlike M3, so offline it can only fail. The message names the voice
    // and then carries the hub's own text.
    const Supertonic3Error offline = supertonicErrorOf([&] {
        Supertonic3ResourceDownloader::ensureVoiceStyle(Supertonic3Voice::f2, std::nullopt);
    });
    EXPECT_EQ(offline.kind(), Kind::downloadFailed);
    EXPECT_EQ(
        std::string(offline.what()),
        "Supertonic3 download failed: voice F2: " +
            std::string(
                DownloadError::networkDisabled("download(supertonic-3/voice_styles)").what()));
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(Supertonic, CachedFilesCountByPresenceAndFailuresAreDownloadFailed) {
    // Empty files are present files: no request.
    for (const std::string& name : ModelNames::Supertonic3::requiredFiles(std::string("dyn-int8")))
        write(folder() / name, "");
    // The cache check looks at whether the files exist and doesn't open them; an empty or damaged
    // file comes to light only when a model is loaded.
    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(models(), std::string("dyn-int8")),
              folder());
    EXPECT_TRUE(server.requests().empty());

    // The plain estimator is missing: offline fails with the hub's own text.
    ModelHub::setOfflineMode(true);
    // The empty option asks for the plain estimator, which isn't in the "dyn-int8" list written
    // above, so the cache is incomplete for this request.
    const Supertonic3Error offline =
        supertonicErrorOf([&] { Supertonic3ResourceDownloader::ensureModels(models(), {}); });
    EXPECT_EQ(std::string(offline.what()),
              "Supertonic3 download failed: " +
                  std::string(DownloadError::networkDisabled("download(supertonic-3)").what()));
    // Back online before the next part, or its failure would come from offline mode and not from
    // the hub's 500 answer.
    ModelHub::setOfflineMode(false);

    // A hub error, and a voice folder that lacks the voice.
    server.on(treePath(kRepo),
              [](const HubRequest&) { return LoopbackHubServer::json("{}", 500); });
    EXPECT_EQ(supertonicErrorOf([&] {
                  Supertonic3ResourceDownloader::ensureModels(models(), {});
              }).kind(),
              Kind::downloadFailed);
    HubRepository repository(server, kRepo);
    // Only F1 is on offer while M3 is asked for. The download itself then has nothing to fail on,
    // so the check for the file afterwards reports the voice, and F1 is not fetched in its place.
    repository.add("voice_styles/F1.json", supertonicVoiceStyleJson(0.1f, 0.5f));
    EXPECT_STREQ(supertonicErrorOf([&] {
                     Supertonic3ResourceDownloader::ensureVoiceStyle(Supertonic3Voice::m3,
                                                                     models());
                 }).what(),
                 "Supertonic3 download failed: voice M3 missing after download");
    EXPECT_FALSE(fs::exists(folder() / "voice_styles/F1.json"));
    // A malformed style reaches the caller as the reader's error.
    repository.add("voice_styles/M3.json", "{}");
    // The download succeeds this time, so the kind is voiceStyleLoadFailed and not downloadFailed,
    // which lets a caller tell a bad file from a failed transfer.
    EXPECT_EQ(supertonicErrorOf([&] {
                  Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m3, models());
              }).kind(),
              Kind::voiceStyleLoadFailed);

    // Without a folder, the synthesis cache's "Models" is made first.
    const ScopedEnv cache("XDG_CACHE_HOME", (dir() / "fresh").string());
    EXPECT_EQ(Supertonic3ResourceDownloader::defaultDirectory(), dir() / "fresh/murmeltide/Models");
    EXPECT_TRUE(fs::is_directory(dir() / "fresh/murmeltide/Models"));
}
