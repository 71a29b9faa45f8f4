// The Parakeet Unified family: its configuration, window planning, front end and decoder, the
// streaming recogniser and the 15 s windowed offline recogniser, on the generated set.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <numeric>

#include "StreamingModelText.hpp"
#include "StreamingTestSupport.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/streaming/StreamingUnifiedAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedConfig.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

// The left context keeps its default of 70 frames, so preset(7, 1) is the variant "70_7_1".
UnifiedConfig preset(std::int64_t chunk, std::int64_t right) {
    UnifiedConfig c;
    c.chunkFrames = chunk;
    c.rightFrames = right;
    return c;
}

// Audio of quiet frames, then unifiedAudio of the words: the first word starts on frame
// `startFrame` of the 80 ms grid.
std::vector<float> wordsFrom(std::int64_t startFrame, const std::vector<int>& words) {
    // One 80 ms frame is 1280 samples at 16 kHz, so a start frame of 5 means 6400 zeros in front.
    std::vector<float> audio(static_cast<std::size_t>(startFrame) * 1280, 0.0f);
    const auto rest = unifiedAudio(words);
    audio.insert(audio.end(), rest.begin(), rest.end());
    return audio;
}

TEST(UnifiedSupport, ConfigurationsAndLayouts) {
    EXPECT_EQ(UnifiedConfig{}.variant(), "70_13_13");
    // The window is left context, chunk and look-ahead together: (70 + 13 + 13) * 1280 = 122880.
    EXPECT_EQ(UnifiedConfig{}.windowSamples(), 122880);
    for (const auto& [chunk, right, latency] : std::vector<std::tuple<int, int, int>>{
             {13, 13, 2080}, {7, 7, 1120}, {7, 1, 640}, {2, 2, 320}}) {
        // Latency counts chunk and look-ahead but not the left context: (7 + 1) * 80 ms = 640 ms.
        EXPECT_EQ(preset(chunk, right).latencyMs(), latency);
    }
    EXPECT_EQ(unifiedEncoderPrecisionFromString("int8"), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(unifiedEncoderPrecisionFromString("fp16"), UnifiedEncoderPrecision::fp16);
    for (const char* other : {"INT8", "Fp16", "", "int4"}) {
        EXPECT_FALSE(unifiedEncoderPrecisionFromString(other)) << other;
    }
    EXPECT_EQ(allUnifiedEncoderPrecisions().front(), UnifiedEncoderPrecision::int8);

    const UnifiedBatchLayout layout{UnifiedConfig{}};
    // Fifteen seconds are 240000 samples or 187.5 frames; the window keeps the 187 whole ones, 187
    // * 1280 = 239360. The overlap is 25 frames, which leaves a stride of 162, or 207360 samples.
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.stride(), 207360);
    using Starts = std::vector<std::int64_t>;
    // A further window is added only while the one before does not reach the end. 239360 samples
    // fit in one, and a single sample more needs a second. For 480000 the second window ends at
    // 446720, so a third starts at 414720.
    for (const auto& [n, starts] :
         std::vector<std::pair<std::int64_t, Starts>>{{0, {}},
                                                      {-5, {}},
                                                      {1, {0}},
                                                      {239360, {0}},
                                                      {239361, {0, 207360}},
                                                      {240000, {0, 207360}},
                                                      {480000, {0, 207360, 414720}}}) {
        EXPECT_EQ(layout.windowStarts(n), starts) << n;
    }
}

TEST(UnifiedSupport, WindowPlanning) {
    using Window = UnifiedStreamingWindower::Window;
    // The windower keeps its position between calls and hands out at most one window each time, so
    // the order of the calls below matters. Window holds start sample, end sample, the start as a
    // frame number, and the look-ahead frames held back.
    UnifiedStreamingWindower w{UnifiedConfig{}};
    EXPECT_FALSE(w.nextWindow(33279, false));
    // The first window needs a chunk and its look-ahead: 26 * 1280 = 33280 samples. Each later one
    // ends 13 frames further on, the second at 39 * 1280 = 49920.
    EXPECT_EQ(w.nextWindow(33280, false), (Window{0, 33280, 0, 13}));
    EXPECT_FALSE(w.nextWindow(49919, false));
    EXPECT_EQ(w.nextWindow(200000, false), (Window{0, 49920, 0, 13}));
    // Windows 1 to 6 start at 0; the seventh slides to keep 70 frames of left context.
    for (int k = 3; k <= 6; ++k) {
        EXPECT_EQ(w.nextWindow(200000, false)->startSample, 0);
    }
    // The seventh window ends at frame 26 + 6 * 13 = 104. It may span 96 frames, so it starts at
    // frame 8, sample 10240.
    EXPECT_EQ(w.nextWindow(200000, false), (Window{10240, 133120, 8, 13}));
    // The last window ends at the stream's end, off the grid, with no look-ahead; its start is
    // rounded up to the grid.
    EXPECT_EQ(w.nextWindow(140000, true), (Window{17920, 140000, 14, 0}));
    // Once the final window is out, nothing more is planned, however much audio is reported.
    EXPECT_FALSE(w.nextWindow(500000, true));

    UnifiedStreamingWindower shortStream{UnifiedConfig{}};
    EXPECT_FALSE(shortStream.nextWindow(1000, false));
    // A stream shorter than the first window still gets its single pass when it ends.
    EXPECT_EQ(shortStream.nextWindow(1000, true), (Window{0, 1000, 0, 0}));
    EXPECT_FALSE(shortStream.nextWindow(1000, true));
    UnifiedStreamingWindower empty{UnifiedConfig{}};
    EXPECT_FALSE(empty.nextWindow(0, true));
    // Ending exactly where the last window ended: one last pass for the held-back look-ahead.
    UnifiedStreamingWindower exact{UnifiedConfig{}};
    // This window already covers all the samples but holds back its last 13 frames.
    ASSERT_TRUE(exact.nextWindow(33280, false));
    EXPECT_EQ(exact.nextWindow(33280, true), (Window{0, 33280, 0, 0}));
}

TEST(UnifiedSupport, TheFrontEndNormalisesEachBinOverTheValidFrames) {
    const UnifiedMelExtractor extractor(128, 122880);
    // A mel frame comes every 160 samples, plus one: 122880 / 160 + 1 = 769.
    EXPECT_EQ(extractor.totalFrames, 769);
    std::vector<float> window(122880, 0.0f);
    const auto tone = unifiedAudio({3, 2});
    std::copy(tone.begin(), tone.end(), window.begin());
    // Neither length holds a whole hop of 160 samples, so no frame is valid and the output is all
    // zeros, even though the window does contain a tone.
    for (const std::int64_t valid : {0, 159}) {
        const auto [mel, length] = extractor.extract(window, valid);
        EXPECT_EQ(length->numberAt(0), 0.0);
        const auto values = mel->toFloatVector();
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0; }));
    }
    // One valid frame divides by 1 and normalises to 0.
    const auto [one, oneLength] = extractor.extract(window, 160);
    EXPECT_EQ(oneLength->numberAt(0), 1.0);
    EXPECT_EQ(one->numberAt({0, 40, 0}), 0.0);
    // Many: each bin has mean 0 and (n - 1) standard deviation 1 over the valid frames; the
    // frames beyond are 0.
    const std::int64_t valid = static_cast<std::int64_t>(tone.size());
    const auto [mel, length] = extractor.extract(window, valid);
    // Only whole hops count, so a remainder below 160 samples adds no frame.
    const std::int64_t frames = valid / 160;
    EXPECT_EQ(length->numberAt(0), static_cast<double>(frames));
    EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, 769}));
    for (const int bin : {0, 60, 127}) {
        double sum = 0, squares = 0;
        for (std::int64_t f = 0; f < frames; ++f) {
            const double v = mel->numberAt({0, bin, f});
            sum += v;
            // The squares are summed without taking off the mean. That still gives the standard
            // deviation, because the mean was just found to be 0.
            squares += v * v;
        }
        EXPECT_NEAR(sum / static_cast<double>(frames), 0.0, 1e-4) << bin;
        EXPECT_NEAR(std::sqrt(squares / static_cast<double>(frames - 1)), 1.0, 1e-3) << bin;
        // Frames are numbered from 0, so this index is the first one past the valid range.
        EXPECT_EQ(mel->numberAt({0, bin, frames}), 0.0);
    }
}

class UnifiedTest : public OfflineModelsTest {
protected:
    void SetUp() override {
        OfflineModelsTest::SetUp();
        set = root / "parakeet-unified-en-0.6b";
        // The fp16 streaming encoder is written as well, because the compute unit test loads that
        // precision.
        writeUnifiedModelSet(set, {.fp16Streaming = true});
    }
    // The manager is made before its models are loaded: its configuration decides which encoder
    // `load` picks from the folder. An empty folder means the set of this fixture.
    std::unique_ptr<StreamingUnifiedAsrManager> streaming(UnifiedConfig config = {},
                                                          const fs::path& folder = {}) {
        auto m = std::make_unique<StreamingUnifiedAsrManager>(UnifiedAsrConfig{.geometry = config});
        m->loadModels(UnifiedModels::load(folder.empty() ? set : folder, m->encoder()));
        return m;
    }
    // [1, D, T] frames whose first three channels are given.
    static MLMultiArrayPtr frames(const std::vector<std::array<float, 3>>& values) {
        const auto t = static_cast<std::int64_t>(values.size());
        auto out = MLMultiArray::make({1, kUnifiedEncoderDim, t}, MLMultiArrayDataType::float32);
        for (std::int64_t f = 0; f < t; ++f) {
            for (int c = 0; c < 3; ++c) {
                out->setNumber({0, c, f}, values[static_cast<std::size_t>(f)][c]);
            }
        }
        return out;
    }
    fs::path set;
};

TEST_F(UnifiedTest, TheDecoderCarriesItsStateAndCommitsOnlyWholeCalls) {
    const auto decoder = MLModel::load(set / "parakeet_unified_decoder.mlmodelc");
    const auto joint = MLModel::load(set / "parakeet_unified_joint_decision_single_step.mlmodelc");
    UnifiedRnntDecoder d(decoder, joint, UnifiedConfig{});
    const auto input = frames({{0, 0, 0}, {3, 0, 0}, {3, 0, 0}, {5, 6, 0}, {0, 0, 1}});
    // An empty range of frames gives no tokens and leaves the last token at the blank, 1024.
    EXPECT_TRUE(d.decode(*input, 2, 2, 0).empty());
    EXPECT_EQ(d.lastToken(), 1024);
    // Frames 0 to 3 are decoded and 100 is added to their numbers, so the token on frame 1 reports
    // 101. Frame 2 asks for 3 once more, which is the last token already, and gives nothing. Frame
    // 3 gives both 5 and 6.
    const auto first = d.decode(*input, 0, 4, 100);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].token, 3);
    EXPECT_EQ(first[0].frame, 101);
    // 0.875 is exact in binary, so plain equality is enough.
    EXPECT_EQ(first[0].prob, 0.875f);
    EXPECT_EQ(first[1].token, 5);
    EXPECT_EQ(first[2].token, 6);
    EXPECT_EQ(first[2].frame, 103);
    // The state is the one fed together with the last token: a prediction before it.
    EXPECT_EQ(d.lastToken(), 6);
    EXPECT_EQ(d.hState()->numberAt(0), 3.0);
    // A joint that never answers the blank stops at 10 a frame; the state carries on from 6.
    const auto chatty = d.decode(*input, 4, 5, 0);
    ASSERT_EQ(chatty.size(), 10u);
    EXPECT_EQ(chatty.front().token, 7);
    EXPECT_EQ(chatty.back().token, 16);

    // A failing call changes nothing.
    writeCompiledModel(root / "broken-joint.mlmodelc", R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tensor:
    return encoder_step * 1.0
)",
                       nlohmann::json{{"inputs",
                                       {{{"name", "encoder_step"}, {"shape", {1, 32, 1}}},
                                        {{"name", "decoder_step"}, {"shape", {1, 640, 1}}}}},
                                      {"outputs", {{{"name", "other"}, {"shape", {1, 32, 1}}}}}}
                           .dump());
    // This decoder shares the prediction network with `d` but has a state of its own, still
    // untouched, so its last token must stay at the blank after the failure. The joint loads
    // without trouble and fails only when token_id is looked up.
    UnifiedRnntDecoder broken(decoder, MLModel::load(root / "broken-joint.mlmodelc"),
                              UnifiedConfig{});
    try {
        broken.decode(*input, 0, 2, 0);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ASR processing failed: Unified joint decision missing token_id");
    }
    EXPECT_EQ(broken.lastToken(), 1024);

    UnifiedConfig wide;
    // Token ids are fed as Int32, and 2^32 does not fit; the constructor refuses it instead of
    // letting it wrap to 0. The shift is done in 64 bits because a plain int would overflow.
    wide.blankIdx = std::int64_t{1} << 32;
    EXPECT_THROW(UnifiedRnntDecoder(decoder, joint, wide), ASRError);
}

TEST_F(UnifiedTest, StreamsWordsAsTheirLookAheadArrives) {
    auto m = streaming();
    EXPECT_EQ(m->displayName(), "Parakeet Unified 0.6B (2080ms)");
    std::vector<std::string> partials;
    m->setPartialCallback([&](const std::string& t) { partials.push_back(t); });
    // "again" (3 frames) from frame 5, "two" (5 frames) from frame 10, "four" from frame 30.
    auto audio = wordsFrom(5, {3, 5});
    // `later` is laid behind the audio so far, so the frames already there are taken off 30 to put
    // "four" on frame 30 of the whole.
    const auto later = wordsFrom(30 - static_cast<std::int64_t>(audio.size() / 1280), {7});
    audio.insert(audio.end(), later.begin(), later.end());
    // At 48 frames the third regular window, which ends at 52, cannot be reached; the rest waits
    // for `finish`.
    audio.resize(48 * 1280, 0.0f);
    // Less than the first window: nothing yet.
    m->appendAudio(pcm(std::span(audio).first(33279)));
    m->processBufferedAudio();
    EXPECT_EQ(m->processedChunks(), 0);
    m->appendAudio(pcm(std::span(audio).subspan(33279)));
    m->processBufferedAudio();
    // Windows end at 26, 39 (frames); "four" ends at frame 36, inside the look-ahead of 39.
    EXPECT_EQ(m->processedChunks(), 2);
    EXPECT_EQ(m->currentTranscript(), "again two");
    // The first window commits frames 0 to 12 and so only "again"; the second commits 13 to 25 and
    // adds "two". Each partial carries the whole text so far.
    EXPECT_EQ(partials, (std::vector<std::string>{"again", "again two"}));
    // Taking the timings empties the list, so the second call finds none, and after `finish` only
    // the word added since is left.
    const auto timings = m->takeTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_NEAR(timings[0].startTime, 7 * 0.08, 1e-9);  // the run's last frame
    EXPECT_NEAR(timings[1].startTime, 14 * 0.08, 1e-9);
    EXPECT_NEAR(timings[1].endTime, 15 * 0.08, 1e-9);
    EXPECT_EQ(timings[0].confidence, 0.875f);
    EXPECT_TRUE(m->takeTokenTimings().empty());

    // The final window holds nothing back, which frees "four" from the look-ahead.
    EXPECT_EQ(m->finish(), "again two four");
    const auto words = m->takeWordTimings();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, "four");
    // After finishing nothing more is planned until a reset; finish answers the same.
    m->appendAudio(pcm(wordsFrom(2, {9})));
    m->processBufferedAudio();
    EXPECT_EQ(m->finish(), "again two four");

    m->reset();
    EXPECT_EQ(m->currentTranscript(), "");
    EXPECT_EQ(m->finish(), "");  // no audio: no window
    EXPECT_EQ(m->processedChunks(), 0);

    // Unlike `reset`, which leaves the recogniser usable, this drops the models, so the next step
    // reports notInitialized.
    m->cleanup();
    try {
        m->processBufferedAudio();
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
}

TEST_F(UnifiedTest, ALongStreamSlidesAndKeepsOnlyOneWindowOfAudio) {
    for (const auto& config : {preset(2, 2), preset(7, 1), preset(13, 13)}) {
        auto m = streaming(config);
        std::vector<float> audio;
        std::vector<std::string> expected;
        // Twelve words spread over 20 s.
        for (int i = 0; i < 12; ++i) {
            // The sequence runs 1, 6, 2, 7, 3, 8 and so on. Neighbours always differ, which
            // matters because a token equal to the last one is not emitted again.
            const int word = 1 + (i * 5) % 9;
            const auto part = wordsFrom(10, {word});
            audio.insert(audio.end(), part.begin(), part.end());
            std::string piece = kStreamingWords[static_cast<std::size_t>(word)];
            // The mark is U+2581, three bytes in UTF-8.
            expected.push_back(piece.substr(3));  // without the word-start mark
        }
        std::size_t most = 0;
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            // Pieces of 100 ms do not line up with the 80 ms frames, so windows fall due in the
            // middle of a piece. The last piece may be shorter.
            m->appendAudio(
                pcm(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at))));
            m->processBufferedAudio();
            most = std::max(most, m->retainedSampleCount());
        }
        // Retained audio may reach one window, one chunk and the piece just added. For 13 and 13
        // that is 122880 + 16640 + 1600 = 141120 samples, far less than the whole stream.
        EXPECT_LE(most,
                  static_cast<std::size_t>(config.windowSamples() + config.chunkSamples() + 1600))
            << config.variant();
        // A start above 0 shows that old samples were really dropped; the full text below shows
        // that none was dropped too early.
        EXPECT_GT(m->samplesGlobalStart(), 0);
        const std::string text = m->finish();
        const std::string wanted =
            std::accumulate(expected.begin() + 1, expected.end(), expected.front(),
                            [](const std::string& a, const std::string& b) { return a + " " + b; });
        EXPECT_EQ(text, wanted) << config.variant();
    }
}

TEST_F(UnifiedTest, TokensOfOneFrameAndIdsWithoutAPiece) {
    const fs::path two = root / "two";
    // In this set word n gives the tokens n and n + 1 on the same frame.
    writeUnifiedModelSet(two, {.twoTokensPerWord = true});
    // Word 4 without a piece.
    nlohmann::json vocab = nlohmann::json::parse(std::ifstream(two / "vocab.json"));
    vocab.erase("4");
    std::ofstream(two / "vocab.json") << vocab.dump();
    auto m = streaming({}, two);
    m->appendAudio(pcm(wordsFrom(4, {2, 3})));
    m->finish();
    // 2 then 3 at one frame; at the second word's frame 3 is the last token already, so only
    // 4 follows, which is counted but has neither text nor time.
    EXPECT_EQ(m->accumulatedTokenIds(), (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(m->currentTranscript(), "world again");
    const auto timings = m->takeTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0].startTime, timings[1].startTime);
    EXPECT_EQ(timings[0].endTime, timings[0].startTime);  // cut back to its start
    EXPECT_GT(timings[1].endTime, timings[1].startTime);
}

TEST_F(UnifiedTest, ComputeUnitsOfTheThreeModels) {
    struct Case {
        UnifiedEncoderPrecision precision;
        MLComputeUnits asked, encoder;
    };
    // Asking for all units is narrowed to CPU and Neural Engine for the int8 encoder but not for
    // fp16. A definite choice such as CPU and GPU is kept. In every case the other two models stay
    // on the CPU.
    for (const Case& c : std::vector<Case>{
             {UnifiedEncoderPrecision::int8, MLComputeUnits::all,
              MLComputeUnits::cpuAndNeuralEngine},
             {UnifiedEncoderPrecision::fp16, MLComputeUnits::all, MLComputeUnits::all},
             {UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndGPU,
              MLComputeUnits::cpuAndGPU}}) {
        StreamingUnifiedAsrManager m(
            {.configuration = MLModelConfiguration{.computeUnits = c.asked},
             .precision = c.precision});
        m.loadModels(UnifiedModels::load(set, m.encoder(), m.mlConfiguration()));
        EXPECT_EQ(m.loadedComputeUnits(),
                  (std::vector<MLComputeUnits>{c.encoder, MLComputeUnits::cpuOnly,
                                               MLComputeUnits::cpuOnly}));
    }
    EXPECT_EQ(StreamingUnifiedAsrManager({.geometry = preset(7, 1)}).displayName(),
              "Parakeet Unified 0.6B (640ms)");
    // The missing encoder shows up while loading from disk, so the error is an MLRuntimeError and
    // not an ASRError.
    StreamingUnifiedAsrManager missing({.geometry = preset(5, 5)});  // no encoder of that variant
    EXPECT_THROW(missing.loadModels(UnifiedModels::load(set, missing.encoder())), MLRuntimeError);
}

// Each recogniser takes only a whole set of the encoder it runs: the other's encoder, or another
// variant's, has another input shape.
TEST_F(UnifiedTest, ASetOfAnotherEncoderIsRefusedAndTheLoadedOneStays) {
    auto m = streaming();
    UnifiedAsrManager offline;
    offline.loadModels(UnifiedModels::load(set, offline.encoder()));
    const UnifiedModels streamingSet = UnifiedModels::load(set, m->encoder());
    const UnifiedModels offlineSet = UnifiedModels::load(set, offline.encoder());
    UnifiedModels withoutVocabulary = streamingSet;
    withoutVocabulary.tokenizer.reset();
    UnifiedModels otherVariant = streamingSet;
    // Only the label changes, the encoder behind it is the right one, so the refusal has to come
    // from comparing the variant.
    otherVariant.encoderKind.streamingVariant = preset(7, 1).variant();
    const auto refused = [](const std::function<void()>& load) {
        // A load that succeeds counts as not refused, and so does an ASRError of another kind.
        try {
            load();
            return false;
        } catch (const ASRError& e) {
            return e.kind() == ASRError::Kind::modelLoadFailed;
        }
    };
    EXPECT_TRUE(refused([&] { m->loadModels(offlineSet); }));
    EXPECT_TRUE(refused([&] { m->loadModels(otherVariant); }));
    EXPECT_TRUE(refused([&] { m->loadModels(withoutVocabulary); }));
    EXPECT_TRUE(refused([&] { offline.loadModels(streamingSet); }));
    EXPECT_TRUE(refused([&] { offline.loadModels(UnifiedModels{}); }));
    // Both recognisers loaded a good set before the refusals and must still work with it, so a set
    // is checked before it replaces the old one.
    m->appendAudio(pcm(wordsFrom(5, {3, 5})));
    EXPECT_EQ(m->finish(), "again two");
    EXPECT_EQ(offline.transcribe(unifiedAudio({0, 3, 0})), "again");
}

// An encoder without its length, or a prediction network without its state, fails the window
// by its stage in both recognisers.
TEST_F(UnifiedTest, AMissingOutputNamesTheStageThatFailed) {
    using detail::feature;
    using detail::manifest;
    // The frame count is the mel length divided by 8, rounded down: 769 gives 96 frames for the
    // streaming window and 1501 gives 187 for the offline one. The manifest declares `encoder`
    // alone, without a length.
    const auto encoderWithoutLength = [](std::int64_t melFrames) {
        return std::pair{std::string(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Tensor:
    return torch.zeros([1, 32, )" + std::to_string(melFrames / 8) +
                                     R"(])
)"),
                         manifest({feature("mel", "Float32", {1, 128, melFrames}),
                                   feature("mel_length", "Int32", {1})},
                                  {feature("encoder", "Float32", {1, 32, melFrames / 8})})};
    };
    // The network takes the state in but declares only `decoder` as output, so no new state comes
    // back.
    const std::pair<std::string, std::string> decoderWithoutState{
        R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Tensor:
    return torch.zeros([1, 640, 1])
)",
        manifest({feature("targets", "Int32", {1, 1}), feature("target_length", "Int32", {1}),
                  feature("h_in", "Float32", {2, 1, 640}), feature("c_in", "Float32", {2, 1, 640})},
                 {feature("decoder", "Float32", {1, 640, 1})})};
    const auto streamingEncoder = encoderWithoutLength(769);
    const auto offlineEncoder = encoderWithoutLength(1501);
    struct Case {
        const char* file;
        std::pair<std::string, std::string> model;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", streamingEncoder,
              "Unified encoder failed to produce output"},
             {"parakeet_unified_encoder_int8.mlmodelc", offlineEncoder,
              "Unified encoder failed to produce output"},
             {"parakeet_unified_decoder.mlmodelc", decoderWithoutState, "Unified decoder failed"},
         }) {
        const fs::path broken = root / "broken";
        // The folder is built anew for each case, so exactly one model is broken at a time.
        fs::remove_all(broken);
        writeUnifiedModelSet(broken);
        writeCompiledModel(broken / c.file, c.model.first, c.model.second);
        // The outcome is returned as text, so a mismatch prints what really happened.
        const auto failsWith = [&](const std::function<void()>& run) {
            try {
                run();
                return std::string("no error");
            } catch (const ASRError& e) {
                return e.kind() == ASRError::Kind::processingFailed ? std::string(e.what())
                                                                    : "another kind";
            }
        };
        const std::string expected = std::string("ASR processing failed: ") + c.message;
        // The offline encoder concerns only the offline recogniser and the streaming encoder only
        // the other. The decoder is used by both, so its case runs through both branches.
        const bool offlineOnly = std::string(c.file) == "parakeet_unified_encoder_int8.mlmodelc";
        if (!offlineOnly) {
            auto m = streaming({}, broken);
            // 40000 samples cover the 33280 of the first window. Silence is enough, because the
            // stages fail before any word matters.
            m->appendAudio(pcm(silence(2.5)));  // one window and more
            EXPECT_EQ(failsWith([&] { m->processBufferedAudio(); }), expected) << c.file;
            EXPECT_EQ(m->currentTranscript(), "");
        }
        if (offlineOnly || std::string(c.file) == "parakeet_unified_decoder.mlmodelc") {
            UnifiedAsrManager offline;
            offline.loadModels(UnifiedModels::load(broken, offline.encoder()));
            EXPECT_EQ(failsWith([&] {
                          offline.transcribe(unifiedAudio({0, 3, 0}));
                      }),
                      expected)
                << c.file;
        }
    }
}

// ---- offline --------------------------------------------------------------------------------

TEST_F(UnifiedTest, WindowsOfARecordingAreMergedOnce) {
    UnifiedAsrManager m;
    EXPECT_EQ(m.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    m.loadModels(UnifiedModels::load(set, m.encoder()));
    EXPECT_EQ(m.transcribe(std::vector<float>{}), "");
    // A capture buffer goes through the converter first.
    EXPECT_EQ(m.transcribe(pcm(unifiedAudio({0, 3, 0}))), "again");
    // 30 s, windows at 0, 12.96 s and 25.92 s; "one" and "five" lie in overlaps and are heard
    // by two windows each.
    std::vector<float> audio(480000, 0.0f);
    const auto place = [&](double seconds, int word) {
        const auto w = unifiedAudio({word});
        // The quotient is rounded to the nearest frame, so a floating point result just below a
        // whole number does not shift the word by one frame.
        const auto at = static_cast<std::size_t>(std::llround(seconds / 0.08)) * 1280;
        std::copy(w.begin(), w.end(), audio.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // In frames the words start at 13, 170, 250, 330 and 363. The windows cover 0 to 187, 162 to
    // 349 and 324 to the end, so 170 and 330 lie in overlaps and the others in one window each.
    // Merging must keep each word once and in order.
    place(1.04, 2);
    place(13.6, 4);
    place(20.0, 6);
    place(26.4, 8);
    place(29.04, 3);
    EXPECT_EQ(m.transcribe(audio), "world one three five again");
    // Only the second window hears anything: its tokens stand as they are.
    std::vector<float> late(260000, 0.0f);
    const auto word = unifiedAudio({9});
    // The integer arithmetic runs from the left: 240000 / 1280 = 187, times 1280 = 239360. That is
    // exactly where the first window ends, so it hears only silence.
    std::copy(word.begin(), word.end(), late.begin() + 15 * 16000 / 1280 * 1280);
    EXPECT_EQ(m.transcribe(late), "six");
}

TEST_F(UnifiedTest, TheOfflineRecogniserAsAStream) {
    UnifiedAsrManager m(UnifiedAsrConfig{.precision = UnifiedEncoderPrecision::fp16});
    // The calls go through the base interface where it has them; `m` itself serves for loading and
    // for looking at the buffer and the decoder.
    StreamingAsrManager& stream = m;
    EXPECT_EQ(stream.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    EXPECT_NO_THROW(stream.processBufferedAudio());  // also before loading
    stream.appendAudio(pcm(wordsFrom(3, {5, 7})));
    const std::size_t buffered = m.bufferedSampleCount();
    EXPECT_THROW(stream.finish(), ASRError);  // no models: the audio stays for another try
    EXPECT_EQ(m.bufferedSampleCount(), buffered);
    m.loadModels(UnifiedModels::load(set, m.encoder()));
    std::vector<std::string> texts;
    stream.setPartialCallback([&](const std::string& t) { texts.push_back(t); });
    EXPECT_EQ(stream.currentTranscript(), "");
    // The whole recording is decoded here in one go, so the callback fires once, with the complete
    // text, and the buffer is empty afterwards.
    EXPECT_EQ(stream.finish(), "two four");
    EXPECT_EQ(m.bufferedSampleCount(), 0u);
    EXPECT_EQ(stream.currentTranscript(), "two four");
    EXPECT_EQ(texts, std::vector<std::string>{"two four"});
    // A second finish has no audio and replaces the last text with an empty one, where the
    // streaming recogniser repeats its text.
    EXPECT_EQ(stream.finish(), "");
    EXPECT_EQ(stream.currentTranscript(), "");

    // A reset forgets the audio, the last text and the decoder's state of the last recording.
    const auto decoder = m.rnntDecoder();
    ASSERT_TRUE(decoder);
    const auto blank = static_cast<std::int32_t>(decoder->config().blankIdx);
    EXPECT_EQ(stream.finish(), "");  // nothing buffered: the last text is empty once more
    m.transcribe(unifiedAudio({2}));
    // The state must be visibly changed first, or the zeros after the reset would prove nothing.
    ASSERT_NE(decoder->lastToken(), blank);
    ASSERT_NE(decoder->hState()->numberAt(0), 0.0);
    // This audio is never finished; it is there only for the reset to discard.
    stream.appendAudio(pcm(wordsFrom(3, {5})));
    stream.reset();
    EXPECT_EQ(m.bufferedSampleCount(), 0u);
    EXPECT_EQ(stream.currentTranscript(), "");
    EXPECT_EQ(decoder->lastToken(), blank);
    EXPECT_EQ(decoder->hState()->numberAt(0), 0.0);
    EXPECT_EQ(decoder->cState()->numberAt(0), 0.0);

    stream.appendAudio(pcm(wordsFrom(3, {5})));
    // Cleaning up goes further than a reset: the decoder goes along with the audio, and
    // transcribing fails until a set is loaded again.
    stream.cleanup();
    EXPECT_EQ(m.bufferedSampleCount(), 0u);
    EXPECT_FALSE(m.rnntDecoder());
    EXPECT_THROW(m.transcribe(unifiedAudio({2})), ASRError);
}

}  // namespace
