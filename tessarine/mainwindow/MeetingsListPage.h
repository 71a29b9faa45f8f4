#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "mainwindow/MeetingsListModel.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

class AppState;
class CalendarService;

// The state of the meetings page while it is shown: the search, the meeting waiting for the
// delete confirmation, whether to offer connecting the calendar, the import sheet, and which of
// loading, empty and list it shows. The page's view makes one each time it is shown, so it
// starts afresh. Work it starts and does not await (the calendar check, a deletion) never
// touches it once it is gone.
class MeetingsListPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* store READ storeObject WRITE setStoreObject NOTIFY storeChanged)
    Q_PROPERTY(QObject* appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection READ selection WRITE setSelection NOTIFY
                   selectionChanged)
    // The calendar service asked whether the calendar is connected; the shared one when unset.
    Q_PROPERTY(QObject* calendarService READ calendarServiceObject WRITE setCalendarServiceObject
                   NOTIFY calendarServiceChanged)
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

    MeetingStore* store() const { return store_; }
    void setStore(MeetingStore* store);
    AppState* appState() const;
    void setAppState(AppState* state);
    SelectionBinding* selection() const { return selection_; }
    void setSelection(SelectionBinding* selection);
    void setCalendarService(CalendarService* service);
    MeetingsListModel* rows() const { return rows_.get(); }

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    State state() const;
    int totalCount() const { return store_ ? store_->count() : 0; }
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
    void appStateChanged();
    void selectionChanged();
    void calendarServiceChanged();
    void searchTextChanged();
    void stateChanged();
    void pendingDeletionChanged();
    void needsCalendarConnectionChanged();
    void showManualSheetChanged();
    // A recording or a processing run began while the page was shown: the card goes to the top.
    void inProgressStarted();

private:
    QObject* storeObject() const { return store_; }
    void setStoreObject(QObject* object);
    QObject* appStateObject() const;
    void setAppStateObject(QObject* object);
    void watchAppState();
    QObject* calendarServiceObject() const { return calendarService_; }
    void setCalendarServiceObject(QObject* object);

    QPointer<MeetingStore> store_;
    QPointer<QObject> appState_;
    QPointer<SelectionBinding> selection_;
    QPointer<QObject> calendarService_;
    std::unique_ptr<MeetingsListModel> rows_;
    QString searchText_;
    std::optional<Meeting> meetingToDelete_;
    bool needsCalendarConnection_ = false;
    bool showManualSheet_ = false;
    bool wasInProgress_ = false;
};

}  // namespace tessarine
