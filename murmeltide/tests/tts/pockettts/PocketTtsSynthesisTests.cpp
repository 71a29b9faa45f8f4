// Frames, chunks, the end rule, seeds and the three placements on the generated english pack.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PocketTtsEngineFixture.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

using namespace murmeltide;
using namespace pockettts_fixtures;

namespace {

std::vector<int> frameIndices(const Collected& c, int chunk) {
    std::vector<int> indices;
    for (const auto& f : c.frames)
        if (f.chunkIndex == chunk)
            indices.push_back(f.frameIndex);
    return indices;
}

std::vector<std::vector<float>> samplesOf(const Collected& c, int chunk = -1) {
    std::vector<std::vector<float>> samples;
    for (const auto& f : c.frames)
        if (chunk < 0 || f.chunkIndex == chunk)
            samples.push_back(f.samples);
    return samples;
}

TEST(PocketTtsSynthesis, TheEndRuleAndTheBudgetDecideTheFrameCount) {
    // The fixture's digit d ends speech at step d - 1; a short text (under 5 words) decodes 5
    // frames from the end step on, a longer one 3. Without an end the budget is (words + 2) × 12.5.
    struct Case {
        const char* text;
        std::size_t frames;
    };
    for (const Case& c :
         {Case{"hello 1", 5}, Case{"hello 3", 7}, Case{"hello world hello world hello 2", 4},
          Case{"hello", 37}, Case{"hello ~", 50}, Case{"^", 37}, Case{"", 25}}) {
        SCOPED_TRACE(c.text);
        const Collected got = streamed(PocketTtsModelPlacement::gpu, c.text, 7);
        ASSERT_FALSE(got.error) << failure(got.error);
        ASSERT_EQ(got.frames.size(), c.frames);
        for (std::size_t i = 0; i < got.frames.size(); ++i) {
            EXPECT_EQ(got.frames[i].frameIndex, int(i));
            EXPECT_EQ(got.frames[i].chunkCount, 1);
            EXPECT_FALSE(got.frames[i].utteranceIndex);
            EXPECT_EQ(got.frames[i].samples.size(), 1920u);
        }
    }
}

TEST(PocketTtsSynthesis, ChunksRestartTheirCachesWhileTheDecoderRunsOn) {
    // Chunk 0 ends at once; chunk 1 has no digit, so a cache carried over would end it early.
    const Collected got = streamed(PocketTtsModelPlacement::gpu, "Hello 1. World.", 3, 4);
    ASSERT_FALSE(got.error) << failure(got.error);
    std::vector<int> first = {0, 1, 2, 3, 4}, second;
    for (int i = 0; i < 37; ++i)
        second.push_back(i);
    EXPECT_EQ(frameIndices(got, 0), first);
    EXPECT_EQ(frameIndices(got, 1), second);
    for (std::size_t k = 0; k < got.frames.size(); ++k) {
        EXPECT_EQ(got.frames[k].chunkCount, 2);
        // Sample 0 is the decoder's frame counter: one stream across the chunk border.
        EXPECT_EQ(got.frames[k].samples[0], float(k + 1));
    }
    // The first frame starts from the pack's initial decoder state.
    EXPECT_EQ(got.frames[0].samples[33], 0.125f);
    EXPECT_EQ(got.frames[0].samples[34], 0.25f);
}

TEST(PocketTtsSynthesis, NoModelCallLeavesTheCache) {
    // One word of n letters conditions n + 10 rows after the voice's 4: with n = 490 the flow
    // steps reach the cache's end after 8 frames, well inside the budget; with n = 600 the text
    // itself does not fit and the chunk fails, naming where it stood.
    const std::string fits = "a" + std::string(489, 'a');
    const std::string overflows = std::string(600, 'a');
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
        SCOPED_TRACE(std::string(Placement::rawValue(placement)));
        const Collected full = streamed(placement, fits, 1);
        ASSERT_FALSE(full.error) << failure(full.error);
        EXPECT_EQ(full.frames.size(), 8u);
        const Collected failed = streamed(placement, overflows, 1);
        EXPECT_TRUE(failed.frames.empty());
        EXPECT_NE(
            failure(failed.error)
                .find(placement == PocketTtsModelPlacement::gpu ? "at position 260 with 256 rows"
                                                                : "at position 4 with 610 rows"),
            std::string::npos)
            << failure(failed.error);
    }
    // A voice whose snapshot stands before the cache's start is refused before any model call.
    auto& store = loadedStore(PocketTtsModelPlacement::gpu);
    auto voice = std::make_shared<PocketTtsVoiceData>(*store.voiceData("alba"));
    for (auto& layer : voice->cacheSnapshot->layers)
        layer.offset = -5;
    auto stream = PocketTtsSynthesizer::synthesizeStreaming(&store, "", voice, 0.7f, 1, 50,
                                                            PocketTtsLanguage::english);
    const Collected negative = collect(stream);
    EXPECT_EQ(failure(negative.error),
              "conditioning at position -5 with 9 rows does not fit the 512-position cache");
}

TEST(PocketTtsSynthesis, AFrameMakesNoArrayButTheModelsOutputs) {
    // "hello" and "hello ~" are one chunk each, of 37 and 50 frames: what the longer one makes
    // beyond the shorter is 13 frames' worth, and a frame's worth is what its models return (the
    // stateful model's states are updated in place and return none).
    const auto outputs = [](const MLModelPtr& model) {
        return std::uint64_t(model->modelDescription().outputDescriptionsByName.size());
    };
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane,
                           PocketTtsModelPlacement::aneState}) {
        SCOPED_TRACE(std::string(Placement::rawValue(placement)));
        auto& store = loadedStore(placement);
        const std::uint64_t perFrame =
            outputs(store.mimiDecoder()) +
            (placement == PocketTtsModelPlacement::aneState
                 ? outputs(store.stateModels().generate)
                 : outputs(store.flowlmStep()) + outputs(store.flowDecoder()));
        const auto made = [&](const char* text, std::size_t frames) {
            const auto before = MLMultiArray::createdCount();
            const Collected got = streamed(placement, text, 3);
            EXPECT_FALSE(got.error) << failure(got.error);
            EXPECT_EQ(got.frames.size(), frames);
            return MLMultiArray::createdCount() - before;
        };
        made("hello", 37);  // the voice's caches are built at its first synthesis, then shared
        const std::uint64_t shorter = made("hello", 37), longer = made("hello ~", 50);
        EXPECT_EQ(longer - shorter, 13 * perFrame);
    }
}

TEST(PocketTtsSynthesis, OddTextsGiveFramesOrANamedFailure) {
    // Characters outside the vocabulary and broken UTF-8 are spoken as what is left; on the
    // stateful placement, whose frames cost little.
    for (const char* text : {"\xF0\x9F\x98\x80 hello 1", "\xFF\xFE hello 1", "\xEF\xBD\x81 1"}) {
        const Collected got = streamed(PocketTtsModelPlacement::aneState, text, 1);
        EXPECT_FALSE(got.error) << failure(got.error);
        EXPECT_EQ(got.frames.size(), 5u) << text;
    }
    // 100,000 characters without a space: one word, far past the cache, refused before a call.
    const Collected huge = streamed(PocketTtsModelPlacement::aneState, std::string(100000, 'a'), 1);
    EXPECT_TRUE(huge.frames.empty());
    EXPECT_NE(failure(huge.error).find("does not fit the 512-position cache"), std::string::npos);
}

TEST(PocketTtsSynthesis, AFailingChunkEndsTheStreamAfterTheFramesBeforeIt) {
    const Collected got =
        streamed(PocketTtsModelPlacement::gpu, "Hello 1. Hello 1. Hello #.", 3, 4);
    ASSERT_TRUE(got.error);
    EXPECT_NE(failure(got.error).find("Prediction of the model"), std::string::npos)
        << failure(got.error);
    EXPECT_EQ(frameIndices(got, 0).size(), 5u);
    EXPECT_EQ(frameIndices(got, 1).size(), 5u);
    EXPECT_TRUE(frameIndices(got, 2).empty());
}

TEST(PocketTtsSynthesis, DroppingTheStreamStopsGenerationWithoutAnError) {
    auto& store = loadedStore(PocketTtsModelPlacement::gpu);
    {
        auto stream = PocketTtsSynthesizer::synthesizeStreaming(
            &store, "hello", std::string("alba"), 0.7f, 1, 50, PocketTtsLanguage::english);
        ASSERT_TRUE(stream.next());
        ASSERT_TRUE(stream.next());
    }
    // The stream's end waited for the step in flight: nothing is made afterwards.
    const auto made = MLMultiArray::createdCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(MLMultiArray::createdCount(), made);
}

TEST(PocketTtsSynthesis, ThePlacementsAgreeUntilAChunkEnds) {
    // One chunk with an end, and two chunks that never end: the same frames everywhere.
    for (const char* text : {"hello 3", "Hello. Hello."}) {
        SCOPED_TRACE(text);
        const Collected gpu = streamed(PocketTtsModelPlacement::gpu, text, 11, 4);
        const Collected ane = streamed(PocketTtsModelPlacement::ane, text, 11, 4);
        const Collected state = streamed(PocketTtsModelPlacement::aneState, text, 11, 4);
        ASSERT_FALSE(gpu.error || ane.error || state.error)
            << failure(gpu.error) << failure(ane.error) << failure(state.error);
        EXPECT_EQ(samplesOf(gpu), samplesOf(ane));
        EXPECT_EQ(samplesOf(gpu), samplesOf(state));
        for (const auto& f : state.frames)
            EXPECT_EQ(f.utteranceIndex, 0);
    }
    // The stateful step draws its noise before it learns that the chunk has ended, so after an
    // end its draws run one step ahead: the next chunk hears other noise.
    const Collected ane = streamed(PocketTtsModelPlacement::ane, "Hello 1. Hello 9.", 11, 4);
    const Collected state = streamed(PocketTtsModelPlacement::aneState, "Hello 1. Hello 9.", 11, 4);
    EXPECT_EQ(samplesOf(ane, 0), samplesOf(state, 0));
    ASSERT_EQ(samplesOf(ane, 1).size(), samplesOf(state, 1).size());
    EXPECT_NE(samplesOf(ane, 1), samplesOf(state, 1));
}

TEST(PocketTtsSynthesis, ASeedRepeatsItsNoise) {
    const Collected a = streamed(PocketTtsModelPlacement::gpu, "hello 3", 5);
    EXPECT_EQ(samplesOf(a), samplesOf(streamed(PocketTtsModelPlacement::gpu, "hello 3", 5)));
    EXPECT_NE(samplesOf(a), samplesOf(streamed(PocketTtsModelPlacement::gpu, "hello 3", 6)));
    auto& store = loadedStore(PocketTtsModelPlacement::gpu);
    auto unseeded = [&] {
        auto stream =
            PocketTtsSynthesizer::synthesizeStreaming(&store, "hello 3", std::string("alba"), 0.7f,
                                                      std::nullopt, 50, PocketTtsLanguage::english);
        return samplesOf(collect(stream));
    };
    EXPECT_NE(unseeded(), unseeded());
}

TEST(PocketTtsSynthesis, AStatefulSynthesisHearsNothingOfTheOneBefore) {
    // Syntheses one after another share their generation thread and with it the model state; a
    // longer text first leaves marks past the short one's positions, which its steps would count.
    const Collected first = streamed(PocketTtsModelPlacement::aneState, "hello 3", 5);
    ASSERT_FALSE(first.error) << failure(first.error);
    const Collected longer = streamed(PocketTtsModelPlacement::aneState,
                                      "one two three four five six seven eight nine ten", 5);
    ASSERT_FALSE(longer.error) << failure(longer.error);
    EXPECT_EQ(samplesOf(first),
              samplesOf(streamed(PocketTtsModelPlacement::aneState, "hello 3", 5)));
}

TEST(PocketTtsSynthesis, WholeTextsCollectTheFrames) {
    auto& store = loadedStore(PocketTtsModelPlacement::gpu);
    const auto result = PocketTtsSynthesizer::synthesize(
        &store, "hello 3", std::string("alba"), 2, 0.7f, false, 50, PocketTtsLanguage::english);
    EXPECT_EQ(result.frameCount, 7);
    ASSERT_EQ(result.samples.size(), 7u * 1920);
    EXPECT_FALSE(result.eosStep);
    ASSERT_EQ(result.audio.size(), 44 + 2 * result.samples.size());
    // The WAV is peak-normalised, the samples are not: the counter of frame 7 is the peak.
    EXPECT_EQ(result.samples[6 * 1920], 7.0f);
    EXPECT_EQ(result.audio[44 + 2 * 6 * 1920] | result.audio[45 + 2 * 6 * 1920] << 8, 32767);
    const auto filtered = PocketTtsSynthesizer::synthesize(
        &store, "hello 3", std::string("alba"), 2, 0.7f, true, 50, PocketTtsLanguage::english);
    std::vector<float> expected = result.samples;
    PocketTtsSynthesizer::applyPostFilter(expected);
    EXPECT_EQ(filtered.samples, expected);

    EXPECT_EQ(failure([&] {
                  try {
                      PocketTtsSynthesizer::synthesizeStreaming(nullptr, "x", std::string("alba"),
                                                                0.7f, 1, 50,
                                                                PocketTtsLanguage::english);
                  } catch (...) {
                      return std::current_exception();
                  }
                  return std::exception_ptr();
              }()),
              "PocketTtsSynthesizer requires a model store context.");
}

// A flow step whose keys or outputs lack the transformer output or the end logit is named; with
// no keys for them the model is not called at all.
TEST(PocketTtsSynthesis, AFlowStepWithoutItsTwoOutputsIsNamed) {
    auto& store = loadedStore(PocketTtsModelPlacement::gpu);
    const PocketTtsLayerKeys good = store.flowlmLayerKeys();
    using Edit = void (*)(PocketTtsLayerKeys&);
    struct Case {
        Edit edit;
        const char* message;
    };
    for (const Case& c : {Case{[](PocketTtsLayerKeys& k) { k.transformerOut.reset(); },
                               "flowlm_step layer keys missing transformer/eos outputs"},
                          Case{[](PocketTtsLayerKeys& k) { k.eosLogit.reset(); },
                               "flowlm_step layer keys missing transformer/eos outputs"},
                          Case{[](PocketTtsLayerKeys& k) { k.transformerOut = "no_such_output"; },
                               "Missing flowlm_step transformer output"},
                          Case{[](PocketTtsLayerKeys& k) { k.eosLogit = "no_such_output"; },
                               "Missing flowlm_step EOS logit"}}) {
        PocketTtsLayerKeys keys = good;
        c.edit(keys);
        auto caches = PocketTtsSynthesizer::emptyKVCache(int(keys.cacheKeys.size()),
                                                         keys.vCacheKeys.has_value());
        const auto before = caches.positions;
        const std::string got = failure([&] {
            try {
                PocketTtsSynthesizer::runFlowLMStep(
                    PocketTtsSynthesizer::makeLatentTensor(std::vector<float>(32, 0.5f)),
                    PocketTtsSynthesizer::makeBosEmbeddingTensor(std::vector<float>(32, 0.0f)),
                    caches, *store.flowlmStep(), keys);
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        }());
        EXPECT_EQ(got, c.message);
        // Outputs are read before the caches are touched.
        EXPECT_EQ(caches.positions, before);
    }
}

// A store that has loaded nothing fails the entry itself, before a stream exists.
TEST(PocketTtsSynthesis, AnUnloadedStoreFailsTheEntry) {
    PocketTtsModelStore fresh(PocketTtsLanguage::english, packBase(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    EXPECT_EQ(failure([&] {
                  try {
                      PocketTtsSynthesizer::synthesizeStreaming(
                          &fresh, "x", std::make_shared<const PocketTtsVoiceData>(), 0.7f, 1, 50,
                          PocketTtsLanguage::english);
                  } catch (...) {
                      return std::current_exception();
                  }
                  return std::exception_ptr();
              }()),
              "PocketTTS constants not loaded");
}

}  // namespace
