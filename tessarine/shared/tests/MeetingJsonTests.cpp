#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include "TestSupport.h"
#include "platform/CrashReporter.h"
#include "shared/Meeting.h"

using namespace tessarine;

namespace {

constexpr auto own = MeetingDateStyle::OwnFiles;

QJsonObject minimal() {
    return QJsonDocument::fromJson(R"({
        "id": "6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11",
        "user_id": "00000000-0000-0000-0000-000000000000",
        "title": "Weekly", "transcript": "Me: hi", "duration": 265,
        "source": "mac-local",
        "created_at": "2025-03-04T15:30:00Z", "updated_at": "2025-03-04T16:00:00Z"
    })")
        .object();
}

QJsonObject with(QJsonObject o, const QString& key, const QJsonValue& value) {
    o.insert(key, value);
    return o;
}

QJsonValue parseValue(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

const char* twoSegments =
    R"([{"id":"11111111-1111-1111-1111-111111111111","speaker":"Me","text":"a","startTime":0,"endTime":1},
        {"id":"22222222-2222-2222-2222-222222222222","speaker":"Them","text":"b","startTime":1,"endTime":2}])";

}  // namespace

TEST(MeetingJson, RequiredAndStrictKeysFailTheRecord) {
    QJsonObject noSource = minimal();
    noSource.remove(u"source");
    EXPECT_THROW(Meeting::fromJson(noSource, own), DecodingError);

    const std::pair<const char*, const char*> bad[] = {
        {"duration", R"("12")"},
        {"source", "null"},
        {"id", R"("not-a-uuid")"},
        {"insights_status", "3"},
        {"summary", "5"},
        {"attendees", R"(["a", 3])"},
        {"job_id", R"("{6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11}")"},
        {"created_at", R"("2025-03-04T15:30:00.250Z")"},  // own files take whole seconds only
        {"created_at", R"("2025-03-04")"},
        {"scheduled_start", "1700000000"},
    };
    for (const auto& [key, value] : bad) {
        EXPECT_THROW(
            Meeting::fromJson(with(minimal(), QString::fromUtf8(key), parseValue(value)), own),
            DecodingError)
            << key << " = " << value;
    }
    // The backend's coder accepts fractional seconds.
    const auto m = Meeting::fromJson(
        with(minimal(), QStringLiteral("created_at"), QStringLiteral("2025-03-04T15:30:00.250Z")),
        MeetingDateStyle::Backend);
    EXPECT_EQ(m.createdAt.time().msec(), 250);
}

TEST(MeetingJson, FallbacksAndLenientKeys) {
    const std::pair<const char*, const char*> readable[] = {
        {"summary", "null"},
        {"insights_status", R"("done")"},
        {"voice_analysis_status", R"("Ready")"},
        {"analysis_status", "3"},
        {"source_audio_mic_bleed_gated", "1"},
        {"insights", R"("not an object")"},
        {"voice_analysis", "[1]"},
        {"meeting_analysis", "7"},
        {"speaker_names", R"({"S1": 3})"},
        {"source_audio_file_names", R"(["a", 1])"},
        {"analysis_summary", "[]"},
        {"userId", R"("garbage")"},  // keys in another spelling are not recognised
    };
    for (const auto& [key, value] : readable) {
        const auto m =
            Meeting::fromJson(with(minimal(), QString::fromUtf8(key), parseValue(value)), own);
        EXPECT_TRUE(m.summary.isEmpty() && m.notes.isEmpty()) << key;
        EXPECT_EQ(m.insightsStatus, InsightsStatus::Pending) << key;
        EXPECT_EQ(m.voiceAnalysisStatus, InsightsStatus::Pending) << key;
        EXPECT_EQ(m.analysisStatus, InsightsStatus::Pending) << key;
        EXPECT_FALSE(m.sourceAudioMicBleedGated || m.insights || m.voiceAnalysis ||
                     m.meetingAnalysis || m.speakerNames || m.sourceAudioFileNames ||
                     m.analysisSummary)
            << key;
    }
    const QJsonObject written = Meeting::fromJson(minimal(), own).toJson(own);
    EXPECT_EQ(written.value(u"summary"), QJsonValue(QString()));
    EXPECT_EQ(written.value(u"notes"), QJsonValue(QString()));
    EXPECT_EQ(written.value(u"duration").toDouble(), 265);
    EXPECT_FALSE(written.contains(u"processing_note"));
    EXPECT_FALSE(written.contains(u"timestamped_transcript"));
}

TEST(MeetingJson, TimestampedTranscriptForms) {
    const auto plain = Meeting::fromJson(
        with(minimal(), QStringLiteral("timestamped_transcript"), parseValue(twoSegments)), own);
    const auto wrapped =
        Meeting::fromJson(with(minimal(), QStringLiteral("timestamped_transcript"),
                               QJsonObject{{QStringLiteral("segments"), parseValue(twoSegments)}}),
                          own);
    ASSERT_TRUE(plain.timestampedTranscript);
    EXPECT_EQ(plain.timestampedTranscript->size(), 2);
    EXPECT_EQ(plain, wrapped);
    // Written back as a plain array.
    EXPECT_TRUE(wrapped.toJson(own).value(u"timestamped_transcript").isArray());

    const char* noSegments[] = {
        R"({"items": []})",
        R"([{"speaker":"Me","text":"a","startTime":0}, {"speaker":"Me","startTime":1}])",
        R"("text")",
    };
    for (const char* value : noSegments) {
        const auto m = Meeting::fromJson(
            with(minimal(), QStringLiteral("timestamped_transcript"), parseValue(value)), own);
        EXPECT_FALSE(m.timestampedTranscript.has_value()) << value;
        EXPECT_EQ(m.transcript, u"Me: hi");
    }
}

TEST(MeetingJson, DecodingWithoutTextsKeepsTheRules) {
    const auto text = [](QJsonObject o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    QJsonObject full = minimal();
    full.insert(QStringLiteral("transcript"), QStringLiteral("😀 Me: hi"));
    full.insert(QStringLiteral("timestamped_transcript"), parseValue(twoSegments));
    full.insert(
        QStringLiteral("insights"),
        parseValue(
            R"({"meetingType": "sales", "fillerWords": {"countPerMinute": 2, "instances": []},
                               "blocks": [], "agendaSetting": 3})"));
    full.insert(QStringLiteral("voice_analysis"), parseValue(R"({"pace": 150})"));
    const QJsonObject cases[] = {
        full,
        with(full, QStringLiteral("transcript"), QString()),
        with(full, QStringLiteral("transcript"), 5),  // fails either way
        with(full, QStringLiteral("timestamped_transcript"),
             parseValue(
                 R"([{"speaker":"Me","text":7,"startTime":0}])")),  // segments dropped either way
        with(full, QStringLiteral("timestamped_transcript"),
             parseValue(R"([{"speaker":"Me","startTime":0}])")),
    };
    MeetingDecodeOptions keepB = MeetingDecodeOptions::withoutBulk();
    keepB.segmentText = [](std::string_view utf8) { return utf8 == "b"; };
    keepB.documentMembers = QStringList{QStringLiteral("meetingType"), QStringLiteral("pace"),
                                        QStringLiteral("fillerWords.countPerMinute"),
                                        QStringLiteral("agendaSetting.assessment")};
    for (const QJsonObject& c : cases) {
        const QByteArray json = text(c);
        std::optional<Meeting> whole;
        try {
            whole = Meeting::fromJsonText(json, own);
        } catch (const DecodingError&) {
        }
        for (const MeetingDecodeOptions& options : {MeetingDecodeOptions::withoutBulk(), keepB}) {
            if (!whole) {
                EXPECT_THROW(Meeting::fromJsonText(json, own, options), DecodingError)
                    << json.constData();
                continue;
            }
            Meeting light = Meeting::fromJsonText(json, own, options);
            // Only the transcript's first character, no segment ids, only accepted texts and only
            // the chosen document members differ.
            EXPECT_EQ(light.transcript, whole->transcript.left(2)) << json.constData();
            Meeting expected = *whole;
            expected.transcript = light.transcript;
            if (expected.timestampedTranscript) {
                for (TranscriptSegment& s : *expected.timestampedTranscript) {
                    s.id = QUuid();
                    if (!options.segmentText(s.text.toStdString()))
                        s.text.clear();
                }
            }
            if (options.documentMembers->isEmpty()) {
                expected.insights = QJsonObject();
                expected.voiceAnalysis = QJsonObject();
            } else {
                // A path into a member that is not an object keeps nothing of it.
                expected.insights =
                    QJsonObject{{QStringLiteral("meetingType"), QStringLiteral("sales")},
                                {QStringLiteral("fillerWords"),
                                 QJsonObject{{QStringLiteral("countPerMinute"), 2}}}};
            }
            EXPECT_EQ(light, expected) << json.constData();
        }
    }
}

TEST(MeetingJson, ChosenDocumentMembersFollowTheLastOfARepeatedKey) {
    QByteArray json = QJsonDocument(with(minimal(), QStringLiteral("insights"),
                                         QJsonObject{{QStringLiteral("x"), 1}}))
                          .toJson(QJsonDocument::Compact);
    json.replace(
        R"("insights":{"x":1})",
        R"("insights":{"fillerWords":{"countPerMinute":2},"fillerWords":5,"meetingType":"a","meetingType":"b"})");
    const Meeting whole = Meeting::fromJsonText(json, own);
    ASSERT_TRUE(whole.insights);
    EXPECT_EQ(*whole.insights, (QJsonObject{{QStringLiteral("fillerWords"), 5},
                                            {QStringLiteral("meetingType"), QStringLiteral("b")}}));
    MeetingDecodeOptions options = MeetingDecodeOptions::withoutBulk();
    options.documentMembers =
        QStringList{QStringLiteral("meetingType"), QStringLiteral("fillerWords.countPerMinute")};
    // The earlier object occurrence's pick must not outlive the later plain number.
    EXPECT_EQ(Meeting::fromJsonText(json, own, options).insights,
              (QJsonObject{{QStringLiteral("meetingType"), QStringLiteral("b")}}));
}

TEST(MeetingJson, AnUnreadableAnalysisDocumentIsReportedWithItsMeeting) {
    tessarine::testing::TempDataRoot root;
    CrashReporter::start({});
    const QJsonObject o = with(minimal(), QStringLiteral("meeting_analysis"), 7);
    ::testing::internal::CaptureStdout();
    // Both parsers: Qt's for backend rows, the fast one for the archive's files.
    EXPECT_FALSE(Meeting::fromJson(o, own).meetingAnalysis);
    EXPECT_FALSE(Meeting::fromJsonText(QJsonDocument(o).toJson(), own).meetingAnalysis);
    const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());
    CrashReporter::close();
    EXPECT_EQ(
        out.count(u"[MeetingAnalysis] Decode failed (document): the chapter-analysis document: "
                  u"expected an object, found a number"),
        2)
        << out.toStdString();
    // Each read is captured with its meeting, as it is logged.
    QFile reports(CrashReporter::reportsFile());
    ASSERT_TRUE(reports.open(QIODevice::ReadOnly));
    EXPECT_EQ(reports.readAll().count("\"meeting_id\":\"6F1C2C0E-8A0B-4C38-9A56-0D6B2F1F0A11\""),
              2);
}

TEST(MeetingJson, AnalysisSummaryCounts) {
    const auto m =
        Meeting::fromJson(with(minimal(), QStringLiteral("analysis_summary"),
                               parseValue(R"({"could_improve": 2.9, "went_well": "4"})")),
                          own);
    ASSERT_TRUE(m.analysisSummary);
    EXPECT_EQ(m.analysisSummary->couldImprove, 2);
    EXPECT_FALSE(m.analysisSummary->wentWell);
    EXPECT_EQ(m.toJson(own).value(u"analysis_summary").toObject(),
              (QJsonObject{{QStringLiteral("could_improve"), 2}}));
}

TEST(MeetingJson, FullRecordRoundTripsThroughOwnFiles) {
    Meeting m = Meeting::fromJson(minimal(), own);
    m.summary = QStringLiteral("## Summary");
    m.notes = QStringLiteral("notes");
    m.timestampedTranscript = QList<TranscriptSegment>{TranscriptSegment::make(
        TranscriptSegment::Speaker::Them, QStringLiteral("x"), 1, 2, 0.5, QStringLiteral("S1"))};
    m.audioFileName = QStringLiteral("a.m4a");
    m.insights = QJsonObject{{QStringLiteral("meetingType"), QStringLiteral("one_on_one")}};
    m.insightsStatus = InsightsStatus::Ready;
    m.meetingAnalysis =
        MeetingAnalysis::fromJson(QJsonObject{{"title", "Weekly"}, {"schema_version", 2}});
    m.analysisStatus = InsightsStatus::Failed;
    m.analysisSummary = AnalysisSummary{1, std::nullopt};
    m.attendees = QStringList{QStringLiteral("Dana <dana@example.com>")};
    m.jobId = QUuid::createUuid();
    m.scheduledStart = QDateTime(QDate(2025, 3, 4), QTime(15, 0), Qt::UTC);
    m.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Dana")}};
    m.sourceAudioSystemOffsetSeconds = 0.25;
    m.sourceAudioMicBleedGated = false;

    const QJsonObject written = m.toJson(own);
    EXPECT_EQ(written.value(u"scheduled_start").toString(), u"2025-03-04T15:00:00Z");
    EXPECT_EQ(written.value(u"job_id").toString(),
              m.jobId->toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(Meeting::fromJson(written, own), m);

    // Fractions of a second do not survive the own-file form.
    Meeting fractional = m;
    fractional.createdAt = fractional.createdAt.addMSecs(400);
    const Meeting back = Meeting::fromJson(fractional.toJson(own), own);
    EXPECT_NE(back, fractional);
    EXPECT_EQ(back.createdAt, m.createdAt);

    Meeting otherSegmentId = m;
    (*otherSegmentId.timestampedTranscript)[0].id = QUuid::createUuid();
    EXPECT_NE(otherSegmentId, m);
}

TEST(MeetingJson, HalfASurrogatePairInATextIsReadBackFromTheFileQtWrote) {
    // Qt reads "\ud800" into a title that keeps the half and writes it back as that escape;
    // simdjson refuses the escape, and the meeting's own file was unreadable.
    Meeting m = Meeting::fromJson(minimal(), own);
    m.title = QStringLiteral("Q3 ") + QChar(0xD800);
    m.meetingAnalysis = MeetingAnalysis::fromJson(QJsonObject{{"title", m.title}});
    const QByteArray file = QJsonDocument(m.toJson(own)).toJson(QJsonDocument::Compact);
    ASSERT_TRUE(file.contains("\\ud800"));
    EXPECT_EQ(Meeting::fromJsonText(file, own), m);
    const QByteArray analysis = QJsonDocument(m.meetingAnalysis->toJson()).toJson();
    EXPECT_EQ(MeetingAnalysis::fromJsonText(analysis), *m.meetingAnalysis);
    EXPECT_THROW(Meeting::fromJsonText("{\"title\": \"\\ud800\" ", own), DecodingError);
}

TEST(MeetingDerived, SpeakersAndTalkTimes) {
    using S = TranscriptSegment::Speaker;
    Meeting m = Meeting::fromJson(minimal(), own);
    EXPECT_EQ(m.myTalkSeconds(), 0);
    EXPECT_TRUE(m.otherSpeakerTalkTimes().isEmpty());
    m.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Dana")},
                                            {QStringLiteral("S3"), QString()}};
    m.timestampedTranscript = QList<TranscriptSegment>{
        TranscriptSegment::make(S::Me, {}, 0, 10),
        TranscriptSegment::make(S::Them, {}, 10, 15, {}, QStringLiteral("S1")),
        TranscriptSegment::make(S::Them, {}, 15, 18),
        TranscriptSegment::make(S::Me, {}, 20, 19),  // negative length counts as zero
        TranscriptSegment::make(S::Them, {}, 18, 20, {}, QStringLiteral("S1")),
    };
    EXPECT_EQ(m.myTalkSeconds(), 10);
    const QList<QPair<QString, double>> expected{{QStringLiteral("S1"), 7.0},
                                                 {QStringLiteral("Them"), 3.0}};
    EXPECT_EQ(m.otherSpeakerTalkTimes(), expected);
    const auto& segs = *m.timestampedTranscript;
    EXPECT_EQ(m.speakerDisplayName(segs[0]), u"You");
    EXPECT_EQ(m.speakerDisplayName(segs[1]), u"Dana");
    EXPECT_EQ(m.speakerDisplayName(segs[2]), u"Them");
    EXPECT_EQ(
        m.speakerDisplayName(TranscriptSegment::make(S::Them, {}, 0, 0, {}, QStringLiteral("S3"))),
        u"");
    EXPECT_EQ(
        m.speakerDisplayName(TranscriptSegment::make(S::Them, {}, 0, 0, {}, QStringLiteral("S9"))),
        u"S9");
}
