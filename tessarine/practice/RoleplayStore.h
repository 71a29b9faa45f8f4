#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "jobs/Job.h"
#include "practice/RoleplayPayloads.h"
#include "practice/RoleplayScenario.h"
#include "practice/RoleplayService.h"
#include "practice/RoleplaySession.h"

namespace tessarine {

class BackendClient;

// What a new scenario is made of: its insert, whose user the store fills in.
using NewScenario = RoleplayPayloads::ScenarioInsert;

// The one store of practice material: the recorded practice calls ("roleplay_sessions", only
// the "live" ones) and the practice scenarios ("roleplay_scenarios") with the loaded sessions of
// each attached, oldest first. It drives each call's analysis once at a time. Lives on the main
// thread; every change made after a request finds its record again by id.
//
// Work of an earlier sign-in that finishes after `reset` changes nothing and writes nothing.
class RoleplayStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the main window")
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY sessionsChanged)
    Q_PROPERTY(int scenarioCount READ scenarioCount NOTIFY scenariosChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    inline static const QString sessionsTable = QStringLiteral("roleplay_sessions");
    inline static const QString scenariosTable = QStringLiteral("roleplay_scenarios");
    static constexpr double stuckAnalysisSeconds = 300;

    struct Options {
        std::function<QDateTime()> clock;    // the current time (UTC); none: the system clock
        std::optional<QString> tokenServer;  // for the service; none: the setting
    };

    explicit RoleplayStore(BackendClient& client, Options options = {}, QObject* parent = nullptr);

    const QList<RoleplaySession>& sessions() const { return sessions_; }
    const QList<RoleplayScenario>& scenarios() const { return scenarios_; }
    int sessionCount() const { return int(sessions_.size()); }
    int scenarioCount() const { return int(scenarios_.size()); }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    const QSet<QUuid>& analyzingSessionIDs() const { return analyzingSessionIDs_; }
    // Why the last analysis of that session failed; none once a new one starts or it succeeds.
    // Kept per session, as `errorMessage` is whatever operation failed last.
    std::optional<QString> analysisError(const QUuid& sessionId) const;
    RoleplayService& service() { return service_; }

    Q_INVOKABLE void reset();

    // Sessions.
    QCoro::Task<> fetchSessions();
    void recoverStuckAnalyses();
    void analyzePendingSessions();
    QCoro::Task<std::optional<RoleplaySession>> saveSession(NewPracticeSession call);
    QCoro::Task<> deleteSession(RoleplaySession session);
    QCoro::Task<> analyzeSession(RoleplaySession session);
    void applyAnalysisStatus(const QUuid& sessionId, InsightsStatus status);
    QCoro::Task<> updateAnalysisStatus(QUuid sessionId, InsightsStatus status);

    // Scenarios.
    QCoro::Task<> fetchScenarios();
    QCoro::Task<std::optional<RoleplayScenario>> createScenario(NewScenario scenario);
    QCoro::Task<> dismissScenario(QUuid scenarioId);
    QCoro::Task<> completeScenario(QUuid scenarioId);
    QCoro::Task<> deleteScenario(QUuid scenarioId);
    QCoro::Task<> updateScenarioStatus(QUuid scenarioId, ScenarioStatus status);
    // Nothing on success, the failure's text otherwise.
    QCoro::Task<std::optional<QString>> generateScenarios(QUuid meetingId);
    QCoro::Task<std::optional<RoleplayScenario>> generateJobScenario(
        QUuid jobId, std::optional<JobQuestion> question);
    QList<RoleplayScenario> openScenarios() const;
    QList<RoleplayScenario> completedScenarios() const;

    // The main window's load: sessions, then scenarios (which take their sessions from them),
    // then the analyses of pending sessions.
    Q_INVOKABLE void load();

    // Scenarios with their sessions attached from `sessions`, oldest first.
    static void attachSessions(QList<RoleplayScenario>& scenarios,
                               const QList<RoleplaySession>& sessions);

signals:
    void sessionsChanged();
    void scenariosChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    QDateTime now() const;
    bool isCurrent(quint64 generation) const { return generation == generation_; }
    void setSessions(QList<RoleplaySession> sessions);
    void setScenarios(QList<RoleplayScenario> scenarios);
    // Saves the scenario's new status, then shows it in the list.
    QCoro::Task<> markScenario(QUuid scenarioId, ScenarioStatus status);
    void setLoading(bool value);
    void setErrorMessage(const std::optional<QString>& text);
    void report(const std::exception_ptr& error);
    // The row inserted and read back; a failure is reported and shown, and nothing comes back
    // for an answer that arrives after a reset or another sign-in.
    template <class Row>
    QCoro::Task<std::optional<Row>> insertRow(QString table, QJsonObject payload,
                                              quint64 generation);
    // The row of that id deleted; false when that failed (reported and shown) or the answer
    // came after a reset or another sign-in.
    QCoro::Task<bool> removeRow(QString table, QUuid id);
    QCoro::Task<RoleplaySession> saveAnalysis(QUuid sessionId, RoleplayAnalysis analysis);
    QCoro::Task<> runLoad();

    BackendClient& client_;
    Options options_;
    RoleplayService service_;
    QList<RoleplaySession> sessions_;
    QList<RoleplayScenario> scenarios_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    QSet<QUuid> analyzingSessionIDs_;
    QHash<QUuid, QString> analysisErrors_;
    quint64 generation_ = 0;
};

}  // namespace tessarine
