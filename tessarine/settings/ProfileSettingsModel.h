#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

#include "settings/GranolaArchive.h"
#include "settings/SettingsAccount.h"
#include "settings/SettingsCalendars.h"
#include "settings/SettingsPage.h"

namespace tessarine {

// The one notes-app import of this process. The settings window that starts it may close long
// before it ends, and a window opened meanwhile joins it instead of saving the same notes twice.
class GranolaImportSession : public QObject {
    Q_OBJECT

public:
    static GranolaImportSession& instance();

    bool running() const { return running_; }
    // The latest progress text of the running import; empty before the first.
    QString progress() const { return progress_; }

    // Starts an import into `archive`, or does nothing while one runs.
    void start(GranolaArchive* archive);

signals:
    void progressed(const QString& text);
    // The result message or the error's description; `failed` for the latter.
    void finished(const QString& text, bool failed);

private:
    using QObject::QObject;

    bool running_ = false;
    quint64 generation_ = 0;
    QString progress_;
};

// The settings window's state for one showing: the page, the calendar card, the notes-app
// card and the account section. Made anew each time the window appears; work it starts keeps
// running after it is gone and then only updates the stores.
class ProfileSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    // What the window works on, handed in by the application; each may be missing, and then
    // its section does nothing.
    Q_PROPERTY(
        tessarine::SettingsAccount* account READ account WRITE setAccount NOTIFY storesChanged)
    Q_PROPERTY(tessarine::SettingsCalendars* calendars READ calendars WRITE setCalendars NOTIFY
                   storesChanged)
    Q_PROPERTY(tessarine::GranolaArchive* granolaArchive READ granolaArchive WRITE setGranolaArchive
                   NOTIFY storesChanged)

    // null while the check runs; true with a working connection; false without calendar access.
    Q_PROPERTY(QVariant calendarConnected READ calendarConnected NOTIFY calendarChanged)
    Q_PROPERTY(bool showCalendarPicker READ showCalendarPicker NOTIFY calendarChanged)
    // One map per account, in the store's order: id, email, initial, source, reachable and
    // calendarCount. Made again only when the accounts change: a tick changes
    // `calendarSelection`, which the boxes and status lines follow.
    Q_PROPERTY(QVariantList calendarAccounts READ calendarAccounts NOTIFY calendarAccountsChanged)
    Q_PROPERTY(int calendarSelection READ calendarSelection NOTIFY calendarSelectionChanged)
    Q_PROPERTY(QString calendarSubtitle READ calendarSubtitle NOTIFY calendarChanged)
    Q_PROPERTY(QString calendarStatus READ calendarStatus NOTIFY calendarChanged)
    Q_PROPERTY(QString connectError READ connectError NOTIFY calendarChanged)

    Q_PROPERTY(bool granolaHasKey READ granolaHasKey NOTIFY granolaChanged)
    Q_PROPERTY(bool hasGranolaStatus READ hasGranolaStatus NOTIFY granolaChanged)
    Q_PROPERTY(QString granolaStatus READ granolaStatus NOTIFY granolaChanged)
    Q_PROPERTY(bool isImportingGranola READ isImportingGranola NOTIFY granolaChanged)
    Q_PROPERTY(QString granolaDescription READ granolaDescriptionText NOTIFY granolaChanged)

public:
    explicit ProfileSettingsModel(QObject* parent = nullptr);
    ~ProfileSettingsModel() override;

    QString page() const { return toString(page_); }
    SettingsAccount* account() const { return account_; }
    void setAccount(SettingsAccount* account);
    SettingsCalendars* calendars() const { return calendars_; }
    void setCalendars(SettingsCalendars* calendars);
    GranolaArchive* granolaArchive() const { return granolaArchive_; }
    void setGranolaArchive(GranolaArchive* archive);

    QVariant calendarConnected() const;
    bool showCalendarPicker() const { return showCalendarPicker_; }
    QVariantList calendarAccounts() const { return calendarAccounts_; }
    int calendarSelection() const { return calendarSelection_; }
    // Whether the calendar's box is ticked; false for an id the accounts do not hold.
    Q_INVOKABLE bool isCalendarSelected(const QString& accountId, const QString& calendarId) const;
    // The account's calendars (id, summary, primary) in display order, asked for by a row only
    // once it shows them.
    Q_INVOKABLE QVariantList calendarsOf(const QString& accountId) const;
    // "2 of 7 calendars", or that Google no longer accepts the account's connection.
    Q_INVOKABLE QString calendarStatusLine(const QString& accountId) const;
    QString calendarSubtitle() const;
    QString calendarStatus() const;
    QString connectError() const;

    bool granolaHasKey() const { return granolaHasKey_; }
    bool hasGranolaStatus() const { return granolaStatus_.has_value(); }
    QString granolaStatus() const { return granolaStatus_.value_or(QString()); }
    bool isImportingGranola() const { return isImportingGranola_; }
    QString granolaDescriptionText() const;

    // The window appeared: adopts the pending page, reports it, refreshes the profile and
    // checks the calendar connection.
    Q_INVOKABLE void handleAppear();
    Q_INVOKABLE void selectPage(const QString& raw);
    // Close button and Escape.
    Q_INVOKABLE void closeWindow();

    Q_INVOKABLE void toggleCalendarPicker();
    Q_INVOKABLE void refreshCalendarConnection();
    Q_INVOKABLE void connectCalendar();
    Q_INVOKABLE void disconnectCalendarAccount(const QString& accountId);
    Q_INVOKABLE void toggleCalendar(const QString& accountId, const QString& calendarId);

    Q_INVOKABLE void saveGranolaKey(const QString& key);
    Q_INVOKABLE void removeGranolaKey();
    Q_INVOKABLE void startGranolaImport();

    Q_INVOKABLE void signOut();

    // Builders, pure.
    // "Connected" without accounts, else "2 accounts · 5 calendars".
    static QString calendarSummaryText(qsizetype accountCount, qsizetype selectedTotal);
    // Primary calendars first, then by name in the locale's case-insensitive order; equal
    // names keep the service's order.
    static QList<GoogleCalendarInfo> orderedCalendars(QList<GoogleCalendarInfo> calendars);
    static QString granolaDescription(bool hasKey, bool privateMode);
    static QString granolaResultMessage(const GranolaImportResult& result);

signals:
    void pageChanged();
    void storesChanged();
    void calendarChanged();
    void calendarAccountsChanged();
    void calendarSelectionChanged();
    void granolaChanged();
    // The window should go; after sign-out too.
    void closeRequested();
    // Sign-out could not end the session: the store's error text.
    void signOutFailed(const QString& message);

private:
    void checkCalendarConnection();
    void followImport();
    void rebuildCalendarAccounts();
    qsizetype selectedCount(const CalendarAccountSection& account) const;
    const CalendarAccountSection* findAccount(const QString& accountId) const;

    QPointer<SettingsAccount> account_;
    QPointer<SettingsCalendars> calendars_;
    QPointer<GranolaArchive> granolaArchive_;

    SettingsPage page_ = SettingsPage::General;
    std::optional<bool> calendarConnected_;
    quint64 connectionCheck_ = 0;
    bool showCalendarPicker_ = false;
    QVariantList calendarAccounts_;
    int calendarSelection_ = 0;
    // Where each account, and each of its calendars, sits in the store's list.
    struct AccountPlace {
        qsizetype index = 0;
        QHash<QString, qsizetype> calendars;
        QVariantList shown;  // what calendarsOf gives
    };
    QHash<QString, AccountPlace> accountPlaces_;

    bool granolaHasKey_ = false;
    std::optional<QString> granolaStatus_;
    bool isImportingGranola_ = false;
    QMetaObject::Connection importProgress_;
    QMetaObject::Connection importFinished_;
};

}  // namespace tessarine
