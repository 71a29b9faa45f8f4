#include "calendar/CalendarService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimeZone>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Log.h"
#include "platform/CrashReporter.h"

namespace tessarine {

namespace {

constexpr Logger calendarServiceLog{u"CalendarService"};

const QString kEventsFunction = QStringLiteral("google-calendar-events-fetch");
const QString kConnectFunction = QStringLiteral("google-calendar-connect");
const QString kListFunction = QStringLiteral("google-calendar-list");

[[noreturn]] void failDecoding(const QString& detail) {
    throw BackendError::decoding(detail);
}

QString requiredText(const QJsonObject& object, const QString& key, const QString& record) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        failDecoding(QStringLiteral("%1 needs the text \"%2\".").arg(record, key));
    return value.toString();
}

bool requiredBool(const QJsonObject& object, const QString& key, const QString& record) {
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        failDecoding(QStringLiteral("%1 needs the Boolean \"%2\".").arg(record, key));
    return value.toBool();
}

QJsonArray requiredArray(const QJsonObject& object, const QString& key, const QString& record) {
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        failDecoding(QStringLiteral("%1 needs the list \"%2\".").arg(record, key));
    return value.toArray();
}

QJsonObject replyObject(const QJsonValue& reply, const QString& record) {
    if (!reply.isObject())
        failDecoding(QStringLiteral("%1 is not an object.").arg(record));
    return reply.toObject();
}

CalendarAccountSection decodeAccount(const QJsonValue& value) {
    const QJsonObject object = replyObject(value, QStringLiteral("A calendar account"));
    CalendarAccountSection account;
    const QString record = QStringLiteral("A calendar account");
    account.id = requiredText(object, QStringLiteral("id"), record);
    account.email = requiredText(object, QStringLiteral("email"), record);
    account.source = requiredText(object, QStringLiteral("source"), record);
    account.reachable = requiredBool(object, QStringLiteral("reachable"), record);
    for (const QJsonValue& item : requiredArray(object, QStringLiteral("calendars"), record)) {
        const QJsonObject calendar = replyObject(item, QStringLiteral("A calendar"));
        const QString inner = QStringLiteral("A calendar");
        account.calendars.append({requiredText(calendar, QStringLiteral("id"), inner),
                                  requiredText(calendar, QStringLiteral("summary"), inner),
                                  requiredBool(calendar, QStringLiteral("primary"), inner)});
    }
    for (const QJsonValue& item : requiredArray(object, QStringLiteral("selected"), record)) {
        if (!item.isString())
            failDecoding(QStringLiteral("A selected calendar id is not a text."));
        account.selected.append(item.toString());
    }
    return account;
}

// The "error" text of a failed function's body, when the body is an ErrorResponse.
std::optional<QString> errorResponseText(const QByteArray& body) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (!error.isString())
        return std::nullopt;
    for (const QString& key : {QStringLiteral("step"), QStringLiteral("detail")}) {
        const QJsonValue value = object.value(key);
        if (!value.isUndefined() && !value.isNull() && !value.isString())
            return std::nullopt;
    }
    return error.toString();
}

CalendarError serverErrorFrom(const BackendError& error) {
    if (auto text = errorResponseText(error.body()))
        return CalendarError::serverError(*text);
    return CalendarError::serverError(QStringLiteral("Server error (HTTP ") +
                                      QString::number(error.status()) + u')');
}

}  // namespace

CalendarError CalendarError::networkError(const QString& underlying) {
    return CalendarError(CalendarErrorKind::NetworkError,
                         QStringLiteral("Network error: ") + underlying);
}

CalendarError CalendarError::decodingError(const QString& underlying) {
    return CalendarError(CalendarErrorKind::DecodingError,
                         QStringLiteral("Failed to parse calendar events: ") + underlying);
}

CalendarError CalendarError::serverError(const QString& text) {
    return CalendarError(CalendarErrorKind::ServerError, text);
}

CalendarError CalendarError::notAuthenticated() {
    return CalendarError(CalendarErrorKind::NotAuthenticated,
                         QStringLiteral("You must be signed in to view calendar events"));
}

CalendarError CalendarError::noCalendarAccess() {
    return CalendarError(CalendarErrorKind::NoCalendarAccess,
                         QStringLiteral("No calendar access. Please sign in with Google."));
}

CalendarError CalendarError::invalidResponse() {
    return CalendarError(CalendarErrorKind::InvalidResponse,
                         QStringLiteral("The server returned an unexpected response."));
}

CalendarService::CalendarService(BackendClient& client, Options options, QObject* parent)
    : QObject(parent), client_(client), options_(std::move(options)) {}

CalendarService& CalendarService::shared() {
    static CalendarService* instance = new CalendarService(SupabaseConfig::client());
    return *instance;
}

QDateTime CalendarService::now() const {
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

std::optional<QUuid> CalendarService::signedInUser() const {
    return client_.auth().currentUserId();
}

void CalendarService::invalidateCache() {
    ++cacheGeneration_;
    events_ = {};
    upcoming_ = {};
}

QCoro::Task<QList<CalendarEvent>> CalendarService::fetchEvents() {
    return cachedFetch(false, std::nullopt);
}

QCoro::Task<QList<CalendarEvent>> CalendarService::fetchUpcomingEvents(int days) {
    return cachedFetch(true, days);
}

QCoro::Task<QList<CalendarEvent>> CalendarService::cachedFetch(bool upcoming,
                                                               std::optional<int> days) {
    QPointer<CalendarService> self(this);
    while (true) {
        Cache& cache = upcoming ? upcoming_ : events_;
        // Served only to the sign-in it was fetched for, and only while fresh; a timestamp in
        // the future (the clock was set back) counts as fresh.
        if (cache.events && cache.timestamp && cache.owner == signedInUser() &&
            cache.timestamp->msecsTo(now()) < qint64(cacheDuration * 1000)) {
            // A copy: the task's promise moves whatever it is handed, which would empty the cache.
            QList<CalendarEvent> served = *cache.events;
            co_return served;
        }

        std::optional<QUuid> user;
        try {
            user = (co_await client_.auth().session()).user.id;
        } catch (...) {
            if (!self)
                throw CancelledError();
            throw CalendarError::notAuthenticated();
        }
        if (!self)
            throw CancelledError();
        const qint64 generation = cacheGeneration_;

        QHash<QString, QString> body{
            {QStringLiteral("timezone"), options_.timeZoneId
                                             ? options_.timeZoneId()
                                             : QString::fromUtf8(QTimeZone::systemTimeZoneId())}};
        if (days)
            body.insert(QStringLiteral("days"), QString::number(*days));
        EventsOutcome outcome = co_await requestEvents(body);
        if (!self)
            throw CancelledError();

        // An invalidation, or another sign-in, while the request ran: this answer may be stale
        // or someone else's, so ask again.
        if (cacheGeneration_ != generation || signedInUser() != user)
            continue;
        if (auto* error = std::get_if<CalendarError>(&outcome))
            throw *error;
        Cache& target = upcoming ? upcoming_ : events_;
        target.events = std::get<QList<CalendarEvent>>(outcome);
        target.timestamp = now();
        target.owner = user;
        QList<CalendarEvent> fetched = *target.events;
        co_return fetched;
    }
}

QCoro::Task<CalendarService::EventsOutcome> CalendarService::requestEvents(
    QHash<QString, QString> body) {
    QJsonObject json;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        json.insert(it.key(), it.value());
    try {
        const QJsonValue reply = co_await client_.invoke(kEventsFunction, json);
        co_return CalendarEvent::listFromJson(reply);
    } catch (const CalendarDecodingFailure& failure) {
        CrashReporter::captureError(failure);
        co_return CalendarError::decodingError(failure.description());
    } catch (const BackendError& error) {
        switch (error.kind()) {
            case BackendErrorKind::Http:
                // Refusals of the server are the user's situation, not a fault to report.
                if (error.status() == 401)
                    co_return CalendarError::noCalendarAccess();
                co_return serverErrorFrom(error);
            case BackendErrorKind::Decoding:
                CrashReporter::captureError(error);
                co_return CalendarError::decodingError(error.description());
            default:
                CrashReporter::captureError(error);
                co_return CalendarError::networkError(error.description());
        }
    } catch (const std::exception& error) {
        CrashReporter::captureError(error);
        co_return CalendarError::networkError(describe(std::current_exception()));
    }
}

QCoro::Task<CalendarConnectStart> CalendarService::startConnect() {
    const QJsonValue reply = co_await client_.invoke(kConnectFunction);
    const QJsonObject object = replyObject(reply, QStringLiteral("The connect reply"));
    const QString text =
        requiredText(object, QStringLiteral("url"), QStringLiteral("The connect reply"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw CalendarError::invalidResponse();
    CalendarConnectStart start{url, std::nullopt};
    const QJsonValue nonce = object.value(QStringLiteral("nonce"));
    if (nonce.isString() && !nonce.toString().isEmpty())
        start.nonce = nonce.toString();
    co_return start;
}

QCoro::Task<QString> CalendarService::claimConnection(QString nonce) {
    QPointer<CalendarService> self(this);
    QJsonValue reply;
    try {
        reply = co_await client_.invoke(
            kConnectFunction, QJsonObject{{QStringLiteral("action"), QStringLiteral("claim")},
                                          {QStringLiteral("nonce"), nonce}});
    } catch (const BackendError& error) {
        if (error.kind() == BackendErrorKind::Http)
            throw serverErrorFrom(error);
        if (error.kind() == BackendErrorKind::Relay)
            throw CalendarError::networkError(error.description());
        throw;
    }
    const QString email = requiredText(replyObject(reply, QStringLiteral("The claim reply")),
                                       QStringLiteral("email"), QStringLiteral("The claim reply"));
    if (self)
        self->invalidateCache();
    co_return email;
}

QCoro::Task<QList<CalendarAccountSection>> CalendarService::listAccounts() {
    const QJsonValue reply = co_await client_.invoke(
        kListFunction, QJsonObject{{QStringLiteral("action"), QStringLiteral("list")}});
    QList<CalendarAccountSection> accounts;
    const QJsonArray items =
        requiredArray(replyObject(reply, QStringLiteral("The accounts reply")),
                      QStringLiteral("accounts"), QStringLiteral("The accounts reply"));
    for (const QJsonValue& item : items)
        accounts.append(decodeAccount(item));
    co_return accounts;
}

QCoro::Task<> CalendarService::confirmOk(QString action, QJsonObject body) {
    QPointer<CalendarService> self(this);
    const QJsonValue reply = co_await client_.invoke(kListFunction, body);
    const QJsonObject object = replyObject(reply, QStringLiteral("The reply"));
    if (!requiredBool(object, QStringLiteral("ok"), QStringLiteral("The reply"))) {
        // The server declined the change: nothing changed there, so nothing is invalidated.
        calendarServiceLog(action + QStringLiteral(" was declined by the server"));
        const QJsonValue error = object.value(QStringLiteral("error"));
        if (error.isString() && !error.toString().isEmpty())
            throw CalendarError::serverError(error.toString());
        throw CalendarError::invalidResponse();
    }
    if (self)
        self->invalidateCache();
}

QCoro::Task<> CalendarService::selectCalendars(QString accountId, QStringList calendarIds) {
    return confirmOk(
        QStringLiteral("Selecting calendars"),
        QJsonObject{{QStringLiteral("action"), QStringLiteral("select")},
                    {QStringLiteral("account_id"), accountId},
                    {QStringLiteral("calendar_ids"), QJsonArray::fromStringList(calendarIds)}});
}

QCoro::Task<> CalendarService::disconnectAccount(QString accountId) {
    return confirmOk(QStringLiteral("Disconnecting an account"),
                     QJsonObject{{QStringLiteral("action"), QStringLiteral("disconnect")},
                                 {QStringLiteral("account_id"), accountId}});
}

}  // namespace tessarine

#include "moc_CalendarService.cpp"
