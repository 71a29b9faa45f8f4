/*
 * Drives AsrManager from audio to text with small compiled models written to disk, so that results
 * can be worked out by hand. The fixture's load writes and loads a model set, a test hands it to a
 * manager, and the transcribe calls then go through the length check, the preprocessor input, the
 * encoder checks and the decoder, with a TdtDecoderState carried by the caller. Several tests
 * clear the process-wide MLArrayCache first and count its arrays afterwards, which shows that a
 * window's buffer was returned. File tests learn the route taken from captured log lines, so they
 * depend on the wording of those messages.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include <fstream>
#include <limits>

#include "LogCapture.hpp"
#include "PrivateTempDir.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/MLArrayCache.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

namespace {

// Gives each test a directory path of its own and the helpers that load a model set and read the
// kind of an expected error.
class RecogniserTest : public ::testing::Test {
protected:
    // Process id and test name together keep tests that run in parallel processes apart. Only the
    // path is chosen here: a test that writes into root before anything else has filled it must
    // create the directory.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("murmeltide-asr-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted earlier process with the same id may have left; a path that
        // doesn't exist is no error for remove_all.
        fs::remove_all(root);
    }
    // Runs after a failed assertion too. Managers and models local to the test body are already
    // destroyed by then.
    void TearDown() override { fs::remove_all(root); }

    // Writes the fixture's models below root and loads them one by one. The version comes from the
    // caller and isn't derived from the options, so the two have to agree: a set without an
    // encoder that claims a split version leaves the manager unavailable.
    AsrModels load(const murmeltide::testing::TdtFixtureOptions& o, AsrModelVersion version) {
        const fs::path folder = murmeltide::testing::writeTdtModelSet(root, o);
        AsrModels m;
        m.version = version;
        m.preprocessor = MLModel::load(folder / "Preprocessor.mlmodelc");
        // A fused set has no separate encoder to load, and m.encoder keeps its default value.
        if (!o.fusedEncoder) {
            m.encoder = MLModel::load(folder / "Encoder.mlmodelc");
        }
        m.decoder = MLModel::load(folder / o.decoderFileName);
        m.joint = MLModel::load(folder / o.jointFileName);
        for (const auto& [id, piece] : o.vocabulary) {
            m.vocabulary[id] = piece;
        }
        return m;
    }

    // Runs the call and returns the kind of the ASRError it throws. An exception of another type
    // passes through and fails the test in GoogleTest itself.
    static ASRError::Kind kindOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const ASRError& e) {
            return e.kind();
        }
        // FAIL() returns without a value and can't be used in a function that returns one, so the
        // failure is recorded here and a kind that no caller expects is returned.
        ADD_FAILURE() << "no ASRError";
        return ASRError::Kind::unsupportedPlatform;
    }

    fs::path root;
};

}  // namespace

// Empty audio breaks both rules at once, too short and no models, so the kind that comes back
// shows which check runs first.
TEST_F(RecogniserTest, AvailabilityComesBeforeTheLengthCheck) {
    AsrManager manager;
    TdtDecoderState state(2);
    EXPECT_FALSE(manager.isAvailable());
    // The layer count is readable before any models are loaded.
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_EQ(kindOf([&] { manager.transcribe(std::vector<float>{}, state); }),
              ASRError::Kind::notInitialized);
    // A long call without models ends the progress stream with the same error.
    auto stream = manager.transcriptionProgressStream();
    // 240001 samples are one more than a single window of 240000 holds, which makes this a long
    // call that reports progress.
    EXPECT_EQ(kindOf([&] { manager.transcribe(std::vector<float>(240001), state); }),
              ASRError::Kind::notInitialized);
    // The stream first yields its starting value and only then rethrows the failure, so a reader
    // sees 0.0 before the error.
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_THROW(stream->next(), ASRError);
}

// The minimum is 0.3 s at the configured rate: 0.3 * 16000 = 4800 samples and 0.3 * 8000 = 2400.
// The minimum itself is accepted, one sample less is not.
TEST_F(RecogniserTest, MinimumLengthFollowsTheSampleRate) {
    auto models = load({}, AsrModelVersion::v3);
    struct Case {
        int rate;
        std::size_t samples;
        bool rejected;
    } cases[] = {
        {16000, 4799, true}, {16000, 4800, false}, {8000, 2399, true}, {8000, 2400, false}};
    for (const auto& c : cases) {
        AsrManager manager(ASRConfig{.sampleRate = c.rate});
        manager.loadModels(models);
        // A fresh state for each case keeps one transcription from influencing the next.
        TdtDecoderState state(2);
        bool rejected = false;
        try {
            manager.transcribe(std::vector<float>(c.samples), state);
        } catch (const ASRError& e) {
            // Only invalidAudioData counts as a rejection; another ASRError kind leaves the flag
            // false.
            rejected = e.kind() == ASRError::Kind::invalidAudioData;
        }
        EXPECT_EQ(rejected, c.rejected) << c.rate << " " << c.samples;
    }
}

// Availability depends on the version and the loaded models together, and each loadModels call
// replaces the earlier verdict.
TEST_F(RecogniserTest, ModelSetStatesAndCleanup) {
    auto fused = load(murmeltide::testing::tdtFixtureFor("parakeet-tdt-ctc-110m"),
                      AsrModelVersion::tdtCtc110m);
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(fused);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 1);

    // The copy still has no encoder, so changing only the version makes the set incomplete. The
    // layer count follows the version all the same and goes from 1 to 2.
    auto split = fused;
    split.version = AsrModelVersion::v3;  // a split front end needs its encoder
    manager.loadModels(split);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);

    manager.loadModels(fused);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    // 8000 samples are above the minimum of 4800, so the error can't come from the length.
    TdtDecoderState state(1);
    EXPECT_EQ(kindOf([&] { manager.transcribe(std::vector<float>(8000), state); }),
              ASRError::Kind::notInitialized);
    EXPECT_EQ(manager.convertTokensToText({1, 2}), "hello");  // the vocabulary stays
}

// Turning ids into text needs only the vocabulary, so no model is loaded. The U+2581 mark becomes
// a space, and white space at both ends of the finished text is trimmed.
TEST_F(RecogniserTest, TokensToText) {
    AsrModels m;
    m.vocabulary = {{1, "\u2581hello"}, {2, "\u2581world"}, {3, ""}, {4, "\u2581\t"}};
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(m);
    EXPECT_EQ(manager.convertTokensToText({}), "");
    // Id 99 is not in the vocabulary and is skipped, and id 3 has an empty piece; neither leaves a
    // gap or a double space between the words.
    EXPECT_EQ(manager.convertTokensToText({1, 99, 3, 2}), "hello world");
    // Pieces that hold only white space surround the word, so the trimming has to remove the tab
    // as well as the spaces.
    EXPECT_EQ(manager.convertTokensToText({4, 1, 4}), "hello");
}

TEST_F(RecogniserTest, PreprocessorInputComesFromTheSharedCache) {
    AsrManager manager;
    // The given length, 2, is lower than the three samples passed: the signal keeps all three and
    // only audio_length says how many count.
    auto input = manager.preparePreprocessorInput({0.5f, -0.5f, 0.25f}, 2);
    auto signal = input->multiArray("audio_signal");
    EXPECT_EQ(signal->shape(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(signal->toFloatVector(), (std::vector<float>{0.5f, -0.5f, 0.25f}));
    EXPECT_EQ(input->multiArray("audio_length")->numberAt(0), 2.0);
    // Without a length argument the number of samples is used, here 2.
    EXPECT_EQ(manager.preparePreprocessorInput({1, 2})->multiArray("audio_length")->numberAt(0),
              2.0);
}

// Runs one padded window through each model version and expects the same hypothesis, whether the
// encoder is fused or split and whichever blank id and layer count the version has.
TEST_F(RecogniserTest, WindowInferenceReachesTheDecoderOnEveryVersion) {
    // The window's audio array goes back to the shared cache whatever the run's outcome.
    for (const char* folder :
         {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v2", "parakeet-tdt-ctc-110m", "parakeet-ja"}) {
        SCOPED_TRACE(folder);
        auto options = murmeltide::testing::tdtFixtureFor(folder);
        // v3 stands for the first folder; the comparisons below replace it for the other three.
        AsrModelVersion version = AsrModelVersion::v3;
        if (std::string(folder) == "parakeet-tdt-0.6b-v2")
            version = AsrModelVersion::v2;
        if (std::string(folder) == "parakeet-tdt-ctc-110m")
            version = AsrModelVersion::tdtCtc110m;
        if (std::string(folder) == "parakeet-ja")
            version = AsrModelVersion::tdtJa;
        AsrManager manager(ASRConfig::defaultConfig(), load(options, version));
        // The cache is shared by the whole process, so it is emptied for the count at the end to
        // concern this run alone.
        MLArrayCache::shared().clear();
        // The state's layer count must match the loaded decoder, one layer for the 110m set and
        // two for the others, so it is asked of the manager.
        TdtDecoderState state(manager.decoderLayerCount());
        auto audio = murmeltide::testing::tdtAudioForFrameTokens({1, 2, 0, 3, 4, 0});
        // Pads the six frames to a full window. The real length travels separately as
        // actualSampleCount, 6 * 1280 = 7680.
        audio.resize(240000, 0.0f);
        auto [hypothesis, encoderLength] = manager.runChunkInference(
            audio, state,
            {.actualSampleCount = 7680, .isLastChunk = true, .language = Language::english});
        // 7680 / 1280 = 6 frames, not the 188 of the padded window: the silence added behind the
        // audio is not decoded.
        EXPECT_EQ(encoderLength, 6);
        EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{1, 2, 3, 4}));
        // Frames 2 and 5 carry 0, which emits no token, so the frame numbers jump from 1 to 3.
        EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{0, 1, 3, 4}));
        EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int>{1, 1, 1, 1}));
        EXPECT_EQ(hypothesis.tokenConfidences, std::vector<float>(4, 0.75f));
        // The run was marked as the last chunk, so no offset is left over for a following one.
        EXPECT_FALSE(state.timeJump);
        EXPECT_EQ(MLArrayCache::shared().cachedCount({1, 240000}, MLMultiArrayDataType::float32),
                  1);
    }
}

// An encoder that reports no length makes the run fail after the window's array was taken from the
// cache, which tests the return of that array on the error path.
TEST_F(RecogniserTest, EncoderOutputChecks) {
    auto options = murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3");
    options.encoderWithoutLength = true;
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(load(options, AsrModelVersion::v3));
    TdtDecoderState state(2);
    MLArrayCache::shared().clear();
    try {
        manager.executeInference(std::vector<float>(240000), state, {.actualSampleCount = 4800});
        // Reached only if no error was thrown. FAIL() returns from the test and doesn't throw, so
        // the handler below can't swallow it.
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Invalid encoder output length");
    }
    // Exactly one array of the window's shape is back in the cache, although the run ended with an
    // exception.
    EXPECT_EQ(MLArrayCache::shared().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 1);
}

// Encoder inputs are looked up by name, first in the preprocessor's output and then in its input;
// a name found in neither is an error.
TEST_F(RecogniserTest, EncoderInputsFallBackToThePreprocessorInput) {
    auto models = load({}, AsrModelVersion::v3);
    // An encoder that also reads "audio_length" straight from the preprocessor's input.
    murmeltide::testing::writeCompiledModel(root / "Wide.mlmodelc", R"(
def forward(self, mel: Tensor, audio_length: Tensor) -> Tuple[Tensor, Tensor]:
    return mel, audio_length
)",
                                            R"({"inputs": [{"name": "mel", "shape": [1, 2, -1]},
                                               {"name": "audio_length", "dataType": "Int32"}],
                                    "outputs": [{"name": "encoder"},
                                                {"name": "encoder_length", "dataType": "Int32"}]})");
    auto wide = MLModel::load(root / "Wide.mlmodelc");
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(models);
    auto input = manager.preparePreprocessorInput(std::vector<float>(1600), 1600);
    auto preprocessed = models.preprocessor->prediction(*input);
    auto merged = manager.prepareEncoderInput(*wide, preprocessed, *input);
    // Comparing the pointers shows that the merged provider passes the same arrays on and copies
    // none: audio_length from the input, mel from the output.
    EXPECT_EQ(merged->multiArray("audio_length").get(), input->multiArray("audio_length").get());
    EXPECT_EQ(merged->multiArray("mel").get(), preprocessed->multiArray("mel").get());
    // The preprocessor's own output serves an encoder it fully feeds.
    EXPECT_EQ(manager.prepareEncoderInput(*models.encoder, preprocessed, *input).get(),
              preprocessed.get());

    // This encoder asks for "extra", which neither provider has. The message must name the missing
    // input and list both sets of available names, each in alphabetical order.
    murmeltide::testing::writeCompiledModel(
        root / "Odd.mlmodelc", R"(
def forward(self, extra: Tensor) -> Tensor:
    return extra
)",
        R"({"inputs": [{"name": "extra"}], "outputs": [{"name": "encoder"}]})");
    try {
        manager.prepareEncoderInput(*MLModel::load(root / "Odd.mlmodelc"), preprocessed, *input);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(),
                     "ASR processing failed: Missing required encoder input: extra. Available "
                     "inputs: mel, mel_length, fallback inputs: audio_length, audio_signal");
    }
}

namespace {

// Writes a constant, quiet signal at 16 kHz, so a file's length is the only thing that differs
// between calls. The directory must exist, because a failed open isn't reported here. The
// temporary stream is closed at the end of its statement, which leaves the file complete on
// return.
void writeWav(const fs::path& path, std::size_t samples) {
    auto bytes = AudioWAV::data(std::vector<float>(samples, 0.01f), 16000, false);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Which route a call took: the disk-backed one converts the file into a temporary file first
// and says so at debug level.
std::string routeOf(const std::function<void()>& call) {
    // Has to exist before the call, or the line that gives the route away would not be captured.
    murmeltide::testing::LogCapture capture;
    try {
        call();
    } catch (const ASRError& e) {
        // Returns the error text in place of a route, so that a failed comparison prints the
        // reason.
        return e.what();
    }
    // The log line is the only evidence. If its source or its opening words change, disk-backed
    // calls are taken for "in memory" ones.
    for (const auto& line : capture.messages("AudioSourceFactory")) {
        if (line.starts_with("Streaming audio total samples=")) {
            return "disk-backed";
        }
    }
    return "in memory";
}

}  // namespace

// The threshold is counted in samples and is exclusive: 5000 samples stay in memory, 5001 go
// through disk.
TEST_F(RecogniserTest, FilesAboveTheStreamingThresholdGoThroughDisk) {
    auto models = load({}, AsrModelVersion::v3);
    fs::create_directories(root);
    writeWav(root / "at.wav", 5000);
    writeWav(root / "above.wav", 5001);
    writeWav(root / "short.wav", 1000);
    // The two configurations differ only in the streaming switch, so the different routes for
    // above.wav come from that switch and not from the file.
    ASRConfig streaming(16000, TdtConfig{}, 1024, 1, true, 5000);
    ASRConfig inMemory(16000, TdtConfig{}, 1024, 1, false, 5000);
    AsrManager manager(streaming);
    manager.loadModels(models);
    AsrManager memoryOnly(inMemory);
    memoryOnly.loadModels(models);
    TdtDecoderState state(2);
    // Stays in scope for all the calls below, so the count further down covers the leftovers of
    // each of them.
    const murmeltide::testing::PrivateTempDir temporary;

    EXPECT_EQ(routeOf([&] { manager.transcribe(root / "at.wav", state); }), "in memory");
    EXPECT_EQ(routeOf([&] { manager.transcribe(root / "above.wav", state); }), "disk-backed");
    EXPECT_EQ(routeOf([&] { memoryOnly.transcribe(root / "above.wav", state); }), "in memory");

    // With a threshold of 500 the 1000-sample file is long enough for the disk route and still
    // below the minimum of 4800. The length check must apply on that route too, and the temporary
    // file must go when it fails.
    AsrManager tiny(ASRConfig{.parallelChunkConcurrency = 1, .streamingThreshold = 500});
    tiny.loadModels(models);
    EXPECT_EQ(kindOf([&] { tiny.transcribe(root / "short.wav", state); }),
              ASRError::Kind::invalidAudioData);
    EXPECT_EQ(temporary.count("murmeltide-streaming-"), 0);  // every temporary file is gone again
    // The type is left open on purpose: a missing file only has to raise some standard exception.
    EXPECT_THROW(manager.transcribe(root / "missing.wav", state), std::exception);

    EXPECT_EQ(routeOf([&] { manager.transcribe(std::vector<float>(5000, 0.0f), state); }),
              "in memory");
}

// Half a second of 16 kHz silence, FLAC in Matroska written as a live stream: the container
// carries no duration, so the reader's estimate is 0.
constexpr unsigned char lengthlessMatroska[] = {
    0x1a, 0x45, 0xdf, 0xa3, 0xa3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xf7, 0x81, 0x01, 0x42, 0xf2, 0x81,
    0x04, 0x42, 0xf3, 0x81, 0x08, 0x42, 0x82, 0x88, 0x6d, 0x61, 0x74, 0x72, 0x6f, 0x73, 0x6b, 0x61,
    0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02, 0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0x11, 0x4d, 0x9b, 0x74, 0xb1, 0xbf, 0x84, 0x84, 0x58, 0x5a, 0x06, 0x4d,
    0xbb, 0x8b, 0x53, 0xab, 0x84, 0x15, 0x49, 0xa9, 0x66, 0x53, 0xac, 0x81, 0xa1, 0x4d, 0xbb, 0x8b,
    0x53, 0xab, 0x84, 0x16, 0x54, 0xae, 0x6b, 0x53, 0xac, 0x81, 0xc1, 0x4d, 0xbb, 0x8c, 0x53, 0xab,
    0x84, 0x12, 0x54, 0xc3, 0x67, 0x53, 0xac, 0x82, 0x01, 0x3b, 0xec, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x49, 0xa9, 0x66, 0x9b, 0xbf, 0x84, 0x1a, 0xf5, 0xdf, 0xb0,
    0x2a, 0xd7, 0xb1, 0x83, 0x0f, 0x42, 0x40, 0x4d, 0x80, 0x84, 0x4c, 0x61, 0x76, 0x66, 0x57, 0x41,
    0x84, 0x4c, 0x61, 0x76, 0x66, 0x16, 0x54, 0xae, 0x6b, 0xf5, 0xbf, 0x84, 0x82, 0x25, 0x11, 0x8b,
    0xae, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66, 0xd7, 0x81, 0x01, 0x73, 0xc5, 0x88, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x9c, 0x81, 0x00, 0x22, 0xb5, 0x9c, 0x83, 0x75, 0x6e,
    0x64, 0x88, 0x81, 0x00, 0x86, 0x86, 0x41, 0x5f, 0x46, 0x4c, 0x41, 0x43, 0x83, 0x81, 0x02, 0xe1,
    0x91, 0x9f, 0x81, 0x01, 0xb5, 0x88, 0x40, 0xcf, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62, 0x64,
    0x81, 0x10, 0x63, 0xa2, 0xaa, 0x66, 0x4c, 0x61, 0x43, 0x80, 0x00, 0x00, 0x22, 0x04, 0x80, 0x04,
    0x80, 0x00, 0x00, 0x00, 0x00, 0x09, 0x15, 0x03, 0xe8, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12,
    0x54, 0xc3, 0x67, 0xb0, 0xbf, 0x84, 0xbb, 0xdb, 0x0e, 0xff, 0x73, 0x73, 0xa7, 0x63, 0xc0, 0x8b,
    0x63, 0xc5, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x67, 0xc8, 0x96, 0x45, 0xa3,
    0x87, 0x45, 0x4e, 0x43, 0x4f, 0x44, 0x45, 0x52, 0x44, 0x87, 0x89, 0x4c, 0x61, 0x76, 0x63, 0x20,
    0x66, 0x6c, 0x61, 0x63, 0x1f, 0x43, 0xb6, 0x75, 0x40, 0x82, 0xbf, 0x84, 0x98, 0x81, 0x50, 0xd1,
    0xe7, 0x81, 0x00, 0xa3, 0x8f, 0x81, 0x00, 0x00, 0x80, 0xff, 0xf8, 0x35, 0x08, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x6a, 0x44, 0xa3, 0x8f, 0x81, 0x00, 0x48, 0x80, 0xff, 0xf8, 0x35, 0x08, 0x01, 0x04,
    0x00, 0x00, 0x00, 0x06, 0x3c, 0xa3, 0x8f, 0x81, 0x00, 0x90, 0x80, 0xff, 0xf8, 0x35, 0x08, 0x02,
    0x0d, 0x00, 0x00, 0x00, 0xb2, 0xb4, 0xa3, 0x8f, 0x81, 0x00, 0xd8, 0x80, 0xff, 0xf8, 0x35, 0x08,
    0x03, 0x0a, 0x00, 0x00, 0x00, 0xde, 0xcc, 0xa3, 0x8f, 0x81, 0x01, 0x20, 0x80, 0xff, 0xf8, 0x35,
    0x08, 0x04, 0x1f, 0x00, 0x00, 0x00, 0x5b, 0xa1, 0xa3, 0x8f, 0x81, 0x01, 0x68, 0x80, 0xff, 0xf8,
    0x35, 0x08, 0x05, 0x18, 0x00, 0x00, 0x00, 0x37, 0xd9, 0xa3, 0x91, 0x81, 0x01, 0xb0, 0x80, 0xff,
    0xf8, 0x75, 0x08, 0x06, 0x04, 0x3f, 0x63, 0x00, 0x00, 0x00, 0x3d, 0xc4,
};

// An estimated length of 0 is below any positive threshold, so comparing lengths alone would
// choose memory. Unknown length is instead handled like a long file, unless streaming is switched
// off.
TEST_F(RecogniserTest, FilesOfUnknownLengthGoThroughDisk) {
    auto models = load({}, AsrModelVersion::v3);
    fs::create_directories(root);
    const fs::path file = root / "live.mkv";
    // The operand is an array and not a pointer, so sizeof gives the full number of bytes.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(lengthlessMatroska), sizeof lengthlessMatroska);
    TdtDecoderState state(2);
    AsrManager manager(ASRConfig{.parallelChunkConcurrency = 1});
    manager.loadModels(models);
    AsrManager memoryOnly(ASRConfig{.parallelChunkConcurrency = 1, .streamingEnabled = false});
    memoryOnly.loadModels(models);
    EXPECT_EQ(routeOf([&] { manager.transcribe(file, state); }), "disk-backed");
    EXPECT_EQ(routeOf([&] { memoryOnly.transcribe(file, state); }), "in memory");
}

// Window cuts at pauses are switched off so that the chunks start at fixed positions and the
// expected fraction can be computed.
TEST_F(RecogniserTest, LongAudioEndsTheProgressStream) {
    AsrManager manager(ASRConfig{.windowsAtPauses = false});
    manager.loadModels(load({}, AsrModelVersion::v3));
    TdtDecoderState state(2);
    // The stream is obtained before the runs and read after both have returned, so it has to keep
    // its values until they are asked for.
    auto stream = manager.transcriptionProgressStream();
    manager.transcribe(std::vector<float>(240000), state);
    manager.transcribe(std::vector<float>(240001), state);
    // Nothing from the single window; the long run reports the audio handed to its first chunk
    // (the second reaches the end), then 1.0.
    EXPECT_EQ(stream->next(), 0.0);
    // 238080 samples are 186 frames of 1280, about 0.992 of the audio.
    EXPECT_DOUBLE_EQ(*stream->next(), 238080.0 / 240001.0);
    EXPECT_EQ(stream->next(), 1.0);
    // An empty result marks the end of the stream, as opposed to the exception that ends it after
    // a failure.
    EXPECT_FALSE(stream->next());
}

TEST_F(RecogniserTest, CancelledRunStopsBeforeThePredictionAndReturnsItsArray) {
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(load({}, AsrModelVersion::v3));
    TdtDecoderState state(2);
    std::stop_source cancel;
    // The stop is requested before the call, so the outcome doesn't depend on timing. The audio is
    // long enough to pass the length check.
    cancel.request_stop();
    MLArrayCache::shared().clear();
    EXPECT_THROW(
        manager.transcribe(std::vector<float>(8000, 0.1f), state, std::nullopt, cancel.get_token()),
        CancellationError);
    // The 8000 samples were placed in an array of the full window size. Finding it here shows that
    // it was taken before the cancellation and handed back during it.
    EXPECT_EQ(MLArrayCache::shared().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 1);
}

// Covers the sharing rules of the decoder state: copies and resets work on the same arrays, and
// decoder outputs are adopted by pointer.
TEST(DecoderStateTest, FreshResetAndAppliedOutputs) {
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(state.hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(state.hiddenState->toFloatVector(), std::vector<float>(1280, 0.0f));
    // The state arrays start on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state.cellState->dataPointer()) % 64, 0u);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    // Keeps a second handle to the array, to tell later whether reset cleared it or replaced it.
    auto hidden = state.hiddenState;
    hidden->fill(3);
    state.lastToken = 5;
    state.timeJump = 2;
    state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    TdtDecoderState copy = state;  // shares the arrays
    state.reset();
    // reset writes zeros into the existing array, so the copy made before it loses its values as
    // well: element 7 was 3 and reads 0. Copying a state is therefore no snapshot; whoever needs
    // one has to copy the arrays themselves.
    EXPECT_EQ(state.hiddenState.get(), hidden.get());
    EXPECT_EQ(copy.hiddenState->numberAt(7), 0.0);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    auto h = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
    // Only the hidden output is supplied. The state takes over that very array, and the cell state
    // must not end up pointing to it.
    state.applyDecoderOutputs(
        MLDictionaryFeatureProvider({{"h_out", MLFeatureValue::multiArray(h)}}));
    EXPECT_EQ(state.hiddenState.get(), h.get());
    EXPECT_NE(state.cellState.get(), h.get());
}

// Follows one short clip through the public call, from samples to text, confidence, duration and
// token times.
TEST_F(RecogniserTest, OneWindowTranscribesTheFixture) {
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(load({}, AsrModelVersion::v3));
    auto state = TdtDecoderState::make(2);
    const auto audio = murmeltide::testing::tdtAudioForFrameTokens({1, 2, 0, 3, 4, 0});
    const ASRResult result = manager.transcribe(audio, state, Language::english);
    EXPECT_EQ(result.text, "hello world");
    EXPECT_FLOAT_EQ(result.confidence, 0.75f);
    // The duration is that of the audio given, 0.48 s, and not of the 15 s window it is padded to.
    EXPECT_DOUBLE_EQ(result.duration, 7680.0 / 16000.0);
    // These two checks stop the test on failure, because the loop below dereferences the optional
    // and indexes four entries.
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 4u);
    // Frames 0, 1, 3 and 4, one frame long each, less the default emission delay of one frame.
    const double starts[] = {0, 0, 0.16, 0.24};
    // Starts are held at 0: frame 0 less one frame would be -0.08 s. Frame 1 arrives at 0 as well,
    // so the first two tokens share the span from 0 to 0.08, while frame 3 gives 2 * 0.08 = 0.16.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR((*result.tokenTimings)[i].startTime, starts[i], 1e-9);
        EXPECT_NEAR((*result.tokenTimings)[i].endTime, starts[i] + 0.08, 1e-9);
        EXPECT_EQ((*result.tokenTimings)[i].confidence, 0.75f);
    }
    EXPECT_EQ((*result.tokenTimings)[1].token, "llo");
    EXPECT_FALSE(state.timeJump);  // a single window is its stream's last

    // A PCM buffer in another format is converted first: the same audio in both channels of
    // an interleaved buffer reads the same.
    const auto frames = static_cast<std::uint32_t>(audio.size());
    AudioPCMBuffer stereo({CommonFormat::pcmFormatFloat32, 16000, 2, true}, frames);
    stereo.setFrameLength(frames);
    // In an interleaved buffer the pointer for channel 0 reaches both channels: frame i has its
    // left sample at 2 * i and its right one at 2 * i + 1.
    for (std::size_t i = 0; i < audio.size(); ++i) {
        stereo.floatChannelData(0)[2 * i] = stereo.floatChannelData(0)[2 * i + 1] = audio[i];
    }
    // The first run has changed its state, so the second starts from a new one to be comparable.
    auto again = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(stereo, again).text, "hello world");
}

TEST_F(RecogniserTest, EncoderOutputsOfOtherShapesAndTypes) {
    using Layout = murmeltide::testing::TdtFixtureOptions::EncoderLayout;
    // One encoder variant and its outcome. The 188 in the expected shapes is the frame count of
    // the padded window, 240000 / 1280 rounded up.
    struct Case {
        Layout layout;
        std::string type;
        std::int64_t hidden;
        std::string error;  // empty: decodes
    } cases[] = {
        {Layout::timeFirst, "Float32", 1024, ""},
        {Layout::rank2, "Float32", 1024, "Invalid encoder output shape: [1024, 188]"},
        {Layout::batch2, "Float32", 1024, "Unsupported batch dimension: 2"},
        {Layout::hiddenFirst, "Float16", 1024, "Unsupported encoder output type: Float16"},
        {Layout::hiddenFirst, "Float32", 512,
         "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
    };
    int n = 0;
    for (const auto& c : cases) {
        murmeltide::testing::TdtFixtureOptions o;
        // A folder per case keeps the model sets of different layouts from overwriting each other.
        o.versionFolder = "layout-" + std::to_string(n++);
        o.encoderLayout = c.layout;
        o.encoderDataType = c.type;
        o.hiddenSize = c.hidden;
        AsrManager manager(ASRConfig::defaultConfig());
        manager.loadModels(load(o, AsrModelVersion::v3));
        auto state = TdtDecoderState::make(2);
        const auto audio = murmeltide::testing::tdtAudioForFrameTokens({1, 2, 0, 3, 4, 0});
        try {
            EXPECT_EQ(manager.transcribe(audio, state).text, "hello world");
            // Catches an error case that decodes after all; a good case that throws fails in the
            // handler instead, as its expected text is empty.
            EXPECT_EQ(c.error, "");
        } catch (const ASRError& e) {
            EXPECT_EQ(e.what(), "ASR processing failed: " + c.error);
        }
    }
}

TEST_F(RecogniserTest, NonFiniteAudio) {
    // NaN or infinite samples inside "hello world", one window and chunked: decoded like any
    // other samples, never a crash; the frames around them keep their tokens.
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(load({}, AsrModelVersion::v3));
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        // 16000 samples fit one window, 300000 exceed it and are split into chunks.
        for (std::size_t length : {std::size_t{16000}, std::size_t{300000}}) {
            SCOPED_TRACE(std::to_string(bad) + " in " + std::to_string(length));
            auto audio = murmeltide::testing::tdtAudioForFrameTokens({1, 2, 0, 0, 0, 3, 4, 0});
            // Samples 2660 to 2759 lie inside the third frame, which carries no token, so the text
            // can stay complete.
            std::fill(audio.begin() + 2 * 1280 + 100, audio.begin() + 2 * 1280 + 200, bad);
            // The eight frames take 10240 samples, so both lengths only append silence and cut
            // nothing.
            audio.resize(length, 0.0f);
            auto state = TdtDecoderState::make(2);
            const ASRResult result = manager.transcribe(audio, state);
            EXPECT_EQ(result.text, "hello world");
        }
    }
}
