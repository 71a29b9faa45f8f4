#include "mainwindow/MeetingsListPage.h"

#include "app/AppState.h"
#include "calendar/CalendarService.h"
#include "foundation/DateText.h"

namespace tessarine {

MeetingsListPage::MeetingsListPage(QObject* parent) : QObject(parent) {}

void MeetingsListPage::setStoreObject(QObject* object) {
    setStore(qobject_cast<MeetingStore*>(object));
}

void MeetingsListPage::setStore(MeetingStore* store) {
    if (store_ == store)
        return;
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    rows_ = std::make_unique<MeetingsListModel>(store);
    rows_->setSearchText(searchText_);
    rows_->refresh();
    if (store_) {
        connect(store_, &MeetingStore::meetingsChanged, this, &MeetingsListPage::stateChanged);
        connect(store_, &MeetingStore::isLoadingChanged, this, &MeetingsListPage::stateChanged);
    }
    connect(rows_.get(), &MeetingsListModel::countChanged, this, &MeetingsListPage::stateChanged);
    Q_EMIT storeChanged();
    Q_EMIT stateChanged();
}

QObject* MeetingsListPage::appStateObject() const {
    return appState_;
}
AppState* MeetingsListPage::appState() const {
    return qobject_cast<AppState*>(appState_);
}
void MeetingsListPage::setAppStateObject(QObject* object) {
    setAppState(qobject_cast<AppState*>(object));
}

void MeetingsListPage::setAppState(AppState* state) {
    if (appState_ == state)
        return;
    if (appState_)
        disconnect(appState_, nullptr, this, nullptr);
    appState_ = state;
    watchAppState();
    Q_EMIT appStateChanged();
    Q_EMIT stateChanged();
}

void MeetingsListPage::watchAppState() {
    AppState* s = appState();
    wasInProgress_ = showsInProgress();
    if (!s)
        return;
    const auto changed = [this] {
        // Scrolls on changes only, and only towards a card that is there.
        const bool now = showsInProgress();
        if (now && !wasInProgress_)
            Q_EMIT inProgressStarted();
        wasInProgress_ = now;
        Q_EMIT stateChanged();
    };
    connect(s, &AppState::isRecordingChanged, this, changed);
    connect(s, &AppState::isProcessingMeetingChanged, this, changed);
    connect(s, &AppState::recordingStartTimeChanged, this, &MeetingsListPage::stateChanged);
    connect(s, &AppState::statusMessageChanged, this, &MeetingsListPage::stateChanged);
}

void MeetingsListPage::setSelection(SelectionBinding* selection) {
    if (selection_ == selection)
        return;
    selection_ = selection;
    Q_EMIT selectionChanged();
}

void MeetingsListPage::setCalendarService(CalendarService* service) {
    setCalendarServiceObject(service);
}

void MeetingsListPage::setCalendarServiceObject(QObject* object) {
    if (calendarService_ == object)
        return;
    calendarService_ = object;
    Q_EMIT calendarServiceChanged();
}

void MeetingsListPage::setSearchText(const QString& text) {
    if (searchText_ == text)
        return;
    searchText_ = text;
    if (rows_)
        rows_->setSearchText(text);
    Q_EMIT searchTextChanged();
    Q_EMIT stateChanged();
}

bool MeetingsListPage::isRecording() const {
    const AppState* s = appState();
    return s && s->isRecording();
}

bool MeetingsListPage::showsInProgress() const {
    const AppState* s = appState();
    return s && (s->isRecording() || s->isProcessingMeeting());
}

MeetingsListPage::State MeetingsListPage::state() const {
    const bool empty = !store_ || store_->meetings().isEmpty();
    if (empty && !showsInProgress())
        return store_ && store_->isLoading() ? State::Loading : State::Empty;
    return State::List;
}

bool MeetingsListPage::showsNoResults() const {
    return !searchText_.isEmpty() && rows_ && rows_->count() == 0;
}

QString MeetingsListPage::inProgressStart() const {
    const AppState* s = appState();
    if (!s || !s->recordingStartTime())
        return {};
    return DateText::mediumDateShortTime(*s->recordingStartTime());
}

QString MeetingsListPage::inProgressStatus() const {
    const AppState* s = appState();
    return s && s->isProcessingMeeting() && !s->isRecording() ? s->statusMessage() : QString();
}

void MeetingsListPage::open(int row) {
    const Meeting* m = rows_ ? rows_->meetingAt(row) : nullptr;
    if (m && selection_)
        selection_->set(SidebarSelection::meeting(m->id));
}

void MeetingsListPage::openInProgress() {
    if (isRecording() && selection_)
        selection_->set(SidebarSelection::recording());
}

void MeetingsListPage::requestDelete(int row) {
    const Meeting* m = rows_ ? rows_->meetingAt(row) : nullptr;
    if (!m)
        return;
    meetingToDelete_ = *m;
    Q_EMIT pendingDeletionChanged();
}

void MeetingsListPage::confirmDelete() {
    if (meetingToDelete_)
        deleteMeeting(*meetingToDelete_);
    cancelDelete();
}

void MeetingsListPage::cancelDelete() {
    if (!meetingToDelete_)
        return;
    meetingToDelete_.reset();
    Q_EMIT pendingDeletionChanged();
}

QCoro::Task<> MeetingsListPage::deleteMeeting(Meeting meeting) {
    if (selection_ && selection_->value() == SidebarSelection::meeting(meeting.id))
        selection_->set(SidebarSelection::home());
    // Only the store is touched from here on: the page may be gone when the deletion ends.
    QPointer<MeetingStore> store = store_;
    if (store)
        co_await store->deleteMeeting(std::move(meeting));
}

void MeetingsListPage::checkCalendarConnection() {
    runCalendarCheck();
}

QCoro::Task<> MeetingsListPage::runCalendarCheck() {
    QPointer<MeetingsListPage> self(this);
    auto* service = qobject_cast<CalendarService*>(calendarService_);
    CalendarService& calendar = service ? *service : CalendarService::shared();
    bool needsConnection = false;
    try {
        co_await calendar.fetchEvents();
    } catch (const CalendarError& error) {
        needsConnection = error.kind() == CalendarErrorKind::NoCalendarAccess;
    } catch (const std::exception&) {
        // Any other failure only means there is nothing to offer.
    }
    if (!self || self->needsCalendarConnection_ == needsConnection)
        co_return;
    self->needsCalendarConnection_ = needsConnection;
    Q_EMIT self->needsCalendarConnectionChanged();
}

}  // namespace tessarine
