#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <optional>

namespace tessarine {

class MeetingPageModel;

// The page state the sections share: which cards are open, the long actions running for each
// meeting with the errors they left, the refused cloud feature, the question handed to the local
// chat sheet. It outlives a switch of meeting; flags of running actions belong to their meeting.
class MeetingPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a part of MeetingPageModel")

    Q_PROPERTY(bool isNotesExpanded MEMBER isNotesExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isSummaryExpanded MEMBER isSummaryExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isInsightsExpanded MEMBER isInsightsExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isVoiceAnalysisExpanded MEMBER isVoiceAnalysisExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isRoleplayExpanded MEMBER isRoleplayExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isTranscriptExpanded MEMBER isTranscriptExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(QStringList expandedBlockIds READ expandedBlockIds WRITE setExpandedBlockIds NOTIFY
                   stateChanged)
    Q_PROPERTY(bool timelineTransportVisible READ timelineTransportVisible WRITE
                   setTimelineTransportVisible NOTIFY stateChanged)
    Q_PROPERTY(bool isRetryingProcessing READ isRetryingProcessing NOTIFY stateChanged)
    Q_PROPERTY(bool isAnalyzingVoice READ isAnalyzingVoice NOTIFY stateChanged)
    Q_PROPERTY(bool isGeneratingScenarios READ isGeneratingScenarios NOTIFY stateChanged)
    Q_PROPERTY(QString scenarioGenerationError READ scenarioGenerationError NOTIFY stateChanged)
    Q_PROPERTY(QString privateModeBlockedFeature READ privateModeBlockedFeatureText WRITE
                   setPrivateModeBlockedFeatureText NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap localChatPrompt READ localChatPromptValue NOTIFY stateChanged)
    Q_PROPERTY(QString analyzingAfterSave READ analyzingAfterSaveText NOTIFY stateChanged)

public:
    // Long actions of the sections, each flagged for the meeting it runs for.
    enum class Running { RetryingProcessing, AnalyzingVoice, GeneratingScenarios };

    // One long action under way for one meeting: its flag stays set while this lives, and is
    // cleared when it goes, unless the page's state went first. An empty one (false) means the
    // action was already running for that meeting, and nothing may start.
    class RunningAction {
    public:
        RunningAction(RunningAction&& other) noexcept;
        RunningAction(const RunningAction&) = delete;
        RunningAction& operator=(const RunningAction&) = delete;
        RunningAction& operator=(RunningAction&&) = delete;
        ~RunningAction();
        explicit operator bool() const { return !state_.isNull(); }

    private:
        friend class MeetingPageState;
        RunningAction(MeetingPageState* state, Running flag, const QUuid& meetingId);
        QPointer<MeetingPageState> state_;
        Running flag_;
        QUuid meetingId_;
    };

    // The question handed to the local chat sheet.
    struct LocalChatPrompt {
        QString question;
        QString meetingTitle;
        QString meetingDate;
    };

    explicit MeetingPageState(MeetingPageModel& page);

    QStringList expandedBlockIds() const;
    void setExpandedBlockIds(const QStringList& ids);
    bool timelineTransportVisible() const { return timelineTransportVisible_; }
    void setTimelineTransportVisible(bool visible);
    // A meeting loaded anew shows the chaptered page's own transport (signals nothing itself).
    void showTimelineTransport() { timelineTransportVisible_ = true; }
    // The summary card opens for its editor.
    void expandSummary();
    bool isRunning(Running flag) const;
    bool isRunning(Running flag, const QUuid& meetingId) const;
    void setRunning(Running flag, const QUuid& meetingId, bool running);
    // Sets the flag for the meeting unless it is set already (then the action is empty).
    RunningAction startRunning(Running flag, const QUuid& meetingId);
    bool isRetryingProcessing() const { return isRunning(Running::RetryingProcessing); }
    bool isAnalyzingVoice() const { return isRunning(Running::AnalyzingVoice); }
    bool isGeneratingScenarios() const { return isRunning(Running::GeneratingScenarios); }
    QString scenarioGenerationError() const;
    void setScenarioGenerationError(const QUuid& meetingId, const std::optional<QString>& text);
    const std::optional<QString>& privateModeBlockedFeature() const {
        return privateModeBlockedFeature_;
    }
    void setPrivateModeBlockedFeature(const std::optional<QString>& feature);
    QString privateModeBlockedFeatureText() const {
        return privateModeBlockedFeature_.value_or(QString());
    }
    void setPrivateModeBlockedFeatureText(const QString& feature);
    const std::optional<LocalChatPrompt>& localChatPrompt() const { return localChatPrompt_; }
    void setLocalChatPrompt(const std::optional<LocalChatPrompt>& prompt);
    QVariantMap localChatPromptValue() const;
    QString analyzingAfterSaveText() const;

Q_SIGNALS:
    void stateChanged();

private:
    MeetingPageModel& page_;
    bool isNotesExpanded_ = true;
    bool isSummaryExpanded_ = false;
    bool isInsightsExpanded_ = true;
    bool isVoiceAnalysisExpanded_ = true;
    bool isRoleplayExpanded_ = true;
    bool isTranscriptExpanded_ = false;
    QSet<QString> expandedBlockIds_{QStringLiteral("recommendations")};
    bool timelineTransportVisible_ = true;
    QHash<int, QSet<QUuid>> running_;
    QHash<QUuid, QString> scenarioErrors_;
    std::optional<QString> privateModeBlockedFeature_;
    std::optional<LocalChatPrompt> localChatPrompt_;
};

}  // namespace tessarine
