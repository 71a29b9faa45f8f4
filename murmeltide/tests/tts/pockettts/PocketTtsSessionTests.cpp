// Sessions on the generated pack: utterances in order, blanks, finishing, cancelling, failures.
#include <gtest/gtest.h>

#include "PocketTtsEngineFixture.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSession.hpp"

using namespace murmeltide;
using namespace pockettts_fixtures;
namespace fs = std::filesystem;

namespace {

// Makes a session with the `alba` voice. The fixed default seed keeps runs repeatable; passing
// `nullopt` leaves the draws unseeded. The store is handed over by address, and tests that build
// their own keep it alive until the frames are collected.
std::shared_ptr<PocketTtsSession> session(PocketTtsModelPlacement placement,
                                          std::optional<std::uint64_t> seed = 9) {
    auto& store = loadedStore(placement);
    return PocketTtsSynthesizer::makeSession(&store, store.voiceData("alba"), seed, 0.7f,
                                             PocketTtsLanguage::english);
}

TEST(PocketTtsSession, SpeaksEachNonBlankTextAsOneUtteranceInOrder) {
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
        SCOPED_TRACE(std::string(Placement::rawValue(placement)));
        auto s = session(placement);
        s->enqueue("hello 1");
        // A blank text produces no frames and uses up no index: "hello 2" below is utterance 1,
        // not 2.
        s->enqueue("  \n\t ");
        s->enqueue("hello 2");
        s->finish();
        s->enqueue("hello 1");  // after finish: dropped
        const Collected got = collect(s->frames());
        ASSERT_FALSE(got.error) << failure(got.error);
        // "hello 1" gives 5 frames and "hello 2" gives 6. The total also shows that the text
        // queued after `finish` added nothing.
        ASSERT_EQ(got.frames.size(), 5u + 6u);
        for (std::size_t i = 0; i < got.frames.size(); ++i) {
            // Frame numbers restart with each utterance while the decoder's count runs on. For i =
            // 5 that means utterance 1, frame 0 and a first sample of 6.
            EXPECT_EQ(got.frames[i].utteranceIndex, i < 5 ? 0 : 1);
            EXPECT_EQ(got.frames[i].frameIndex, int(i < 5 ? i : i - 5));
            EXPECT_EQ(got.frames[i].samples[0], float(i + 1));  // one decoder stream
        }
    }
}

TEST(PocketTtsSession, OneTextGivesTheFramesOfTheStream) {
    const std::string text = "Hello 1. World hello 3.";
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane}) {
        auto s = session(placement, 21);
        s->enqueue(text);
        s->finish();
        const Collected fromSession = collect(s->frames());
        // Same text, voice and seed through the plain stream. Comparing the chunk indices as well
        // shows that both ways split the text at the same places.
        const Collected fromStream = streamed(placement, text, 21);
        ASSERT_EQ(fromSession.frames.size(), fromStream.frames.size());
        for (std::size_t i = 0; i < fromStream.frames.size(); ++i) {
            EXPECT_EQ(fromSession.frames[i].samples, fromStream.frames[i].samples);
            EXPECT_EQ(fromSession.frames[i].chunkIndex, fromStream.frames[i].chunkIndex);
        }
    }
}

TEST(PocketTtsSession, FinishAndCancelEndTheFramesWithoutAnError) {
    auto idle = session(PocketTtsModelPlacement::gpu);
    // With nothing queued, `next` must come back empty instead of waiting for a text.
    idle->finish();
    EXPECT_FALSE(idle->frames().next());

    auto busy = session(PocketTtsModelPlacement::gpu);
    busy->enqueue("hello");  // 37 frames
    ASSERT_TRUE(busy->frames().next());
    busy->cancel();
    int after = 0;
    while (busy->frames().next())
        ++after;
    // One of the 37 frames was taken before the cancel, so a cancel without effect would leave
    // exactly 36.
    EXPECT_LT(after, 36);  // at most what was made before the cancel took hold
    // A cancelled session stays ended: a new text does not revive it.
    busy->enqueue("hello 1");
    EXPECT_FALSE(busy->frames().next());
}

TEST(PocketTtsSession, AFailingChunkEndsTheSessionAndLaterTextsAreNotSpoken) {
    auto s = session(PocketTtsModelPlacement::gpu);
    s->enqueue("hello 1");
    // This text makes the model's prediction fail. It stands between two good ones to show both
    // sides: what came before is still delivered, what follows is not spoken.
    s->enqueue("hello #");
    s->enqueue("hello 1");
    s->finish();
    const Collected got = collect(s->frames());
    ASSERT_TRUE(got.error);
    EXPECT_NE(failure(got.error).find("Prediction of the model"), std::string::npos)
        << failure(got.error);
    for (const auto& f : got.frames)
        EXPECT_EQ(f.utteranceIndex, 0);
    // Just the 5 frames of the first text. Had the third been spoken as well, there would be 10.
    EXPECT_EQ(got.frames.size(), 5u);
}

TEST(PocketTtsSession, SeedsDecideTheDraws) {
    auto run = [](std::optional<std::uint64_t> seed) {
        auto s = session(PocketTtsModelPlacement::gpu, seed);
        s->enqueue("hello 2");
        s->finish();
        std::vector<std::vector<float>> samples;
        for (auto& f : collect(s->frames()).frames)
            samples.push_back(f.samples);
        return samples;
    };
    EXPECT_EQ(run(4), run(4));
    // On this placement the first sample of a frame is a running count, so the difference between
    // unseeded runs has to come from the other samples.
    EXPECT_NE(run(std::nullopt), run(std::nullopt));
}

TEST(PocketTtsSession, ClonedVoicesArePrefilledOnceAndCheckedForTheirConstants) {
    auto& store = loadedStore(PocketTtsModelPlacement::gpu);
    // A prompt of no rows starts from empty caches.
    PocketTtsVoiceData empty;
    auto s = PocketTtsSynthesizer::makeSession(&store, std::make_shared<PocketTtsVoiceData>(empty),
                                               1, 0.7f, PocketTtsLanguage::english);
    s->enqueue("hello 1");
    s->finish();
    EXPECT_EQ(collect(s->frames()).frames.size(), 5u);
    // A voice claiming more rows than it holds is refused before any model reads past it.
    PocketTtsVoiceData claims;
    // A row is 1024 floats, so 3 rows need 3072 while only one row is there. `makeSession` itself
    // throws; no text has to be queued.
    claims.promptLength = 3;
    claims.audioPrompt.assign(1024, 0.1f);
    try {
        PocketTtsSynthesizer::makeSession(&store, std::make_shared<PocketTtsVoiceData>(claims), 1,
                                          0.7f, PocketTtsLanguage::english);
        ADD_FAILURE();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.payload(), "voice prompt holds 1024 floats, expected 3072");
    }
}

TEST(PocketTtsSession, AStatefulClonedVoiceNeedsTheRowBeforeTheVoice) {
    // A cached pack without bos_before_voice.bin, and no hub to fill it in.
    const fs::path base =
        fs::temp_directory_path() / ("pockettts-no-bos-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    // Works on a copy because the other tests share the generated pack and need it whole.
    fs::copy(packBase() / "Models", base / "Models", fs::copy_options::recursive);
    // `remove` returns false when there was no such file, so this also makes sure that the pack
    // normally has the row.
    ASSERT_TRUE(fs::remove(base / "Models" / "pocket-tts" / "v2.1" / "english" / "constants_bin" /
                           "bos_before_voice.bin"));
    // Keeps the load from fetching the missing row. The load succeeds without it, and the mode is
    // switched back at once because it applies to the whole process.
    ModelHub::setOfflineMode(true);
    PocketTtsModelStore store(PocketTtsLanguage::english, base, PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::aneState);
    store.loadIfNeeded();
    ModelHub::setOfflineMode(false);

    PocketTtsVoiceData cloned;
    cloned.promptLength = 1;
    // One complete row, so the length check passes and the missing constant is what remains to
    // fail. The session can still be made; the error arrives with the frames.
    cloned.audioPrompt.assign(1024, 0.1f);
    auto s = PocketTtsSynthesizer::makeSession(&store, std::make_shared<PocketTtsVoiceData>(cloned),
                                               1, 0.7f, PocketTtsLanguage::english);
    s->enqueue("hello 1");
    s->finish();
    EXPECT_EQ(failure(collect(s->frames()).error),
              "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the "
              "language pack (Murmeltide #592 fix).");
    fs::remove_all(base);
}

}  // namespace
