/*
 * Checks which keys the payload builders write, which they leave out or send as null, and how
 * forgiving the row readers are with values of the wrong type. The first test changes one meeting
 * step by step and builds payloads from it again. The second reads malformed rows while the crash
 * reporter runs, then looks at both the decoded rows and the report file.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

#include "TestSupport.h"
#include "meetings/MeetingPayloads.h"
#include "platform/CrashReporter.h"

#include "MeetingTestValues.h"

using namespace tessarine;

using tessarine::testing::meetingWith;

TEST(MeetingPayloads, AbsentValuesAreLeftOutOrNulledAsEachColumnSays) {
    Meeting m = meetingWith("t");
    m.createdAt = QDateTime(QDate(2025, 3, 4), QTime(15, 30, 0, 750), Qt::UTC);
    const QJsonObject insert = MeetingPayloads::insertPayload(m);
    // The time was set with 750 ms, and the payload drops the fraction.
    EXPECT_EQ(insert.value("created_at").toString(), "2025-03-04T15:30:00Z");
    for (const char* key :
         {"timestamped_transcript", "audio_file_name", "attendees", "manual_person_emails",
          "scheduled_start", "insights_status", "updated_at", "job_id"}) {
        EXPECT_FALSE(insert.contains(key)) << key;
    }
    // The total catches an extra key that the list above does not name.
    EXPECT_EQ(insert.size(), 9);

    const QJsonObject update = MeetingPayloads::updatePayload(m);
    // An update sends an unset job as null, which clears the column, while the insert above left
    // the key out.
    EXPECT_TRUE(update.value("job_id").isNull());
    EXPECT_FALSE(update.contains("audio_file_name"));
    EXPECT_FALSE(update.contains("mic_audio_file_name"));
    EXPECT_FALSE(update.contains("manual_person_emails"));
    m.jobId = QUuid::createUuid();
    // An empty list differs from an unset one: it is written as an object with an empty "segments"
    // array.
    m.timestampedTranscript = QList<TranscriptSegment>{};
    EXPECT_EQ(MeetingPayloads::updatePayload(m).value("job_id").toString(),
              m.jobId->toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(MeetingPayloads::insertPayload(m).value("timestamped_transcript").toObject(),
              (QJsonObject{{"segments", QJsonArray{}}}));

    m.source = QStringLiteral("mac");
    EXPECT_EQ(MeetingPayloads::importPayload(m, QUuid::createUuid()).value("source").toString(),
              "granola");
    EXPECT_TRUE(MeetingPayloads::typePayload(std::nullopt, false).value("meeting_type").isNull());
    EXPECT_FALSE(
        MeetingPayloads::typePayload("x", std::nullopt).contains("meeting_type_set_by_user"));
}

TEST(MeetingPayloads, ReplyRowsReadLeniently) {
    tessarine::testing::TempDataRoot root;
    CrashReporter::start({});
    const DocumentRow nullType = DocumentRow::fromJson({{"meeting_type", QJsonValue::Null},
                                                        {"analysis_summary", "2"},
                                                        {"meeting_analysis", "garbage"}});
    EXPECT_FALSE(VoiceStatusRow::fromJson({{"voice", 5}}).voice);
    // The reporter is closed before its file is read back.
    CrashReporter::close();
    // The store's reads of a row report what failed without naming a meeting.
    QFile reports(CrashReporter::reportsFile());
    ASSERT_TRUE(reports.open(QIODevice::ReadOnly));
    const QByteArray reported = reports.readAll();
    EXPECT_TRUE(reported.contains("document")) << reported.toStdString();
    EXPECT_TRUE(reported.contains("voice_poll")) << reported.toStdString();
    EXPECT_FALSE(reported.contains("meeting_id")) << reported.toStdString();
    // A "meeting_type" key that is present but null counts as classified; a row without the key
    // does not.
    EXPECT_TRUE(nullType.hasClassification);
    EXPECT_FALSE(nullType.meetingType);
    EXPECT_FALSE(nullType.analysisSummary);
    EXPECT_FALSE(nullType.meetingAnalysis);
    EXPECT_FALSE(DocumentRow::fromJson({}).hasClassification);

    // The missing "updated_at" is what throws here. The next row has it, and its status of the
    // wrong type merely reads as unset.
    EXPECT_THROW(ChapterStatusRow::fromJson({{"analysis_status", "ready"}}), DecodingError);
    const ChapterStatusRow row = ChapterStatusRow::fromJson(
        {{"analysis_status", 3}, {"updated_at", "2025-03-04T15:30:00.123Z"}});
    EXPECT_FALSE(row.analysisStatus);
    EXPECT_EQ(row.updatedAt.time().msec(), 123);
}
