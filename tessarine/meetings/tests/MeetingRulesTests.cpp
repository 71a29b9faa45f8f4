/*
 * Checks the rules that decide what a meeting's page shows: whether it is laid out in chapters,
 * whether the transcript is too short, why there is no analysis and what kind a processing note
 * is. The rules are static calls on plain Meeting values, so no store or backend is set up. The
 * chapter switch is read from the shared user defaults, so the first test clears it before and
 * after its checks.
 */
#include <gtest/gtest.h>

#include "foundation/UserDefaults.h"
#include "meetings/MeetingStore.h"

#include "MeetingTestValues.h"

using namespace tessarine;

using tessarine::testing::meetingWith;
using tessarine::testing::words;

TEST(ChapteredPage, WordAndUnspacedCountsDecideTooShort) {
    UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
    // Each limit is tried from both sides: 149 against 150 words, and 399 against 400 characters
    // of text without spaces. A transcript of blanks is not called too short, and neither is a
    // missing one.
    const struct {
        const char* name;
        Meeting meeting;
        bool chaptered;
        bool tooShort;
    } cases[] = {
        {"149 words", meetingWith(words(149)), false, true},
        {"150 words", meetingWith(words(150)), true, false},
        {"399 kana", meetingWith(QString(399, QChar(0x3042))), false, true},
        {"400 kana", meetingWith(QString(400, QChar(0x3042))), true, false},
        {"only spaces", meetingWith(QStringLiteral("    ")), true, false},
        {"no transcript", meetingWith(QString(), {}, true), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeetingStore::usesChapteredPage(c.meeting), c.chaptered) << c.name;
        EXPECT_EQ(MeetingStore::isTooShortForAnalysis(c.meeting), c.tooShort) << c.name;
    }
    // A segment boundary separates words even without a space.
    const Meeting segmented = meetingWith(
        QString(), {TranscriptSegment::make(TranscriptSegment::Speaker::Me, "two words", 0, 1),
                    TranscriptSegment::make(TranscriptSegment::Speaker::Them, "three", 1, 2)});
    EXPECT_EQ(MeetingStore::countTranscriptWords(segmented, 150, 400).words, 3);
    // Counting stops at the limit it is given, so 10000 words report 150 and a long transcript is
    // not counted to its end.
    EXPECT_EQ(MeetingStore::countTranscriptWords(meetingWith(words(10000)), 150, 400).words, 150);

    // All three have 300 words, enough by the count, so it is the note, the demo source or the
    // local owner that rules the chaptered page out.
    Meeting noted = meetingWith(words(300));
    noted.processingNote = QStringLiteral("Summary failed: x");
    Meeting demo = meetingWith(words(300));
    demo.source = QStringLiteral("demo");
    Meeting local = meetingWith(words(300));
    local.userId = QUuid();
    local.source = QStringLiteral("mac-local");
    for (const Meeting& m : {noted, demo, local})
        EXPECT_FALSE(MeetingStore::usesChapteredPage(m));

    // The switch may be stored as text: "yes" reads as on.
    UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), QStringLiteral("yes"));
    EXPECT_TRUE(MeetingStore::isChapteredPageEnabled());
    UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
    EXPECT_FALSE(MeetingStore::isChapteredPageEnabled());
    EXPECT_FALSE(MeetingStore::usesChapteredPage(meetingWith(words(300))));
    UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
}

TEST(ChapteredPage, UnanalyzableReasons) {
    Meeting empty = meetingWith(QString());
    empty.processingNote = QStringLiteral("Transcription produced no text.");
    empty.duration = 120;
    // The reason carries 0 words and the length in minutes: 120 s gives 2.0.
    EXPECT_EQ(MeetingStore::unanalyzableReason(empty),
              (MeetingAnalysis::Unanalyzable{u"no_speech", 0, std::nullopt, 2.0}));
    Meeting some = meetingWith(words(3));
    some.processingNote = empty.processingNote;
    // The note claims there was no text, but three words exist, so no reason is given until the
    // note is gone.
    EXPECT_FALSE(MeetingStore::unanalyzableReason(some));
    some.processingNote.reset();
    EXPECT_EQ(MeetingStore::unanalyzableReason(some),
              (MeetingAnalysis::Unanalyzable{u"too_short", 3, std::nullopt, std::nullopt}));
    // While an analysis runs its outcome is open, so even a short transcript gets no reason.
    some.analysisStatus = InsightsStatus::Analyzing;
    EXPECT_FALSE(MeetingStore::unanalyzableReason(some));
    some.analysisStatus = InsightsStatus::Failed;
    some.meetingAnalysis = MeetingAnalysis::fromJson(
        QJsonObject{{"unanalyzable", QJsonObject{{"reason", "not_a_meeting"}, {"turns", 2.5}}}});
    // The document's own reason replaces the word count, and its 2.5 turns come out as 3.
    EXPECT_EQ(MeetingStore::unanalyzableReason(some),
              (MeetingAnalysis::Unanalyzable{u"not_a_meeting", std::nullopt, 3, std::nullopt}));
    // A document without a reason of its own leaves nothing to explain.
    some.meetingAnalysis = MeetingAnalysis::empty();
    EXPECT_FALSE(MeetingStore::unanalyzableReason(some));
    // Nor does a verdict on a meeting whose transcription failed: it judged no transcript.
    Meeting failed = meetingWith(QString());
    failed.duration = 44;
    failed.analysisStatus = InsightsStatus::Failed;
    failed.meetingAnalysis = MeetingAnalysis::fromJson(
        QJsonObject{{"unanalyzable", QJsonObject{{"reason", "not_a_meeting"}}}});
    failed.processingNote = QStringLiteral("Transcription failed: No space left on device");
    EXPECT_FALSE(MeetingStore::unanalyzableReason(failed));
}

TEST(ProcessingNotes, KindsFollowThePrefixOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"Only one side of the call was transcribed: boom", "transcription_partial"},
        {"Transcription found no speech in the recording.", "transcription_empty"},
        {"Transcription produced no text.", "transcription_empty"},
        {"Transcription failed: boom", "transcription_failed"},
        {"Transcribed, but saving the transcript failed: x", "transcript_unsaved"},
        {"Summary could not be saved: x. Tap Summarize again to save it.", "summary_unsaved"},
        {"Summary came back empty.", "summary_empty"},
        {"Summary failed: x", "summary_failed"},
        {"summary failed: x", "other"},
        {"Something else", "other"},
    };
    // The start of the note decides and case matters, so whatever follows the colon is free text
    // and "summary failed: x" falls to "other".
    for (const auto& [note, kind] : cases)
        EXPECT_EQ(MeetingStore::processingNoteKind(note), kind) << note;
}
