// The end-of-utterance recogniser, its greedy decoder and the streaming pieces it shares
// (tokenizer, caches, buffer helpers), on the generated model set and tone audio.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "StreamingTestSupport.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"
#include "murmeltide/asr/streaming/RnntDecoder.hpp"
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"
#include "murmeltide/asr/streaming/StreamingEouAsrManager.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

// ---- tokenizer, caches and buffers ----------------------------------------------------------

TEST(StreamingTokenizer, DecodesPiecesAndSkipsWhatIsNoId) {
    // The last group of keys probes the id parser: a sign is accepted, so "+7" becomes 7, while
    // trailing letters, exponents, leading blanks and values past the largest 64-bit integer are
    // dropped. Key "5" stands twice, and the later text must win.
    const Tokenizer t = Tokenizer::fromJson(
        R"({"0": "\u2581he", "1": "llo", "2": "\u2581world", "x": "\u2581junk",
            "+7": "\u2581plus", "-1": "\u2581minus", "7a": "a", "1e3": "e", " 8": "s",
            "9223372036854775808": "big", "5": "first", "5": "second",
            "3": "\u2581\u2581two", "4": "\t"})");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // Pieces are joined, the U+2581 mark becomes a space, and white space is cut at the ends only.
    // Ids 0, 3, 2 give " he", "  two", " world", so the double space inside survives and the
    // leading one goes. Id 4 is a tab, which disappears on both sides of "llo". An unknown id such
    // as 42 adds nothing.
    for (const Case& c : std::vector<Case>{{{0, 1, 2}, "hello world"},
                                           {{7}, "plus"},
                                           {{-1}, "minus"},
                                           {{42}, ""},
                                           {{}, ""},
                                           {{0, 3, 2}, "he  two world"},
                                           {{4, 1, 4}, "llo"},
                                           {{5}, "second"}}) {
        EXPECT_EQ(t.decode(c.ids), c.text) << ::testing::PrintToString(c.ids);
    }
    EXPECT_EQ(t.idToToken().size(), 8u);  // 0-5, +7, -1: "x", "7a", "1e3", " 8" and 2^63 are no ids
    // The raw vocabulary keeps entries whose key is no id, and keeps the U+2581 mark that decoding
    // turns into a space.
    EXPECT_EQ(t.vocab().at("x"), "\u2581junk");
    EXPECT_EQ(t.tokenString(1), "llo");
    EXPECT_EQ(t.tokenString(6), std::nullopt);
}

TEST(StreamingTokenizer, RefusesWhatIsNotAnObjectOfTexts) {
    // These texts are all valid JSON of the wrong shape, so they must end in the ASR error. Text
    // that cannot be parsed at all takes the file error further down.
    for (const char* text :
         {"[\"a\", \"b\"]", R"({"1": 5})", R"({"1": ["a"]})", "\"hello\"", "7"}) {
        try {
            Tokenizer::fromJson(text);
            ADD_FAILURE() << text;
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "ASR processing failed: Invalid vocab.json: expected an object of token ids "
                      "to pieces")
                << text;
        }
    }
    EXPECT_THROW(Tokenizer::fromJson(R"({"1": "a")"), FileError);
    // The syntax is fine here, but the number exceeds the range of a double, so it counts as a
    // parse failure and not as a wrong value type.
    EXPECT_THROW(Tokenizer::fromJson(R"({"1": 1e400})"), FileError);
    EXPECT_THROW(Tokenizer(fs::path("/nonexistent/vocab.json")), FileError);
}

TEST(StreamingBuffers, CachesAndTheLastPartialChunk) {
    const auto caches =
        EncoderCacheManager::makeInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    EXPECT_EQ(caches.channel->shape(), (std::vector<std::int64_t>{17, 1, 70, 512}));
    // 17 * 1 * 512 * 8 = 69632 elements: the count is the product of the whole shape.
    EXPECT_EQ(caches.time->count(), 17 * 512 * 8);
    EXPECT_EQ(caches.length->dataType(), MLMultiArrayDataType::int32);
    const auto values = caches.channel->toFloatVector();
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(caches.length->numberAt(0), 0.0);
    // The outputs hold an array under "c", a plain integer under "n" and nothing under "t". Both
    // the missing name and the value that is no array must read as null instead of throwing.
    const MLDictionaryFeatureProvider outputs(
        {{"c", MLFeatureValue::multiArray(caches.channel)}, {"n", MLFeatureValue::int64(3)}});
    const auto read = EncoderCacheManager::readCaches(outputs, "c", "t", "n");
    // This compares pointers: the returned cache is the very array the provider holds.
    EXPECT_EQ(read.channel, caches.channel);
    EXPECT_FALSE(read.time);
    EXPECT_FALSE(read.length);

    std::vector<float> samples(100, 1.0f);
    std::vector<std::size_t> calls;
    // The 100 real samples come first, so everything from offset 100 on has to be zero padding.
    const auto process = [&](std::span<const float> chunk) {
        calls.push_back(chunk.size());
        EXPECT_TRUE(std::all_of(chunk.begin() + 100, chunk.end(), [](float v) { return v == 0; }));
    };
    EXPECT_TRUE(StreamingAsrUtils::flushRemaining(samples, 2560, process));
    EXPECT_TRUE(samples.empty());
    // The first flush emptied the buffer, so this one returns false without calling back, and the
    // list of calls below still holds a single size.
    EXPECT_FALSE(StreamingAsrUtils::flushRemaining(samples, 2560, process));
    EXPECT_EQ(calls, std::vector<std::size_t>{2560});

    // In order: no dimensions, a zero dimension, a negative one, nine dimensions, and two
    // harmless-looking ones whose product is 2^40 elements. The shape accepted below has four
    // dimensions and 1,720,320 elements.
    for (const auto& shape : std::vector<std::vector<std::int64_t>>{
             {}, {0, 4}, {-1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1 << 20, 1 << 20}}) {
        EXPECT_THROW(EncoderCacheManager::validateShape("cache", shape), ASRError)
            << ::testing::PrintToString(shape);
    }
    EXPECT_NO_THROW(EncoderCacheManager::validateShape("cache", {1, 24, 70, 1024}));
}

// ---- the greedy decoder ---------------------------------------------------------------------

class RnntDecoderTest : public OfflineModelsTest {
protected:
    // The base class is set up first because the model sets are written below root. The second set
    // differs only in its prediction network, which answers three steps.
    void SetUp() override {
        OfflineModelsTest::SetUp();
        writeEouModelSet(root / "set");
        writeEouModelSet(root / "three-steps", {.decoderSteps = 3});
        decoder = MLModel::load(root / "set" / "decoder.mlmodelc");
        joint = MLModel::load(root / "set" / "joint_decision.mlmodelc");
        fused = MLModel::load(root / "set" / "decoder_joint_decision_fused.mlmodelc");
    }
    // Frames of [first token, second token, never-blank flag].
    static MLMultiArrayPtr frames(const std::vector<std::array<float, 3>>& values) {
        // The layout is batch, channel, frame, so the number of frames is the last dimension and
        // each triple is spread over channels 0 to 2 of its frame.
        const auto t = static_cast<std::int64_t>(values.size());
        auto out = MLMultiArray::make({1, kEouHidden, t}, MLMultiArrayDataType::float32);
        for (std::int64_t f = 0; f < t; ++f) {
            for (int c = 0; c < 3; ++c) {
                out->setNumber({0, c, f}, values[static_cast<std::size_t>(f)][c]);
            }
        }
        return out;
    }
    MLModelPtr decoder, joint, fused;
};

TEST_F(RnntDecoderTest, EmitsAtMostTwoTokensAFrameAndStopsAtTheEndOfUtterance) {
    // Both paths run through the same expectations: the separate prediction and joint models, and
    // the fused model when one is passed as the third argument.
    for (const bool useFused : {false, true}) {
        RnntDecoder d(decoder, joint, useFused ? fused : nullptr);
        // Blank, one token, two tokens, a never-blank frame (two, not three), blank.
        const auto r = d.decode(*frames({{0, 0, 0}, {5, 0, 0}, {6, 7, 0}, {0, 0, 1}, {0, 0, 0}}), 0,
                                99, false);
        // Frame 1 gives 5 and frame 2 gives 6 and 7. Frame 3 would go on for ever, so the limit
        // cuts it off after 8 and 9. The frame list below runs parallel to the tokens, hence the
        // repeated 2 and 3.
        EXPECT_EQ(r.tokenIds, (std::vector<std::int64_t>{5, 6, 7, 8, 9})) << useFused;
        EXPECT_EQ(r.tokenFrames, (std::vector<std::int64_t>{1, 2, 2, 3, 3}));
        EXPECT_FALSE(r.eouDetected);
        EXPECT_EQ(d.lastToken(), 9);
        EXPECT_EQ(d.hState()->numberAt(0), 5.0);  // one step of state per real token

        // Silence after speech is the end of utterance: decoding stops with the state kept.
        const auto e = d.decode(*frames({{3, 0, 0}, {-1, 0, 0}, {4, 0, 0}}), 0, 3, false);
        EXPECT_EQ(e.tokenIds, std::vector<std::int64_t>{3});
        EXPECT_TRUE(e.eouDetected);
        // The end-of-utterance token does not replace the last real token. That is why the next
        // call, which starts with silence, still counts as coming after speech and reports an end
        // at once.
        EXPECT_EQ(d.lastToken(), 3);
        const auto atStart = d.decode(*frames({{-1, 0, 0}, {4, 0, 0}}), 0, 2, false);
        EXPECT_TRUE(atStart.tokenIds.empty());
        EXPECT_TRUE(atStart.eouDetected);
        // Five tokens from the first call and token 3 from the second make six. The
        // end-of-utterance token advances no state, and token 4 behind it is never reached.
        EXPECT_EQ(d.hState()->numberAt(0), 6.0);

        // The decoder's memory lasts across calls until this reset. With the last token blank
        // again, the same silent frame no longer means an end.
        d.resetState();
        EXPECT_EQ(d.lastToken(), RnntDecoder::blankId);
        EXPECT_EQ(d.hState()->numberAt(0), 0.0);
        // Silence before any word is only blank.
        EXPECT_FALSE(d.decode(*frames({{-1, 0, 0}}), 0, 1, false).eouDetected);
    }
}

TEST_F(RnntDecoderTest, FrameRangesAndALongerPredictionOutput) {
    RnntDecoder d(decoder, joint);
    const auto three = frames({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    // The two numbers are the first frame and the frame to stop before, the latter limited to the
    // frames there are: 1 to 10 covers frames 1 and 2. A start at or behind the end yields
    // nothing.
    EXPECT_EQ(d.decode(*three, 1, 10, false).tokenIds, (std::vector<std::int64_t>{2, 3}));
    EXPECT_TRUE(d.decode(*three, 3, 10, true).tokenIds.empty());
    EXPECT_TRUE(d.decode(*three, 2, 2, false).tokenIds.empty());
    // With the flag set the given end is ignored and decoding runs to the last frame, so an end of
    // 1 still yields all three tokens.
    EXPECT_EQ(d.decode(*three, 0, 1, true).tokenIds, (std::vector<std::int64_t>{1, 2, 3}));

    // The prediction network answers three steps; the joint must get the last.
    RnntDecoder longer(MLModel::load(root / "three-steps" / "decoder.mlmodelc"), joint);
    EXPECT_EQ(longer.decode(*three, 0, 3, false).tokenIds, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(RnntDecoderTest, MissingOutputsAreNamed) {
    // This joint model runs without error but calls its output "other", so the failure arises when
    // the decoder looks up token_id and not inside the model.
    writeCompiledModel(root / "no-token.mlmodelc", R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tensor:
    return encoder_step * 1.0
)",
                       R"({"inputs": [{"name": "encoder_step", "shape": [1, 640, 1]},
                                      {"name": "decoder_step", "shape": [1, 640, 1]}],
                           "outputs": [{"name": "other", "shape": [1, 640, 1]}]})");
    RnntDecoder d(decoder, MLModel::load(root / "no-token.mlmodelc"));
    try {
        d.decode(*frames({{1, 0, 0}}), 0, 1, false);
        FAIL();
    } catch (const RnntDecoderError& e) {
        EXPECT_EQ(e.kind(), RnntDecoderError::Kind::missingOutput);
        EXPECT_EQ(std::string(e.what()), "RNNT decoder missing expected output: token_id");
    }
    // The failed step left no trace: the last token is still the blank it started with.
    EXPECT_EQ(d.lastToken(), RnntDecoder::blankId);
}

// ---- the recogniser -------------------------------------------------------------------------

class EouRecogniserTest : public OfflineModelsTest {
protected:
    void SetUp() override {
        OfflineModelsTest::SetUp();
        // The folder names have to match the variant names, since loaded() builds its path from
        // the chunk size.
        for (const char* chunk : {"160ms", "320ms", "1280ms"}) {
            writeEouModelSet(root / chunk, {.chunk = chunk});
        }
    }
    // The configuration and the model folder both follow from the one size argument, so a test
    // cannot pair a chunk size with another size's models.
    std::unique_ptr<StreamingEouAsrManager> loaded(
        StreamingChunkSize size = StreamingChunkSize::ms160, std::int64_t debounce = 1280) {
        auto m = std::make_unique<StreamingEouAsrManager>(
            StreamingEouAsrConfig{.chunkSize = size, .eouDebounceMs = debounce});
        m->loadModels(
            StreamingEouModels::load(root / std::string(streamingChunkSize::variantName(size))));
        return m;
    }
    // "hello" 0.4 s, a pause, "world" 0.4 s, then 1.6 s of silence.
    static std::vector<float> helloWorld() {
        // Each pair is a word number and its seconds, with 0 for silence. "hello" spans 0.16 to
        // 0.56 s and "world" 0.8 to 1.2 s. The whole is 2.8 s, or 44800 samples at 16 kHz, and the
        // times and window counts expected in the tests follow from that.
        return toneAudio({{0, 0.16}, {1, 0.4}, {0, 0.24}, {2, 0.4}, {0, 1.6}});
    }
};

TEST_F(EouRecogniserTest, RecognisesToneWordsWithTimesAndConfirmsTheEndOnce) {
    for (const std::int64_t debounce : {std::int64_t{0}, std::int64_t{1280}}) {
        auto m = loaded(StreamingChunkSize::ms160, debounce);
        std::vector<std::string> partials, ends;
        // The second call must replace this callback. If both stayed registered, entries starting
        // with "first " would turn up in the list compared below.
        m->setPartialCallback([&](const std::string& t) { partials.push_back("first " + t); });
        m->setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        m->setEouCallback([&](const std::string& t) { ends.push_back(t); });
        const auto audio = helloWorld();
        // Fed in 100 ms buffers, processed as they come.
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            m->processAudio(
                pcm(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at))));
        }
        EXPECT_EQ(m->currentTranscript(), "hello world");
        // The callback fires only when the text has grown; the many silent windows add no entries.
        EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));
        EXPECT_EQ(m->rawTokenStrings(), (std::vector<std::string>{"\u2581hello", "\u2581world"}));
        // Words start at 0.16 s and 0.8 s; 40 ms frames, each window's first frame its start.
        const auto times = m->tokenTimestampsMs();
        ASSERT_EQ(times.size(), 2u);
        // The tolerance of 80 ms is one window step of 1280 samples.
        EXPECT_NEAR(static_cast<double>(times[0]), 160, 80);
        EXPECT_NEAR(static_cast<double>(times[1]), 800, 80);
        // One confirmation until a reset, the debounce after the window that opened the
        // candidate: without debounce already the pause after "hello" (which ends at 560 ms),
        // with 1280 ms only the silence after "world" (ending at 1200 ms).
        ASSERT_EQ(ends.size(), 1u) << debounce;
        EXPECT_EQ(ends[0], debounce == 0 ? "hello" : "hello world");
        const auto eou = m->eouTimestampsMs();
        ASSERT_EQ(eou.size(), 1u);
        EXPECT_TRUE(m->eouDetected());
        // Taking the debounce off gives the time at which the candidate opened. With 1280 ms,
        // "world" ends at 1200 ms, so the confirmation falls between 2480 and 2560 ms, still
        // inside the 2800 ms of audio.
        const std::int64_t candidate = eou[0] - debounce;
        const std::int64_t silenceFrom = debounce == 0 ? 560 : 1200;
        EXPECT_GE(candidate, silenceFrom);
        EXPECT_LE(candidate, silenceFrom + 80);
        EXPECT_EQ(eou[0] % 80, 0);

        // Companion lists are copies.
        auto copy = m->tokenTimestampsMs();
        copy.clear();
        EXPECT_EQ(m->tokenTimestampsMs().size(), 2u);

        // finish() returns the text and clears it together with the companion lists, so a second
        // call has nothing to return.
        EXPECT_EQ(m->finish(), "hello world");
        EXPECT_TRUE(m->tokenTimestampsMs().empty());
        EXPECT_TRUE(m->eouTimestampsMs().empty());
        EXPECT_EQ(m->finish(), "");
    }
}

TEST_F(EouRecogniserTest, CachesCarryAndResetStartsAfresh) {
    auto m = loaded();
    const auto audio = helloWorld();
    m->appendAudio(pcm(audio));
    m->processBufferedAudio();
    const std::int64_t windows = m->processedChunks();
    // A window takes 2560 samples and moves on by 1280: (44800 - 2560) / 1280 + 1 = 34.
    EXPECT_EQ(windows, static_cast<std::int64_t>((audio.size() - 2560) / 1280 + 1));
    // The fixture's encoder adds one to each cache per window.
    const auto caches = m->caches();
    EXPECT_EQ(caches.cacheLastChannelLen->numberAt(0), static_cast<double>(windows));
    EXPECT_EQ(caches.cacheLastChannel->numberAt(0), static_cast<double>(windows));
    EXPECT_EQ(caches.preCache->shape(), (std::vector<std::int64_t>{1, 128, 16}));
    // Only the step counts as processed, not the overlap: 34 * 1280 = 43520, which leaves 1280
    // samples pending.
    EXPECT_EQ(m->totalSamplesProcessed(), windows * 1280);
    const std::string first = m->currentTranscript();

    // The same audio is replayed after the reset. Any cache, decoder state or pending sample left
    // over could change the text, and the end can be confirmed a second time only if its once-only
    // latch was released.
    m->reset();
    EXPECT_EQ(m->caches().cacheLastChannelLen->numberAt(0), 0.0);
    EXPECT_EQ(m->decoderLastToken(), RnntDecoder::blankId);
    EXPECT_EQ(m->currentTranscript(), "");
    EXPECT_FALSE(m->eouDetected());
    m->appendAudio(pcm(audio));
    m->processBufferedAudio();
    EXPECT_EQ(m->currentTranscript(), first);
    EXPECT_EQ(m->eouTimestampsMs().size(), 1u);

    m->cleanup();
    EXPECT_EQ(m->currentTranscript(), "");
    // 0.2 s is 3200 samples, more than one window, so processing really needs the models that
    // cleanup() dropped. A shorter buffer would return without an error.
    m->appendAudio(pcm(silence(0.2)));
    EXPECT_THROW(m->processBufferedAudio(), ASRError);
}

TEST_F(EouRecogniserTest, FusedAndSplitDecodersAgree) {
    const auto audio = toneAudio({{3, 0.3}, {0, 0.1}, {4, 0.3}, {5, 0.2}, {0, 0.5}, {6, 0.3}});
    std::vector<std::string> texts;
    std::vector<std::vector<std::int64_t>> times;
    for (const char* setting : {"0", "1"}) {
        // The variable must be set before loaded() runs, as the choice of decoder is made while
        // loading.
        const ScopedEnv fused("MURMELTIDE_EOU_FUSED", setting);
        for (const auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320}) {
            auto m = loaded(size);
            EXPECT_EQ(m->usesFusedDecoder(), std::string(setting) == "1");
            m->appendAudio(pcm(audio));
            m->processBufferedAudio();
            texts.push_back(m->finish());
            times.push_back(m->tokenTimestampsMs());
        }
    }
    EXPECT_EQ(texts[0], "again one two three");
    // The outer loop is the setting and the inner one the size, so entries 0 and 1 are the split
    // decoder at 160 and 320 ms, and 2 and 3 the fused one. Each comparison keeps the size fixed.
    EXPECT_EQ(texts[0], texts[2]);
    EXPECT_EQ(texts[1], texts[3]);
    EXPECT_EQ(times[0], times[2]);
}

TEST_F(EouRecogniserTest, AnIncompleteSetIsRefusedAndTheLoadedOneStays) {
    auto m = loaded();
    StreamingEouModels withoutVocabulary = StreamingEouModels::load(root / "160ms");
    withoutVocabulary.tokenizer.reset();
    // One set is wholly empty and the other lacks only its tokenizer. Neither may touch the models
    // in use, which the recognition after the loop proves.
    for (const StreamingEouModels& set : {StreamingEouModels{}, withoutVocabulary}) {
        try {
            m->loadModels(set);
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::modelLoadFailed);
        }
    }
    m->processAudio(pcm(helloWorld()));
    EXPECT_EQ(m->currentTranscript(), "hello world");
}

TEST_F(EouRecogniserTest, FusedAskedForButMissingWarnsAndLoads) {
    writeEouModelSet(root / "unfused", {.withFused = false});
    const ScopedEnv fused("MURMELTIDE_EOU_FUSED", "1");
    // The capture has to exist before loading, because that is when the warning is written.
    LogCapture capture;
    StreamingEouAsrManager m;
    m.loadModels(StreamingEouModels::load(root / "unfused"));
    EXPECT_FALSE(m.usesFusedDecoder());
    EXPECT_TRUE(capture.contains(
        "MURMELTIDE_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
        (root / "unfused").string() + "; using reference decoder+joint path"));
}

TEST_F(EouRecogniserTest, WindowsOfEachChunkSize) {
    struct Case {
        StreamingChunkSize size;
        std::size_t samples;
        std::int64_t windows;
        std::size_t pending;
    };
    // The rows fix window and step for each size. At 160 ms they are 2560 and 1280. At 320 ms the
    // window is 10080 and the step 5120, so 15200 samples give two windows and leave 15200 - 2 *
    // 5120 = 4960. At 1280 ms both are 20480 and nothing overlaps.
    for (const Case& c : std::vector<Case>{{StreamingChunkSize::ms160, 2559, 0, 2559},
                                           {StreamingChunkSize::ms160, 2560, 1, 1280},
                                           {StreamingChunkSize::ms320, 10080, 1, 4960},
                                           {StreamingChunkSize::ms320, 15200, 2, 4960},
                                           {StreamingChunkSize::ms1280, 40960, 2, 0}}) {
        auto m = loaded(c.size);
        m->appendAudio(pcm(silence(static_cast<double>(c.samples) / 16000.0)));
        // The length went through seconds and back, so this makes sure that rounding did not lose
        // a sample right at a window's edge.
        ASSERT_EQ(m->pendingSampleCount(), c.samples);
        m->processBufferedAudio();
        EXPECT_EQ(m->processedChunks(), c.windows) << c.samples;
        EXPECT_EQ(m->pendingSampleCount(), c.pending) << c.samples;
    }
    // The name gives the real window length, 10080 samples or 630 ms, not the 320 ms of the
    // enumerator.
    EXPECT_EQ(StreamingEouAsrManager({.chunkSize = StreamingChunkSize::ms320}).displayName(),
              "Parakeet EOU 120M (630ms)");
}

TEST_F(EouRecogniserTest, FinishProcessesOnePaddedWindow) {
    auto m = loaded();
    auto word = toneAudio({{7, 0.1}});  // 1600 samples: less than a window
    m->appendAudio(pcm(std::span(word).first(100)));
    // The 100 samples, about 6 ms, are padded to a full window. That is too little for a word, but
    // the window still runs, and its count survives finish().
    EXPECT_EQ(m->finish(), "");
    EXPECT_EQ(m->processedChunks(), 1);
    EXPECT_EQ(m->pendingSampleCount(), 0u);

    // Of 2.5 windows pending only the first counts; the rest goes.
    auto n = loaded(StreamingChunkSize::ms1280);
    // 3.2 s is 51200 samples, or 2.5 windows of 20480. Words 9 and 10 lie entirely behind the
    // first window, so "five" alone shows that they were dropped.
    const auto audio = toneAudio({{8, 1.28}, {9, 1.28}, {10, 0.64}});
    n->appendAudio(pcm(audio));
    EXPECT_EQ(n->finish(), "five");
    EXPECT_EQ(n->processedChunks(), 1);
    EXPECT_EQ(n->pendingSampleCount(), 0u);
}

TEST_F(EouRecogniserTest, BeforeLoadingAndBadInput) {
    StreamingEouAsrManager m;
    EXPECT_EQ(m.currentTranscript(), "");
    m.appendSilence(0.1);
    EXPECT_NO_THROW(m.processBufferedAudio());  // less than a window: nothing to do
    // Together with the 1600 samples before, this makes 9600, more than a window. Only now are
    // models needed, and their absence becomes an error.
    m.appendSilence(0.5);
    EXPECT_EQ(m.pendingSampleCount(), 1600u + 8000u);
    try {
        m.processBufferedAudio();
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
    // The failed call consumed nothing, so the audio would still be there after loading.
    EXPECT_EQ(m.pendingSampleCount(), 9600u);
    // Negative, not a number, infinite, and too long to be a sample count: each is refused before
    // the buffer changes.
    for (const double bad : {-0.1, std::nan(""), double(INFINITY), 1e300}) {
        EXPECT_THROW(m.appendSilence(bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(m.pendingSampleCount(), 9600u);
    EXPECT_THROW(m.finish(), ASRError);

    writeEouModelSet(root / "mute", {.encoderWithoutOutput = true});
    StreamingEouAsrManager mute;
    mute.loadModels(StreamingEouModels::load(root / "mute"));
    mute.appendSilence(0.2);
    try {
        mute.processBufferedAudio();
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: Missing encoder output");
    }
    // The caches the encoder did return were taken; the window's samples stay.
    EXPECT_EQ(mute.caches().cacheLastChannelLen->numberAt(0), 1.0);
    EXPECT_EQ(mute.pendingSampleCount(), 3200u);

    // Empty buffers, and NaN and infinite samples, are audio like any other.
    auto loud = loaded();
    loud->appendAudio(pcm({}));
    std::vector<float> broken = toneAudio({{2, 0.3}});
    // Both broken samples lie in the first step of 1280, so they reach the first window only. What
    // is recognised is left open; the calls just must not throw.
    broken[100] = std::nanf("");
    broken[200] = INFINITY;
    loud->appendAudio(pcm(broken));
    EXPECT_NO_THROW(loud->processBufferedAudio());
    EXPECT_NO_THROW(loud->finish());
}

TEST_F(EouRecogniserTest, StreamingCallsTakeTurns) {
    const auto audio = helloWorld();
    // A run on a single thread supplies the expected window count, text and times for the threaded
    // run below.
    auto reference = loaded();
    reference->appendAudio(pcm(audio));
    reference->processBufferedAudio();

    auto m = loaded();
    std::atomic<int> reads{0};
    m->setPartialCallback([&](const std::string&) {
        // A callback may read the recogniser.
        (void)m->currentTranscript();
        ++reads;
    });
    // Four threads feed and process at once; another keeps reading.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)m->tokenTimestampsMs();
            (void)m->currentTranscript();
        }
    });
    const std::size_t piece = 1600;
    // Choosing a piece and appending it happen under one lock, so the audio arrives in order
    // whichever thread takes it. Processing stays outside, where the threads really compete. Each
    // thread processes after its own append, so no full window is left at the end.
    std::mutex feed;
    std::size_t at = 0;
    together(4, [&](int) {
        for (;;) {
            {
                std::lock_guard lock(feed);
                if (at >= audio.size()) {
                    break;
                }
                const std::size_t n = std::min(piece, audio.size() - at);
                m->appendAudio(pcm(std::span(audio).subspan(at, n)));
                at += n;
            }
            m->processBufferedAudio();
        }
    });
    // The reader loops until it sees this flag, so it must be set before the join.
    done = true;
    reader.join();
    EXPECT_EQ(m->processedChunks(), reference->processedChunks());
    EXPECT_EQ(m->currentTranscript(), reference->currentTranscript());
    EXPECT_EQ(m->tokenTimestampsMs(), reference->tokenTimestampsMs());
    // Two partial texts, "hello" and "hello world": no window was run twice and no callback was
    // lost.
    EXPECT_EQ(reads.load(), 2);

    // A reset from another thread while windows run leaves a consistent recogniser.
    m->reset();
    m->appendAudio(pcm(audio));
    // The reset may land before, between or after the windows, so nothing is checked about this
    // run. The second reset below restores a known state before the audio is played once more.
    std::thread resetter([&] { m->reset(); });
    m->processBufferedAudio();
    resetter.join();
    m->reset();
    m->appendAudio(pcm(audio));
    m->processBufferedAudio();
    EXPECT_EQ(m->currentTranscript(), "hello world");
}

TEST_F(EouRecogniserTest, SavesTheKeptFeatures) {
    StreamingEouAsrManager m({.debugFeatures = true});
    m.loadModels(StreamingEouModels::load(root / "160ms"));
    // 0.16 s is 2560 samples, exactly one window, which gives the 128 * 17 = 2176 values expected
    // in the file.
    m.appendSilence(0.16);
    m.processBufferedAudio();
    const fs::path file = root / "features.json";
    m.saveDebugFeatures(file);
    std::ifstream in(file);
    const auto json = nlohmann::json::parse(in);
    EXPECT_EQ(json["count"], 128 * 17);
    EXPECT_EQ(json["mel_features"].size(), 128u * 17u);
    // Silence yields the logarithm of a small positive floor, about -16.64, and not minus
    // infinity, which JSON could not hold as a number.
    EXPECT_NEAR(json["mel_features"][0].get<double>(), std::log(5.9604645e-8), 1e-3);
    // A missing parent folder is not created; the write fails with a file error.
    EXPECT_THROW(m.saveDebugFeatures(root / "missing" / "features.json"), FileError);
}

TEST_F(EouRecogniserTest, DownloadAndLoadUsesTheCachedVariantFolder) {
    // The default model folder is looked up below this variable, so it must point into the test's
    // own root before any path is resolved.
    const ScopedEnv data("XDG_DATA_HOME", root.string());
    // The default place names the repository folder twice.
    const fs::path folder = root / "Murmeltide" / "Models" / "parakeet-eou-streaming" /
                            "parakeet-eou-streaming" / "320ms";
    writeEouModelSet(folder, {.chunk = "320ms"});
    LogCapture capture;
    StreamingEouAsrManager m({.chunkSize = StreamingChunkSize::ms320});
    // Without a root: the default place (offline: a request would fail).
    m.loadModels(StreamingEouModels::downloadAndLoad(m.chunkSize()));
    EXPECT_TRUE(capture.contains("Using cached Parakeet EOU models at " + folder.string()));
    // One missing file makes the cached folder incomplete, so it is no longer taken as it is.
    fs::remove(folder / "vocab.json");
    // A download is needed, and refused.
    EXPECT_THROW(StreamingEouModels::downloadAndLoad(StreamingChunkSize::ms320), std::exception);
}

}  // namespace
