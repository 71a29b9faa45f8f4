#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QVariantMap>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "mainwindow/MainWindowPages.h"
#include "mainwindow/MainWindowState.h"
#include "practice/RoleplayCallController.h"
#include "shared/SidebarSelection.h"
#include "shared/TranscriptSegment.h"

namespace tessarine {

// The main window's state and what it does, apart from drawing: the selection and its rules, the
// meeting the window waits for while its coaching is built, the record button, the notifications
// of the recording road, pending links, sign-out, and the choice of the two layers of the page
// area with the content of the recording slot. The stores its pages share are the application's,
// reached through `state` and `pages`. Main thread only.
class MainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::SelectionBinding* selection READ selection CONSTANT)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(QString meetingOpeningAfterAnalysis READ meetingOpeningAfterAnalysisText NOTIFY
                   meetingOpeningAfterAnalysisChanged)
    Q_PROPERTY(QString recordButtonTitle READ recordButtonTitle NOTIFY recordButtonChanged)
    Q_PROPERTY(QColor recordButtonFill READ recordButtonFill NOTIFY recordButtonChanged)
    Q_PROPERTY(bool recordButtonActive READ recordButtonActive NOTIFY recordButtonChanged)
    Q_PROPERTY(bool hasRecordingLayer READ hasRecordingLayer NOTIFY layersChanged)
    Q_PROPERTY(bool recordingLayerShown READ recordingLayerShown NOTIFY layersChanged)
    Q_PROPERTY(bool hasPageLayer READ hasPageLayer NOTIFY layersChanged)
    Q_PROPERTY(bool slotShowsPreparing READ slotShowsPreparing NOTIFY slotChanged)
    Q_PROPERTY(QString preparingMeetingId READ preparingMeetingId NOTIFY slotChanged)
    Q_PROPERTY(QString preparingTitle READ preparingTitle NOTIFY slotChanged)
    Q_PROPERTY(QString preparingStage READ preparingStage NOTIFY slotChanged)
    // What the window reads of the application's state and asks of the pages' stores; the view
    // sets both before it opens the window.
    Q_PROPERTY(tessarine::MainWindowState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(tessarine::MainWindowPages* pages READ pages WRITE setPages NOTIFY pagesChanged)

public:
    // What the window is built on.
    struct Dependencies {
        MainWindowState* state = nullptr;  // required
        MainWindowPages* pages = nullptr;  // required
        // The record button's two actions; none set: the state's recorder (a manual start, and
        // the stop with the notes). Start throws on a failed start.
        std::function<QCoro::Task<>()> startRecording;
        std::function<QCoro::Task<>(QString notes)> stopRecording;
    };

    explicit MainViewModel(QObject* parent = nullptr);
    MainViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~MainViewModel() override;

    MainWindowState* state() const { return state_; }
    void setState(MainWindowState* state);
    MainWindowPages* pages() const { return pages_; }
    void setPages(MainWindowPages* pages);

    SelectionBinding* selection() { return &selection_; }
    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool value);
    const std::optional<QUuid>& meetingOpeningAfterAnalysis() const {
        return openingAfterAnalysis_;
    }
    // Keys of the practice-scenario creations under way on a meeting page; the meeting page
    // maintains the set, the window only keeps it.
    QSet<QString>& practiceCreatesInFlight() { return practiceCreatesInFlight_; }

    QString recordButtonTitle() const;
    QColor recordButtonFill() const;
    bool recordButtonActive() const;

    bool hasRecordingLayer() const;
    bool recordingLayerShown() const;
    bool hasPageLayer() const;
    bool slotShowsPreparing() const;
    QString preparingMeetingId() const;
    QString preparingTitle() const;
    QString preparingStage() const;

    // The window opened (again): the screen view, the seven loading tasks, the pending link.
    Q_INVOKABLE void windowOpened();
    // The record button and Ctrl+R.
    Q_INVOKABLE void recordButtonPressed();
    // The practice-call screen's controller records through the shared state's recorder and
    // asks the practice store for its room.
    Q_INVOKABLE void attachPracticeCall(tessarine::RoleplayCallController* controller);
    // The preparing overlay's "Open the meeting now".
    Q_INVOKABLE void openMeetingNow(const QString& meetingId);
    void openMeetingNow(const QUuid& meetingId);

    // Tests await the work that the handlers start.
    QCoro::Task<> toggleRecording();
    QCoro::Task<> savePracticeSession(RoleplayContext context, QString title, QString transcript,
                                      QList<TranscriptSegment> segments, double duration,
                                      std::optional<QString> audioFileName);

    // Handlers, public for tests that drive them directly.
    void handleMeetingReady(const QVariantMap& info);
    void handleMeetingCreated(const QVariantMap& info);
    void handleMeetingAnalysisFinished(const QVariantMap& info);
    void handleMeetingProcessingFailed(const QVariantMap& info);
    void handleSignOut();
    void applyPendingDeepLink();

    // The clock of the practice session's fallback title; tests pin it.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

Q_SIGNALS:
    void showSettingsChanged();
    void meetingOpeningAfterAnalysisChanged();
    void recordButtonChanged();
    void layersChanged();
    void slotChanged();
    void stateChanged();
    void pagesChanged();

private:
    void connectState();
    void onBecameActive();
    void selectionChanged();
    void meetingsChanged();
    void setOpeningAfterAnalysis(const std::optional<QUuid>& id);
    void select(const SidebarSelection& s) { selection_.assign(s); }
    QString meetingOpeningAfterAnalysisText() const;

    QPointer<MainWindowState> state_;
    QPointer<MainWindowPages> pages_;
    std::function<QCoro::Task<>()> startRecording_;
    std::function<QCoro::Task<>(QString)> stopRecording_;
    SelectionBinding selection_;
    std::optional<SidebarSelection> lastSelection_;
    std::optional<QUuid> openingAfterAnalysis_;
    QSet<QString> practiceCreatesInFlight_;
    bool showSettings_ = false;
};

}  // namespace tessarine
