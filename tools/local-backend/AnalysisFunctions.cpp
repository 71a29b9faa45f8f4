#include "AnalysisFunctions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include "RestStore.h"

namespace tessarine::localbackend {

namespace {

Response failure(int status, const QString& message) {
    return Response::json(status, QJsonObject{{QStringLiteral("error"), message}});
}

QString nowText(qint64 extraMs = 0) {
    return QDateTime::currentDateTimeUtc().addMSecs(extraMs).toString(Qt::ISODateWithMs);
}

qsizetype wordCount(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.split(blanks, Qt::SkipEmptyParts).size();
}

// The words of a meeting row: its plain transcript, else its timed segments.
qsizetype transcriptWords(const QJsonObject& row) {
    if (const qsizetype plain = wordCount(row.value(u"transcript").toString()); plain > 0) return plain;
    QJsonValue segments = row.value(u"timestamped_transcript");
    if (segments.isObject()) segments = segments.toObject().value(u"segments");
    qsizetype words = 0;
    for (const QJsonValue& s : segments.toArray()) words += wordCount(s.toObject().value(u"text").toString());
    return words;
}

QJsonObject defaultChapterDocument() {
    const auto parsed = QJsonDocument::fromJson(R"({
        "schema_version": 3, "pipeline_version": "local-1", "title": "Local analysis", "duration": 600,
        "turns": [
            {"id": "t1", "speaker": "Them", "start": 0, "end": 20, "text": "What did you want to cover?", "label": "S1"},
            {"id": "t2", "speaker": "Me", "start": 21, "end": 60, "text": "The roadmap, and one decision."}
        ],
        "speaker_names": {"S1": "Colleague"},
        "chapters": [
            {"n": 1, "title": "Opening", "start": 0, "end": 120, "verdict": "could_improve",
             "points": [{"n": 1, "kind": "judgment", "verdict": "could_improve", "headline": "Open with the decision",
                         "body": "You set context first.", "try": "Name the decision you need.", "at": 21}]},
            {"n": 2, "title": "The decision", "start": 120, "end": 600, "verdict": "went_well",
             "points": [{"n": 1, "kind": "judgment", "verdict": "went_well", "headline": "Clear ask", "at": 130}]}
        ]
    })");
    return parsed.object();
}

}  // namespace

AnalysisFunctions::AnalysisFunctions(LocalBackend& backend)
    : chapterDocument(defaultChapterDocument()),
      insightsDocument{{QStringLiteral("meetingType"), QStringLiteral("one_on_one")},
                       {QStringLiteral("recommendations"),
                        QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Open with an agenda")},
                                               {QStringLiteral("body"), QStringLiteral("Say what you want to cover.")}}}}},
      practiceScenarios{QJsonObject{{QStringLiteral("title"), QStringLiteral("Open with the ask")},
                                    {QStringLiteral("character_role"), QStringLiteral("Engineering manager")},
                                    {QStringLiteral("opening_line"), QStringLiteral("What do you need from me?")},
                                    {QStringLiteral("criteria"), QJsonArray{QStringLiteral("States the decision")}},
                                    {QStringLiteral("chapter"), 2}}},
      backend_(backend) {
    backend_.registerFunction(QStringLiteral("meeting-analyze-insights"),
                              [this](const FunctionRequest& r) { return insights(r); });
    backend_.registerFunction(QStringLiteral("meeting-analyze-chapters"),
                              [this](const FunctionRequest& r) { return chapters(r); });
}

std::optional<QJsonObject> AnalysisFunctions::meetingOf(const FunctionRequest& request, const QString& key,
                                                        Response* answer) const {
    if (!request.user) {
        *answer = failure(401, QStringLiteral("Not signed in"));
        return std::nullopt;
    }
    const QString id = request.json.toObject().value(key).toString();
    for (const QJsonValue& row : backend_.tables().rows(QStringLiteral("meetings"))) {
        const QJsonObject o = row.toObject();
        if (o.value(u"id").toString().compare(id, Qt::CaseInsensitive) == 0 && !id.isEmpty() &&
            o.value(u"user_id").toString().compare(request.user->id, Qt::CaseInsensitive) == 0) {
            return o;
        }
    }
    *answer = failure(404, QStringLiteral("Meeting not found"));
    return std::nullopt;
}

Response AnalysisFunctions::insights(const FunctionRequest& request) {
    Response answer;
    const auto row = meetingOf(request, QStringLiteral("meetingId"), &answer);
    if (!row) return answer;
    if (request.json.toObject().value(u"transcript").toString().isEmpty()) {
        return failure(400, QStringLiteral("transcript is required"));
    }
    backend_.tables().updateRow(QStringLiteral("meetings"), row->value(u"id").toString(),
                                {{QStringLiteral("insights"), insightsDocument},
                                 {QStringLiteral("insights_status"), QStringLiteral("ready")}});
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")}});
}

Response AnalysisFunctions::chapters(const FunctionRequest& request) {
    Response answer;
    const bool practiceForm = request.json.toObject().value(u"mode").toString() == u"practice";
    const auto row = meetingOf(request, practiceForm ? QStringLiteral("meeting_id") : QStringLiteral("meetingId"),
                               &answer);
    if (!row) return answer;
    if (practiceForm) return practice(request, *row);

    const QString id = row->value(u"id").toString();
    if (row->value(u"analysis_status").toString() == u"analyzing") {
        return failure(409, QStringLiteral("An analysis is already running"));
    }
    const qsizetype words = transcriptWords(*row);
    if (words < minimumWords) {
        backend_.tables().updateRow(
            QStringLiteral("meetings"), id,
            {{QStringLiteral("meeting_analysis"),
              QJsonObject{{QStringLiteral("unanalyzable"),
                           QJsonObject{{QStringLiteral("reason"), QStringLiteral("too_short")},
                                       {QStringLiteral("words"), qint64(words)}}}}},
             {QStringLiteral("analysis_status"), QStringLiteral("failed")}});
        return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("unanalyzable")},
                                               {QStringLiteral("meetingId"), id}});
    }
    backend_.tables().updateRow(QStringLiteral("meetings"), id,
                                {{QStringLiteral("analysis_status"), QStringLiteral("analyzing")}});
    if (finishAtOnce) finishChapterAnalysis(id);
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")},
                                           {QStringLiteral("meetingId"), id}});
}

Response AnalysisFunctions::practice(const FunctionRequest& request, const QJsonObject& row) {
    if (row.value(u"analysis_status").toString() == u"analyzing") return failure(409, QStringLiteral("analyzing"));
    QJsonObject document = row.value(u"meeting_analysis").toObject();
    const QJsonValue ranAt = request.json.toObject().value(u"ran_at");
    if (!ranAt.isString() || document.value(u"ran_at") != ranAt) return failure(409, QStringLiteral("stale_document"));
    document.insert(QStringLiteral("practice"), practiceScenarios);
    backend_.tables().updateRow(QStringLiteral("meetings"), row.value(u"id").toString(),
                                {{QStringLiteral("meeting_analysis"), document}});
    return Response::json(200, QJsonObject{{QStringLiteral("practice"), practiceScenarios}});
}

std::optional<QString> AnalysisFunctions::finishChapterAnalysis(const QString& meetingId) {
    // Fresh on every run, also for two runs within one millisecond.
    const QString ranAt = nowText(ranAtCounter_++);
    QJsonObject document = chapterDocument;
    document.insert(QStringLiteral("ran_at"), ranAt);
    document.insert(QStringLiteral("meeting_id"), meetingId.toUpper());
    const auto updated = backend_.tables().updateRow(
        QStringLiteral("meetings"), meetingId,
        {{QStringLiteral("meeting_analysis"), document},
         {QStringLiteral("analysis_status"), QStringLiteral("ready")},
         {QStringLiteral("analysis_version"), ranAt}});
    if (!updated) return std::nullopt;
    return ranAt;
}

void AnalysisFunctions::seedInsights(const QString& userId, const QJsonArray& insights) {
    for (const QJsonValue& value : insights) {
        QJsonObject row = value.toObject();
        row.insert(QStringLiteral("user_id"), userId);
        if (!row.contains(u"id")) row.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!row.contains(u"created_at")) row.insert(QStringLiteral("created_at"), nowText());
        if (!row.contains(u"updated_at")) row.insert(QStringLiteral("updated_at"), row.value(u"created_at"));
        backend_.tables().insertRow(QStringLiteral("coaching_insights"), row);
    }
}

}  // namespace tessarine::localbackend
