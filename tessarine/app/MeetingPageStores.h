/*
 * Declares the adapters through which the meeting page reaches the stores without depending on
 * their full interfaces. An adapter holds a plain reference and no data of its own, so it cannot
 * be empty or be pointed at another store, and it must not be used after that object is destroyed.
 * MeetingPageInterfaces owns the set, so one object decides how long the views live.
 */
#pragma once

// The meeting page's narrow views of the stores it works with, each over the one store (or the
// application's state) it forwards to, with that store's signals.

#include <memory>

#include "meetingpage/JobLinks.h"
#include "meetingpage/MeetingChatHandOff.h"
#include "meetingpage/MeetingPageArchive.h"
#include "meetingpage/MeetingPagePeople.h"
#include "meetingpage/MeetingProcessing.h"
#include "meetingpage/MeetingScenarios.h"
#include "meetingpage/sections/AIClientConnections.h"
#include "meetingpage/sections/DeepLinkOpener.h"
#include "meetingpage/sections/UpdateAvailability.h"

namespace tessarine {

// Forward declarations are enough for the references below; the full types are needed in the
// source file, where their members are called.
class AppState;
class AppUpdateStatus;
class ChatStore;
class JobsStore;
class MeetingStore;
class PeopleStore;
class RoleplayStore;

// Const methods answer from the store right away, while longer work comes back as a QCoro task.
// The void methods report no outcome, so their effect has to be seen through later reads and the
// relayed signals.
class MeetingArchiveForPage : public MeetingPageArchive {
    Q_OBJECT

public:
    explicit MeetingArchiveForPage(MeetingStore& store, QObject* parent = nullptr);

    std::optional<Meeting> meeting(const QUuid& id) const override;
    bool isListedWithoutBulk(const QUuid& meetingId) const override;
    QCoro::Task<std::optional<Meeting>> wholeMeeting(QUuid meetingId) override;
    bool shouldLoadAnalysisDocument(const Meeting& meeting) const override;
    QCoro::Task<> fetchAnalysisDocument(QUuid meetingId) override;
    bool isChapteredPageEnabled() const override;
    bool usesChapteredPage(const Meeting& meeting) const override;
    std::optional<MeetingAnalysis::Unanalyzable> unanalyzableReason(
        const Meeting& meeting) const override;
    const QSet<QUuid>& keptUnanalyzable() const override;
    void keepUnanalyzable(const QUuid& meetingId) override;
    const QHash<QUuid, QString>& streamingSummaries() const override;
    bool isChapterAnalysisStale(const Meeting& meeting, const QDateTime& now) const override;
    const QHash<QUuid, QString>& chapterError() const override;
    const QSet<QUuid>& practiceInFlight() const override;
    const QHash<QUuid, QString>& practiceError() const override;
    const QSet<QUuid>& voiceInFlight() const override;
    QString errorMessageText() const override;
    void clearTransientAnalysisFailure(const QUuid& meetingId) override;
    // Returns no task, unlike analyzeVoiceMoments and startVoiceAnalysis, so a caller has nothing
    // to await.
    void startVoiceMoments(const QUuid& meetingId) override;
    QCoro::Task<> resumeChapterAnalysisPoll(QUuid meetingId) override;
    QCoro::Task<bool> updateMeetingFields(QUuid meetingId, MeetingEdit edit) override;
    QCoro::Task<> deleteMeeting(Meeting meeting) override;
    void setProcessingNote(const std::optional<QString>& note, const QUuid& meetingId) override;
    QCoro::Task<> startChapterAnalysis(Meeting meeting) override;
    QCoro::Task<> startInsights(Meeting meeting, QList<DetectedPerson> people,
                                std::optional<QJsonObject> jobContext) override;
    QCoro::Task<> generatePracticeScenarios(Meeting meeting) override;
    QCoro::Task<> analyzeVoiceMoments(Meeting meeting) override;
    QCoro::Task<> startVoiceAnalysis(Meeting meeting) override;

private:
    MeetingStore& store_;
};

// This view may be absent. A reference cannot stand for a missing people store, so
// MeetingPageInterfaces expresses that case by not building the object.
class PeopleForMeetingPage : public MeetingPagePeople {
    Q_OBJECT

public:
    explicit PeopleForMeetingPage(PeopleStore& store, QObject* parent = nullptr);

    QList<DetectedPerson> people() const override;
    bool isShowingDemoData() const override;

private:
    PeopleStore& store_;
};

// The three const reads answer at once and the three tasks may take time; jobsChanged is the cue
// to read again.
class JobLinksOverStore : public JobLinks {
    Q_OBJECT

public:
    explicit JobLinksOverStore(JobsStore& store, QObject* parent = nullptr);

    QList<Job> jobs() const override;
    std::optional<Job> findJob(const QUuid& id) const override;
    QCoro::Task<> fetchJobs() override;
    std::optional<QJsonObject> insightsContext(const std::optional<QUuid>& jobId) const override;
    QCoro::Task<> requestAnalysis(QUuid jobId) override;
    QCoro::Task<std::optional<Job>> waitForAnalysis(QUuid jobId, double timeLimit) override;

private:
    JobsStore& store_;
};

// createScenario takes a payload the page has filled in, while generateScenarios passes just a
// meeting's id. Both tasks can end with an empty optional, which callers must handle.
class ScenariosForMeetingPage : public MeetingScenarios {
    Q_OBJECT

public:
    explicit ScenariosForMeetingPage(RoleplayStore& store, QObject* parent = nullptr);

    QList<RoleplayScenario> scenarios() const override;
    QCoro::Task<std::optional<RoleplayScenario>> createScenario(
        RoleplayPayloads::ScenarioInsert scenario) override;
    QCoro::Task<std::optional<QString>> generateScenarios(QUuid meetingId) override;

private:
    RoleplayStore& store_;
};

// One-way: both methods return nothing and no store signal is relayed, so the page cannot learn
// from this view what became of a message.
class ChatForMeetingPage : public MeetingChatHandOff {
    Q_OBJECT

public:
    explicit ChatForMeetingPage(ChatStore& store, QObject* parent = nullptr);

    void startConversation() override;
    void sendMessage(const QString& text) override;

private:
    ChatStore& store_;
};

// Draws on the application state and on the pipeline reached through it, so a single AppState
// reference serves both.
class ProcessingForMeetingPage : public MeetingProcessing {
    Q_OBJECT

public:
    explicit ProcessingForMeetingPage(AppState& state, QObject* parent = nullptr);

    std::optional<QUuid> analyzingAfterSave() const override;
    QHash<QUuid, QString> preparingStages() const override;
    QString statusMessage() const override;
    bool isBusy() const override;
    QCoro::Task<> retrySummary(Meeting meeting) override;
    QCoro::Task<> retryTranscription(Meeting meeting) override;

private:
    AppState& state_;
};

class DeepLinksOverAppState : public DeepLinkOpener {
    Q_OBJECT

public:
    explicit DeepLinksOverAppState(AppState& state, QObject* parent = nullptr);

    void open(const DeepLinkDestination& destination) override;

private:
    AppState& state_;
};

// MeetingPageInterfaces binds this to the shared status object, so a check or an update requested
// here is not particular to one page.
class UpdateStatusForMeetingPage : public UpdateAvailability {
    Q_OBJECT

public:
    explicit UpdateStatusForMeetingPage(AppUpdateStatus& status, QObject* parent = nullptr);

    bool updateAvailable() const override;
    void checkIfNeeded() override;
    void requestUpdate() override;

private:
    AppUpdateStatus& status_;
};

// The constructor can stay inline because it binds the reference and connects no signal, so it
// needs no member of MCPClientConnectors.
class ConnectorsForChatSheet : public AIClientConnections {
    Q_OBJECT

public:
    explicit ConnectorsForChatSheet(MCPClientConnectors& connectors, QObject* parent = nullptr)
        : AIClientConnections(parent), connectors_(connectors) {}

    QCoro::Task<MCPConnectionState> connectionState(MCPClient client) override;

private:
    MCPClientConnectors& connectors_;
};

// All of the meeting page's views, built once beside the stores they forward to.
struct MeetingPageInterfaces {
    // Takes references without ownership: the caller must keep the state and the three stores
    // alive for longer than this struct.
    MeetingPageInterfaces(AppState& state, JobsStore& jobs, RoleplayStore& roleplay,
                          ChatStore& chat);

    // The views are members without a QObject parent, so this struct alone destroys them; a parent
    // could delete one a second time. QObjects cannot be copied or moved, so neither can the
    // struct, and pointers to its views stay valid until it is destroyed.
    MeetingArchiveForPage archive;
    // Check for null before use; the other views are plain members and exist as long as the struct
    // does.
    std::unique_ptr<PeopleForMeetingPage> people;  // none while the state has no people store
    JobLinksOverStore jobLinks;
    ScenariosForMeetingPage scenarios;
    ChatForMeetingPage chat;
    ProcessingForMeetingPage processing;
    DeepLinksOverAppState deepLinks;
    // Over the application's update status and AI client connectors.
    UpdateStatusForMeetingPage updates;
    // Declared last, so built last and destroyed first. Keep the constructor's initialiser list in
    // declaration order when adding a view.
    ConnectorsForChatSheet connectors;
};

}  // namespace tessarine
