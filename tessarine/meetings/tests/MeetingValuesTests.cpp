/*
 * Checks the plain functions that turn a meeting into column lists, counts, file paths and display
 * text, and the payload builders and row readers that carry it to and from JSON. Most tests start
 * from one meeting made by `meetingWith`, change a field and call the function again, so the order
 * of statements inside a test matters. Just the recording-path test touches the disk, under a
 * temporary data root that has to exist before `Paths::recordings()` is asked for. The payload
 * tests keep three states of a value apart: left out, null, and present but empty.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

#include "TestSupport.h"
#include "foundation/Paths.h"
#include "meetings/MeetingPayloads.h"
#include "shared/MeetingValues.h"

#include "MeetingTestValues.h"

using namespace tessarine;

using tessarine::testing::meetingWith;

TEST(MeetingValues, SelectColumnsKeepsBaseColumnsAndDropsOnlyMissingAnalysisColumns) {
    // An empty list of missing columns gives the full select list, a comma-joined string, so
    // splitting it counts the columns.
    const QStringList all = MeetingColumns::selectColumns({}).split(u',');
    ASSERT_EQ(all.size(), 28);
    EXPECT_EQ(all.last(), "analysis_summary");
    const QStringList without = MeetingColumns::selectColumns({"analysis_version"}).split(u',');
    EXPECT_EQ(without.size(), 27);
    // Of the 27 columns left, `mid(25)` takes indexes 25 and 26, which shows that the remaining
    // analysis columns keep their order at the end.
    EXPECT_EQ(without.mid(25), (QStringList{"analysis_status", "analysis_summary"}));
    // `title` is a base column, so naming it as missing changes nothing and all 28 stay.
    EXPECT_EQ(MeetingColumns::selectColumns({"title"}).split(u',').size(), 28);
}

TEST(MeetingValues, AnalysisCountsPreferTheSummaryOverChapters) {
    Meeting m = meetingWith("x");
    using Verdict = MeetingAnalysis::Verdict;
    MeetingAnalysis document;
    // One chapter went well, two could improve and one is quiet. The pair is (could improve, went
    // well), so this gives (2, 1) and the quiet chapter counts in neither.
    for (Verdict v :
         {Verdict::WentWell, Verdict::CouldImprove, Verdict::CouldImprove, Verdict::Quiet})
        document.chapters.append(MeetingAnalysis::Chapter{.verdict = v});
    m.meetingAnalysis = document;
    EXPECT_EQ(analysisCounts(m), std::make_pair(qint64(2), qint64(1)));
    // The missing second count reads as 0 and is not filled from the chapters, which would give 1.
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
        // Both fields get the same name, as the microphone path follows the same rule as the mixed
        // one: a name that is not a bare file name gives no path at all, not a shortened one.
        m.audioFileName = QString::fromUtf8(hostile);
        m.micAudioFileName = QString::fromUtf8(hostile);
        EXPECT_FALSE(audioPath(m)) << hostile;
        EXPECT_FALSE(micAudioPath(m)) << hostile;
    }
    // Unlike `audioPath`, `sourceAudioPaths` lists files that exist, so `a.wav` has to be created.
    // `gone.wav` drops out as absent and `../a.wav` as not a bare name.
    QFile(folder + "/a.wav").open(QIODevice::WriteOnly);
    m.sourceAudioFileNames = QStringList{"a.wav", "gone.wav", "../a.wav"};
    EXPECT_EQ(sourceAudioPaths(m), QStringList{folder + "/a.wav"});

    m.micAudioFileName = QStringLiteral("a.wav");
    // A transcript that is present but has no segments is not enough. Voice analysis needs at
    // least one segment and a microphone file on disk.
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
    // Seconds are cut, not rounded (59.9 gives 0:59), minutes do not roll over into hours (4505 =
    // 75 × 60 + 5), and a negative duration counts as zero.
    for (auto [seconds, text] :
         {std::pair{59.9, "0:59"}, {3600.0, "60:00"}, {4505.0, "75:05"}, {-65.0, "0:00"}}) {
        m.duration = seconds;
        EXPECT_EQ(formattedDuration(m), text);
    }
    EXPECT_TRUE(defaultMeetingTitle(QDateTime::currentDateTimeUtc()).startsWith("Meeting "));
}

TEST(MeetingPayloads, AbsentValuesAreLeftOutOrNulledAsEachColumnSays) {
    Meeting m = meetingWith("t");
    // The 750 ms tell cutting from rounding: rounding would give 15:30:01.
    m.createdAt = QDateTime(QDate(2025, 3, 4), QTime(15, 30, 0, 750), Qt::UTC);
    const QJsonObject insert = MeetingPayloads::insertPayload(m);
    EXPECT_EQ(insert.value("created_at").toString(), "2025-03-04T15:30:00Z");
    for (const char* key :
         {"timestamped_transcript", "audio_file_name", "attendees", "manual_person_emails",
          "scheduled_start", "insights_status", "updated_at", "job_id"}) {
        EXPECT_FALSE(insert.contains(key)) << key;
    }
    // The exact size catches a key added to the insert that the list above does not name.
    EXPECT_EQ(insert.size(), 9);

    const QJsonObject update = MeetingPayloads::updatePayload(m);
    // An update sends an explicit null for a missing job id, where the insert leaves the key out.
    EXPECT_TRUE(update.value("job_id").isNull());
    EXPECT_FALSE(update.contains("audio_file_name"));
    EXPECT_FALSE(update.contains("mic_audio_file_name"));
    EXPECT_FALSE(update.contains("manual_person_emails"));
    m.jobId = QUuid::createUuid();
    // An empty list is a value, unlike an absent one: it is sent as an object with an empty
    // `segments` array.
    m.timestampedTranscript = QList<TranscriptSegment>{};
    EXPECT_EQ(MeetingPayloads::updatePayload(m).value("job_id").toString(),
              m.jobId->toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(MeetingPayloads::insertPayload(m).value("timestamped_transcript").toObject(),
              (QJsonObject{{"segments", QJsonArray{}}}));

    // The import payload sets its own source, whatever the meeting says.
    m.source = QStringLiteral("mac");
    EXPECT_EQ(MeetingPayloads::importPayload(m, QUuid::createUuid()).value("source").toString(),
              "granola");
    // The two arguments treat absence differently: no type is sent as null, no flag leaves the key
    // out.
    EXPECT_TRUE(MeetingPayloads::typePayload(std::nullopt, false).value("meeting_type").isNull());
    EXPECT_FALSE(
        MeetingPayloads::typePayload("x", std::nullopt).contains("meeting_type_set_by_user"));
}

TEST(MeetingPayloads, ReplyRowsReadLeniently) {
    // A `meeting_type` key that holds null still counts as a classification, and values of the
    // wrong JSON type read as absent instead of failing the row.
    const DocumentRow nullType = DocumentRow::fromJson({{"meeting_type", QJsonValue::Null},
                                                        {"analysis_summary", "2"},
                                                        {"meeting_analysis", "garbage"}},
                                                       std::nullopt);
    EXPECT_TRUE(nullType.hasClassification);
    EXPECT_FALSE(nullType.meetingType);
    EXPECT_FALSE(nullType.analysisSummary);
    EXPECT_FALSE(nullType.meetingAnalysis);
    EXPECT_FALSE(DocumentRow::fromJson({}, std::nullopt).hasClassification);

    // `updated_at` is the strict field here: without it the row throws, while a status of the
    // wrong type just reads as absent.
    EXPECT_THROW(ChapterStatusRow::fromJson({{"analysis_status", "ready"}}), DecodingError);
    const ChapterStatusRow row = ChapterStatusRow::fromJson(
        {{"analysis_status", 3}, {"updated_at", "2025-03-04T15:30:00.123Z"}});
    EXPECT_FALSE(row.analysisStatus);
    EXPECT_EQ(row.updatedAt.time().msec(), 123);
}
