#include "mainwindow/StoreStandIns.h"

#include <QJsonArray>
#include <QPointer>

#include "backend/BackendClient.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Error.h"
#include "platform/CrashReporter.h"

namespace tessarine {

RowsStoreStandIn::RowsStoreStandIn(Query query, BackendClient* client, QObject* parent)
    : QObject(parent), query_(std::move(query)), client_(client ? client : &SupabaseConfig::client()) {}

QCoro::Task<> RowsStoreStandIn::fetch() {
    ++fetchCount_;
    QPointer<RowsStoreStandIn> self(this);  // the window, and its stores, may close meanwhile
    const quint64 started = generation_;
    setLoading(true);
    setError({});
    QList<QJsonObject> rows;
    QString failure;
    BackendClient* client = client_;
    try {
        const AuthSession session = co_await client->auth().session();
        if (!self) co_return;
        auto request = client->from(query_.table)
                           .select(QStringLiteral("*"))
                           .eq(QStringLiteral("user_id"), session.user.idString());
        for (const auto& [column, value] : query_.filters) request.eq(column, value);
        request.order(QStringLiteral("created_at"), false);
        if (query_.limit) request.limit(*query_.limit);
        const QJsonValue answer = co_await request.execute();
        for (const QJsonValue& row : answer.toArray())
            if (row.isObject()) rows.append(row.toObject());
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!self || started != generation_) co_return;  // gone, or signed out meanwhile
    if (failure.isEmpty()) {
        rows_ = std::move(rows);
        Q_EMIT rowsChanged();
    } else {
        setError(failure);
    }
    setLoading(false);
}

void RowsStoreStandIn::reset() {
    ++generation_;
    if (!rows_.isEmpty()) {
        rows_.clear();
        Q_EMIT rowsChanged();
    }
    setLoading(false);
    setError({});
}

void RowsStoreStandIn::prepend(const QJsonObject& row) {
    rows_.prepend(row);
    Q_EMIT rowsChanged();
}

void RowsStoreStandIn::setLoading(bool value) {
    if (isLoading_ == value) return;
    isLoading_ = value;
    Q_EMIT isLoadingChanged();
}

void RowsStoreStandIn::setError(const QString& text) {
    if (errorMessage_ == text) return;
    errorMessage_ = text;
    Q_EMIT errorMessageChanged();
}

RoleplayStoreStandIn::RoleplayStoreStandIn(BackendClient* client, QObject* parent)
    : RowsStoreStandIn({QStringLiteral("roleplay_sessions"), std::nullopt,
                        {{QStringLiteral("session_kind"), QStringLiteral("live")}}},
                       client, parent),
      scenarios_({QStringLiteral("roleplay_scenarios"), std::nullopt, {}}, client) {}

namespace {

StoredPracticeSession storedSession(const QJsonObject& row) {
    const QJsonValue timed = row.value(u"timestamped_transcript");
    const QJsonValue segments = timed.isObject() ? timed.toObject().value(u"segments") : timed;
    return {QUuid::fromString(row.value(u"id").toString()),
            !row.value(u"transcript").toString().isEmpty() ||
                (segments.isArray() && !segments.toArray().isEmpty())};
}

}  // namespace

QCoro::Task<std::optional<StoredPracticeSession>> RoleplayStoreStandIn::saveSession(
    PracticeSessionInput input) {
    QPointer<RoleplayStoreStandIn> self(this);
    const quint64 started = generation();
    setError({});
    const auto userId = client().auth().currentUserId();
    if (!userId) {
        setError(QStringLiteral("Not authenticated"));
        co_return std::nullopt;
    }
    QJsonObject row{{QStringLiteral("user_id"), userId->toString(QUuid::WithoutBraces)},
                    {QStringLiteral("session_kind"), QStringLiteral("live")},
                    {QStringLiteral("prompt"), input.prompt},
                    {QStringLiteral("title"), input.title},
                    {QStringLiteral("transcript"), input.transcript},
                    {QStringLiteral("duration"), input.duration}};
    if (input.segments) {
        QJsonArray segments;
        for (const TranscriptSegment& s : *input.segments) segments.append(s.toJson());
        row.insert(QStringLiteral("timestamped_transcript"), QJsonObject{{QStringLiteral("segments"), segments}});
    }
    if (input.templateId) row.insert(QStringLiteral("template_id"), *input.templateId);
    if (input.scenarioId)
        row.insert(QStringLiteral("scenario_id"), input.scenarioId->toString(QUuid::WithoutBraces));
    if (input.audioFileName) row.insert(QStringLiteral("audio_file_name"), *input.audioFileName);
    std::exception_ptr failure;
    QJsonValue stored;
    try {
        stored = co_await client().from(QStringLiteral("roleplay_sessions")).insert(row).select().single().execute();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        CrashReporter::captureError(failure);
        if (self) setError(describe(failure));
        co_return std::nullopt;
    }
    if (self && started == generation()) prepend(stored.toObject());
    co_return storedSession(stored.toObject());
}

QCoro::Task<> RoleplayStoreStandIn::analyzeSession(StoredPracticeSession) {
    ++analysesStarted_;
    co_return;
}

void RoleplayStoreStandIn::reset() {
    RowsStoreStandIn::reset();
    scenarios_.reset();
}

}  // namespace tessarine
