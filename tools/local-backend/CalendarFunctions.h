#pragma once

// The stand-in's calendar functions: "google-calendar-events-fetch", "google-calendar-connect"
// (start and claim a dedicated connection) and "google-calendar-list" (list, select,
// disconnect), over calendar accounts and events kept in memory per signed-in user.

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "LocalBackend.h"

namespace tessarine::localbackend {

struct CalendarAccount {
    QString id;
    QString email;
    QString source = QStringLiteral("login");  // or "dedicated"
    bool reachable = true;
    QJsonArray calendars;  // {"id", "summary", "primary"} each
    QStringList selected;
};

class CalendarFunctions {
public:
    // Registers the three functions on `backend`, which must not outlive this object's use.
    explicit CalendarFunctions(LocalBackend& backend);

    // Seeds, keyed by the user's e-mail address.
    void addAccount(const QString& userEmail, CalendarAccount account);
    void setEvents(const QString& userEmail, QJsonArray events);
    QList<CalendarAccount> accounts(const QString& userEmail) const;

    // The nonce of the newest connection that was started and not yet claimed.
    QString lastNonce() const { return lastNonce_; }
    // The address of the account a claim connects.
    QString dedicatedAccountEmail = QStringLiteral("calendar@example.com");

private:
    Response events(const FunctionRequest& request);
    Response connect(const FunctionRequest& request);
    Response list(const FunctionRequest& request);

    LocalBackend& backend_;
    QHash<QString, QList<CalendarAccount>> accounts_;
    QHash<QString, QJsonArray> events_;
    QHash<QString, QString> pendingNonces_;  // nonce -> the e-mail of the user who started it
    QString lastNonce_;
    int claimed_ = 0;
};

}  // namespace tessarine::localbackend
