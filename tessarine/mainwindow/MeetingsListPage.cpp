/*
 * Keeps the state of the meetings page and tells its view when to read it again. Changes in the
 * store, the row model and the window state meet in stateChanged, after which values such as
 * state() and showsNoResults() are worked out afresh on each read. User actions go the other way,
 * to the selection and the store. The two coroutines hold guarded pointers, because the page can
 * be destroyed while they wait.
 */
#include "mainwindow/MeetingsListPage.h"

#include "foundation/DateText.h"
#include "mainwindow/CalendarConnection.h"
#include "mainwindow/MainWindowState.h"

namespace tessarine {

MeetingsListPage::MeetingsListPage(QObject* parent) : QObject(parent) {}

void MeetingsListPage::setStore(MeetingsArchive* store) {
    if (store_ == store)
        return;
    // Otherwise a store that was swapped out would go on announcing changes to a page that no
    // longer shows it.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    rows_ = std::make_unique<MeetingsListModel>(store);
    // The text may have been set before there was a store, so each new model receives it before
    // its first refresh.
    rows_->setSearchText(searchText_);
    rows_->refresh();
    if (store_) {
        connect(store_, &MeetingList::meetingsChanged, this, &MeetingsListPage::stateChanged);
        connect(store_, &MeetingList::isLoadingChanged, this, &MeetingsListPage::stateChanged);
    }
    // Connected after the first refresh, so filling the new model sends no stateChanged of its
    // own; the one at the end covers it.
    connect(rows_.get(), &MeetingsListModel::countChanged, this, &MeetingsListPage::stateChanged);
    Q_EMIT storeChanged();
    Q_EMIT stateChanged();
}

void MeetingsListPage::setWindowState(MainWindowState* state) {
    if (windowState_ == state)
        return;
    if (windowState_)
        disconnect(windowState_, nullptr, this, nullptr);
    windowState_ = state;
    watchWindowState();
    Q_EMIT windowStateChanged();
    Q_EMIT stateChanged();
}

void MeetingsListPage::watchWindowState() {
    MainWindowState* s = windowState_;
    // Taken before connecting: a recording already running when the state is attached is not
    // announced as a new start.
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
    connect(s, &MainWindowState::isRecordingChanged, this, changed);
    connect(s, &MainWindowState::isProcessingMeetingChanged, this, changed);
    connect(s, &MainWindowState::recordingStartTimeChanged, this, &MeetingsListPage::stateChanged);
    connect(s, &MainWindowState::statusMessageChanged, this, &MeetingsListPage::stateChanged);
}

void MeetingsListPage::setSelection(SelectionBinding* selection) {
    if (selection_ == selection)
        return;
    selection_ = selection;
    Q_EMIT selectionChanged();
}

void MeetingsListPage::setCalendar(CalendarConnection* calendar) {
    if (calendar_ == calendar)
        return;
    calendar_ = calendar;
    Q_EMIT calendarChanged();
}

void MeetingsListPage::setSearchText(const QString& text) {
    if (searchText_ == text)
        return;
    searchText_ = text;
    if (rows_)
        rows_->setSearchText(text);
    Q_EMIT searchTextChanged();
    // Needed besides countChanged: typing a first text with zero rows before and after changes
    // showsNoResults() but not the count.
    Q_EMIT stateChanged();
}

bool MeetingsListPage::isRecording() const {
    const MainWindowState* s = windowState_;
    return s && s->isRecording();
}

bool MeetingsListPage::showsInProgress() const {
    const MainWindowState* s = windowState_;
    return s && (s->isRecording() || s->isProcessingMeeting());
}

MeetingsListPage::State MeetingsListPage::state() const {
    const bool empty = !store_ || store_->meetings().isEmpty();
    // A card in progress gives List even without meetings. Loading is considered only when there
    // is nothing to show, so a reload of a filled list stays List.
    if (empty && !showsInProgress())
        return store_ && store_->isLoading() ? State::Loading : State::Empty;
    return State::List;
}

bool MeetingsListPage::showsNoResults() const {
    return !searchText_.isEmpty() && rows_ && rows_->count() == 0;
}

QString MeetingsListPage::inProgressStart() const {
    const MainWindowState* s = windowState_;
    if (!s || !s->recordingStartTime())
        return {};
    return DateText::mediumDateShortTime(*s->recordingStartTime());
}

QString MeetingsListPage::inProgressStatus() const {
    const MainWindowState* s = windowState_;
    // Recording wins over processing: with both flags set the text is empty.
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
    // A copy, not the row number: the rows may be rebuilt while the confirmation is open, and the
    // number could then mean another meeting.
    meetingToDelete_ = *m;
    Q_EMIT pendingDeletionChanged();
}

void MeetingsListPage::confirmDelete() {
    // The task runs on unawaited. Its parameter is taken by value, so clearing the pending meeting
    // next does not pull it away.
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
    // Leaves the meeting's page before the deletion starts, so the selection does not point at a
    // meeting that is going away.
    if (selection_ && selection_->value() == SidebarSelection::meeting(meeting.id))
        selection_->set(SidebarSelection::home());
    // Only the store is touched from here on: the page may be gone when the deletion ends.
    QPointer<MeetingsArchive> store = store_;
    if (store)
        co_await store->deleteMeeting(std::move(meeting));
}

void MeetingsListPage::checkCalendarConnection() {
    runCalendarCheck();
}

QCoro::Task<> MeetingsListPage::runCalendarCheck() {
    QPointer<MeetingsListPage> self(this);
    QPointer<CalendarConnection> calendar = calendar_;
    if (!calendar)
        co_return;
    const bool needsConnection = co_await calendar->needsConnection();
    // The page may have died during the wait, so it is tested before any member is read. An
    // unchanged answer sends no signal.
    if (!self || self->needsCalendarConnection_ == needsConnection)
        co_return;
    self->needsCalendarConnection_ = needsConnection;
    Q_EMIT self->needsCalendarConnectionChanged();
}

}  // namespace tessarine

#include "moc_MeetingsListPage.cpp"
