/*
 * Checks values worked out from a meeting: the column list of a query, the analysis counts, the
 * paths of the recordings, the duration text and the default title. The tests that use a meeting
 * build one with meetingWith and then change single fields between checks, so the lines within a
 * test depend on their order. Only the path test touches the disk, where one real file stands
 * beside names that have none.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

#include "TestSupport.h"
#include "foundation/Paths.h"
#include "shared/MeetingValues.h"

#include "MeetingTestValues.h"

using namespace tessarine;

using tessarine::testing::meetingWith;

TEST(MeetingValues, SelectColumnsKeepsBaseColumnsAndDropsOnlyMissingAnalysisColumns) {
    const QStringList all = MeetingColumns::selectColumns({}).split(u',');
    ASSERT_EQ(all.size(), 28);
    EXPECT_EQ(all.last(), "analysis_summary");
    // The argument names the columns the backend lacks. With one of 28 gone, indexes 25 and 26 are
    // the last two, which shows that the other analysis columns stay in their order.
    const QStringList without = MeetingColumns::selectColumns({"analysis_version"}).split(u',');
    EXPECT_EQ(without.size(), 27);
    EXPECT_EQ(without.mid(25), (QStringList{"analysis_status", "analysis_summary"}));
    // A base column stays in the list even when it is named as missing.
    EXPECT_EQ(MeetingColumns::selectColumns({"title"}).split(u',').size(), 28);
}

TEST(MeetingValues, AnalysisCountsPreferTheSummaryOverChapters) {
    Meeting m = meetingWith("x");
    using Verdict = MeetingAnalysis::Verdict;
    MeetingAnalysis document;
    for (Verdict v :
         {Verdict::WentWell, Verdict::CouldImprove, Verdict::CouldImprove, Verdict::Quiet})
        document.chapters.append(MeetingAnalysis::Chapter{.verdict = v});
    m.meetingAnalysis = document;
    // The pair is (could improve, went well); the quiet chapter counts towards neither.
    EXPECT_EQ(analysisCounts(m), std::make_pair(qint64(2), qint64(1)));
    // A summary replaces the chapters as a whole: its absent second count reads as 0 and is not
    // filled with the 1 from the chapters.
    m.analysisSummary = AnalysisSummary{2, std::nullopt};
    EXPECT_EQ(analysisCounts(m), std::make_pair(qint64(2), qint64(0)));
    m.analysisSummary.reset();
    m.meetingAnalysis = MeetingAnalysis::empty();
    EXPECT_EQ(analysisCounts(m), std::make_pair(qint64(0), qint64(0)));
}

TEST(MeetingValues, RecordingPathsAcceptBareFileNamesOnly) {
    tessarine::testing::TempDataRoot root;
    const QString folder = Paths::recordings();
    Meeting m = meetingWith("x");
    m.audioFileName = QStringLiteral("mix.m4a");
    EXPECT_EQ(audioPath(m), folder + "/mix.m4a");  // whether or not the file exists
    for (const char* hostile :
         {"../processing-recovery.json", "/etc/passwd", "a/b.wav", "..", ".", ""}) {
        m.audioFileName = QString::fromUtf8(hostile);
        m.micAudioFileName = QString::fromUtf8(hostile);
        EXPECT_FALSE(audioPath(m)) << hostile;
        EXPECT_FALSE(micAudioPath(m)) << hostile;
    }
    // Only a.wav is created, so gone.wav drops out for want of a file and ../a.wav for not being a
    // bare name.
    QFile(folder + "/a.wav").open(QIODevice::WriteOnly);
    m.sourceAudioFileNames = QStringList{"a.wav", "gone.wav", "../a.wav"};
    EXPECT_EQ(sourceAudioPaths(m), QStringList{folder + "/a.wav"});

    m.micAudioFileName = QStringLiteral("a.wav");
    m.timestampedTranscript = QList<TranscriptSegment>{};
    EXPECT_FALSE(canAnalyzeVoice(m));
    m.timestampedTranscript->append(
        TranscriptSegment::make(TranscriptSegment::Speaker::Me, "hi", 0, 1));
    EXPECT_TRUE(canAnalyzeVoice(m));
    m.micAudioFileName = QStringLiteral("gone.wav");
    EXPECT_FALSE(canAnalyzeVoice(m));
}

TEST(MeetingValues, FormattedDurationIsMinutesAndSeconds) {
    Meeting m = meetingWith("x");
    // Part seconds are cut, not rounded (59.9 gives 0:59), minutes run past 60 without hours (4505
    // = 75 * 60 + 5), and a negative length shows as zero.
    for (auto [seconds, text] :
         {std::pair{59.9, "0:59"}, {3600.0, "60:00"}, {4505.0, "75:05"}, {-65.0, "0:00"}}) {
        m.duration = seconds;
        EXPECT_EQ(formattedDuration(m), text);
    }
    EXPECT_TRUE(defaultMeetingTitle(QDateTime::currentDateTimeUtc()).startsWith("Meeting "));
}
