#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/lseend/LSEENDDiarizer.hpp"

namespace murmeltide {
namespace {

using Kind = LSEENDError::Kind;
using namespace ModelNames::LSEEND;

// The generated model's audio chunk: 10 output frames of 10 mel hops of 80 samples at 8 kHz.
constexpr std::size_t chunkSamples = 8000;

std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

template <class F>
Kind kindOf(F&& f) {
    try {
        f();
    } catch (const LSEENDError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no LSEENDError";
    return Kind::inferenceFailed;
}

class LSEENDDiarizerTest : public testing::OfflineModelsTest {
protected:
    LSEENDModels model() {
        testing::writeLSEENDModel(root);
        return LSEENDModels::downloadAndLoad(Variant::callhome, StepSize::step300ms, root,
                                             MLComputeUnits::cpuOnly);
    }
    // Opening and closing at the same probability.
    static DiarizerTimelineConfig threshold(float p) {
        auto config = DiarizerTimelineConfig::defaultConfig();
        config.onsetThreshold = p;
        config.offsetThreshold = p;
        return config;
    }
};

using SegmentRow =
    std::tuple<std::int64_t, std::int64_t, std::int64_t, float, std::optional<std::string>>;

// Every finalized segment of the timeline with its speaker's name.
std::vector<SegmentRow> segmentsOf(DiarizerTimeline& timeline) {
    std::vector<SegmentRow> rows;
    for (const auto& [column, speaker] : timeline.speakers())
        for (const auto& s : speaker->finalizedSegments())
            rows.emplace_back(s.speakerIndex, s.startFrame, s.endFrame, s.activity,
                              speaker->name());
    return rows;
}

TEST_F(LSEENDDiarizerTest, WithoutAModel) {
    LSEENDDiarizer d;
    EXPECT_FALSE(d.isAvailable());
    EXPECT_FALSE(d.numSpeakers());
    EXPECT_EQ(d.timeline().numSpeakers(), 1);
    EXPECT_FLOAT_EQ(d.timeline().config().frameDurationSeconds, 0.1f);
    EXPECT_NO_THROW(d.addAudio({}));
    EXPECT_EQ(kindOf([&] { d.process(); }), Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { d.addAudio(noise(10)); }), Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { d.finalizeStream(); }), Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { d.processComplete(noise(10), {}, {}, true, {}); }),
              Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { d.enrollSpeaker(noise(10), {}, "Alice", false); }),
              Kind::notInitialized);
}

TEST_F(LSEENDDiarizerTest, StreamsChunksDroppingTheModelDelay) {
    auto config = DiarizerTimelineConfig::make(3, 0.08f);
    config.onsetThreshold = 0.25f;
    LSEENDDiarizer d(config);
    d.loadModels(model());
    EXPECT_TRUE(d.isAvailable());
    EXPECT_EQ(d.timeline().numSpeakers(), 4);
    EXPECT_FLOAT_EQ(d.timeline().config().frameDurationSeconds, 0.1f);
    EXPECT_FLOAT_EQ(d.timeline().config().onsetThreshold, 0.25f);
    EXPECT_DOUBLE_EQ(*d.modelFrameHz(), 1.0 / double(0.1f));
    EXPECT_NE(*d.modelFrameHz(), 10.0);
    EXPECT_EQ(*d.targetSampleRate(), 8000);

    EXPECT_FALSE(d.process()) << "nothing buffered";
    // Three chunks' audio and the 48 samples of right context (the 128 of the first frame's
    // centring are zeros the queue starts with): 8 + 10 + 10 frames.
    d.addAudio(noise(3 * chunkSamples + 47));
    EXPECT_EQ(d.process()->chunkResult.finalizedFrameCount, 18)
        << "one sample short of the third chunk";
    d.addAudio(noise(1));
    const auto update = d.process();
    ASSERT_TRUE(update);
    EXPECT_EQ(d.numFramesProcessed(), 28);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 10);
    EXPECT_TRUE(update->chunkResult.tentativePredictions.empty());
    // Speaker 3 of the generated model (0.3 and up) is above the onset from the first kept frame.
    EXPECT_NEAR(d.timeline().finalizedPrediction(3, 0), 0.3f + 0.01f * 2, 1e-5);

    EXPECT_TRUE(d.finalizeStream());
    EXPECT_FALSE(d.finalizeStream()) << "already finalized";
    EXPECT_TRUE(d.timeline().hasSegments());

    d.reset();
    EXPECT_EQ(d.numFramesProcessed(), 0);
    EXPECT_TRUE(d.timeline().speakers().empty());
    d.cleanup();
    EXPECT_FALSE(d.isAvailable());
    EXPECT_FALSE(d.targetSampleRate());
}

// The model's inputs, states and output backings are made once: steps after the first make no
// array (a whole second of audio per step, fed in pieces).
TEST_F(LSEENDDiarizerTest, StepsMakeNoArrays) {
    LSEENDDiarizer d;
    d.loadModels(model());
    d.addAudio(noise(chunkSamples + 200));
    ASSERT_TRUE(d.process());
    const auto before = MLMultiArray::createdCount();
    const auto audio = noise(20 * chunkSamples);
    for (std::size_t at = 0; at < audio.size(); at += 1000) {
        d.addAudio(std::span(audio).subspan(at, 1000));
        d.process();
    }
    EXPECT_EQ(d.numFramesProcessed(), 8 + 20 * 10);
    EXPECT_EQ(MLMultiArray::createdCount(), before);
}

// A step failing mid-call: the frames of the steps before it still reach the timeline (their
// state is spent), so timeline frame k stays the audio at k frame durations.
TEST_F(LSEENDDiarizerTest, FramesBeforeAFailingStepReachTheTimeline) {
    testing::writeLSEENDModel(root, 2);
    LSEENDDiarizer d;
    d.initialize(Variant::callhome, StepSize::step300ms, root, MLComputeUnits::cpuOnly);
    d.addAudio(noise(3 * chunkSamples + 48));
    EXPECT_THROW(d.process(), std::exception);
    EXPECT_EQ(d.numFramesProcessed(), 18);
    EXPECT_EQ(d.timeline().numFinalizedFrames(), 18);
}

// A long recording's front end runs beside its steps: the frames, the progress calls and a
// failing step's outcome are those of the front end first and the steps after (the same audio
// streamed, then finalized or processed).
TEST_F(LSEENDDiarizerTest, ALongRecordingGivesWhatStreamingItGives) {
    testing::writeLSEENDVoiceModel(root);
    const auto voices = LSEENDModels::downloadAndLoad(Variant::callhome, StepSize::step300ms, root,
                                                      MLComputeUnits::cpuOnly);
    std::vector<float> audio = noise(95 * chunkSamples + 123);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.2f * audio[i] + 0.5f * std::sin(0.7f * float(i)) * float((i / 24000) % 2);
    for (const bool finalizing : {true, false}) {
        LSEENDDiarizer whole, streamed;
        whole.loadModels(voices);
        streamed.loadModels(voices);
        std::vector<std::array<std::int64_t, 3>> calls;
        whole.processComplete(audio, 8000.0, std::nullopt, finalizing,
                              [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                  calls.push_back({done, total, chunks});
                              });
        streamed.addAudio(audio);
        if (finalizing)
            streamed.finalizeStream();
        else
            streamed.process();
        const auto ours = whole.timeline().finalizedPredictions(),
                   theirs = streamed.timeline().finalizedPredictions();
        ASSERT_EQ(ours.size(), theirs.size());
        ASSERT_GT(ours.size(), 0u);
        EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0);
        EXPECT_EQ(whole.numFramesProcessed(), streamed.numFramesProcessed());
        EXPECT_EQ(segmentsOf(whole.timeline()), segmentsOf(streamed.timeline()));
        const auto steps = std::int64_t(calls.size());
        ASSERT_GT(steps, 90);
        for (std::int64_t k = 0; k < steps; ++k)
            ASSERT_EQ(calls[std::size_t(k)],
                      (std::array<std::int64_t, 3>{(k + 1) * std::int64_t(chunkSamples),
                                                   steps * std::int64_t(chunkSamples), k + 1}));
    }
    testing::writeLSEENDModel(root, 40);
    const auto failing = LSEENDModels::downloadAndLoad(Variant::callhome, StepSize::step300ms, root,
                                                       MLComputeUnits::cpuOnly);
    LSEENDDiarizer whole, streamed;
    whole.loadModels(failing);
    streamed.loadModels(failing);
    EXPECT_THROW(whole.processComplete(audio, std::nullopt, std::nullopt, true, {}),
                 std::exception);
    streamed.addAudio(audio);
    EXPECT_THROW(streamed.process(), std::exception);
    EXPECT_EQ(whole.timeline().numFinalizedFrames(), streamed.timeline().numFinalizedFrames());
    EXPECT_GT(whole.timeline().numFinalizedFrames(), 0);
}

TEST_F(LSEENDDiarizerTest, WholeRecordingsWithProgressAndKeptSpeakers) {
    auto config = DiarizerTimelineConfig::defaultConfig();
    config.onsetThreshold = 0.25f;
    LSEENDDiarizer d(config);
    d.loadModels(model());
    std::vector<std::array<std::int64_t, 3>> calls;
    const auto progress = [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
        calls.push_back({done, total, chunks});
    };
    d.timeline().registerSpeaker("Alice", 3, false);
    // No segments yet: the named speaker is kept.
    d.processComplete(noise(3 * chunkSamples + 48), std::nullopt, std::nullopt, false, progress);
    ASSERT_EQ(calls.size(), 3u);
    const std::int64_t s = chunkSamples;
    EXPECT_EQ(calls[0], (std::array<std::int64_t, 3>{s, 3 * s, 1}));
    EXPECT_EQ(calls[2], (std::array<std::int64_t, 3>{3 * s, 3 * s, 3}));
    ASSERT_TRUE(d.timeline().speakers().contains(3));
    EXPECT_EQ(d.timeline().speakers().at(3)->name(), "Alice");
    // Now there are segments: the next whole recording starts without speakers.
    d.processComplete(noise(chunkSamples), 8000.0, std::nullopt, true, {});
    EXPECT_FALSE(d.timeline().speakers().at(3)->name());
    // Finalizing flushes the tail: every sample's frames, the delay dropped.
    EXPECT_GE(d.numFramesProcessed(), 10);
    EXPECT_FALSE(d.finalizeStream());
}

// The generated model puts column s at 0.1 s + 0.01 (frame within its chunk): at 0.245 column 3
// speaks throughout and column 2 in the last frames of each chunk.
TEST_F(LSEENDDiarizerTest, EnrolmentPicksTheBestFreeColumn) {
    LSEENDDiarizer d(threshold(0.245f));
    d.loadModels(model());
    const auto alice = d.enrollSpeaker(noise(chunkSamples), std::nullopt, "Alice", false);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->index(), 3) << "the column of the largest activity-weighted duration";
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(d.numFramesProcessed(), 0);
    EXPECT_FALSE(d.timeline().hasSegments());
    // Bob is heard mostly in Alice's column: the free column wins despite its smaller score.
    const auto bob = d.enrollSpeaker(noise(chunkSamples), 8000.0, "Bob", false);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->index(), 2);
    EXPECT_EQ(d.timeline().speakers().at(3), alice);
    // Without a name every filed column counts as taken: the best one's speaker loses its name.
    const auto unnamed = d.enrollSpeaker(noise(chunkSamples), std::nullopt, std::nullopt, false);
    EXPECT_EQ(unnamed, alice);
    EXPECT_FALSE(alice->name());
    EXPECT_EQ(bob->name(), "Bob");
}

// At 0.345 only column 3 speaks, in the last frames of every chunk. A refused enrolment leaves
// model state, queued audio and timeline as they were: the rest of the stream comes out as if
// the call had not happened.
TEST_F(LSEENDDiarizerTest, RefusedEnrolmentRewindsEverything) {
    const auto shared = model();
    LSEENDDiarizer with(threshold(0.345f)), without(threshold(0.345f));
    with.loadModels(shared);
    without.loadModels(shared);
    for (LSEENDDiarizer* d : {&with, &without}) {
        ASSERT_TRUE(d->enrollSpeaker(noise(chunkSamples), std::nullopt, "Alice", false));
        d->addAudio(noise(2 * chunkSamples + 3000));
        d->process();
    }
    ASSERT_TRUE(with.timeline().hasSegments());
    const std::int64_t frames = with.numFramesProcessed();
    EXPECT_FALSE(with.enrollSpeaker(noise(chunkSamples), std::nullopt, "Bob", false))
        << "Alice's column";
    EXPECT_EQ(with.numFramesProcessed(), frames);
    for (LSEENDDiarizer* d : {&with, &without}) {
        d->addAudio(noise(chunkSamples));
        d->process();
        d->finalizeStream();
    }
    EXPECT_EQ(segmentsOf(with.timeline()), segmentsOf(without.timeline()));
    EXPECT_EQ(with.timeline().speakers().at(3)->name(), "Alice");
}

TEST_F(LSEENDDiarizerTest, EnrolmentMidStreamOverwritingOrWithoutSpeech) {
    const auto shared = model();
    LSEENDDiarizer quiet;
    quiet.loadModels(shared);
    quiet.addAudio(noise(chunkSamples + 500));
    quiet.process();
    const std::int64_t frames = quiet.numFramesProcessed();
    EXPECT_FALSE(quiet.enrollSpeaker(noise(chunkSamples), std::nullopt, "Alice", false))
        << "no finalized segment at 0.5";
    EXPECT_EQ(quiet.numFramesProcessed(), frames);
    EXPECT_TRUE(quiet.timeline().speakers().empty());

    LSEENDDiarizer d(threshold(0.345f));
    d.loadModels(shared);
    const auto alice = d.enrollSpeaker(noise(chunkSamples), std::nullopt, "Alice", false);
    ASSERT_TRUE(alice);
    d.addAudio(noise(2 * chunkSamples));
    d.process();
    ASSERT_TRUE(d.timeline().hasSegments());
    // Overwriting: Alice's speaker takes the name, and the earlier segments are gone.
    EXPECT_EQ(d.enrollSpeaker(noise(chunkSamples), std::nullopt, "Bob", true), alice);
    EXPECT_EQ(alice->name(), "Bob");
    EXPECT_FALSE(d.timeline().hasSegments());
    EXPECT_EQ(d.numFramesProcessed(), 0);
    EXPECT_TRUE(alice->finalizedSegments().empty());
}

}  // namespace
}  // namespace murmeltide
