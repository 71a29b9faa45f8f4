/*
 * Feeds small hand-made probability matrices to the streaming speaker timeline and checks the
 * segments, stored frames and speakers that come out. A matrix is a flat list, frame after frame,
 * with one value per speaker in each frame. addChunk takes finalized frames, which move the stream
 * forward, and tentative look-ahead frames, which the next chunk replaces. A run of speech is
 * reported as final once later frames cannot change it and as tentative until then. Speakers are
 * shared objects, so a test can hold one across calls, while a snapshot is a separate value that
 * can be restored later.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "murmeltide/diarization/Diarizer.hpp"
#include "murmeltide/diarization/timeline/DiarizerTimeline.hpp"

namespace murmeltide {
namespace {

using Kind = DiarizerTimelineError::Kind;
using Frames = std::vector<std::pair<std::int64_t, std::int64_t>>;
// NaN is unequal even to itself, so results are tested with std::isnan and never with EXPECT_EQ.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Keeps only the half-open frame ranges, in their given order. Speaker, activity and the final
// flag drop out and have to be checked separately.
Frames framesOf(const std::vector<DiarizerSegment>& segments) {
    Frames f;
    for (const auto& s : segments)
        f.emplace_back(s.startFrame, s.endFrame);
    return f;
}

// With a single speaker a matrix is simply one value per frame, so list positions in the tests are
// frame numbers.
DiarizerTimelineConfig oneSpeaker() {
    return DiarizerTimelineConfig::make(1, 0.08f);
}

// Returns the kind of the timeline error that f throws; other exceptions pass through. If nothing
// is thrown, the recorded failure is what counts: the value returned then is a filler and may even
// equal the expected kind.
template <class F>
Kind kindOf(F&& f) {
    try {
        f();
    } catch (const DiarizerTimelineError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no DiarizerTimelineError";
    return Kind::frameOutOfRange;
}

TEST(DiarizerTimelineConfig, DefaultsInitialisersAndSeconds) {
    const auto d = DiarizerTimelineConfig::defaultConfig();
    EXPECT_EQ(d.numSpeakers, 4);
    EXPECT_FLOAT_EQ(d.frameDurationSeconds, 0.08f);
    EXPECT_EQ(d.onsetPadFrames + d.offsetPadFrames + d.minFramesOn + d.minFramesOff, 0);
    EXPECT_FALSE(d.maxStoredFrames);
    EXPECT_EQ(d.activityType, DiarizerActivityType::sigmoids);
    EXPECT_TRUE(d.storeSegments);
    // Absent counts are 1 speaker (not 4) and 0.08 s.
    EXPECT_EQ(DiarizerTimelineConfig::fromFrames({}).numSpeakers, 1);
    EXPECT_FLOAT_EQ(DiarizerTimelineConfig::fromFrames({}).frameDurationSeconds, 0.08f);

    // 0.2 / 0.08 is 2.5 once widened (2.4999998 in single precision): away from zero, 3 frames.
    auto c = oneSpeaker();
    c.setOnsetPadSeconds(0.2f);
    EXPECT_EQ(c.onsetPadFrames, 3);
    // The pad is stored as whole frames, so 0.2 s reads back as 3 x 0.08 = 0.24 s.
    EXPECT_FLOAT_EQ(c.onsetPadSeconds(), 0.24f);
    // 0.12 / 0.08 is 1.5, another half that rounds up, to 2.
    c.setOnsetPadSeconds(0.12f);
    EXPECT_EQ(c.onsetPadFrames, 2);
    // Negative pads are allowed and round away from zero as well: -2.5 becomes -3.
    c.setOffsetPadSeconds(-0.2f);
    EXPECT_EQ(c.offsetPadFrames, -3);
    DiarizerTimelineConfig::Seconds s;
    s.minDurationOn = 0.4f;
    s.frameDurationSeconds = 0.1f;
    // Uses the frame length given in the same struct: 0.4 / 0.1 is 4 frames, where the default
    // 0.08 would give 5.
    EXPECT_EQ(DiarizerTimelineConfig::fromSeconds(s).minFramesOn, 4);

    // Times without a frame number throw rather than overflow.
    for (const auto& [seconds, fd] : std::vector<std::pair<float, float>>{{nan, 0.08f},
                                                                          {INFINITY, 0.08f},
                                                                          {1.0f, 0.0f},
                                                                          {0.0f, 0.0f},
                                                                          {3e38f, 1e-30f},
                                                                          {1.0f, nan}}) {
        // The pairs fail in different ways: 1 / 0 is infinite, 0 / 0 is NaN, and 3e38 / 1e-30 is
        // finite in double precision but far beyond a 64-bit frame number.
        EXPECT_EQ(kindOf([&] { (void)diarizerSecondsToFrames(seconds, fd); }),
                  Kind::frameOutOfRange)
            << seconds << " / " << fd;
    }
}

TEST(DiarizerTimelineConfig, TimelineRefusesWhatItCannotDivideBy) {
    // Starts from a valid configuration and changes one field, so that field alone explains the
    // refusal. The check belongs to the timeline's constructor; setting the field does not throw.
    const auto bad = [](auto change) {
        auto c = DiarizerTimelineConfig::defaultConfig();
        change(c);
        return kindOf([&] { DiarizerTimeline t(c); });
    };
    EXPECT_EQ(bad([](DiarizerTimelineConfig& c) { c.numSpeakers = 0; }),
              Kind::invalidConfiguration);
    EXPECT_EQ(bad([](DiarizerTimelineConfig& c) { c.numSpeakers = -1; }),
              Kind::invalidConfiguration);
    // A negative bound is refused, but 0 is valid and means that no frames are stored.
    EXPECT_EQ(bad([](DiarizerTimelineConfig& c) { c.maxStoredFrames = -1; }),
              Kind::invalidConfiguration);
    EXPECT_EQ(bad([](DiarizerTimelineConfig& c) { c.frameDurationSeconds = 0; }),
              Kind::invalidConfiguration);
    EXPECT_EQ(bad([](DiarizerTimelineConfig& c) { c.frameDurationSeconds = nan; }),
              Kind::invalidConfiguration);
    EXPECT_EQ(bad([](DiarizerTimelineConfig& c) { c.frameDurationSeconds = INFINITY; }),
              Kind::invalidConfiguration);
}

TEST(DiarizerSegment, OverlapMergeOrderAndLabels) {
    const DiarizerSegment a(0, 10, 20, true, 0.08f, 0.9f);
    // A segment that starts on the other's end frame counts as overlapping, although the ranges
    // share no frame; one frame further apart does not.
    EXPECT_TRUE(a.overlaps(DiarizerSegment(0, 20, 30, true, 0.08f, 0)));
    EXPECT_FALSE(a.overlaps(DiarizerSegment(0, 21, 30, true, 0.08f, 0)));

    DiarizerSegment m(2, 0, 10, false, 0.08f, 0.9f);
    const std::string id = m.id;
    // The result spans both segments and the gap between them, but the activity is weighted by the
    // segments' own lengths: (10 x 0.9 + 5 x 0.6) / 15 = 0.8. Speaker, final flag and id stay
    // those of the segment merged into.
    m.merge(DiarizerSegment(1, 20, 25, true, 0.08f, 0.6f));
    EXPECT_EQ(m.startFrame, 0);
    EXPECT_EQ(m.endFrame, 25);
    EXPECT_FLOAT_EQ(m.activity, 0.8f);
    EXPECT_EQ(m.speakerIndex, 2);
    EXPECT_FALSE(m.isFinalized);
    EXPECT_EQ(m.id, id);
    DiarizerSegment empty(0, 5, 5, true, 0.08f, 0.7f);
    // Two segments without frames have a total weight of 0; the activity becomes 0 instead of the
    // NaN that 0 / 0 would give.
    empty.merge(DiarizerSegment(0, 5, 5, true, 0.08f, 0.7f));
    EXPECT_EQ(empty.activity, 0.0f);

    // Same frames and speaker: equal whatever the id and activity; ordered by start, end, speaker.
    EXPECT_EQ(DiarizerSegment(1, 3, 4, true, 0.08f, 0.1f),
              DiarizerSegment(1, 3, 4, false, 0.08f, 0.9f));
    std::vector<DiarizerSegment> v = {{2, 5, 9, true, 0.08f, 0},
                                      {1, 5, 9, true, 0.08f, 0},
                                      {0, 5, 6, true, 0.08f, 0},
                                      {3, 1, 2, true, 0.08f, 0}};
    std::sort(v.begin(), v.end());
    EXPECT_EQ(framesOf(v), (Frames{{1, 2}, {5, 6}, {5, 9}, {5, 9}}));
    // The two 5 to 9 ranges look alike in the frame list, so the speaker shows that the tie went
    // to the lower index.
    EXPECT_EQ(v[2].speakerIndex, 1);
    EXPECT_EQ(v[0].speakerLabel(), "Speaker 3");

    // Both times fall on half frames and round up: 0.2 s is 2.5, so 3, and 1.0 s is 12.5, so 13.
    // The ten frames between them last 0.8 s.
    const auto timed = DiarizerSegment::fromTimes(0, 0.2f, 1.0f, true, 0.08f, 1);
    EXPECT_EQ(timed.startFrame, 3);
    EXPECT_EQ(timed.endFrame, 13);
    EXPECT_FLOAT_EQ(timed.duration(), 0.8f);
    // The same arguments still give a new id for each segment built.
    EXPECT_NE(timed.id, DiarizerSegment::fromTimes(0, 0.2f, 1.0f, true, 0.08f, 1).id);
}

TEST(DiarizerChunkResult, ProbabilitiesOutsideTheMatrixAreZero) {
    // Starts at frame 10 with two finalized frames and one tentative frame for two speakers, so
    // the look-ahead begins at 12.
    DiarizerChunkResult c{10, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.9f, 0.8f}, 1};
    EXPECT_EQ(c.tentativeStartFrame(), 12);
    // The arguments are speaker, frame within the chunk and speaker count: the value is at 1 x 2 +
    // 1 = 3.
    EXPECT_FLOAT_EQ(c.finalizedProbability(1, 1, 2), 0.4f);
    EXPECT_EQ(c.finalizedProbability(0, 2, 2), 0.0f);
    // Speaker 2 does not exist, yet 0 x 2 + 2 is a valid position in the list. The speaker
    // therefore has to be checked by itself, or this would return 0.3 from the next frame.
    EXPECT_EQ(c.finalizedProbability(2, 0, 2), 0.0f);
    EXPECT_EQ(c.finalizedProbability(0, -1, 2), 0.0f);
    EXPECT_FLOAT_EQ(c.tentativeProbability(1, 0, 2), 0.8f);
    EXPECT_EQ(c.tentativeProbability(0, 1, 2), 0.0f);
}

// The state machine over one speaker: finalized values, tentative values and the settings, with
// what the update reports.
TEST(DiarizerTimeline, StateMachineCases) {
    // One input chunk with its settings and the expected result. The activities are listed in the
    // order of the segments they belong to.
    struct Row {
        std::string name;
        std::vector<float> finalized, tentative;
        std::function<void(DiarizerTimelineConfig&)> settings;
        Frames finals, tentatives;
        std::vector<float> finalActivity, tentativeActivity;
    };
    const auto none = [](DiarizerTimelineConfig&) {};
    std::vector<Row> rows;
    // Frames 1 and 2 are above the threshold and frame 3 ends the run: 1 to 3, with a mean of
    // 0.75. The look-ahead holds frames 4 and 5, so its run can only be tentative.
    rows.push_back(Row{"worked example",
                       {0.2f, 0.7f, 0.8f, 0.3f},
                       {0.9f, 0.9f},
                       none,
                       {{1, 3}},
                       {{4, 6}},
                       {0.75f},
                       {0.9f}});
    // The one-frame gap is shorter than minFramesOff, so both runs join into 0 to 3. Only one
    // silent frame follows, so speech in the next chunk could still join and the segment stays
    // tentative. The gap's 0.1 is left out of the activity, which remains 0.9.
    rows.push_back(Row{"bridged gap stays pending before the horizon",
                       {0.9f, 0.1f, 0.9f, 0.1f},
                       {},
                       [](DiarizerTimelineConfig& c) { c.minFramesOff = 2; },
                       {},
                       {{0, 3}},
                       {},
                       {0.9f}});
    // A run needs more than 0.5 to start but holds at 0.5: it begins at frame 1, keeps frame 2 and
    // ends at 0.4. The mean of 0.6 and 0.5 is 0.55.
    rows.push_back(Row{"exactly the onset does not start, exactly the offset keeps going",
                       {0.5f, 0.6f, 0.5f, 0.4f, 0.0f},
                       {},
                       none,
                       {{1, 3}},
                       {},
                       {0.55f},
                       {}});
    // The second run (2 frames) is dropped; the first, pending again, is final before the horizon.
    rows.push_back(Row{"a run shorter than minFramesOn is dropped, the pending segment stays",
                       {0.9f, 0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.0f},
                       {},
                       [](DiarizerTimelineConfig& c) {
                           c.minFramesOn = 3;
                           c.minFramesOff = 1;
                       },
                       {{0, 3}},
                       {},
                       {0.9f},
                       {}});
    // The runs 1 to 2 and 4 to 5 grow to 0 to 3 and 3 to 6, which touch and merge. Padding adds
    // frames but no activity, so the mean stays 0.9.
    rows.push_back(Row{"pads of one make a two-frame gap touch",
                       {0.0f, 0.9f, 0.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                       {},
                       [](DiarizerTimelineConfig& c) {
                           c.onsetPadFrames = 1;
                           c.offsetPadFrames = 1;
                       },
                       {{0, 6}},
                       {},
                       {0.9f},
                       {}});
    // A comparison with NaN is false, so such a frame acts as silence. It splits the speech into
    // two runs and stays out of their means.
    rows.push_back(Row{"NaN neither starts nor continues a run",
                       {nan, 0.9f, nan, 0.9f, 0.9f, 0.0f},
                       {},
                       none,
                       {{1, 2}, {3, 5}},
                       {},
                       {0.9f, 0.9f},
                       {}});
    // The run is still open when the chunk ends at frame 4, and the pad of 2 takes it to 6, beyond
    // the last frame received. The activity is (0.8 + 0.8 + 0.6) / 3.
    rows.push_back(Row{"open at the end: tentative to the chunk end plus the pad",
                       {0.1f, 0.8f, 0.8f},
                       {0.6f},
                       [](DiarizerTimelineConfig& c) { c.offsetPadFrames = 2; },
                       {},
                       {{1, 6}},
                       {},
                       {0.7333333f}});
    // The input is still a probability, about 0.731; only the reported activity is a logit.
    // ln(0.731 / 0.269) is 1.
    rows.push_back(
        Row{"logits",
            {0.0f, 0.5f + 0.5f * 0.462117f, 0.0f},
            {},
            [](DiarizerTimelineConfig& c) { c.activityType = DiarizerActivityType::logits; },
            {{1, 2}},
            {},
            {1.0f},
            {}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = oneSpeaker();
        row.settings(c);
        // A new timeline for each row, so no open run or frame count carries over.
        DiarizerTimeline t(c);
        const auto u = t.addChunk(row.finalized, row.tentative);
        EXPECT_EQ(framesOf(u.finalizedSegments), row.finals);
        EXPECT_EQ(framesOf(u.tentativeSegments), row.tentatives);
        // The extra bound keeps a wrong number of segments from reading past the list; the frame
        // comparison above has already reported it.
        for (std::size_t i = 0; i < row.finalActivity.size() && i < u.finalizedSegments.size();
             ++i) {
            EXPECT_NEAR(u.finalizedSegments[i].activity, row.finalActivity[i], 1e-5);
            EXPECT_TRUE(u.finalizedSegments[i].isFinalized);
        }
        for (std::size_t i = 0; i < row.tentativeActivity.size() && i < u.tentativeSegments.size();
             ++i) {
            EXPECT_NEAR(u.tentativeSegments[i].activity, row.tentativeActivity[i], 1e-5);
            EXPECT_FALSE(u.tentativeSegments[i].isFinalized);
        }
        // Look-ahead frames do not count here, whatever the row sends as tentative.
        EXPECT_EQ(t.numFinalizedFrames(), std::int64_t(row.finalized.size()));
    }
}

TEST(DiarizerTimeline, SpeakersAcrossChunksAndFinalize) {
    DiarizerTimeline t(DiarizerTimelineConfig::make(2, 0.08f));
    // Speaker 0 ends before the horizon: final at once. Speaker 1 talks on past the chunk: only a
    // tentative segment to the end of the look-ahead, final once it stops.
    auto u = t.addChunk({0.9f, 0.0f, 0.0f, 0.9f}, {0.0f, 0.9f});
    // The list reads frame by frame: speaker 0 talks in frame 0, speaker 1 in frame 1 and in
    // look-ahead frame 2.
    EXPECT_EQ(framesOf(u.finalizedSegments), (Frames{{0, 1}}));
    EXPECT_EQ(framesOf(u.tentativeSegments), (Frames{{1, 3}}));
    ASSERT_EQ(u.tentativeSegments.size(), 1u);
    EXPECT_EQ(u.tentativeSegments[0].speakerIndex, 1);
    EXPECT_EQ(u.chunkResult.startFrame, 0);
    u = t.addChunk({0.0f, 0.9f, 0.0f, 0.0f}, {0.0f, 0.0f});
    EXPECT_EQ(framesOf(u.finalizedSegments), (Frames{{1, 3}}));
    EXPECT_EQ(framesOf(u.tentativeSegments), (Frames{}));
    // The second chunk starts at 2, not 3: the look-ahead did not move the stream on, so frame 2
    // is sent again as finalized.
    EXPECT_EQ(u.chunkResult.startFrame, 2);
    // Four finalized frames plus the one look-ahead frame of the latest chunk.
    EXPECT_EQ(t.numFrames(), 5);
    const auto speakers = t.speakers();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers.at(1)->finalizedSegmentCount(), 1);
    EXPECT_EQ(speakers.at(1)->tentativeSegmentCount(), 0);

    // finalize(): the tentative segments move with isFinalized still false.
    DiarizerTimeline f(oneSpeaker());
    f.addChunk({0.0f}, {0.9f, 0.9f});
    // No more audio will confirm the look-ahead, so its two frames join the finalized one,
    // together with their predictions.
    f.finalize();
    EXPECT_EQ(f.numFinalizedFrames(), 3);
    EXPECT_EQ(f.numTentativeFrames(), 0);
    const auto finals = f.speakers().at(0)->finalizedSegments();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_FALSE(finals[0].isFinalized);
    EXPECT_EQ(f.finalizedPredictions(), (std::vector<float>{0.0f, 0.9f, 0.9f}));

    // Without storage: segments reported, no speakers.
    auto c = oneSpeaker();
    // The update still carries the segments; only the timeline keeps none, and so creates no
    // speakers to hold them.
    c.storeSegments = false;
    DiarizerTimeline bare(c);
    EXPECT_EQ(bare.addChunk({0.9f, 0.0f}, {}).finalizedSegments.size(), 1u);
    EXPECT_TRUE(bare.speakers().empty());
    EXPECT_FALSE(bare.hasSegments());
}

TEST(DiarizerTimeline, StoredPredictionsAndQueries) {
    auto c = DiarizerTimelineConfig::make(2, 0.08f);
    c.maxStoredFrames = 3;
    DiarizerTimeline t(c);
    // Each value names its frame and speaker, as 4.1 for frame 4 and speaker 1, so a read from the
    // wrong place shows.
    t.addChunk({0, 0.1f, 1, 1.1f, 2, 2.1f}, {});
    t.addChunk({3, 3.1f, 4, 4.1f}, {5, 5.1f});
    EXPECT_EQ(t.finalizedPredictions().size(), 6u);
    // Frame numbers count from the start of the stream. Of frames 0 to 4 the bound of 3 keeps 2 to
    // 4, so frame 1 is gone and gives NaN rather than another frame's value.
    EXPECT_TRUE(std::isnan(t.finalizedPrediction(0, 1)));
    EXPECT_FLOAT_EQ(t.finalizedPrediction(0, 2), 2.0f);
    EXPECT_FLOAT_EQ(t.finalizedPrediction(1, 4), 4.1f);
    EXPECT_TRUE(std::isnan(t.finalizedPrediction(0, 5)));
    EXPECT_TRUE(std::isnan(t.finalizedPrediction(2, 3)));
    // Look-ahead frames use the same numbering and follow the finalized ones, here as frame 5.
    EXPECT_FLOAT_EQ(t.tentativePrediction(1, 5), 5.1f);
    EXPECT_TRUE(std::isnan(t.tentativePrediction(0, 6)));
    EXPECT_TRUE(std::isnan(t.tentativePrediction(0, 4)));

    c.maxStoredFrames = 0;
    DiarizerTimeline none(c);
    none.addChunk({1, 1}, {});
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_TRUE(std::isnan(none.finalizedPrediction(0, 0)));
    // Frames that are not stored still count, so later segments keep their true positions.
    EXPECT_EQ(none.numFinalizedFrames(), 1);
}

// A bounded store over a long stream: chunks of 1 to 5 frames past many times the bound (the
// dropped frames leave the store in batches), each step checked against what was sent.
TEST(DiarizerTimeline, ABoundedStoreKeepsTheLatestFramesOverALongStream) {
    auto c = DiarizerTimelineConfig::make(2, 0.08f);
    c.maxStoredFrames = 7;
    DiarizerTimeline t(c);
    std::vector<float> sent;
    for (int step = 0; step < 60; ++step) {
        std::vector<float> chunk;
        for (int f = 0; f < 1 + step % 5; ++f) {
            // The frame's number in the whole stream: those sent earlier plus those already in
            // this chunk.
            const auto frame = float(sent.size() / 2 + chunk.size() / 2);
            chunk.insert(chunk.end(), {frame * 0.001f, frame * 0.001f + 0.5f});
        }
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        t.addChunk(chunk, {});
        // The bound of 7 frames for 2 speakers is 14 values; before that many have been sent,
        // everything is kept.
        const std::size_t kept = std::min<std::size_t>(sent.size(), 14);
        const std::vector<float> latest(sent.end() - std::ptrdiff_t(kept), sent.end());
        ASSERT_EQ(t.finalizedPredictions(), latest) << "step " << step;
        ASSERT_EQ(t.snapshot().finalizedPredictions, latest) << "step " << step;
        // Turns the amount kept into the stream number of the oldest readable frame. With 10
        // frames sent and 7 kept, that is frame 3, and frame 2 has to read as NaN.
        const auto frames = std::int64_t(sent.size() / 2), oldest = frames - std::int64_t(kept / 2);
        EXPECT_FLOAT_EQ(t.finalizedPrediction(1, oldest), latest[1]) << "step " << step;
        EXPECT_FLOAT_EQ(t.finalizedPrediction(0, frames - 1), sent[sent.size() - 2])
            << "step " << step;
        EXPECT_TRUE(std::isnan(t.finalizedPrediction(0, oldest - 1))) << "step " << step;
    }
    const auto snapshot = t.snapshot();
    DiarizerTimeline restored(snapshot, c);
    // Adding one frame to a full store pushes out the oldest. The result without its last two
    // values therefore equals the snapshot without its first two.
    restored.addChunk({0.25f, 0.75f}, {});
    const auto after = restored.finalizedPredictions();
    ASSERT_EQ(after.size(), 14u);
    EXPECT_EQ(std::vector<float>(after.begin(), after.end() - 2),
              std::vector<float>(snapshot.finalizedPredictions.begin() + 2,
                                 snapshot.finalizedPredictions.end()));
    EXPECT_FLOAT_EQ(restored.finalizedPrediction(1, restored.numFinalizedFrames() - 1), 0.75f);
}

TEST(DiarizerTimeline, MisalignedMatricesChangeNothing) {
    DiarizerTimeline t(DiarizerTimelineConfig::defaultConfig());
    // Leaves a run in progress and a tentative segment, so the comparisons at the end have real
    // state to lose.
    t.addChunk({0.9f, 0, 0, 0}, {0.9f, 0, 0, 0});
    const auto before = t.snapshot();
    try {
        t.addChunk(std::vector<float>(7, 0.9f), {});
        FAIL() << "accepted 7 values for 4 speakers";
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.kind(), Kind::misalignedFinalizedPredictions);
        EXPECT_EQ(e.count(), 7);
        EXPECT_EQ(e.numSpeakers(), 4);
        EXPECT_STREQ(
            e.what(),
            "The number of finalized predictions (7) isn't a multiple of the speaker count (4).");
    }
    // The finalized part is empty and valid here, so the look-ahead's length must be checked too
    // before anything is applied.
    EXPECT_EQ(kindOf([&] { t.addChunk({}, std::vector<float>(5, 0.1f)); }),
              Kind::misalignedTentativePredictions);
    // A rebuild discards the old state, so it has to check its input first; otherwise the refused
    // call would leave the timeline empty.
    EXPECT_EQ(kindOf([&] {
                  t.rebuild({1, 2, 3}, {}, true, false);
              }),
              Kind::misalignedFinalizedPredictions);
    EXPECT_EQ(kindOf([&] {
                  DiarizerTimeline({1, 2, 3}, DiarizerTimelineConfig::defaultConfig(), true);
              }),
              Kind::misalignedFinalizedPredictions);
    const auto after = t.snapshot();
    EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
    EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
    EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
    EXPECT_EQ(after.scratches, before.scratches);
    EXPECT_EQ(after.speakers.at(0).tentativeSegments, before.speakers.at(0).tentativeSegments);
}

TEST(DiarizerTimeline, RebuildAndWholeMatrixTimelines) {
    DiarizerTimeline t(oneSpeaker());
    t.registerSpeaker("Alice", 0, false);
    // Starts again at frame 0. The third argument, true here, keeps the registered speakers, and
    // with them the name.
    const auto u = t.rebuild({0.9f, 0.9f, 0.0f, 0.0f}, {0.9f}, true, false);
    EXPECT_EQ(framesOf(u.finalizedSegments), (Frames{{0, 2}}));
    EXPECT_EQ(framesOf(u.tentativeSegments), (Frames{{4, 5}}));
    EXPECT_EQ(u.chunkResult.finalizedFrameCount, 4);
    EXPECT_EQ(t.speakers().at(0)->name(), "Alice");
    t.rebuild({0.9f}, {}, false, true);
    EXPECT_FALSE(t.speakers().at(0)->name()) << "speakers dropped, then made anew";

    // The run is still open at the last frame. With the final argument true the input is complete,
    // so the segment ends up among the finalized ones.
    DiarizerTimeline whole({0.0f, 0.9f, 0.9f}, oneSpeaker(), true);
    EXPECT_EQ(whole.numFinalizedFrames(), 3);
    EXPECT_EQ(framesOf(whole.speakers().at(0)->finalizedSegments()), (Frames{{1, 3}}));
}

TEST(DiarizerTimeline, SnapshotsRestoreAndReset) {
    DiarizerTimeline t(DiarizerTimelineConfig::make(3, 0.08f));
    t.registerSpeaker("Alice", 0, false);
    // Speakers 0 and 2 talk in both frames while speaker 1 is silent. Silence creates no speaker,
    // so the snapshot holds two of the three.
    t.addChunk({0.9f, 0, 0.9f, 0.9f, 0, 0.9f}, {0, 0, 0.9f});
    const auto saved = t.snapshot();
    ASSERT_EQ(saved.speakers.size(), 2u);
    // These changes come after the snapshot: a new speaker, another name and a silent chunk. The
    // two restores below treat them differently.
    t.registerSpeaker("Bob", 1, false);
    t.speakers().at(0)->rename("Alicia");
    t.addChunk({0, 0, 0}, {});

    // Preserving: names and the speaker missing from the snapshot stay.
    t.restore(saved, true);
    EXPECT_EQ(t.numFinalizedFrames(), 2);
    EXPECT_EQ(t.speakers().size(), 3u);
    EXPECT_EQ(t.speakers().at(0)->name(), "Alicia");
    // Not preserving: Bob goes, Alice's name comes back, nothing is made for snapshot-only keys.
    t.removeSpeaker(2, false);
    t.restore(saved, false);
    const auto speakers = t.speakers();
    // Speaker 2 is in the snapshot but was removed from the timeline, and this restore does not
    // bring it back, so only speaker 0 is left.
    EXPECT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers.at(0)->name(), "Alice");
    EXPECT_EQ(t.snapshot().scratches, saved.scratches);

    // A resumed timeline gets fresh speaker objects with the same content.
    DiarizerTimeline resumed(DiarizerTimelineConfiguredSnapshot{t.config(), saved});
    EXPECT_EQ(resumed.speakers().size(), 2u);
    EXPECT_NE(resumed.speakers().at(0)->id(), speakers.at(0)->id());
    // Both ways of resuming must carry the open runs over: the same silent chunk closes equally
    // many segments.
    EXPECT_EQ(resumed.addChunk({0, 0, 0}, {}).finalizedSegments.size(),
              DiarizerTimeline(saved, t.config()).addChunk({0, 0, 0}, {}).finalizedSegments.size());

    // A snapshot needs one run state per speaker; with two for three speakers, both restoring and
    // constructing refuse it.
    auto short_ = saved;
    short_.scratches.pop_back();
    EXPECT_EQ(kindOf([&] { t.restore(short_, false); }), Kind::invalidSnapshot);
    EXPECT_EQ(kindOf([&] { DiarizerTimeline(short_, t.config()); }), Kind::invalidSnapshot);

    // Keeps the speakers the predicate accepts but clears their segments and the frame count,
    // ready for a new stream.
    t.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name().has_value(); });
    EXPECT_EQ(t.numFrames(), 0);
    EXPECT_EQ(t.speakers().size(), 1u);
    EXPECT_FALSE(t.hasSegments());
    t.reset(false);
    EXPECT_TRUE(t.speakers().empty());
}

TEST(DiarizerTimeline, RegisterAssignAndRemoveSpeakers) {
    DiarizerTimeline t(DiarizerTimelineConfig::defaultConfig());
    t.registerSpeaker("A", 0, false);
    t.registerSpeaker("B", 1, false);
    // Index 99 lies outside the four columns. The last argument allows another place, and the
    // first free one is 2.
    const auto c = t.registerSpeaker("C", 99, true);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->index(), 2);
    // A speaker without a name takes up a place too, so all four are now full.
    t.registerSpeaker({}, 3, false);
    // Place 0 is taken and no other is free, so nothing is registered and speaker 0 keeps its
    // name. With false, as further down, the same index renames the speaker instead.
    EXPECT_FALSE(t.registerSpeaker("E", 0, true));
    EXPECT_FALSE(t.registerSpeaker("E", 4, false));
    EXPECT_FALSE(t.registerSpeaker("E", -1, false));
    EXPECT_EQ(t.registerSpeaker("A2", 0, false)->name(), "A2") << "an existing speaker is renamed";

    // A run in progress at column 3 moves to the assigned speaker and goes on under it.
    t.addChunk({0, 0, 0, 0.9f}, {});
    t.addChunk({0, 0, 0, 0.9f}, {0, 0, 0, 0.9f});
    const auto before = t.speakers().at(3);
    ASSERT_EQ(before->tentativeSegmentCount(), 1);
    // Built with index 0 on purpose: assigning it to column 3 has to change the speaker's own
    // index as well.
    const auto dana = std::make_shared<DiarizerSpeaker>("id-dana", 0, "Dana");
    t.assignSpeaker(dana, 3, false, true);
    EXPECT_EQ(dana->index(), 3);
    EXPECT_EQ(dana->tentativeSegmentCount(), 1);
    EXPECT_EQ(before->tentativeSegmentCount(), 0);
    const auto u = t.addChunk({0, 0, 0, 0.0f}, {});
    ASSERT_EQ(u.finalizedSegments.size(), 1u);
    // The segment begins at 0, in the first chunk, so the open run survived both the chunk border
    // and the change of speaker.
    EXPECT_EQ(u.finalizedSegments[0].startFrame, 0);
    EXPECT_EQ(dana->finalizedSegmentCount(), 1);

    // Removal hands back the speaker that held the place; an empty place or an index outside the
    // columns gives null.
    EXPECT_EQ(t.removeSpeaker(3, true), dana);
    EXPECT_FALSE(t.removeSpeaker(3, true));
    EXPECT_FALSE(t.removeSpeaker(4, true));
}

TEST(DiarizerSpeaker, CountsPopsAndRestore) {
    DiarizerSpeaker s("id", 2);
    EXPECT_EQ(s.displayName(), "Speaker 2");
    s.rename("Ada");
    EXPECT_EQ(s.displayName(), "Ada");
    s.rename(std::nullopt);
    EXPECT_EQ(s.displayName(), "Speaker 2");

    s.appendFinalizedSegment({2, 0, 10, true, 0.08f, 1});
    s.appendFinalizedSegment({2, 20, 25, true, 0.08f, 1});
    s.appendSegment({2, 30, 40, false, 0.08f, 1});
    EXPECT_EQ(s.segmentCount(), 3);
    EXPECT_EQ(s.tentativeSegmentCount(), 1)
        << "a segment flagged tentative lands in the tentative list";
    // 10 + 5 finalized frames and 10 tentative ones make 25, or 2 s at 0.08 s each. The gaps
    // between segments do not count.
    EXPECT_EQ(s.speechFrameCount(), 25);
    EXPECT_EQ(s.finalizedSpeechFrameCount(), 15);
    EXPECT_FLOAT_EQ(s.speechDuration(), 2.0f);
    EXPECT_EQ(s.lastSegment()->startFrame, 30);

    const auto saved = s.snapshot();
    // Looks only at the last segment, which starts at 30, so asking for 31 or later removes
    // nothing.
    EXPECT_FALSE(s.popLastSegmentStartingAtOrAfter(31));
    EXPECT_EQ(s.popLastSegmentStartingAtOrAfter(30)->startFrame, 30);
    // With the tentative list empty, popping goes on from the end of the finalized list.
    EXPECT_EQ(s.popLastSegment()->startFrame, 20);
    EXPECT_EQ(s.popLastSegment()->startFrame, 0);
    EXPECT_FALSE(s.popLastSegment());

    // Restored keeping the name: index and lists from the snapshot, the name and id kept.
    s.rename("Ada");
    auto other = saved;
    other.index = 1;
    other.name = "Grace";
    // The saved lists replace the ones emptied above, so the three segments are back.
    s.restore(other, true);
    EXPECT_EQ(s.name(), "Ada");
    EXPECT_EQ(s.id(), "id");
    EXPECT_EQ(s.index(), 1);
    EXPECT_EQ(s.segmentCount(), 3);
    // A throwing predicate removes nothing.
    EXPECT_THROW(
        s.popLastSegmentIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
        std::runtime_error);
    EXPECT_EQ(s.segmentCount(), 3);
    s.finalizeTentativeSegments();
    const auto finals = s.finalizedSegments();
    ASSERT_EQ(finals.size(), 3u);
    EXPECT_EQ(finals.back().startFrame, 30);
    // Moving a segment to the finalized list does not change its own flag, so the list a segment
    // is in tells more than isFinalized.
    EXPECT_FALSE(finals.back().isFinalized);
    EXPECT_EQ(s.tentativeSegmentCount(), 0);
}

// One thread streams while two read speakers, snapshots and predictions: no deadlock, and every
// snapshot is whole (its stored frames match its cursor).
TEST(DiarizerTimeline, ConcurrentStreamingAndReading) {
    auto c = DiarizerTimelineConfig::defaultConfig();
    DiarizerTimeline t(c);
    std::atomic<bool> done = false;
    std::atomic<int> readers = 0;
    std::thread writer([&] {
        // A chunk takes well under a microsecond: without waiting, the writer could be done
        // before either reader has read once.
        while (readers < 2)
            std::this_thread::yield();
        for (int chunk = 0; chunk < 2000; ++chunk) {
            std::vector<float> finalized(6 * 4), tentative(7 * 4);
            // Speakers switch between speech and silence every three frames, neighbours in
            // opposite turns, so segments keep opening and closing while the readers look on.
            for (std::size_t i = 0; i < finalized.size(); ++i)
                finalized[i] = ((chunk + int(i / 4)) / 3 + int(i % 4)) % 2 ? 0.9f : 0.1f;
            t.addChunk(std::move(finalized), std::move(tentative));
        }
        done = true;
    });
    std::atomic<int> whole = 0, broken = 0;
    const auto reader = [&] {
        // Tells the writer that this reader is running; the writer sends nothing until both have
        // done so.
        ++readers;
        // The body runs before done is tested, so a reader that is scheduled late still takes at
        // least one snapshot.
        do {
            // Nothing bounds the store here, so a consistent snapshot holds exactly four values
            // per finalized frame. A snapshot taken halfway through an update would break that and
            // be counted as broken.
            const auto s = t.snapshot();
            (s.finalizedPredictions.size() == std::size_t(s.numFinalizedFrames) * 4 ? whole
                                                                                    : broken)++;
            for (const auto& [key, speaker] : t.speakers())
                (void)speaker->speechFrameCount();
            (void)t.finalizedPrediction(1, t.numFinalizedFrames() - 1);
        } while (!done);
    };
    std::thread a(reader), b(reader);
    // The readers only stop after the writer has set done.
    writer.join();
    a.join();
    b.join();
    EXPECT_EQ(broken, 0);
    EXPECT_GT(whole, 0);
    // 2000 chunks of 6 finalized frames; the 7 look-ahead frames of each chunk add nothing.
    EXPECT_EQ(t.numFinalizedFrames(), 12000);
}

}  // namespace
}  // namespace murmeltide
