/*
 * Checks a registry that matches voices to speakers by the cosine distance of their embeddings and
 * numbers the new ones, from assignment and queries through loading known speakers to permanence,
 * merging and removal. Different axes are at distance 1 from each other, so a speaker built on one
 * is out of reach of a voice on another. Beside its speakers the manager keeps a counter for the
 * next number, and several tests look at both, since a step may change one without the other. Log
 * messages are read back through LogCapture, created ahead of the calls it records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "LogCapture.hpp"
#include "SpeakerVectors.hpp"
#include "murmeltide/diarization/speakers/SpeakerManager.hpp"
#include "murmeltide/diarization/speakers/SpeakerUtilities.hpp"

namespace murmeltide {
namespace {

using testing::LogCapture;
using Mode = SpeakerInitializationMode;
using testing::axis;
using testing::inf;

// A unit vector at cosine distance `d` from axis(0).
std::vector<float> atDistance(float d) {
    // The dot product with axis(0) is v[0] = 1 - d, and v[1] brings the length to 1: d = 0.1 gives
    // 0.9 and about 0.436. d has to lie within 0 ... 2, or the root is taken of a negative number.
    std::vector<float> v(256, 0.0f);
    v[0] = 1 - d;
    v[1] = std::sqrt(1 - v[0] * v[0]);
    return v;
}

Speaker known(const std::string& id, std::size_t axisIndex, bool permanent = false) {
    // The speaker has no name of its own, 3 s of speech and no raw embeddings; tests that need
    // some add them afterwards.
    Speaker s(id, std::nullopt, axis(axisIndex), 3.0f);
    s.isPermanent = permanent;
    return s;
}

SpeakerManager manager() {
    // Below 0.84 a voice is assigned to an existing speaker; below 0.56 it also adds to that
    // speaker's embeddings. Speech shorter than 1 s creates no new speaker.
    return SpeakerManager(
        {.speakerThreshold = 0.84f, .embeddingThreshold = 0.56f, .minSpeechDuration = 1.0f});
}

TEST(SpeakerManager, AssignCreatesNumberedSpeakersAndMatchesStrictlyBelow) {
    LogCapture log;
    SpeakerManager db = manager();
    // With no speakers stored, the closest distance is infinite, so the first voice creates one.
    const auto first = db.assignSpeaker(axis(0), 2.0f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_TRUE(log.contains("SpeakerManager", "Created new speaker 1 (distance to closest: inf)"));
    // axis(5) is at distance 1 from axis(0), above 0.84, and becomes a second speaker.
    EXPECT_EQ(db.assignSpeaker(axis(5), 2.0f)->id, "2");

    EXPECT_FALSE(db.assignSpeaker(axis(9), 0.5f));  // too short to create
    // Refused for its size although 5 s would be long enough, and no speaker is added.
    EXPECT_FALSE(db.assignSpeaker(axis(0, 255), 5.0f));
    EXPECT_TRUE(log.contains("SpeakerManager", "Invalid embedding size: 255"));
    EXPECT_EQ(db.speakerCount(), 2);

    // A distance equal to the threshold: no match for assignment, a match for the queries.
    const float d = SpeakerUtilities::cosineDistance(atDistance(0.5f), axis(0));
    // d is measured with the same function instead of written as 0.5. Rounding could set the two
    // slightly apart, and equality would then not be tested at all.
    EXPECT_EQ(db.findSpeaker(atDistance(0.5f), d).first, "1");
    EXPECT_EQ(db.findMatchingSpeakers(atDistance(0.5f), d).front().first, "1");
    // The explicit d replaces the manager's 0.84, under which this voice would have gone to
    // speaker 1.
    EXPECT_EQ(db.assignSpeaker(atDistance(0.5f), 5.0f, d)->id, "3");
    EXPECT_FALSE(db.findSpeaker(axis(9), 0.5f).first);
    // Without a match the distance comes back as infinity, not as the actual closest distance of
    // 1.
    EXPECT_EQ(db.findSpeaker(axis(9), 0.5f).second, inf);
}

// Speaker 1 starts with 2 s. At distance 0.7 the duration grows by 1.5 s, while the update count
// and the raw embeddings stay at 1. At 0.1 all three move: 2 updates, 2 embeddings and 4.5 s.
TEST(SpeakerManager, UpdateBelowAndAtTheEmbeddingThreshold) {
    SpeakerManager db = manager();
    db.assignSpeaker(axis(0), 2.0f);
    // Far enough to skip the embedding (>= 0.56) but close enough to assign (< 0.84).
    const auto far = db.assignSpeaker(atDistance(0.7f), 1.5f);
    EXPECT_EQ(far->id, "1");
    EXPECT_EQ(far->updateCount, 1);
    EXPECT_EQ(far->rawEmbeddings.size(), 1u);
    EXPECT_FLOAT_EQ(far->duration, 3.5f);
    const auto near = db.assignSpeaker(atDistance(0.1f), 1.0f);
    EXPECT_EQ(near->updateCount, 2);
    EXPECT_EQ(near->rawEmbeddings.size(), 2u);
    EXPECT_FLOAT_EQ(near->duration, 4.5f);
    // A near-zero embedding leaves the record entirely alone, duration included.
    db.updateSpeaker("1", std::vector<float>(256, 0.0f), 9.0f, 0.0f);
    // Had the call been accepted, its 9 s would have made this 13.5.
    EXPECT_FLOAT_EQ(db.getSpeaker("1")->duration, 4.5f);
}

TEST(SpeakerManager, QueriesAreInIdOrder) {
    // Ids are strings and sort as text, so 10 comes before 2. Inserting them in another order
    // shows that the results do not follow insertion.
    SpeakerManager db = manager();
    for (const char* id : {"2", "10", "1"})
        db.upsertSpeaker(known(id, 0, std::string(id) == "10"));
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"10"}));
    EXPECT_EQ(db.allSpeakers().front().id, "1");
    // All three speakers sit on axis(0) at the same distance, and the first id in order wins.
    EXPECT_EQ(db.findClosestSpeaker(axis(0)).first, "1");  // a three-way tie
}

TEST(SpeakerManager, UpsertCountersAndPermanence) {
    LogCapture log;
    SpeakerManager db = manager();
    db.upsertSpeaker(known("42", 0));
    // A numeric id pulls the counter past itself, or a later assignment would hand out 42 a second
    // time. The id abc is not a number and leaves the counter at 43.
    EXPECT_EQ(db.nextSpeakerId(), 43);
    EXPECT_EQ(db.highestSpeakerId(), 42);
    db.upsertSpeaker(known("abc", 1));
    EXPECT_EQ(db.nextSpeakerId(), 43);
    EXPECT_EQ(db.assignSpeaker(axis(7), 2)->id, "43");
    EXPECT_TRUE(log.contains("SpeakerManager", "Inserted new speaker: 42"));

    const SpeakerTime created = db.getSpeaker("42")->createdAt;
    db.markAsPermanent("42");
    Speaker replacement = known("42", 3);
    // The replacement is an hour younger and not permanent. The stored record keeps its own
    // creation time and permanence, but takes the new embedding as given: {3, 4} is not scaled to
    // length 1.
    replacement.createdAt = created + std::chrono::hours(1);
    replacement.currentEmbedding = {3, 4};
    db.upsertSpeaker(replacement);
    const Speaker stored = *db.getSpeaker("42");
    EXPECT_TRUE(stored.isPermanent);
    EXPECT_EQ(stored.createdAt, created);
    EXPECT_EQ(stored.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_TRUE(log.contains("SpeakerManager", "Updated existing speaker: 42"));
}

TEST(SpeakerManager, NumbersAtTheLimitNeitherWrapNorRepeat) {
    LogCapture log;
    SpeakerManager db = manager();
    // This id is one below the largest signed 64-bit integer, so a single number is left. The next
    // voice gets it. After that, creating a speaker gives an empty result, because counting
    // further would overflow.
    db.upsertSpeaker(known("9223372036854775806", 0));
    EXPECT_EQ(db.assignSpeaker(axis(5), 2)->id, "9223372036854775807");
    EXPECT_FALSE(db.assignSpeaker(axis(9), 2));
    EXPECT_EQ(db.speakerCount(), 2);
    // The refused voice must not have taken over the record that holds the last number.
    EXPECT_EQ(db.getSpeaker("9223372036854775807")->currentEmbedding, axis(5));

    SpeakerManager loaded = manager();
    // Loading can use up the numbers too: none is left here although just one speaker is stored.
    loaded.initializeKnownSpeakers({known("9223372036854775807", 0)}, Mode::skip, true);
    EXPECT_FALSE(loaded.assignSpeaker(axis(9), 2));
    EXPECT_EQ(loaded.speakerCount(), 1);
    EXPECT_FALSE(log.messages("SpeakerManager").empty());
}

TEST(SpeakerManager, InitializeKnownSpeakersByMode) {
    // One log serves all the blocks below, so messages from an earlier block are still in it when
    // a later one searches or counts.
    LogCapture log;
    {
        SpeakerManager db = manager();
        db.initializeKnownSpeakers({known("3", 0), known("abc", 1)}, Mode::merge, true);
        EXPECT_EQ(db.speakerCount(), 2);
        EXPECT_EQ(db.nextSpeakerId(), 4);
        // The wrong size drops this one speaker with a message.
        Speaker tooShort("7", std::nullopt, axis(0, 255), 1);
        db.initializeKnownSpeakers({tooShort}, Mode::merge, true);
        EXPECT_FALSE(db.hasSpeaker("7"));
        EXPECT_TRUE(
            log.contains("SpeakerManager", "Skipping speaker 7 - invalid embedding size: 255"));
    }
    {
        SpeakerManager db = manager();
        // Speakers 1 to 5 lie on axes 1 to 5. The loads that follow bring ids that already exist,
        // which is where the modes differ.
        for (int i = 1; i <= 5; ++i)
            db.upsertSpeaker(known(std::to_string(i), i));
        Speaker incoming = known("2", 9);
        incoming.name = "Two";
        incoming.rawEmbeddings.emplace_back("R", axis(9), SpeakerClock::now());
        // The merged record takes the incoming name. As 2 is below the highest number, 5, the
        // counter stays at 6.
        db.initializeKnownSpeakers({incoming}, Mode::merge, true);
        EXPECT_EQ(db.nextSpeakerId(), 6);
        EXPECT_EQ(db.getSpeaker("2")->name, "Two");
        EXPECT_EQ(db.getSpeaker("2")->updateCount, 2);
        EXPECT_TRUE(log.contains("SpeakerManager",
                                 "Speaker 2 is already initialized. Merging with old speaker."));

        const Speaker before = *db.getSpeaker("3");
        db.initializeKnownSpeakers({known("3", 20)}, Mode::skip, true);
        EXPECT_EQ(db.getSpeaker("3")->currentEmbedding, before.currentEmbedding);
        EXPECT_TRUE(log.contains("SpeakerManager",
                                 "Speaker 3 is already initialized. Skipping new speaker."));
        // The single line counted below comes from the first block, which loaded a speaker 3. In
        // this block, 3 was stored through upsertSpeaker.
        const auto lines = log.messages("SpeakerManager");
        // Once from the first load, none from the skipped one.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Initialized known speaker: 3 with 0 raw embeddings"),
                  1);

        // The same clash as with skip, but here the incoming embedding wins.
        db.initializeKnownSpeakers({known("4", 20)}, Mode::overwrite, true);
        EXPECT_EQ(db.getSpeaker("4")->currentEmbedding, axis(20));
    }
    {
        SpeakerManager db = manager();
        db.upsertSpeaker(known("2", 0, true));
        db.upsertSpeaker(known("5", 1));
        // Reset drops 5 but keeps the permanent 2, which then clashes with the incoming 2. The
        // stored one wins, so its embedding is still axis(0).
        db.initializeKnownSpeakers({known("2", 30)}, Mode::reset, true);
        EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2"}));
        EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, axis(0));
        EXPECT_TRUE(log.contains(
            "SpeakerManager", "Failed to overwrite Speaker 2 because it is permanent. Skipping"));
        db.initializeKnownSpeakers({known("2", 30)}, Mode::merge, true);
        EXPECT_TRUE(log.contains("SpeakerManager",
                                 "Failed to merge Speaker 2 into Speaker 2 because the existing "
                                 "speaker is permanent. Skipping"));
        // With 5 gone, the counter is back to one past the remaining 2.
        EXPECT_EQ(db.nextSpeakerId(), 3);
    }
}

// After a reset the counter goes to one past the highest number that stays. Keeping 2 and 7 gives
// 8, so the dropped 9 can be given out again. Once permanence is revoked nothing stays, and
// numbering restarts at 1.
TEST(SpeakerManager, ResetKeepsPermanentNumbers) {
    SpeakerManager db = manager();
    for (const char* id : {"2", "7", "9"})
        db.upsertSpeaker(known(id, 0, std::string(id) != "9"));
    db.reset(true);
    EXPECT_EQ(db.nextSpeakerId(), 8);
    EXPECT_EQ(db.speakerCount(), 2);
    db.revokeAllPermanence();
    db.reset(true);
    EXPECT_EQ(db.speakerCount(), 0);
    EXPECT_EQ(db.nextSpeakerId(), 1);
}

TEST(SpeakerManagerMaintenance, PermanenceAndMerging) {
    LogCapture log;
    SpeakerManager db = manager();
    // An unknown id is logged by both calls and creates no speaker.
    db.markAsPermanent("nobody");
    db.revokePermanence("nobody");
    EXPECT_TRUE(log.contains("SpeakerManager",
                             "Failed to mark speaker nobody as permanent (speaker not found)."));
    EXPECT_TRUE(log.contains(
        "SpeakerManager", "Failed to revoke permanence from speaker nobody (speaker not found)."));

    const SpeakerTime t0 = SpeakerClock::now();
    Speaker source = known("1", 0, true), destination = known("2", 1, true);
    // The times interleave, source on even and destination on odd seconds, so the two lists cannot
    // simply be joined. A29 at 58 s is the newest of all; the destination ends with B24 at 49 s.
    for (int i = 0; i < 30; ++i)
        source.rawEmbeddings.emplace_back("A" + std::to_string(i), axis(0),
                                          t0 + std::chrono::seconds(2 * i));
    for (int i = 0; i < 25; ++i)
        destination.rawEmbeddings.emplace_back("B" + std::to_string(i), axis(1),
                                               t0 + std::chrono::seconds(2 * i + 1));
    db.upsertSpeaker(source);
    db.upsertSpeaker(destination);

    // Three merges that must change nothing: a speaker into itself, into a missing one, and from a
    // permanent source while the last argument protects it.
    db.mergeSpeaker("1", "1");
    db.mergeSpeaker("1", "missing");
    db.mergeSpeaker("1", "2", std::nullopt, true);  // a permanent source stays
    EXPECT_EQ(db.speakerCount(), 2);
    // With the protection off, the permanent source is merged away. The 30 + 25 = 55 raw
    // embeddings are cut to 50, the newest in front.
    db.mergeSpeaker("1", "2", "Both", false);
    EXPECT_EQ(db.speakerCount(), 1);
    const Speaker merged = *db.getSpeaker("2");
    EXPECT_EQ(merged.rawEmbeddings.size(), 50u);
    EXPECT_EQ(merged.rawEmbeddings.front().segmentId, "A29");
    EXPECT_TRUE(merged.isPermanent);
    EXPECT_EQ(merged.name, "Both");
    // Number 1 is free after the merge, yet the counter does not go back.
    EXPECT_EQ(db.nextSpeakerId(), 3);
}

TEST(SpeakerManagerMaintenance, MergeablePairs) {
    LogCapture log;
    SpeakerManager db = manager();
    Speaker p("A", std::nullopt, axis(0), 1), q("B", std::nullopt, atDistance(0.1f), 1);
    p.isPermanent = true;
    db.upsertSpeaker(p);
    db.upsertSpeaker(q);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A pair names the source first and the destination second. A permanent speaker is the one to
    // survive, so B is to go into A here, and the direction turns when the permanence does.
    EXPECT_EQ(db.findMergeablePairs(0.5f), (Pairs{{"B", "A"}}));
    db.revokePermanence("A");
    db.markAsPermanent("B");
    EXPECT_EQ(db.findMergeablePairs(0.5f), (Pairs{{"A", "B"}}));
    db.revokePermanence("B");
    EXPECT_EQ(db.findMergeablePairs(0.5f), (Pairs{{"B", "A"}}));  // the later key is the source
    // The measured distance is used as the threshold to hit equality exactly: as in assignment,
    // only smaller distances count.
    const float exact = SpeakerUtilities::cosineDistance(p.currentEmbedding, q.currentEmbedding);
    EXPECT_TRUE(db.findMergeablePairs(exact).empty());
    db.markAsPermanent("A");
    db.markAsPermanent("B");
    EXPECT_TRUE(db.findMergeablePairs(0.5f, true).empty());
    EXPECT_TRUE(log.contains("SpeakerManager",
                             "findMergeablePairs: Skipping A and B as both are permanent"));
    // With two permanent speakers and the exclusion off, A is the source, the reverse of the pair
    // found when neither is permanent.
    EXPECT_EQ(db.findMergeablePairs(0.5f, false), (Pairs{{"A", "B"}}));
}

TEST(SpeakerManagerMaintenance, Removals) {
    LogCapture log;
    SpeakerManager db = manager();
    db.upsertSpeaker(known("1", 0, true));
    db.upsertSpeaker(known("2", 1));
    db.upsertSpeaker(known("3", 2));
    db.removeSpeaker("1", true);
    EXPECT_TRUE(db.hasSpeaker("1"));
    EXPECT_TRUE(
        log.contains("SpeakerManager", "Failed to remove speaker: 1 (Speaker is permanent)"));
    db.removeSpeaker("nobody", true);
    EXPECT_TRUE(
        log.contains("SpeakerManager", "Failed to remove speaker: nobody (Speaker not found)"));
    // The predicate matches both 1 and 2, but 1 is permanent and stays.
    db.removeSpeakers([](const Speaker& s) { return s.id != "3"; });
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(log.contains("SpeakerManager", "Removing speaker 2 based on predicate"));
    // With a limit of 0 s even a speaker stored moments ago counts as inactive, while the
    // permanent 1 is still kept.
    db.removeInactiveSpeakers(0.0, true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(log.contains("SpeakerManager", "Removing speaker 3 due to inactivity"));
    // Passing false lifts the protection that refused this same removal at the start.
    db.removeSpeaker("1", false);
    EXPECT_EQ(db.speakerCount(), 0);
    EXPECT_TRUE(log.contains("SpeakerManager", "Removing speaker: 1"));
    EXPECT_EQ(db.nextSpeakerId(), 4);  // a removed number is not given out again
}

TEST(SpeakerManagerMaintenance, ReassignSegmentAndStats) {
    LogCapture log;
    SpeakerManager db = manager();
    // Without speakers the averages are 0 instead of a division by zero, and no statistics line is
    // logged.
    EXPECT_EQ(db.globalStats(), std::make_tuple(std::int64_t{0}, 0.0f, 0.0f, std::int64_t{0}));
    EXPECT_TRUE(log.messages("SpeakerManager").empty());

    const SpeakerTime t0 = SpeakerClock::now();
    Speaker from = known("1", 0), to = known("2", 1);
    from.duration = 3.0f;
    from.updateCount = 5;
    from.rawEmbeddings.emplace_back("MOVE", axis(0), t0);
    to.duration = 4.5f;
    to.updateCount = 25;
    for (int i = 0; i < 50; ++i)
        to.rawEmbeddings.emplace_back("T" + std::to_string(i), axis(1), t0);
    db.upsertSpeaker(from);
    db.upsertSpeaker(to);
    // The durations add up to 3 + 4.5 = 7.5. The confidence figures fit update counts divided by
    // 10: (0.5 + 2.5) / 2 = 1.5 goes to the log as it is, while the returned value is capped at 1.
    EXPECT_EQ(db.globalStats(), std::make_tuple(std::int64_t{2}, 7.5f, 1.0f, std::int64_t{2}));
    EXPECT_TRUE(log.contains("SpeakerManager",
                             "Global stats - Speakers: 2, Duration: 7.5s, Avg confidence: 1.50, "
                             "With history: 2"));

    // The refused calls come first, since a successful one takes MOVE away from speaker 1.
    EXPECT_FALSE(db.reassignSegment("NONE", "1", "2"));
    EXPECT_TRUE(log.contains("SpeakerManager", "Segment NONE not found in speaker 1"));
    EXPECT_FALSE(db.reassignSegment("MOVE", "1", "9"));
    EXPECT_TRUE(log.contains("SpeakerManager", "One or both speakers not found: from=1, to=9"));
    EXPECT_TRUE(db.reassignSegment("MOVE", "1", "2"));
    // A merge cuts the list to 50, but moving a segment does not: the 50 embeddings become 51.
    EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.size(), 51u);
    EXPECT_TRUE(db.getSpeaker("1")->rawEmbeddings.empty());
    // Speaker 1 has lost its last raw embedding and still keeps its current one, so it can go on
    // being matched.
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, axis(0));
}

}  // namespace
}  // namespace murmeltide
