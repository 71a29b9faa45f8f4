#include "settings/ProfileSettingsModel.h"

#include <QCollator>
#include <QCoroTask>
#include <QVariantMap>

#include <algorithm>

#include "foundation/Error.h"
#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/Text.h"
#include "platform/Analytics.h"
#include "settings/GranolaImporter.h"

namespace tessarine {

namespace {

QString plural(qsizetype count, const char* one, const char* many) {
    return QString::number(count) + u' ' + QLatin1String(count == 1 ? one : many);
}

const QString connectingText = QStringLiteral("Connecting to Granola…");

}  // namespace

// --- the one import ---------------------------------------------------------------------------

GranolaImportSession& GranolaImportSession::instance() {
    static GranolaImportSession* session = new GranolaImportSession();
    return *session;
}

void GranolaImportSession::start(GranolaArchive* archive) {
    if (running_ || !archive)
        return;
    running_ = true;
    progress_.clear();
    const quint64 generation = ++generation_;
    [](GranolaImportSession* self, QPointer<GranolaArchive> archive,
       quint64 generation) -> QCoro::Task<> {
        QString text;
        bool failed = false;
        try {
            // The import may report from another thread; each text is handed to this one, and
            // one that arrives after its import ended is dropped, so it never hides the result.
            const GranolaImportResult result =
                co_await archive->importGranolaMeetings([self, generation](QString line) {
                    QMetaObject::invokeMethod(self, [self, generation, line = std::move(line)] {
                        if (!self->running_ || self->generation_ != generation)
                            return;
                        self->progress_ = line;
                        emit self->progressed(line);
                    });
                });
            text = ProfileSettingsModel::granolaResultMessage(result);
        } catch (...) {
            text = describe(std::current_exception());
            failed = true;
        }
        self->running_ = false;
        self->progress_.clear();
        emit self->finished(text, failed);
    }(this, QPointer<GranolaArchive>(archive), generation);
}

// --- the window -------------------------------------------------------------------------------

ProfileSettingsModel::ProfileSettingsModel(QObject* parent) : QObject(parent) {
    // Heard on every page: the card is refreshed for when General is shown again.
    NotificationHub::instance().observe(
        Notifications::calendarConnectionChanged, this,
        [this](const QVariantMap&) { refreshCalendarConnection(); });
    [](QPointer<ProfileSettingsModel> self) -> QCoro::Task<> {
        const bool has = co_await GranolaImporter::hasAPIKey();
        if (!self)
            co_return;
        self->granolaHasKey_ = has;
        emit self->granolaChanged();
    }(this);
}

ProfileSettingsModel::~ProfileSettingsModel() = default;

void ProfileSettingsModel::setAccount(SettingsAccount* account) {
    if (account == account_)
        return;
    account_ = account;
    emit storesChanged();
}

void ProfileSettingsModel::setCalendars(SettingsCalendars* calendars) {
    if (calendars == calendars_)
        return;
    if (calendars_)
        QObject::disconnect(calendars_, nullptr, this, nullptr);
    calendars_ = calendars;
    const auto selectionMoved = [this] {
        ++calendarSelection_;
        emit calendarSelectionChanged();
        emit calendarChanged();
    };
    if (calendars_) {
        // The account rows are made again only when the accounts change; a tick only moves the
        // selection's count, which the boxes, the status lines and the subtitle follow.
        connect(calendars_, &SettingsCalendars::accountsChanged, this, [this, selectionMoved] {
            rebuildCalendarAccounts();
            emit calendarAccountsChanged();
            selectionMoved();
        });
        connect(calendars_, &SettingsCalendars::selectionChanged, this, selectionMoved);
        for (auto signal :
             {&SettingsCalendars::statusChanged, &SettingsCalendars::connectErrorChanged})
            connect(calendars_, signal, this, &ProfileSettingsModel::calendarChanged);
    }
    rebuildCalendarAccounts();
    emit calendarAccountsChanged();
    selectionMoved();
    emit storesChanged();
}

void ProfileSettingsModel::setGranolaArchive(GranolaArchive* archive) {
    if (archive == granolaArchive_)
        return;
    granolaArchive_ = archive;
    emit storesChanged();
}

// --- page navigation --------------------------------------------------------------------------

void ProfileSettingsModel::handleAppear() {
    if (const std::optional<SettingsPage> pending = SettingsPages::takePending()) {
        page_ = *pending;
        emit pageChanged();
    }
    Analytics::screen(Analytics::Screen::settings);
    Analytics::capture(Analytics::Event::settingsOpened);
    if (account_)
        account_->refreshProfile();
    checkCalendarConnection();
}

void ProfileSettingsModel::selectPage(const QString& raw) {
    const std::optional<SettingsPage> chosen = settingsPageFromString(raw);
    if (!chosen)
        return;
    if (page_ != *chosen) {
        page_ = *chosen;
        emit pageChanged();
    }
    Analytics::capture(Analytics::Event::settingsPageOpened,
                       QVariantMap{{u"page"_qs, toString(page_)}});
}

void ProfileSettingsModel::closeWindow() {
    Analytics::capture(Analytics::Event::settingsClosed);
    emit closeRequested();
}

// --- calendar accounts ------------------------------------------------------------------------

QVariant ProfileSettingsModel::calendarConnected() const {
    return calendarConnected_ ? QVariant(*calendarConnected_) : QVariant();
}

void ProfileSettingsModel::checkCalendarConnection() {
    // Checks may overlap (a change notice during a check): only the newest sets the card.
    const quint64 check = ++connectionCheck_;
    if (!calendars_)
        return;
    [](QPointer<ProfileSettingsModel> self, QPointer<SettingsCalendars> calendars,
       quint64 check) -> QCoro::Task<> {
        const bool connected = co_await calendars->hasCalendarAccess();
        if (!self || self->connectionCheck_ != check)
            co_return;
        self->calendarConnected_ = connected;
        emit self->calendarChanged();
    }(this, calendars_, check);
}

void ProfileSettingsModel::refreshCalendarConnection() {
    calendarConnected_.reset();
    emit calendarChanged();
    checkCalendarConnection();
    if (showCalendarPicker_ && calendars_)
        calendars_->reload();
}

void ProfileSettingsModel::toggleCalendarPicker() {
    // The reload empties the list before the picker shows, so the rows of the list it replaces
    // are never made for a moment.
    if (!showCalendarPicker_ && calendars_)
        calendars_->reload();
    showCalendarPicker_ = !showCalendarPicker_;
    emit calendarChanged();
}

void ProfileSettingsModel::connectCalendar() {
    if (calendars_)
        calendars_->startDedicatedConnect();
}

void ProfileSettingsModel::disconnectCalendarAccount(const QString& accountId) {
    if (calendars_)
        calendars_->disconnectAccount(accountId);
}

void ProfileSettingsModel::toggleCalendar(const QString& accountId, const QString& calendarId) {
    if (!calendars_)
        return;
    const auto place = accountPlaces_.constFind(accountId);
    if (place == accountPlaces_.constEnd())
        return;
    const auto calendar = place->calendars.constFind(calendarId);
    if (calendar == place->calendars.constEnd())
        return;
    // Copies: the store's toggle may replace its lists.
    const CalendarAccountSection account = calendars_->accounts().at(place->index);
    const GoogleCalendarInfo chosen = account.calendars.at(*calendar);
    calendars_->toggle(chosen, account);
}

const CalendarAccountSection* ProfileSettingsModel::findAccount(const QString& accountId) const {
    if (!calendars_)
        return nullptr;
    const auto place = accountPlaces_.constFind(accountId);
    return place == accountPlaces_.constEnd() ? nullptr : &calendars_->accounts().at(place->index);
}

bool ProfileSettingsModel::isCalendarSelected(const QString& accountId,
                                              const QString& calendarId) const {
    if (!calendars_)
        return false;
    const auto place = accountPlaces_.constFind(accountId);
    if (place == accountPlaces_.constEnd())
        return false;
    const auto calendar = place->calendars.constFind(calendarId);
    if (calendar == place->calendars.constEnd())
        return false;
    const CalendarAccountSection& account = calendars_->accounts().at(place->index);
    return calendars_->isSelected(account.calendars.at(*calendar), account);
}

QVariantList ProfileSettingsModel::calendarsOf(const QString& accountId) const {
    const auto place = accountPlaces_.constFind(accountId);
    return place == accountPlaces_.constEnd() ? QVariantList() : place->shown;
}

QString ProfileSettingsModel::calendarStatusLine(const QString& accountId) const {
    const CalendarAccountSection* account = findAccount(accountId);
    if (!account)
        return {};
    if (!account->reachable)
        return u"Google no longer accepts this connection."_qs;
    return QString::number(selectedCount(*account)) + u" of "_qs +
           QString::number(account->calendars.size()) + u" calendars"_qs;
}

qsizetype ProfileSettingsModel::selectedCount(const CalendarAccountSection& account) const {
    return std::count_if(account.calendars.begin(), account.calendars.end(),
                         [&](const GoogleCalendarInfo& c) {
                             return calendars_ && calendars_->isSelected(c, account);
                         });
}

void ProfileSettingsModel::rebuildCalendarAccounts() {
    calendarAccounts_.clear();
    accountPlaces_.clear();
    if (!calendars_)
        return;
    const QList<CalendarAccountSection>& accounts = calendars_->accounts();
    for (qsizetype a = 0; a < accounts.size(); ++a) {
        const CalendarAccountSection& account = accounts.at(a);
        // An id the list holds twice: the first account of it answers for both rows, as the
        // store's choices are kept by id.
        if (!accountPlaces_.contains(account.id)) {
            AccountPlace& place = accountPlaces_[account.id];
            place.index = a;
            for (qsizetype c = 0; c < account.calendars.size(); ++c)
                if (!place.calendars.contains(account.calendars.at(c).id))
                    place.calendars.insert(account.calendars.at(c).id, c);
            for (const GoogleCalendarInfo& calendar : orderedCalendars(account.calendars))
                place.shown.append(QVariantMap{{u"id"_qs, calendar.id},
                                               {u"summary"_qs, calendar.summary},
                                               {u"primary"_qs, calendar.primary}});
        }
        calendarAccounts_.append(
            QVariantMap{{u"id"_qs, account.id},
                        {u"email"_qs, account.email},
                        {u"initial"_qs, firstGraphemes(account.email, 1).toUpper()},
                        {u"source"_qs, account.source},
                        {u"reachable"_qs, account.reachable},
                        {u"calendarCount"_qs, account.calendars.size()}});
    }
}

QString ProfileSettingsModel::calendarSubtitle() const {
    if (!showCalendarPicker_ || !calendars_)
        return u"Connected"_qs;
    qsizetype total = 0;
    for (const CalendarAccountSection& account : calendars_->accounts())
        total += selectedCount(account);
    return calendarSummaryText(calendars_->accounts().size(), total);
}

QString ProfileSettingsModel::calendarStatus() const {
    return calendars_ ? calendars_->statusText() : QString();
}
QString ProfileSettingsModel::connectError() const {
    return calendars_ ? calendars_->connectErrorText() : QString();
}

QString ProfileSettingsModel::calendarSummaryText(qsizetype accountCount, qsizetype selectedTotal) {
    if (accountCount == 0)
        return u"Connected"_qs;
    return plural(accountCount, "account", "accounts") + u" \u00B7 "_qs +
           plural(selectedTotal, "calendar", "calendars");
}

QList<GoogleCalendarInfo> ProfileSettingsModel::orderedCalendars(
    QList<GoogleCalendarInfo> calendars) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(calendars.begin(), calendars.end(),
                     [&](const GoogleCalendarInfo& a, const GoogleCalendarInfo& b) {
                         if (a.primary != b.primary)
                             return a.primary;
                         return collator.compare(a.summary, b.summary) < 0;
                     });
    return calendars;
}

// --- meeting import ---------------------------------------------------------------------------

QString ProfileSettingsModel::granolaDescription(bool hasKey, bool privateMode) {
    if (!hasKey)
        return u"Paste an API key from the Granola app to import your meetings. Granola issues "
               u"keys "
               u"on Business and Enterprise plans."_qs;
    return privateMode
               ? u"Import your Granola meetings. They are stored on this computer like recorded ones."_qs
               : u"Import your Granola meetings. They are saved to your account like recorded "
                 u"ones, with insights and chat."_qs;
}

QString ProfileSettingsModel::granolaDescriptionText() const {
    return granolaDescription(granolaHasKey_, LocalAISettings::isPrivateMode());
}

QString ProfileSettingsModel::granolaResultMessage(const GranolaImportResult& result) {
    QStringList parts{u"Imported "_qs + plural(result.imported.size(), "meeting.", "meetings.")};
    if (!result.repaired.isEmpty())
        parts.append(u"Fixed dates on "_qs + QString::number(result.repaired.size()) + u'.');
    if (!result.removedDuplicates.isEmpty())
        parts.append(u"Removed "_qs + QString::number(result.removedDuplicates.size()) +
                     u" duplicates."_qs);
    if (result.skippedExisting > 0)
        parts.append(QString::number(result.skippedExisting) + u" already imported."_qs);
    if (result.failed > 0)
        parts.append(QString::number(result.failed) + u" failed."_qs);
    return parts.join(u' ');
}

void ProfileSettingsModel::saveGranolaKey(const QString& key) {
    [](QPointer<ProfileSettingsModel> self, QString key) -> QCoro::Task<> {
        // A refused key (empty once trimmed) or a failed keychain write changes nothing.
        if (!co_await GranolaImporter::saveAPIKey(key))
            co_return;
        Analytics::capture(Analytics::Event::granolaKeySaved);
        if (!self)
            co_return;
        self->granolaHasKey_ = true;
        emit self->granolaChanged();
    }(this, key);
}

void ProfileSettingsModel::removeGranolaKey() {
    granolaHasKey_ = false;
    granolaStatus_.reset();
    emit granolaChanged();
    GranolaImporter::deleteAPIKey();
}

void ProfileSettingsModel::startGranolaImport() {
    if (isImportingGranola_)
        return;
    GranolaImportSession& session = GranolaImportSession::instance();
    const bool joining = session.running();
    if (!joining && !granolaArchive_)
        return;
    isImportingGranola_ = true;
    granolaStatus_ = joining && !session.progress().isEmpty() ? session.progress() : connectingText;
    emit granolaChanged();
    followImport();
    if (!joining)
        session.start(granolaArchive_);
}

void ProfileSettingsModel::followImport() {
    GranolaImportSession& session = GranolaImportSession::instance();
    disconnect(importProgress_);
    disconnect(importFinished_);
    importProgress_ =
        connect(&session, &GranolaImportSession::progressed, this, [this](const QString& text) {
            granolaStatus_ = text;
            emit granolaChanged();
        });
    importFinished_ =
        connect(&session, &GranolaImportSession::finished, this, [this](const QString& text, bool) {
            disconnect(importProgress_);
            disconnect(importFinished_);
            granolaStatus_ = text;
            isImportingGranola_ = false;
            emit granolaChanged();
        });
}

// --- account ----------------------------------------------------------------------------------

void ProfileSettingsModel::signOut() {
    Analytics::capture(Analytics::Event::signedOut);
    Analytics::reset();
    [](QPointer<ProfileSettingsModel> self, QPointer<SettingsAccount> account) -> QCoro::Task<> {
        QString failure;
        if (account)
            failure = co_await account->signOut();
        if (!self)
            co_return;
        if (!failure.isEmpty())
            emit self->signOutFailed(failure);
        emit self->closeRequested();
    }(this, account_);
}

}  // namespace tessarine

#include "moc_ProfileSettingsModel.cpp"
