#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <optional>
#include <variant>

#include "foundation/Error.h"
#include "shared/CalendarAccount.h"
#include "shared/CalendarEvent.h"

namespace tessarine {

class BackendClient;

enum class CalendarErrorKind {
    NetworkError,
    DecodingError,
    ServerError,
    NotAuthenticated,
    NoCalendarAccess,
    InvalidResponse,
};

// The calendar's own failures; the description is what the user sees.
class CalendarError : public KindError<CalendarErrorKind> {
public:
    // "Network error: " + the underlying description.
    static CalendarError networkError(const QString& underlying);
    // "Failed to parse calendar events: " + the underlying description.
    static CalendarError decodingError(const QString& underlying);
    static CalendarError serverError(const QString& text);
    static CalendarError notAuthenticated();
    static CalendarError noCalendarAccess();
    static CalendarError invalidResponse();

private:
    using KindError::KindError;
};

// The consent page of a dedicated connection, and the nonce the server will hand back with the
// returning link when it says so.
struct CalendarConnectStart {
    QUrl url;
    std::optional<QString> nonce;
};

// The one place that talks to the backend about the user's calendar. Events are kept for 600 s
// per sign-in; a generation counter, moved by every invalidation, keeps a result requested
// before the invalidation out of the caches. Lives on the main thread; its operations
// interleave only while they wait for the backend.
class CalendarService : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::function<QDateTime()> now;       // the clock of the caches; the system clock
        std::function<QString()> timeZoneId;  // the IANA name sent; the system's
    };

    explicit CalendarService(BackendClient& client, Options options = {},
                             QObject* parent = nullptr);

    // Made on first use over SupabaseConfig::client().
    static CalendarService& shared();

    static constexpr double cacheDuration = 600.0;

    void invalidateCache();
    qint64 cacheGeneration() const { return cacheGeneration_; }
    // Whose sign-in is current right now; results that were requested under another one are
    // dropped by their callers.
    std::optional<QUuid> signedInUser() const;

    // The events of the server's default range, possibly from the cache. Throws CalendarError.
    QCoro::Task<QList<CalendarEvent>> fetchEvents();
    // The events of the next `days` days; the cache does not remember the count.
    QCoro::Task<QList<CalendarEvent>> fetchUpcomingEvents(int days);
    // One events request; never throws, the failure is the second alternative.
    using EventsOutcome = std::variant<QList<CalendarEvent>, CalendarError>;
    QCoro::Task<EventsOutcome> requestEvents(QHash<QString, QString> body);

    // The consent page's address. Throws CalendarError::invalidResponse when "url" is not an
    // address, any backend error unchanged.
    QCoro::Task<CalendarConnectStart> startConnect();
    // The connected account's address; invalidates the caches on success.
    QCoro::Task<QString> claimConnection(QString nonce);
    QCoro::Task<QList<CalendarAccountSection>> listAccounts();
    // Both invalidate the caches on success. A reply of {"ok": false} is a refusal, thrown as
    // the reply's "error" text or CalendarError::invalidResponse.
    QCoro::Task<> selectCalendars(QString accountId, QStringList calendarIds);
    QCoro::Task<> disconnectAccount(QString accountId);

private:
    struct Cache {
        std::optional<QList<CalendarEvent>> events;
        std::optional<QDateTime> timestamp;
        std::optional<QUuid> owner;  // whose sign-in the events belong to
    };

    QCoro::Task<QList<CalendarEvent>> cachedFetch(bool upcoming, std::optional<int> days);
    QCoro::Task<> confirmOk(QString action, QJsonObject body);
    QDateTime now() const;

    BackendClient& client_;
    Options options_;
    Cache events_;
    Cache upcoming_;
    qint64 cacheGeneration_ = 0;
};

}  // namespace tessarine
