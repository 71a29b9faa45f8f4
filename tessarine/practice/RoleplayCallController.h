#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVariantList>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "platform/LocalAudioTrack.h"
#include "platform/RoomClient.h"
#include "practice/PracticeCallState.h"

namespace tessarine {

class LiveKitService;
class RoleplayService;
class RoleplayStore;

// How the call screen records: the start of a practice recording from the room's microphone
// track, its stop (which hands the result on to the application state), and whether any
// recording runs.
struct PracticeRecorder {
    std::function<QCoro::Task<>(std::shared_ptr<LocalAudioTrack>)> start;
    std::function<QCoro::Task<>()> stop;
    std::function<bool()> isRecording;
};

// The controller of the live practice-call screen: the start sequence (practice flag and
// context, room token, room, recording), the call's clock and microphone meter, "End practice"
// and "Try again". It refuses to start while another recording runs or a start is under way,
// stops only a recording it started, and ends a call whose screen goes away.
class RoleplayCallController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString phase READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY phaseChanged)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    Q_PROPERTY(bool agentConnected READ agentConnected NOTIFY agentConnectedChanged)
    Q_PROPERTY(QString agentName READ agentName NOTIFY callChanged)
    Q_PROPERTY(QString scenarioText READ scenarioText NOTIFY callChanged)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY callChanged)
    Q_PROPERTY(QString templateId READ templateIdText WRITE setTemplateIdText NOTIFY callChanged)
    Q_PROPERTY(QString scenarioId READ scenarioIdText WRITE setScenarioIdText NOTIFY callChanged)

public:
    enum class Phase { Ready, Connecting, Active, Processing };

    struct Dependencies {
        PracticeCallState* callState = nullptr;  // none: the call is marked nowhere
        RoleplayService* service = nullptr;
        PracticeRecorder recorder;
        std::shared_ptr<RoomClient> roomClient;           // none: the application's
        std::function<void(std::function<void()>)> tick;  // none: a one-second timer
    };

    explicit RoleplayCallController(QObject* parent = nullptr);
    ~RoleplayCallController() override;

    // Set once by whoever shows the screen, before `start`.
    void setDependencies(Dependencies dependencies);

    Phase phase() const { return phase_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    int elapsedSeconds() const { return elapsedSeconds_; }
    QString elapsedText() const;
    bool agentConnected() const;
    QString agentName() const;
    QString scenarioText() const;
    const QString& sessionId() const { return sessionId_; }
    const QString& prompt() const { return prompt_; }
    void setPrompt(const QString& prompt);
    QString templateIdText() const { return templateId_.value_or(QString()); }
    void setTemplateIdText(const QString& id);
    QString scenarioIdText() const;
    void setScenarioIdText(const QString& id);
    LiveKitService& liveKit() { return *liveKit_; }

    // Five bar heights in points for an input level (1 is full scale).
    static QVariantList meterBars(double level);
    Q_INVOKABLE QVariantList bars(double level) const { return meterBars(level); }
    Q_INVOKABLE static bool meterLive(double level) { return level > 0.01; }

    QCoro::Task<> startCall();
    Q_INVOKABLE void start();
    Q_INVOKABLE void endCall();
    // The screen went away: a running call is ended, one still starting is ended once it runs.
    Q_INVOKABLE void leave();
    // Advances the clock one second (the timer's step; tests call it).
    void tick();

signals:
    void phaseChanged();
    void elapsedChanged();
    void agentConnectedChanged();
    void callChanged();

private:
    QString phaseText() const;
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    void setPhase(Phase phase);
    void startTimer();
    void stopTimer();

    Dependencies deps_;
    std::shared_ptr<LiveKitService> liveKit_;
    Phase phase_ = Phase::Connecting;
    std::optional<QString> errorMessage_;
    int elapsedSeconds_ = 0;
    QTimer timer_;
    const QString sessionId_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString prompt_;
    std::optional<QString> templateId_;
    std::optional<QUuid> scenarioId_;
    bool starting_ = false;
    bool ownsRecording_ = false;
    bool left_ = false;
};

}  // namespace tessarine
