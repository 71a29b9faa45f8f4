#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include <fstream>

#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/MLArrayCache.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

namespace {

class RecogniserTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("murmeltide-asr-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    AsrModels load(const murmeltide::testing::TdtFixtureOptions& o, AsrModelVersion version) {
        const fs::path folder = murmeltide::testing::writeTdtModelSet(root, o);
        AsrModels m;
        m.version = version;
        m.preprocessor = MLModel::load(folder / "Preprocessor.mlmodelc");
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

    static ASRError::Kind kindOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const ASRError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no ASRError";
        return ASRError::Kind::unsupportedPlatform;
    }

    fs::path root;
};

}  // namespace

TEST_F(RecogniserTest, AvailabilityComesBeforeTheLengthCheck) {
    AsrManager manager;
    TdtDecoderState state(2);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_EQ(kindOf([&] { manager.transcribe(std::vector<float>{}, state); }),
              ASRError::Kind::notInitialized);
    // A long call without models ends the progress stream with the same error.
    auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(kindOf([&] { manager.transcribe(std::vector<float>(240001), state); }),
              ASRError::Kind::notInitialized);
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_THROW(stream->next(), ASRError);
}

TEST_F(RecogniserTest, MinimumLengthFollowsTheSampleRate) {
    auto models = load({}, AsrModelVersion::v3);
    struct Case {
        int rate;
        std::size_t samples;
        bool rejected;
    } cases[] = {
        {16000, 4799, true}, {16000, 4800, false}, {8000, 2399, true}, {8000, 2400, false}};
    for (const auto& c : cases) {
        AsrManager manager(ASRConfig(c.rate), models);
        TdtDecoderState state(2);
        auto kind = kindOf([&] { manager.transcribe(std::vector<float>(c.samples), state); });
        EXPECT_EQ(kind == ASRError::Kind::invalidAudioData, c.rejected)
            << c.rate << " " << c.samples;
    }
}

TEST_F(RecogniserTest, ModelSetStatesAndCleanup) {
    auto fused = load(murmeltide::testing::tdtFixtureFor("parakeet-tdt-ctc-110m"),
                      AsrModelVersion::tdtCtc110m);
    AsrManager manager(ASRConfig::defaultConfig(), fused);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 1);

    auto split = fused;
    split.version = AsrModelVersion::v3;  // a split front end needs its encoder
    manager.loadModels(split);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);

    manager.loadModels(fused);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    TdtDecoderState state(1);
    EXPECT_EQ(kindOf([&] { manager.transcribe(std::vector<float>(8000), state); }),
              ASRError::Kind::notInitialized);
    EXPECT_EQ(manager.convertTokensToText({1, 2}), "hello");  // the vocabulary stays
}

TEST_F(RecogniserTest, TokensToText) {
    AsrModels m;
    m.vocabulary = {{1, "\u2581hello"}, {2, "\u2581world"}, {3, ""}, {4, "\u2581\t"}};
    AsrManager manager(ASRConfig::defaultConfig(), m);
    EXPECT_EQ(manager.convertTokensToText({}), "");
    EXPECT_EQ(manager.convertTokensToText({1, 99, 3, 2}), "hello world");
    EXPECT_EQ(manager.convertTokensToText({4, 1, 4}), "hello");
}

TEST_F(RecogniserTest, PreprocessorInputComesFromTheSharedCache) {
    AsrManager manager;
    auto input = manager.preparePreprocessorInput({0.5f, -0.5f, 0.25f}, 2);
    auto signal = input->multiArray("audio_signal");
    EXPECT_EQ(signal->shape(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(signal->toFloatVector(), (std::vector<float>{0.5f, -0.5f, 0.25f}));
    EXPECT_EQ(input->multiArray("audio_length")->numberAt(0), 2.0);
    EXPECT_EQ(manager.preparePreprocessorInput({1, 2})->multiArray("audio_length")->numberAt(0),
              2.0);
}

TEST_F(RecogniserTest, WindowInferenceReachesTheDecoderOnEveryVersion) {
    // The window's audio array goes back to the shared cache whatever the run's outcome.
    for (const char* folder :
         {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v2", "parakeet-tdt-ctc-110m", "parakeet-ja"}) {
        SCOPED_TRACE(folder);
        auto options = murmeltide::testing::tdtFixtureFor(folder);
        AsrModelVersion version = AsrModelVersion::v3;
        if (std::string(folder) == "parakeet-tdt-0.6b-v2")
            version = AsrModelVersion::v2;
        if (std::string(folder) == "parakeet-tdt-ctc-110m")
            version = AsrModelVersion::tdtCtc110m;
        if (std::string(folder) == "parakeet-ja")
            version = AsrModelVersion::tdtJa;
        AsrManager manager(ASRConfig::defaultConfig(), load(options, version));
        MLArrayCache::shared().clear();
        TdtDecoderState state(manager.decoderLayerCount());
        auto audio = murmeltide::testing::tdtAudioForFrameTokens({1, 2, 0, 3, 4});
        audio.resize(240000, 0.0f);
        try {
            manager.executeInference(audio, 6400, std::nullopt, state, 0, true, 0,
                                     Language::english);
            // Decoding proper is not part of this library build yet; once it is, the run must
            // yield the fixture's tokens.
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "ASR processing failed: token-and-duration decoding is not available in "
                      "this build");
        }
        EXPECT_EQ(MLArrayCache::shared().cachedCount({1, 240000}, MLMultiArrayDataType::float32),
                  1);
    }
}

TEST_F(RecogniserTest, EncoderOutputChecks) {
    auto options = murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3");
    options.encoderWithoutLength = true;
    AsrManager manager(ASRConfig::defaultConfig(), load(options, AsrModelVersion::v3));
    TdtDecoderState state(2);
    MLArrayCache::shared().clear();
    try {
        manager.executeInference(std::vector<float>(240000), 4800, std::nullopt, state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Invalid encoder output length");
    }
    EXPECT_EQ(MLArrayCache::shared().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 1);
}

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
    AsrManager manager(ASRConfig::defaultConfig(), models);
    auto input = manager.preparePreprocessorInput(std::vector<float>(1600), 1600);
    auto preprocessed = models.preprocessor->prediction(*input);
    auto merged = manager.prepareEncoderInput(*wide, preprocessed, *input);
    EXPECT_EQ(merged->multiArray("audio_length").get(), input->multiArray("audio_length").get());
    EXPECT_EQ(merged->multiArray("mel").get(), preprocessed->multiArray("mel").get());
    // The preprocessor's own output serves an encoder it fully feeds.
    EXPECT_EQ(manager.prepareEncoderInput(*models.encoder, preprocessed, *input).get(),
              preprocessed.get());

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

void writeWav(const fs::path& path, std::size_t samples) {
    auto bytes = AudioWAV::data(std::vector<float>(samples, 0.01f), 16000, false);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

int streamingTempFiles() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        n += entry.path().filename().string().starts_with("murmeltide-streaming-") ? 1 : 0;
    }
    return n;
}

// Which route a call took, told apart by the step that is not built yet on each route.
std::string routeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ASRError& e) {
        const std::string text = e.what();
        if (text.find("chunked recognition") != std::string::npos)
            return "chunked";
        if (text.find("decoding") != std::string::npos)
            return "single window";
        return text;
    }
    return "no error";
}

}  // namespace

TEST_F(RecogniserTest, FilesAboveTheStreamingThresholdGoThroughDisk) {
    auto models = load({}, AsrModelVersion::v3);
    fs::create_directories(root);
    writeWav(root / "at.wav", 5000);
    writeWav(root / "above.wav", 5001);
    writeWav(root / "short.wav", 1000);
    ASRConfig streaming(16000, TdtConfig{}, 1024, 1, true, 5000);
    ASRConfig inMemory(16000, TdtConfig{}, 1024, 1, false, 5000);
    AsrManager manager(streaming, models);
    AsrManager memoryOnly(inMemory, models);
    TdtDecoderState state(2);
    const int before = streamingTempFiles();

    EXPECT_EQ(routeOf([&] { manager.transcribe(root / "at.wav", state); }), "single window");
    EXPECT_EQ(routeOf([&] { manager.transcribe(root / "above.wav", state); }), "chunked");
    EXPECT_EQ(routeOf([&] { memoryOnly.transcribe(root / "above.wav", state); }), "single window");

    AsrManager tiny(ASRConfig(16000, TdtConfig{}, 1024, 1, true, 500), models);
    EXPECT_EQ(kindOf([&] { tiny.transcribe(root / "short.wav", state); }),
              ASRError::Kind::invalidAudioData);
    EXPECT_EQ(streamingTempFiles(), before);  // every temporary file is gone again
    EXPECT_THROW(manager.transcribe(root / "missing.wav", state), std::exception);

    AudioPCMBuffer buffer(AudioFormat::standard(16000), 5000);
    buffer.setFrameLength(5000);
    EXPECT_EQ(routeOf([&] { manager.transcribe(buffer, state); }), "single window");
}

TEST_F(RecogniserTest, LongAudioEndsTheProgressStream) {
    AsrManager manager(ASRConfig::defaultConfig(), load({}, AsrModelVersion::v3));
    TdtDecoderState state(2);
    auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(routeOf([&] { manager.transcribe(std::vector<float>(240000), state); }),
              "single window");
    EXPECT_EQ(routeOf([&] { manager.transcribe(std::vector<float>(240001), state); }), "chunked");
    EXPECT_EQ(stream->next(), 0.0);  // nothing from the single window in between
    EXPECT_THROW(stream->next(), ASRError);
}

TEST_F(RecogniserTest, CancelledRunStopsBeforeThePredictionAndReturnsItsArray) {
    AsrManager manager(ASRConfig::defaultConfig(), load({}, AsrModelVersion::v3));
    TdtDecoderState state(2);
    std::stop_source cancel;
    cancel.request_stop();
    MLArrayCache::shared().clear();
    EXPECT_THROW(
        manager.transcribe(std::vector<float>(8000), state, std::nullopt, cancel.get_token()),
        CancellationError);
    EXPECT_EQ(MLArrayCache::shared().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 1);
}

TEST(DecoderStateTest, FreshResetAndAppliedOutputs) {
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(state.hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(state.hiddenState->toFloatVector(), std::vector<float>(1280, 0.0f));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state.cellState->dataPointer()) % 64, 0u);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    auto hidden = state.hiddenState;
    hidden->fill(3);
    state.lastToken = 5;
    state.timeJump = 2;
    state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    TdtDecoderState copy = state;  // shares the arrays
    state.reset();
    EXPECT_EQ(state.hiddenState.get(), hidden.get());
    EXPECT_EQ(copy.hiddenState->numberAt(7), 0.0);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    auto h = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
    state.applyDecoderOutputs(
        MLDictionaryFeatureProvider({{"h_out", MLFeatureValue::multiArray(h)}}));
    EXPECT_EQ(state.hiddenState.get(), h.get());
    EXPECT_NE(state.cellState.get(), h.get());
}
