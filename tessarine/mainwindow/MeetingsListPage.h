#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "mainwindow/CalendarConnection.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/MeetingsListModel.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

// The state of the meetings page while it is shown: the search, the meeting waiting for the
// delete confirmation, whether to offer connecting the calendar, the import sheet, and which of
// loading, empty and list it shows. The page's view makes one each time it is shown, so it
// starts afresh. Work it starts and does not await (the calendar check, a deletion) never
// touches it once it is gone.
class MeetingsListPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::MeetingsArchive* store READ store WRITE setStore NOTIFY storeChanged)
    // The recording road, for the in-progress card.
    Q_PROPERTY(tessarine::MainWindowState* windowState READ windowState WRITE setWindowState NOTIFY
                   windowStateChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection READ selection WRITE setSelection NOTIFY
                   selectionChanged)
    // Asked whether the calendar is connected; none: nothing is offered.
    Q_PROPERTY(tessarine::CalendarConnection* calendar READ calendar WRITE setCalendar NOTIFY
                   calendarChanged)
    Q_PROPERTY(tessarine::MeetingsListModel* rows READ rows NOTIFY storeChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY stateChanged)
    Q_PROPERTY(bool showsNoResults READ showsNoResults NOTIFY stateChanged)
    Q_PROPERTY(bool showsInProgress READ showsInProgress NOTIFY stateChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(QString inProgressStart READ inProgressStart NOTIFY stateChanged)
    Q_PROPERTY(QString inProgressStatus READ inProgressStatus NOTIFY stateChanged)
    Q_PROPERTY(bool hasPendingDeletion READ hasPendingDeletion NOTIFY pendingDeletionChanged)
    Q_PROPERTY(bool needsCalendarConnection READ needsCalendarConnection NOTIFY
                   needsCalendarConnectionChanged)
    Q_PROPERTY(bool showManualSheet MEMBER showManualSheet_ NOTIFY showManualSheetChanged)

public:
    enum class State { Loading, Empty, List };
    Q_ENUM(State)

    explicit MeetingsListPage(QObject* parent = nullptr);

    MeetingsArchive* store() const { return store_; }
    void setStore(MeetingsArchive* store);
    MainWindowState* windowState() const { return windowState_; }
    void setWindowState(MainWindowState* state);
    SelectionBinding* selection() const { return selection_; }
    void setSelection(SelectionBinding* selection);
    CalendarConnection* calendar() const { return calendar_; }
    void setCalendar(CalendarConnection* calendar);
    MeetingsListModel* rows() const { return rows_.get(); }

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    State state() const;
    int totalCount() const { return store_ ? int(store_->meetings().size()) : 0; }
    bool showsNoResults() const;
    bool showsInProgress() const;
    bool isRecording() const;
    QString inProgressStart() const;
    QString inProgressStatus() const;
    bool hasPendingDeletion() const { return meetingToDelete_.has_value(); }
    const std::optional<Meeting>& meetingToDelete() const { return meetingToDelete_; }
    bool needsCalendarConnection() const { return needsCalendarConnection_; }

    // What the view does.
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void openInProgress();
    Q_INVOKABLE void requestDelete(int row);
    // "Delete": starts the deletion and closes the confirmation at once.
    Q_INVOKABLE void confirmDelete();
    // "Cancel", or any other way of closing the confirmation.
    Q_INVOKABLE void cancelDelete();
    // Once each time the page is shown, and after each calendar connection it completes.
    Q_INVOKABLE void checkCalendarConnection();

    // Tests wait for the work the page starts.
    QCoro::Task<> runCalendarCheck();
    QCoro::Task<> deleteMeeting(Meeting meeting);

Q_SIGNALS:
    void storeChanged();
    void windowStateChanged();
    void selectionChanged();
    void calendarChanged();
    void searchTextChanged();
    void stateChanged();
    void pendingDeletionChanged();
    void needsCalendarConnectionChanged();
    void showManualSheetChanged();
    // A recording or a processing run began while the page was shown: the card goes to the top.
    void inProgressStarted();

private:
    void watchWindowState();

    QPointer<MeetingsArchive> store_;
    QPointer<MainWindowState> windowState_;
    QPointer<SelectionBinding> selection_;
    QPointer<CalendarConnection> calendar_;
    std::unique_ptr<MeetingsListModel> rows_;
    QString searchText_;
    std::optional<Meeting> meetingToDelete_;
    bool needsCalendarConnection_ = false;
    bool showManualSheet_ = false;
    bool wasInProgress_ = false;
};

}  // namespace tessarine
