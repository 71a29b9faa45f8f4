#include "meetings/MeetingServices.h"

#include <QJsonDocument>

#include <algorithm>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"

namespace tessarine {

std::pair<double, double> VoiceMoment::clipRange() const {
    const double start = std::max(0.0, startTime);
    return {start, std::min(endTime, start + 30.0)};
}

std::optional<VoiceMoment> VoiceMoment::fromJson(const QJsonObject& o) {
    VoiceMoment m;
    const auto id = json::firstString(o, {u"id", u"moment_id"});
    const auto start = json::number(o, u"startTime") ? json::number(o, u"startTime")
                                                     : json::number(o, u"start_time");
    const auto end =
        json::number(o, u"endTime") ? json::number(o, u"endTime") : json::number(o, u"end_time");
    if (!id || !start || !end)
        return std::nullopt;
    m.id = *id;
    m.startTime = *start;
    m.endTime = *end;
    m.title = json::string(o, u"title").value_or(QString());
    m.rationale = json::string(o, u"rationale").value_or(QString());
    m.transcriptExcerpt =
        json::firstString(o, {u"transcriptExcerpt", u"transcript_excerpt"}).value_or(QString());
    return m;
}

QJsonObject VoiceMoment::toJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("startTime"), startTime},
            {QStringLiteral("endTime"), endTime},
            {QStringLiteral("title"), title},
            {QStringLiteral("rationale"), rationale},
            {QStringLiteral("transcriptExcerpt"), transcriptExcerpt}};
}

namespace {

MeetingServiceError unavailable(const QString& what) {
    return MeetingServiceError(MeetingServiceErrorKind::Unavailable,
                               what + QStringLiteral(" is not available yet."));
}

// The message of a function's error body ("error", "message" or "msg"), if it has one.
std::optional<QString> bodyMessage(const QByteArray& body) {
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    for (QStringView key : {u"error", u"message", u"msg"}) {
        if (auto text = json::string(o, key); text && !text->isEmpty())
            return text;
    }
    return std::nullopt;
}

QCoro::Task<bool> isSignedIn(BackendClient* client) {
    if (client->auth().currentSession())
        co_return true;
    try {
        (void)co_await client->auth().session();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// The failure of one edge-function call in the caller's words: transport problems as network
// errors, unreadable answers as decoding errors, anything else as the server's own text.
[[noreturn]] void rethrowAs(const BackendError& e, const QString& decodingPrefix,
                            const QString& serverFallback) {
    switch (e.kind()) {
        case BackendErrorKind::Transport:
        case BackendErrorKind::Timeout:
        case BackendErrorKind::Cancelled:
            throw MeetingServiceError(MeetingServiceErrorKind::Network,
                                      QStringLiteral("Network error: ") + e.description());
        case BackendErrorKind::Decoding:
            throw MeetingServiceError(MeetingServiceErrorKind::Decoding,
                                      decodingPrefix + e.description());
        case BackendErrorKind::NotAuthenticated:
            throw MeetingServiceError(MeetingServiceErrorKind::NotAuthenticated, e.description());
        default:
            throw MeetingServiceError(
                MeetingServiceErrorKind::Server,
                bodyMessage(e.body()).value_or(serverFallback.isEmpty() ? e.description()
                                                                        : serverFallback));
    }
}

const QString signInForVoice = QStringLiteral("You must be signed in to analyze your delivery");

QCoro::Task<QList<VoiceMoment>> selectMoments(BackendClient* client, Meeting meeting) {
    if (!co_await isSignedIn(client))
        throw MeetingServiceError(MeetingServiceErrorKind::NotAuthenticated, signInForVoice);
    QJsonValue reply;
    try {
        reply = co_await client->invoke(
            QStringLiteral("voice-moments-select"),
            QJsonObject{{QStringLiteral("meetingId"), json::uuidString(meeting.id)}});
    } catch (const BackendError& e) {
        rethrowAs(e, QStringLiteral("Failed to parse voice analysis: "), {});
    }
    const QJsonValue moments = reply.toObject().value(u"moments");
    if (!moments.isArray()) {
        throw MeetingServiceError(
            MeetingServiceErrorKind::Decoding,
            QStringLiteral("Failed to parse voice analysis: the reply has no moments"));
    }
    QList<VoiceMoment> result;
    for (const QJsonValue& value : moments.toArray()) {
        if (result.size() == 5)
            break;
        if (auto moment = VoiceMoment::fromJson(value.toObject()))
            result.append(*moment);
    }
    co_return result;
}

QCoro::Task<> analyzeMoments(BackendClient* client, Meeting meeting, QList<VoiceMoment> moments,
                             QList<VoiceClip> clips) {
    if (!co_await isSignedIn(client))
        throw MeetingServiceError(MeetingServiceErrorKind::NotAuthenticated, signInForVoice);
    QJsonArray momentList;
    for (const VoiceMoment& m : moments)
        momentList.append(m.toJson());
    QJsonArray clipList;
    for (const VoiceClip& c : clips) {
        clipList.append(QJsonObject{{QStringLiteral("momentId"), c.momentId},
                                    {QStringLiteral("audioBase64"), c.audioBase64},
                                    {QStringLiteral("mimeType"), c.mimeType}});
    }
    try {
        (void)co_await client->invoke(
            QStringLiteral("voice-analyze"),
            QJsonObject{{QStringLiteral("meetingId"), json::uuidString(meeting.id)},
                        {QStringLiteral("mode"), QStringLiteral("async")},
                        {QStringLiteral("moments"), momentList},
                        {QStringLiteral("clips"), clipList}});
    } catch (const BackendError& e) {
        rethrowAs(e, QStringLiteral("Failed to parse voice analysis: "), {});
    }
}

}  // namespace

MeetingStoreServices MeetingStoreServices::withBackend(BackendClient* client) {
    MeetingStoreServices s;
    auto insights = std::make_shared<InsightsService>(*client);
    s.startInsights = [insights](Meeting m, KnownPeople p, std::optional<JobInsightsContext> j) {
        return insights->startInsights(std::move(m), std::move(p), std::move(j));
    };
    // One service object per store set-up, kept alive by the operations that use it.
    auto chapters = std::make_shared<MeetingAnalysisService>(*client);
    s.startChapterAnalysis = [chapters](Meeting m) { return chapters->startAnalysis(std::move(m)); };
    s.requestPracticeScenarios = [chapters](QUuid id, QString ranAt) {
        return chapters->requestPracticeScenarios(id, std::move(ranAt));
    };
    s.selectVoiceMoments = [client](Meeting m) { return selectMoments(client, std::move(m)); };
    s.analyzeVoiceMoments = [client](Meeting m, QList<VoiceMoment> moments,
                                     QList<VoiceClip> clips) {
        return analyzeMoments(client, std::move(m), std::move(moments), std::move(clips));
    };
    s.clipAudio = [](QString, double, double) -> QByteArray {
        throw unavailable(QStringLiteral("Cutting audio clips"));
    };
    s.startVoiceMoments = [](QUuid) {};
    s.demoMeetings = [] { return QList<Meeting>(); };
    s.ensureDemoAudio = []() -> QCoro::Task<> { co_return; };
    s.userContext = []() -> QCoro::Task<QString> { co_return QString(); };
    s.generateLocalInsights = [](Meeting, KnownPeople, std::optional<JobInsightsContext>,
                                 QString) -> QCoro::Task<QJsonObject> {
        throw unavailable(QStringLiteral("On-device insights"));
        co_return QJsonObject();
    };
    s.importGranola = [](QList<Meeting>,
                         std::function<void(QString)>) -> QCoro::Task<GranolaImportResult> {
        throw unavailable(QStringLiteral("The Granola import"));
        co_return GranolaImportResult();
    };
    s.hasLegacyImportList = [] { return false; };
    s.discardLegacyImports = [](QList<Meeting>) {};
    return s;
}

}  // namespace tessarine
