// Loading the generated pack per placement, the readers, voices and the stateful refusal.
#include <gtest/gtest.h>

#include "HubFixture.hpp"
#include "PocketTtsEngineFixture.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSession.hpp"

using namespace murmeltide;
using namespace pockettts_fixtures;
namespace fs = std::filesystem;

namespace {

// Turns whatever `call` throws into the text that `failure` gives for it, so a test can compare
// whole messages. A call that throws nothing yields "no failure", which equals none of the
// expected texts, so a missing refusal fails the comparison too.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return failure(std::current_exception());
    }
    return "no failure";
}

TEST(PocketTtsModelStore, EachPlacementHoldsWhatItNeeds) {
    auto& gpu = loadedStore(PocketTtsModelPlacement::gpu);
    // On this placement one model answers for both the step and the prefill, so the two accessors
    // must agree, and so must the layer keys found for each.
    EXPECT_EQ(gpu.condStep(), gpu.condPrefill());
    EXPECT_TRUE(gpu.hasCondPrefill());
    EXPECT_EQ(gpu.condPrefillLayerKeys(), gpu.condLayerKeys());
    EXPECT_EQ(gpu.flowlmStep()->folder().filename(), "flowlm_step.mlmodelc");
    // The value caches are a separate set of keys only where the model splits them off: absent
    // here, present for the flow step of the `ane` store below.
    EXPECT_FALSE(gpu.condLayerKeys().vCacheKeys);
    // Asking a store for models its placement does not load throws a named error instead of
    // handing back an empty result.
    EXPECT_EQ(failureOf([&] { gpu.stateModels(); }), "PocketTTS state models not loaded");
    EXPECT_NO_THROW(gpu.requireComplete());

    auto& ane = loadedStore(PocketTtsModelPlacement::ane);
    EXPECT_EQ(ane.flowlmStep()->folder().filename(), "flowlm_step_ane.mlmodelc");
    EXPECT_EQ(ane.flowlmStep()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(ane.flowlmLayerKeys().vCacheKeys);

    auto& state = loadedStore(PocketTtsModelPlacement::aneState);
    // The stateful model takes over the conditioning step, so this store has neither that model
    // nor prefill keys. `requireComplete` must still pass below: what counts as complete depends
    // on the placement.
    EXPECT_EQ(failureOf([&] { state.condStep(); }), "PocketTTS cond_step model not loaded");
    EXPECT_FALSE(state.hasCondPrefill());
    EXPECT_FALSE(state.condPrefillLayerKeys());
    EXPECT_NO_THROW(state.stateModels());
    // The audio decoder is not part of the stateful model, so its keys have to be discovered on
    // this placement as well.
    EXPECT_NO_THROW(state.mimiDecoderKeys());
    EXPECT_NO_THROW(state.requireComplete());

    // Precision picks the folder of the flow step: fp16 on the gpu gave `flowlm_step.mlmodelc`
    // above, int8 gives `flowlm_stepv2.mlmodelc`.
    PocketTtsModelStore int8(PocketTtsLanguage::english, packBase(), PocketTtsPrecision::int8,
                             PocketTtsModelPlacement::gpu);
    int8.loadIfNeeded();
    EXPECT_EQ(int8.flowlmStep()->folder().filename(), "flowlm_stepv2.mlmodelc");
}

TEST(PocketTtsModelStore, VoicesAreReadOncePerName) {
    // Constructing a store loads nothing. Until `loadIfNeeded` has run, voices and cloning are
    // refused, each with its own message.
    PocketTtsModelStore fresh(PocketTtsLanguage::english, packBase(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    EXPECT_EQ(failureOf([&] { fresh.voiceData("alba"); }), "PocketTTS repository not loaded");
    EXPECT_FALSE(fresh.isMimiEncoderAvailable());
    EXPECT_EQ(failureOf([&] { fresh.cloneVoice(std::vector<float>(48000, 0.1f)); }),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    auto& store = loadedStore(PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(store.isMimiEncoderAvailable());
    const auto alba = store.voiceData("alba");
    ASSERT_TRUE(alba->cacheSnapshot);
    EXPECT_EQ(alba->cacheSnapshot->cacheSeqLen, 4);
    // Compares pointers, not contents: the second request must return the very object of the
    // first. The caches derived from a voice are looked up by that object, as the next test shows.
    EXPECT_EQ(store.voiceData("alba"), alba);
    // The hub is never asked: a name with nothing after cleaning is refused as it stands.
    EXPECT_EQ(failureOf([&] { store.voiceData("../../"); }), "Invalid voice name: ../../");
}

TEST(PocketTtsModelStore, ASnapshotVoicesCachesAreBuiltOnceAndOnlyRead) {
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane}) {
        SCOPED_TRACE(std::string(Placement::rawValue(placement)));
        auto& store = loadedStore(placement);
        const auto alba = store.voiceData("alba");
        // The result is shared between callers, so synthesis has to treat it as read-only. A run
        // that wrote into it would change the starting point of every later run with this voice.
        const auto caches = store.snapshotCaches(alba);
        ASSERT_TRUE(caches);
        EXPECT_EQ(store.snapshotCaches(alba), caches);
        const auto keys = store.condLayerKeys();
        // An independent reference built from the same snapshot, compared after the synthesis
        // below. The 4 is the sequence length of the voice's snapshot; the layer count and the
        // split into value caches follow the store's keys.
        const auto built = PocketTtsSynthesizer::kvCacheFromSnapshot(alba->cacheSnapshot->layers, 4,
                                                                     int(keys.cacheKeys.size()),
                                                                     keys.vCacheKeys.has_value());
        // Two chunks of frames start from the shared caches and leave them as they were built.
        const Collected got = streamed(placement, "Hello 1. World 2.", 3, 4);
        ASSERT_FALSE(got.error) << failure(got.error);
        // Proves that the text really was split, so that a second chunk also started from the
        // shared caches.
        EXPECT_GE(got.frames.back().chunkCount, 2);
        // Compares contents, since the two sides are separate objects. The sizes and the presence
        // of value caches are checked first, and `equal` ends the loop at the first difference, so
        // no index or missing `vCaches` is read on the other side.
        const auto same = [](const PocketTtsSynthesizer::KVCacheState& a,
                             const PocketTtsSynthesizer::KVCacheState& b) {
            bool equal = a.caches.size() == b.caches.size() &&
                         a.vCaches.has_value() == b.vCaches.has_value();
            for (std::size_t i = 0; equal && i < a.caches.size(); ++i) {
                equal = a.caches[i]->toFloatVector() == b.caches[i]->toFloatVector() &&
                        a.positions[i]->numberAt(0) == b.positions[i]->numberAt(0) &&
                        (!a.vCaches ||
                         (*a.vCaches)[i]->toFloatVector() == (*b.vCaches)[i]->toFloatVector());
            }
            return equal;
        };
        EXPECT_TRUE(same(*caches, built));
        // A copy of the voice is another voice; one without a snapshot has none.
        EXPECT_NE(store.snapshotCaches(std::make_shared<PocketTtsVoiceData>(*alba)), caches);
        // Same voice data with the snapshot taken out: the store then answers with nothing instead
        // of throwing.
        auto prompt = std::make_shared<PocketTtsVoiceData>(*alba);
        prompt->cacheSnapshot.reset();
        EXPECT_FALSE(store.snapshotCaches(prompt));
    }
    // The stateful placement keeps the snapshot as half-precision buffers per layer count.
    auto& stateful = loadedStore(PocketTtsModelPlacement::aneState);
    const auto alba = stateful.voiceData("alba");
    const auto buffers = stateful.stateSnapshot(alba, 6);
    ASSERT_TRUE(buffers);
    EXPECT_EQ(stateful.stateSnapshot(alba, 6), buffers);
    // The stored buffers must equal a fresh conversion of the same snapshot, with 4 positions and
    // 6 layers.
    EXPECT_EQ(buffers->kBuffers,
              PocketTtsStateEngine::makeFp16Snapshot(alba->cacheSnapshot->layers, 4, 6).kBuffers);
    // A buffer set for 6 layers is already held, yet asking for 5 must not return it: the count is
    // checked against the voice's own 6 layers.
    EXPECT_EQ(failureOf([&] { stateful.stateSnapshot(alba, 5); }),
              "voice snapshot layer count 6 != model layer count 5");
    // A full stateful run in between must neither replace nor drop the stored buffers.
    ASSERT_FALSE(streamed(PocketTtsModelPlacement::aneState, "hello 3", 3).error);
    EXPECT_EQ(stateful.stateSnapshot(alba, 6), buffers);
}

TEST(PocketTtsModelStore, StatefulModelsNeedARuntimeThatOffersThem) {
    // Loaded while the runtime still offers stateful models, whatever ran before.
    auto& loaded = loadedStore(PocketTtsModelPlacement::aneState);
    // Made before the override, so that it gets past the check in `makeSession` and meets the
    // refusal only when it produces frames.
    const auto earlier = PocketTtsSynthesizer::makeSession(&loaded, loaded.voiceData("alba"), 1,
                                                           0.7f, PocketTtsLanguage::english);
    // The override is static, so it reaches the stores and sessions that already exist as well as
    // the new one below.
    MLModel::overrideStatefulModelSupport(false);
    // Put back however this test ends, so that a failure here fails no later test.
    struct Restore {
        // A destructor also runs when an assertion returns early or an exception leaves the test.
        // `nullopt` removes the override instead of forcing support on.
        ~Restore() { MLModel::overrideStatefulModelSupport(std::nullopt); }
    } restore;
    PocketTtsModelStore store(PocketTtsLanguage::english, packBase(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::aneState);
    EXPECT_EQ(failureOf([&] { store.loadIfNeeded(); }),
              "PocketTTS `.aneState` placement needs stateful models with several functions, "
              "which this build's model runtime does not offer.");
    // The pack was found first: its folder is known.
    EXPECT_NO_THROW(store.repositoryDirectory());
    // A session of a store loaded earlier hits the same refusal.
    EXPECT_EQ(failureOf([&] {
                  PocketTtsSynthesizer::makeSession(&loaded, loaded.voiceData("alba"), 1, 0.7f,
                                                    PocketTtsLanguage::english);
              }),
              "PocketTTS `.aneState` placement needs stateful models with several functions, "
              "which this build's model runtime does not offer.");
    // And a session made before: its next chunk.
    earlier->enqueue("hello 1");
    // Here the error travels through the frames, since the caller is no longer inside a call that
    // could throw it. Its text is the shorter one, without the several functions.
    earlier->finish();
    EXPECT_EQ(failure(collect(earlier->frames()).error),
              "PocketTTS `.aneState` placement needs stateful models, which this build's model "
              "runtime does not offer");
}

class PocketTtsBrokenPack : public murmeltide::testing::HubTest {};

TEST_F(PocketTtsBrokenPack, AFailedLoadLeavesNoHalfInitialisedStore) {
    // The flow step declares no end-of-speech output: the models load, key discovery fails, and
    // the store then counts as loaded. Reading what is missing names it.
    murmeltide::testing::PocketTtsFixtureOptions options;
    options.flowStepWithoutEos = true;
    // Written where a store with `dir()` as its base looks for the pack, so the load finds it
    // without a download.
    murmeltide::testing::writePocketTtsRepository(dir() / "Models" / "pocket-tts", options);
    PocketTtsModelStore store(PocketTtsLanguage::english, dir(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    // Only part of the message is fixed here. The text "no failure" does not contain it either, so
    // a load that succeeded would fail this check.
    EXPECT_NE(failureOf([&] { store.loadIfNeeded(); }).find("missing flowlm outputs"),
              std::string::npos);
    // The second call does not try again and reports nothing, so a quiet `loadIfNeeded` is no
    // proof of a usable store. `requireComplete` is the call that tells the difference.
    EXPECT_NO_THROW(store.loadIfNeeded());
    EXPECT_EQ(failureOf([&] { store.requireComplete(); }),
              "PocketTTS flowlm_step layer keys not discovered");
}

}  // namespace
