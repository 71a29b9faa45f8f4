#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "calendar/CalendarService.h"

class QQmlEngine;
class QJSEngine;

namespace tessarine {

// The user's connected calendar accounts as the server reports them, which calendars of each
// are chosen as sources of meetings (written back shortly after the user stops changing them),
// and the dedicated connection flow through the browser. Main thread only; operations that
// return at once do their backend work in background tasks, and their failures show in
// `status` or `connectError`, never to the caller.
class CalendarSelectionStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString connectError READ connectErrorText NOTIFY connectErrorChanged)

public:
    struct Options {
        // Opens the consent page; the desktop's default browser unless replaced.
        std::function<void(const QUrl&)> openBrowser;
        // How long a save waits for further changes before it sends the choice.
        int saveDelayMs = 400;
    };
    static Options defaultOptions();

    static constexpr int maxPerAccount = 10;

    explicit CalendarSelectionStore(CalendarService& service, Options options = defaultOptions(),
                                    QObject* parent = nullptr);
    ~CalendarSelectionStore() override;

    // Made on first use over CalendarService::shared(); never released.
    static CalendarSelectionStore& shared();
    static CalendarSelectionStore* create(QQmlEngine*, QJSEngine*);

    const QList<CalendarAccountSection>& accounts() const { return accounts_; }
    const QHash<QString, QSet<QString>>& selectedByAccount() const { return selectedByAccount_; }
    const QHash<QString, QSet<QString>>& lastSavedSelection() const { return lastSavedSelection_; }
    const std::optional<QString>& status() const { return status_; }
    const std::optional<QString>& connectError() const { return connectError_; }
    QString statusText() const { return status_.value_or(QString()); }
    QString connectErrorText() const { return connectError_.value_or(QString()); }
    qint64 selectionVersion() const { return selectionVersion_; }
    qint64 reloadGeneration() const { return reloadGeneration_; }

    // Ticked: the account's own choice when it has one, else its primary calendars.
    bool isSelected(const GoogleCalendarInfo& calendar,
                    const CalendarAccountSection& account) const;

    void reload();
    void toggle(const GoogleCalendarInfo& calendar, const CalendarAccountSection& account);
    void scheduleSave(const QString& accountId);
    Q_INVOKABLE void startDedicatedConnect();
    // The browser came back with a "calendar-connected" link. The nonce is claimed only while a
    // connection started here, under the current sign-in, waits for it.
    QCoro::Task<> completeDedicatedConnect(std::optional<QString> nonce);
    void disconnect(const QString& accountId);

    // A link whose host is "calendar-connected" (any case, whatever the scheme) ends a
    // connection with its first "nonce" item; returns false for any other link.
    bool handleLink(const QUrl& link);

    // Whether background work (reloads, saves, connections) is still running; for tests and
    // orderly shutdown.
    bool isBusy() const { return running_ > 0; }
    QCoro::Task<> whenIdle();

signals:
    void accountsChanged();
    void selectionChanged();
    void statusChanged();
    void connectErrorChanged();
    void backgroundWorkFinished();

private:
    class Completion;
    struct PendingConnection {
        std::optional<QUuid> user;
        std::optional<QString> nonce;  // none when the server did not say which it will send
    };
    class Busy;

    QCoro::Task<> runReload();
    QCoro::Task<> runSave(QString accountId, std::shared_ptr<Completion> previous,
                          std::shared_ptr<Completion> mine);
    QCoro::Task<> runStartConnect();
    QCoro::Task<> runDisconnect(QString accountId);

    void setAccounts(QList<CalendarAccountSection> accounts);
    void setStatus(const std::optional<QString>& status);
    void setConnectError(const std::optional<QString>& error);
    std::optional<qsizetype> pendingConnectionFor(const QString& nonce) const;

    CalendarService& service_;
    Options options_;
    QList<CalendarAccountSection> accounts_;
    QHash<QString, QSet<QString>> selectedByAccount_;
    std::optional<QString> status_;
    std::optional<QString> connectError_;
    QHash<QString, QSet<QString>> lastSavedSelection_;
    QHash<QString, std::shared_ptr<Completion>> saveTasks_;
    qint64 selectionVersion_ = 0;
    qint64 reloadGeneration_ = 0;
    QList<PendingConnection> pendingConnections_;
    int running_ = 0;
};

}  // namespace tessarine
