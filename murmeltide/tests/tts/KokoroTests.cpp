/*
 * Runs the Kokoro engine offline on small fixture models, from its vocabulary and voice files up
 * to finished audio. A manager turns text into phonemes and hands them to its store's vocabulary,
 * voice pack and stage models, which give 600 samples for each acoustic frame at 24 kHz. The
 * fixtures encode their input in the sound: the voice row sets pitch and level, so a test can read
 * back which row and voice were used. The G2P model and the lexicon lie in one cache folder shared
 * by the whole process, while each test has its own folder for the variant's models.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "G2PFixtures.hpp"
#include "KokoroFixtures.hpp"
#include "LogCapture.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
using namespace murmeltide::testing;
namespace fs = std::filesystem;
using Kind = KokoroAneError::Kind;

namespace {

class Kokoro : public ::testing::Test {
protected:
    // One synthesis cache for the process: the shared G2P model reads it once.
    static fs::path cache() {
        // The process id keeps test processes that run side by side out of each other's cache.
        return fs::temp_directory_path() / ("kokoro-cache-" + std::to_string(::getpid()));
    }
    // The variable has to point at the fixture cache before the first test touches the G2P model.
    // It is read once, so a later change would come too late.
    static void SetUpTestSuite() {
        ::setenv("XDG_CACHE_HOME", cache().c_str(), 1);
        ::unsetenv("CI");
        writeEnglishG2P(cache() / "murmeltide/Models/kokoro");
    }
    static void TearDownTestSuite() { fs::remove_all(cache()); }
    // The lexicon lies in the shared cache, which TearDown leaves alone, so it outlives the test
    // that wrote it. A test whose result depends on it must write its own before the first
    // phonemize call.
    void writeLexicon(const std::string& json) {
        std::ofstream(cache() / "murmeltide/Models/kokoro/us_lexicon_cache.json") << json;
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kokoro-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a crashed run with the same process id may have left, so that old files
        // cannot pass for cached models.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // With the hub switched off a missing file ends in an error instead of a request to the
        // network. The switch is static and holds for the whole process, which is why TearDown
        // turns it back.
        ModelHub::setOfflineMode(true);
    }
    void TearDown() override {
        ModelHub::setOfflineMode(false);
        fs::remove_all(dir_);
    }
    // Replaces a file of the same name, so a loop can reuse one name for its cases. The bytes may
    // contain zeros, as the length comes from the string.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Returns a manager that has not loaded anything yet; the models load on the first synthesis
    // or through loadModels(). Variants use separate folders, but a second call for the same
    // variant writes into the same one, so tests that change the options remove "Models" first.
    KokoroAneManager manager(const std::string& variant, const KokoroStageOptions& options = {}) {
        writeKokoroVariant(dir_ / "Models", variant, options);
        // The variant must be a name fromString() knows, since its result is dereferenced at once.
        return KokoroAneManager(
            {.variant = *kokoroAneVariant::fromString(variant), .directory = dir_ / "Models"});
    }
    fs::path dir_;
};

// Runs the call and returns the kind of the KokoroAneError it throws. Other exceptions pass
// through and fail the test by themselves.
template <typename F>
Kind kindOf(F&& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        return e.kind();
    }
    // The failure is recorded here because the value returned next is a real kind: a test that
    // expects modelNotLoaded would otherwise pass without an exception.
    ADD_FAILURE() << "no KokoroAneError";
    return Kind::modelNotLoaded;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Pitch from the zero crossings of a steady sine.
double pitchOf(const std::vector<float>& samples) {
    // A sine crosses zero twice per period, hence the halving. For 11 frames, 6600 samples or
    // 0.275 s, 56 crossings give 101.8 Hz. One crossing more or less moves the result by 1.8 Hz,
    // which is why the tests allow 2. Empty input gives NaN, which fails such a comparison.
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / (samples.size() / 24000.0);
}

float peakOf(const std::vector<float>& samples) {
    float p = 0;
    for (float x : samples)
        p = std::max(p, std::fabs(x));
    return p;
}

std::vector<std::int16_t> pcmOf(const std::vector<std::uint8_t>& wav) {
    // Skips the 44 bytes of WAV header. The input must be at least that long, because the
    // subtraction is unsigned and would wrap.
    std::vector<std::int16_t> out((wav.size() - 44) / 2);
    std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
}

}  // namespace

TEST_F(Kokoro, VocabularyKeepsOneCharacterIntegerMembersAndRefusesOtherShapes) {
    const KokoroAneVocab vocab = KokoroAneVocab::load(write("vocab.json", kokoroVocabJson()));
    EXPECT_EQ(vocab.map.size(), 22u);  // "ab", text and 1.5 skipped
    EXPECT_EQ(vocab.map.count("ab"), 0u);
    EXPECT_EQ(vocab.map.at("ˈ"), 15);

    struct Case {
        const char* json;
        Kind kind;
    };
    // The first case has the wrong top level, the other two lie one step outside the 32-bit range.
    // An integer that does not fit refuses the whole file, while a fraction such as 1.5 just drops
    // its own entry.
    for (const Case& c : {Case{"[1, 2]", Kind::vocabParseFailed},
                          Case{R"({"a": 2147483648})", Kind::vocabParseFailed},
                          Case{R"({"a": -2147483649})", Kind::vocabParseFailed}}) {
        EXPECT_EQ(kindOf([&] { KokoroAneVocab::load(write("v.json", c.json)); }), c.kind) << c.json;
    }
    EXPECT_EQ(KokoroAneVocab::load(write("v.json", R"({"a": 2147483647})")).map.at("a"),
              2147483647);
    EXPECT_EQ(kindOf([&] { KokoroAneVocab::load(dir_ / "none.json"); }), Kind::vocabMissing);
    // Text that is not JSON fails in the file layer, before the vocabulary looks at its shape, so
    // the error type differs from the cases above.
    EXPECT_THROW(KokoroAneVocab::load(write("v.json", "{cut")), FileError);
}

TEST_F(Kokoro, EncodingCountsGraphemeClustersAndSkipsUnknownSymbols) {
    const KokoroAneVocab vocab = KokoroAneVocab::load(write("vocab.json", kokoroVocabJson()));
    // The id 0 stands at both ends even when there is nothing between them, so the result has at
    // least two entries.
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(vocab.encode("a?b😀"), (std::vector<std::int32_t>{0, 20, 30, 0}));
    // A combining mark joins its base: 510 clusters of two scalars still fit.
    EXPECT_EQ(vocab.encode(repeat("a\u0301", 510)).size(), 2u);
    // 510 symbols plus the two boundary ids make 512, the longest sequence accepted.
    EXPECT_EQ(vocab.encode(repeat("a", 510)).size(), 512u);
    try {
        // None of these symbols is in the vocabulary and none would yield an id, yet the call is
        // refused: the limit counts the clusters of the input, before unknown ones are skipped.
        vocab.encode(repeat("😀", 511));
        FAIL();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), Kind::phonemeSequenceTooLong);
        EXPECT_NE(std::string(e.what()).find("511"), std::string::npos);
    }
}

TEST_F(Kokoro, VoicePackSizesAndRowChoice) {
    writeKokoroVoicePack(dir_ / "ok.bin");
    const KokoroAneVoicePack pack = KokoroAneVoicePack::fromFile(dir_ / "ok.bin");
    struct Case {
        std::size_t bytes;
        const char* message;
    };
    // The right size is 130560 floats, 522240 bytes. One byte more fails the multiple-of-four
    // check, which comes first. 522236 bytes pass it but make 130559 floats, and an empty file
    // passes it too, so the element count has to catch both.
    for (const Case& c : {Case{522241, "file size 522241 is not a multiple of sizeof(Float)=4"},
                          Case{522236, "expected 130560 fp32 elements, got 130559"},
                          Case{0, "expected 130560 fp32 elements, got 0"}}) {
        const fs::path p = write("bad.bin", std::string(c.bytes, '\0'));
        try {
            KokoroAneVoicePack::fromFile(p);
            ADD_FAILURE() << c.bytes;
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.kind(), Kind::invalidVoicePack);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_EQ(kindOf([&] { KokoroAneVoicePack::fromFile(dir_ / "none.bin"); }),
              Kind::voicePackMissing);
    // A folder exists, so it is not reported as a missing pack; the attempt to read it fails with
    // the file layer's error.
    fs::create_directory(dir_ / "folder.bin");
    EXPECT_THROW(KokoroAneVoicePack::fromFile(dir_ / "folder.bin"), FileError);
    // (prosody, timbre) of row clamp(n - 1, 0, 509).
    for (auto [n, row] :
         std::vector<std::pair<long long, int>>{{0, 0}, {1, 0}, {2, 1}, {510, 509}, {600, 509}}) {
        const auto [prosody, timbre] = pack.styleVectors(n);
        ASSERT_EQ(prosody.size(), 128u);
        // The first prosody value carries the row as pitch, the last timbre value as level.
        // Checking the outer ends of the two halves also shows that the row is split in the right
        // order.
        EXPECT_EQ(prosody.front(), 100.0f + row) << n;
        EXPECT_EQ(timbre.back(), kokoroRowLevel(row)) << n;
    }
}

TEST_F(Kokoro, ComputeUnitPresets) {
    const auto& cpu = KokoroAneComputeUnits::preset(TtsComputeUnitPreset::cpuOnly);
    for (KokoroAneStage s : kokoroAneStage::allCases)
        EXPECT_EQ(cpu.forStage(s), MLComputeUnits::cpuOnly);
    EXPECT_EQ(KokoroAneComputeUnits::preset(TtsComputeUnitPreset::defaultPreset),
              KokoroAneComputeUnits::preset(TtsComputeUnitPreset::aneTailGpu));
    EXPECT_EQ(KokoroAneComputeUnits::preset(TtsComputeUnitPreset::defaultPreset).noise,
              MLComputeUnits::cpuAndGPU);
}

TEST_F(Kokoro, StoreLoadsFromCacheAndFailsWholeOnAMissingStage) {
    writeKokoroVariant(dir_ / "Models", "english");
    KokoroAneModelStore store(dir_ / "Models", {}, KokoroAneVariant::english);
    EXPECT_FALSE(store.isLoaded());
    // The file is already on disk, but a voice is refused until the store itself is loaded.
    EXPECT_EQ(kindOf([&] { store.voicePack("af_heart"); }), Kind::modelNotLoaded);
    // Offline, yet found: the cache check counts what exists, empty files included.
    fs::resize_file(dir_ / "Models/kokoro-82m-coreml/ANE/af_bella.bin", 0);
    {
        LogCapture log;
        store.loadIfNeeded();
        const auto lines = log.messages("KokoroAneModelStore");
        const std::string folder = (dir_ / "Models/kokoro-82m-coreml/ANE").string();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Loading 7 KokoroAne TorchScript models from " + folder + "...");
        EXPECT_TRUE(log.contains("KokoroAneModelStore", "Loaded vocab (22 entries)"));
        EXPECT_TRUE(log.contains("KokoroAneModelStore", "Loaded voice pack 'af_heart'"));
        EXPECT_TRUE(
            log.contains("KokoroAneResourceDownloader",
                         "Kestrelhaven Kokoro models (english) found in cache at " + folder));
    }
    EXPECT_TRUE(store.isLoaded());
    // The load passed with this pack emptied, so its size is checked when the voice is asked for
    // and not before.
    EXPECT_EQ(kindOf([&] { store.voicePack("af_bella"); }), Kind::invalidVoicePack);
    // Names with nothing left after sanitising touch nothing; others stay inside the folder.
    for (const char* name : {"", "../", "!!"})
        EXPECT_EQ(kindOf([&] { store.voicePack(name); }), Kind::downloadFailed) << name;
    // These letters survive the sanitising, unlike "!!", so the name counts as valid and the
    // failure comes from the refused download.
    EXPECT_THROW(store.voicePack("日本"), DownloadError);         // offline: never fetched
    EXPECT_THROW(store.voicePack("../af heart"), DownloadError);  // looks for "afheart.bin"
    // This is where "../" would lead from the ANE folder, one level above the voices.
    EXPECT_FALSE(fs::exists(dir_ / "Models/kokoro-82m-coreml/afheart.bin"));
    store.unloadAll();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(kindOf([&] { store.model(KokoroAneStage::tail); }), Kind::modelNotLoaded);

    writeKokoroVariant(dir_ / "Other", "japanese");
    // The set is complete but for this one stage, so the failure below cannot come from anything
    // else.
    fs::remove_all(dir_ / "Other/kokoro-82m-coreml/ANE-ja/KokoroNoise_v2.mlmodelc");
    KokoroAneModelStore broken(dir_ / "Other", {}, KokoroAneVariant::japanese);
    // Offline with a stage missing: the download is refused, nothing is half loaded.
    EXPECT_ANY_THROW(broken.loadIfNeeded());
    EXPECT_FALSE(broken.isLoaded());
}

TEST_F(Kokoro, EnglishPhonemesGiveTheFramesPitchAndFullScaleOfTheirRow) {
    KokoroAneManager m = manager("english");
    EXPECT_FALSE(m.isReady());
    EXPECT_EQ(m.defaultVoice(), "af_heart");
    // "b" lasts 3 frames, the boundaries 1 each; three characters choose row 2.
    const KokoroAneSynthesisResult r = m.synthesizeFromPhonemesDetailed("bbb", std::nullopt, 1.0f);
    EXPECT_TRUE(m.isReady());
    // 1 + 3 * 3 + 1 = 11 frames. The encoder sees the three symbols and the two boundaries, 5
    // tokens.
    EXPECT_EQ(r.acousticFrames, 11);
    EXPECT_EQ(r.encoderTokens, 5);
    EXPECT_EQ(r.samples.size(), 600u * 11);
    EXPECT_NEAR(pitchOf(r.samples), 102.0, 2.0);
    EXPECT_NEAR(peakOf(r.samples), kokoroRowLevel(2), 1e-3);
    EXPECT_GT(r.timings.total(), 0.0);

    // The speed is the model's to use: a negative one gives negative durations (one frame
    // each), zero and NaN give no frame count at all.
    EXPECT_EQ(m.synthesizeFromPhonemesDetailed("bbb", std::nullopt, -1.0f).acousticFrames, 5);
    for (float speed : {0.0f, std::nanf("")})
        EXPECT_EQ(kindOf([&] { m.synthesizeFromPhonemesDetailed("bbb", std::nullopt, speed); }),
                  Kind::predictionFailed);

    // Twice the speed halves "b": round(1.5) = 2.
    EXPECT_EQ(m.synthesizeFromPhonemesDetailed("bbb", std::nullopt, 2.0f).acousticFrames, 8);
    // Voice af_bella lies 50 Hz above the default voice, so row 2 gives 100 + 50 + 2 = 152.
    EXPECT_NEAR(pitchOf(m.synthesizeFromPhonemesDetailed("bbb", "af_bella", 1.0f).samples), 152.0,
                2.0);

    const std::vector<std::int16_t> pcm =
        pcmOf(m.synthesizeFromPhonemes("bbb", std::nullopt, 1.0f));
    int peak = 0;
    for (std::int16_t s : pcm)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    // The English WAV is scaled until its peak reaches full scale, while the float samples checked
    // above keep the level of their row.
    EXPECT_EQ(peak, 32767);

    EXPECT_EQ(m.synthesizeFromPhonemesDetailed(repeat("c", 510), std::nullopt, 1.0f).encoderTokens,
              512);
    EXPECT_EQ(kindOf([&] { m.synthesizeFromPhonemes(repeat("c", 511), std::nullopt, 1.0f); }),
              Kind::phonemeSequenceTooLong);
    // A manager handed a store shares what it loaded, whatever folder it was told.
    KokoroAneManager shared({.directory = dir_ / "Elsewhere", .store = m.store()});
    // Ready without a load of its own, although its folder "Elsewhere" does not exist: the store
    // decides, not the directory.
    EXPECT_TRUE(shared.isReady());
    EXPECT_EQ(shared.synthesizeFromPhonemesDetailed("bbb", std::nullopt, 1.0f).acousticFrames, 11);
    // Cleaning up one manager unloads the store they share, so the other one loses its models as
    // well.
    m.cleanup();
    EXPECT_FALSE(m.isReady());
    EXPECT_FALSE(shared.isReady());
}

TEST_F(Kokoro, JapaneseKeepsItsLevelAndMandarinUsesItsVoicesFolder) {
    KokoroAneManager ja = manager("japanese");
    const auto pcm = pcmOf(ja.synthesizeFromPhonemes("bbb", std::nullopt, 1.0f));
    int peak = 0;
    for (std::int16_t s : pcm)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    // Without scaling to full range the peak stays at the row's level. The 40 steps of tolerance
    // are about 0.0012 of full scale.
    EXPECT_NEAR(peak, kokoroRowLevel(2) * 32767, 40);

    KokoroAneManager zh = manager("mandarin");
    EXPECT_EQ(zh.defaultVoice(), "zf_001");
    EXPECT_NEAR(pitchOf(zh.synthesizeFromPhonemesDetailed("bbb", "zf_002", 1.0f).samples), 152.0,
                2.0);
}

TEST_F(Kokoro, DurationsRoundHalfAwayFromZeroAndAreCapped) {
    struct Case {
        std::vector<float> durations;
        long long frames;  // -1: refused
        Kind kind = Kind::acousticFramesExceedCap;
    };
    const float nan = std::nanf("");
    // Each duration is rounded and then raised to at least one frame: 0.4, 0.5, 1.49, 2.5 and -3
    // become 1, 1, 1, 3 and 1, together 7. A sum of exactly 2000 is still allowed and 2001 is not.
    // NaN, infinity and 1e12 are refused as failed predictions, not as a sum over the cap.
    for (const Case& c :
         {Case{{0.4f, 0.5f, 1.49f, 2.5f, -3.0f}, 7}, Case{{1000.0f, 1000.0f}, 2000},
          Case{{1000.0f, 1001.0f}, -1}, Case{{1.0f, nan}, -1, Kind::predictionFailed},
          Case{{1.0f, INFINITY}, -1, Kind::predictionFailed},
          Case{{1e12f}, -1, Kind::predictionFailed}}) {
        // The durations are part of the fixture models, so the set of the case before has to go.
        fs::remove_all(dir_ / "Models");
        KokoroAneManager m = manager("english", {.durations = c.durations});
        if (c.frames >= 0) {
            const auto r = m.synthesizeFromPhonemesDetailed("a", std::nullopt, 1.0f);
            EXPECT_EQ(r.acousticFrames, c.frames);
            EXPECT_EQ(r.samples.size(), static_cast<std::size_t>(600 * c.frames));
        } else {
            try {
                m.synthesizeFromPhonemesDetailed("a", std::nullopt, 1.0f);
                ADD_FAILURE() << c.durations.back();
            } catch (const KokoroAneError& e) {
                EXPECT_EQ(e.kind(), c.kind) << e.what();
                // Of the two error kinds in the table this is the one whose text must name the
                // frame count, here 1000 + 1001 = 2001.
                if (c.kind == Kind::acousticFramesExceedCap) {
                    EXPECT_NE(std::string(e.what()).find("2001"), std::string::npos) << e.what();
                }
            }
        }
    }
}

TEST_F(Kokoro, HalfOutputsGiveTheSameSamplesAndMissingOutputsAreNamed) {
    // The manager is a temporary and gone at the end of this statement, before its model folder is
    // deleted. The result must own its samples.
    const auto full = manager("english").synthesizeFromPhonemesDetailed("ab", std::nullopt, 1.0f);
    fs::remove_all(dir_ / "Models");
    const auto half = manager("english", {.halfOutputs = true})
                          .synthesizeFromPhonemesDetailed("ab", std::nullopt, 1.0f);
    // Compared for exact equality, without a tolerance, so the output type must not change a
    // single sample.
    EXPECT_EQ(full.samples, half.samples);

    fs::remove_all(dir_ / "Models");
    KokoroAneManager m = manager("english", {.withoutXPre = true});
    try {
        m.synthesizeFromPhonemesDetailed("ab", std::nullopt, 1.0f);
        FAIL();
    } catch (const KokoroAneError& e) {
        // The error has to name both the stage and the output it lacks, so that a bad model can be
        // told from the message.
        EXPECT_EQ(e.kind(), Kind::unexpectedOutputShape);
        EXPECT_NE(std::string(e.what()).find("vocoder"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("MLMultiArray for 'x_pre'"), std::string::npos);
    }
}

TEST_F(Kokoro, StyleHalvesOfTheWrongLengthFailBeforeAnyStage) {
    // This store is never loaded and its folder holds no models. Any attempt to run a stage would
    // end in modelNotLoaded, so getting the length error instead proves that the lengths are
    // checked first.
    KokoroAneModelStore empty(dir_, {}, KokoroAneVariant::english);
    const std::vector<float> ok(128, 1.0f), shortOne(127, 1.0f);
    try {
        KokoroAneSynthesizer::synthesize({0, 0}, shortOne, ok, empty, 1.0f);
        FAIL();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.message(), "style_s must be length 128, got 127");
    }
    EXPECT_EQ(
        kindOf([&] {
            // Here the first half is right and the second is one value too long, so each half is
            // checked for itself.
            KokoroAneSynthesizer::synthesize({0, 0}, ok, std::vector<float>(129), empty, 1.0f);
        }),
        Kind::invalidVoicePack);
    try {
        // With both lengths right the call gets as far as the first stage and fails there, on the
        // model it cannot find.
        KokoroAneSynthesizer::synthesize({0, 0}, ok, ok, empty, 1.0f);
        FAIL();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), Kind::modelNotLoaded);
        EXPECT_NE(std::string(e.what()).find("KokoroAlbert.mlmodelc"), std::string::npos);
    }
}

TEST_F(Kokoro, StoppingDuringASlowStageCancelsAndCleanupNeverFreesARunningModel) {
    KokoroAneManager m = manager("english", {.slowProsody = true});
    // Loaded up front so that the 20 ms below run out during synthesis and not while the models
    // are being read. The slow stage must last longer than that for both halves of this test.
    m.loadModels();
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_THROW(m.synthesizeFromPhonemesDetailed("ab", std::nullopt, 1.0f, stop.get_token()),
                 CancellationError);
    // EXPECT_THROW carries on after a failure, so this line is reached either way. Destroying a
    // thread that was not joined would end the process.
    stopper.join();

    // Unloaded mid-run: the running stage finishes on its shared model, the next one is gone.
    std::thread unloader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m.cleanup();
    });
    // The models are still loaded when this run starts. It fails at the next stage it asks the
    // store for, which shows that a run does not load them again behind the caller's cleanup().
    EXPECT_EQ(kindOf([&] { m.synthesizeFromPhonemesDetailed("ab", std::nullopt, 1.0f); }),
              Kind::modelNotLoaded);
    unloader.join();
}

TEST_F(Kokoro, NonFiniteAndLoudAudioIsWrittenSafely) {
    KokoroAneManager nanAudio = manager("english", {.audioGain = 4.0f, .nanAudio = true});
    const auto pcm = pcmOf(nanAudio.synthesizeFromPhonemes("bbb", std::nullopt, 1.0f));
    // The WAV writer puts a sample that is not a number at full scale; it stays one sample.
    EXPECT_EQ(pcm[0], 32767);
    int peak = 0, fullScaleRun = 0, longestRun = 0;
    // Looks for the longest run of samples at full scale. Loud audio that is cut off leaves flat
    // tops many samples long, while audio scaled by its peak touches the limit briefly. Values
    // such as 32767, 32767, 900 give a run of 2, which still passes.
    for (std::int16_t s : pcm) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
        fullScaleRun = std::abs(static_cast<int>(s)) >= 32767 ? fullScaleRun + 1 : 0;
        longestRun = std::max(longestRun, fullScaleRun);
    }
    EXPECT_EQ(peak, 32767);
    EXPECT_LT(longestRun, 3);
}

TEST_F(Kokoro, TokensKeepApostrophesAndHyphensInsideWords) {
    using Tokens = std::vector<std::string>;
    struct Case {
        const char* text;
        Tokens tokens;
    };
    // A mark stays in a word when it joins two letters or digits, or when it opens words such as
    // 'twas. The quotes around a lone n and the one after students become tokens of their own.
    for (const Case& c : {Case{"don't well-known 3-4", {"don't", "well-known", "3-4"}},
                          Case{"rock 'n' roll", {"rock", "'", "n", "'", "roll"}},
                          Case{"'twas 'Tis students'", {"'twas", "'Tis", "students", "'"}},
                          Case{"Hi, there.", {"Hi", ",", "there", "."}}}) {
        EXPECT_EQ(KokoroAneEnglishPhonemizer::tokenize(c.text), c.tokens) << c.text;
    }
    // Lowercases, keeps letters, digits and the apostrophe, and drops the hyphen and the
    // exclamation mark.
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeWord("Don't-3!"), "don't3");
}

TEST_F(Kokoro, WordsComeFromCustomLexiconLetterNamesLexiconsAcronymsThenG2P) {
    KokoroAneEnglishPhonemizer p;
    // "US" has an entry of its own here, yet the expected text spells it "ju ɛs": the capitals are
    // read letter by letter before that entry is considered. The lowercase "us" finds its word in
    // the other table. The single letters serve as the names used for spelling.
    p.caseSensitiveWordToPhonemes = {
        {"A", {"ɑ"}}, {"I", {"a"}}, {"U", {"j", "u"}}, {"S", {"ɛ", "s"}}, {"B", {"b"}},
        {"C", {"s"}}, {"D", {"d"}}, {"E", {"ə"}},      {"F", {"ɛ", "f"}}, {"US", {"ʃ"}}};
    p.wordToPhonemes = {{"hello", {"h", "ə", "l", "oʊ"}}, {"us", {"ə", "s"}}, {"dash", {}}};
    p.allowedPunctuation = {",", "."};
    struct Case {
        const char* text;
        const char* phonemes;
    };
    for (const Case& c : {Case{"AI US us", "ɑ a ju ɛs əs"}, Case{"Hello, hello.", "həloʊ, həloʊ."},
                          Case{", hello", ", həloʊ"}, Case{"ABCD ABCDE", "ɑ b s d ɑ b s d ə"},
                          Case{"hole", "hoʊlɛ"},  // from the G2P model, letter by letter
                          // Six capitals are no acronym: the model reads "hhhhhe".
                          Case{"HHHHHE", "hhhhhɛ"}}) {
        EXPECT_EQ(p.phonemize(c.text), c.phonemes) << c.text;
    }
    // The same "AI" was spelled out above; an entry in the custom lexicon goes before the letter
    // names. "Hello" matches although the entry is in lower case.
    p.customLexicon = {{"AI", "ʃ"}, {"hello", "b"}};
    EXPECT_EQ(p.phonemize("AI Hello"), "ʃ b");
    // Nothing anywhere: a word the model cannot read is dropped, and nothing left is an error.
    EXPECT_EQ(kindOf([&] { p.phonemize(" \n "); }), Kind::inputProcessingFailed);
    // Neither mark is in the allowed punctuation and the hyphens form no word, so nothing remains
    // to speak.
    EXPECT_EQ(kindOf([&] { p.phonemize("--- !?"); }), Kind::inputProcessingFailed);
}

TEST_F(Kokoro, EnglishTextIsNormalisedPhonemizedChunkedAndJoined) {
    // Written before the manager's first phonemize call, which builds the phonemizer from this
    // file.
    writeLexicon(
        R"({"lower":{"hello":["h","ə","l"],"meet":["m","i","t"]},"caseSensitive":{"A":["ɑ"]},"v":1})");
    KokoroAneManager m = manager("english");
    EXPECT_EQ(m.phonemize("Hello, hello."), "həl, həl.");
    // A word outside the lexicon goes to the G2P model; unknown symbols drop out.
    EXPECT_EQ(m.phonemize("hello hole"), "həl hoʊlɛ");
    // Set after the manager has already phonemized, so a phonemizer built earlier must still pick
    // up the change.
    m.setEnglishCustomLexicon({{"hello", "b"}});
    EXPECT_EQ(m.phonemize("hello"), "b");

    // 300 words "hello" of 3 symbols each: 1199 characters, cut at the commas into 3 chunks.
    std::string text;
    // The first word has no separator, words 100 and 200 follow a comma and the others a space.
    for (int i = 0; i < 300; ++i)
        text += (i ? (i % 100 == 0 ? ", " : " ") : "") + std::string("hello");
    // The custom entry still reads "hello" as "b", so this is 300 letters, 299 spaces and 2
    // commas, 601 characters. That is past the limit of 510, so at least two chunks follow.
    const std::string phonemes = m.phonemize(text);
    // Repeats the split with the limit and break characters the manager is expected to use. If
    // either side changes, the samples below stop matching.
    const auto chunks = splitTextIntoChunks(phonemes, 510, chunkBreakCharacters());
    ASSERT_GE(chunks.size(), 2u);
    const auto whole = m.synthesizeDetailed(text, std::nullopt, 1.0f);
    std::vector<float> joined;
    long long frames = 0;
    for (const std::string& chunk : chunks) {
        const auto r = m.synthesizeFromPhonemesDetailed(chunk, std::nullopt, 1.0f);
        joined.insert(joined.end(), r.samples.begin(), r.samples.end());
        frames += r.acousticFrames;
    }
    // Chunks are put together end to end: a pause, an overlap or a rescaling at the joins would
    // break this equality.
    EXPECT_EQ(whole.samples, joined);
    EXPECT_EQ(whole.acousticFrames, frames);
    // No chunks is valid input and gives an empty result instead of an error.
    EXPECT_TRUE(m.synthesizeChunks({}, std::nullopt, 1.0f).samples.empty());
}

TEST_F(Kokoro, MandarinTakesTextWithoutHanziAsPhonemesAndJapaneseRefusesText) {
    KokoroAneManager zh = manager("mandarin");
    EXPECT_EQ(zh.phonemize("ab."), "ab.");
    // The same 11 frames as "bbb" passed as phonemes, so the text reached the models unchanged.
    EXPECT_EQ(zh.synthesizeDetailed("bbb", std::nullopt, 1.0f).acousticFrames, 11);
    KokoroAneManager ja = manager("japanese");
    EXPECT_EQ(kindOf([&] { ja.synthesize("bbb", std::nullopt, 1.0f); }),
              Kind::inputProcessingFailed);
    EXPECT_FALSE(ja.isReady());  // refused before any model loads

    // The Mandarin front end belongs to a Mandarin store only, and to a loaded one.
    const auto messageOf = [](auto&& f) {
        try {
            f();
        } catch (const KokoroAneError& e) {
            return std::pair(e.kind(), std::string(e.what()));
        }
        // A kind that no check below expects, so a call that does not throw fails the comparison.
        return std::pair(Kind::downloadFailed, std::string("no KokoroAneError"));
    };
    // The Mandarin models lie in this folder, but the store is never told to load them.
    KokoroAneModelStore fresh(dir_ / "Models", {}, KokoroAneVariant::mandarin);
    EXPECT_EQ(messageOf([&] { fresh.loadMandarinG2P(); }).first, Kind::modelNotLoaded);
    EXPECT_NE(messageOf([&] {
                  fresh.loadMandarinG2P();
              }).second.find("Mandarin G2P (repo not initialized)"),
              std::string::npos);
    KokoroAneManager en = manager("english");
    en.store()->loadIfNeeded();
    // The Japanese store is not loaded and the English one is, yet both must give the same error:
    // the variant is checked before the loaded state.
    for (KokoroAneModelStore* store : {ja.store().get(), en.store().get()}) {
        const auto [kind, text] = messageOf([&] { store->loadMandarinG2P(); });
        EXPECT_EQ(kind, Kind::inputProcessingFailed);
        EXPECT_NE(text.find("Mandarin G2P requested on a non-mandarin store"), std::string::npos)
            << text;
    }
}

TEST_F(Kokoro, ABrokenLexiconWarnsOnEveryCallAndTheFallbackIsNeverKept) {
    writeLexicon("{not json");
    KokoroAneManager m = manager("english");
    LogCapture log;
    // Words go to the G2P model; the vocabulary's punctuation still stays.
    EXPECT_EQ(m.phonemize("hello."), "hɛlloʊ.");
    EXPECT_EQ(m.phonemize("hello"), "hɛlloʊ");
    int warnings = 0;
    for (const std::string& line : log.messages("KokoroAneManager"))
        warnings += line.starts_with("English lexicon unavailable (") &&
                    line.ends_with("); using BART G2P only");
    // One warning for each of the two calls: the fallback is not remembered, so the second call
    // tries the lexicon again.
    EXPECT_EQ(warnings, 2);
    // Once the file is sound the next call builds and keeps the full phonemizer.
    writeLexicon(R"({"lower":{"hello":["b"]},"caseSensitive":{"A":["ɑ"]},"v":1})");
    EXPECT_EQ(m.phonemize("hello"), "b");
    // With the file gone the entry can still be found only because the phonemizer from the call
    // before was kept.
    fs::remove(cache() / "murmeltide/Models/kokoro/us_lexicon_cache.json");
    EXPECT_EQ(m.phonemize("hello"), "b");
}
