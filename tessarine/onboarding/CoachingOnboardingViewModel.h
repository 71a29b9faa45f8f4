/*
 * Declares a model that QML binds to through properties and drives through invokable operations,
 * while C++ callers also get typed getters and awaitable completion. Most properties are read-only
 * to the screen: it writes the text fields and the ticker interval, and everything else changes
 * through operations and private setters that emit the notify signals. Values computed from
 * several fields have combined signals, wired up in the constructor. Two optional task handles
 * stand for the research and the draft in flight. The screen has to call the hooks when it
 * appears, changes step and disappears, since the step durations and the ticker depend on them.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <QCoroQmlTask>
#include <QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

#include "onboarding/CoachingOnboardingTexts.h"
#include "onboarding/CoachingPath.h"

namespace tessarine {

// A forward declaration is enough, since this header uses the client by reference and pointer
// only.
class BackendClient;

// The state and operations of the coaching set-up: the profile research in the background, the
// chosen path and its focus answer, the profile review, the drafted goal and the completion,
// each reported to analytics. The screen draws from its properties and calls one operation per
// action of the user; the model writes nothing locally.
class CoachingOnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString step READ stepName NOTIFY stepChanged)
    // "linkedin", "context" or empty: the field the screen focuses once a new step shows.
    Q_PROPERTY(QString focusedField READ focusedFieldName NOTIFY stepChanged)
    Q_PROPERTY(QVariantMap header READ header NOTIFY stepChanged)
    Q_PROPERTY(QString linkedinURL READ linkedinURL WRITE setLinkedinURL NOTIFY linkedinURLChanged)
    Q_PROPERTY(bool canSubmitLinkedIn READ canSubmitLinkedIn NOTIFY linkedinURLChanged)
    Q_PROPERTY(QVariantMap selectedPath READ selectedPathMap NOTIFY selectedPathChanged)
    Q_PROPERTY(bool hasSelectedPath READ hasSelectedPath NOTIFY selectedPathChanged)
    Q_PROPERTY(QVariantList paths READ pathList CONSTANT)
    Q_PROPERTY(
        QString contextAnswer READ contextAnswer WRITE setContextAnswer NOTIFY contextAnswerChanged)
    Q_PROPERTY(bool canSubmitContext READ canSubmitContext NOTIFY contextAnswerChanged)
    Q_PROPERTY(QString profileMarkdown READ profileMarkdown WRITE setProfileMarkdown NOTIFY
                   profileMarkdownChanged)
    Q_PROPERTY(bool isEditingProfile READ isEditingProfile NOTIFY isEditingProfileChanged)
    Q_PROPERTY(bool showsProfileWaiting READ showsProfileWaiting NOTIFY profileViewChanged)
    Q_PROPERTY(QString goalText READ goalText WRITE setGoalText NOTIFY goalTextChanged)
    Q_PROPERTY(bool canCommitGoal READ canCommitGoal NOTIFY goalStateChanged)
    Q_PROPERTY(int goalTimeframe READ goalTimeframe NOTIFY goalTimeframeChanged)
    Q_PROPERTY(bool isGoalDrafting READ isGoalDrafting NOTIFY isGoalDraftingChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString researchErrorMessage READ researchErrorMessageText NOTIFY
                   researchErrorMessageChanged)
    Q_PROPERTY(bool isEditingLinkedInAfterFailure READ isEditingLinkedInAfterFailure NOTIFY
                   isEditingLinkedInAfterFailureChanged)
    Q_PROPERTY(QString researchStatus READ researchStatusName NOTIFY researchStatusChanged)
    Q_PROPERTY(int statusIndex READ statusIndex NOTIFY statusIndexChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusIndexChanged)
    Q_PROPERTY(QString tickerText READ tickerText NOTIFY tickerChanged)
    Q_PROPERTY(QVariantMap profileTheme READ profileTheme CONSTANT)
    Q_PROPERTY(QStringList stageLabels READ stageLabels CONSTANT)
    Q_PROPERTY(QString goalBubble READ goalBubble NOTIFY goalPresentationChanged)
    Q_PROPERTY(QString goalEyebrow READ goalEyebrow NOTIFY goalPresentationChanged)
    Q_PROPERTY(QString completionSentence READ completionSentence NOTIFY selectedPathChanged)
    // The time between two research status lines; tests shorten it.
    Q_PROPERTY(int tickerIntervalMs READ tickerIntervalMs WRITE setTickerIntervalMs NOTIFY
                   tickerIntervalMsChanged)

public:
    using Step = CoachingOnboardingStep;
    using ResearchStatus = OnboardingResearchStatus;

    // The application's backend client unless a default was set (tests).
    explicit CoachingOnboardingViewModel(QObject* parent = nullptr);
    // The client is kept by reference, so it has to outlive the model.
    CoachingOnboardingViewModel(BackendClient& client, QObject* parent = nullptr);
    ~CoachingOnboardingViewModel() override;
    // Not owned; nullptr returns to the application's client. Models that already exist keep
    // theirs.
    static void setDefaultClient(BackendClient* client);

    // Read by the screen.
    Step step() const { return step_; }
    QString stepName() const { return toString(step_); }
    // Empty for a step without a field to focus, because a QML string property cannot hold an
    // absent value.
    QString focusedFieldName() const {
        const auto field = focusedField(step_);
        return field ? toString(*field) : QString();
    }
    QVariantMap header() const { return CoachingOnboardingTexts::headerMap(step_); }
    // 1..5: waiting and profile share 4, goal and done share 5.
    static int stepIndex(Step step);
    const QString& linkedinURL() const { return linkedinURL_; }
    void setLinkedinURL(const QString& text);
    // Spaces alone do not count as a link. The same test guards submitLinkedIn and retryResearch,
    // so a disabled button and a direct call behave alike.
    bool canSubmitLinkedIn() const { return !linkedinURL_.trimmed().isEmpty(); }
    const std::optional<CoachingPath>& selectedPath() const { return selectedPath_; }
    // An empty map stands for no selection; hasSelectedPath lets the screen test that directly.
    QVariantMap selectedPathMap() const {
        return selectedPath_ ? selectedPath_->toVariantMap() : QVariantMap();
    }
    bool hasSelectedPath() const { return selectedPath_.has_value(); }
    static QVariantList pathList();
    const QString& contextAnswer() const { return contextAnswer_; }
    void setContextAnswer(const QString& text);
    bool canSubmitContext() const { return !contextAnswer_.trimmed().isEmpty(); }
    const QString& profileMarkdown() const { return profileMarkdown_; }
    void setProfileMarkdown(const QString& text);
    bool isEditingProfile() const { return isEditingProfile_; }
    // The profile step waits only while the research runs and no edit is open; a research that
    // finished empty, or a text cleared while editing, leaves the review with its buttons.
    bool showsProfileWaiting() const;
    const QString& goalText() const { return goalText_; }
    void setGoalText(const QString& text);
    // Blocked during a draft, whose result would replace the text, and during a save. Its three
    // inputs are the ones forwarded to goalStateChanged.
    bool canCommitGoal() const {
        return !goalText_.trimmed().isEmpty() && !isGoalDrafting_ && !isSaving_;
    }
    int goalTimeframe() const { return goalTimeframe_; }
    bool isGoalDrafting() const { return isGoalDrafting_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // The text form is for QML, where no message and an empty message look the same; C++ code can
    // tell them apart through the optional.
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    const std::optional<QString>& researchErrorMessage() const { return researchErrorMessage_; }
    QString researchErrorMessageText() const { return researchErrorMessage_.value_or(QString()); }
    bool isEditingLinkedInAfterFailure() const { return isEditingLinkedInAfterFailure_; }
    ResearchStatus researchStatus() const { return researchStatus_; }
    QString researchStatusName() const { return toString(researchStatus_); }
    int statusIndex() const { return statusIndex_; }
    QString statusLine() const { return CoachingOnboardingTexts::researchStatusLine(statusIndex_); }
    // Depends on the status as well as the index, so it is notified by tickerChanged, unlike
    // statusLine, which follows the index alone.
    QString tickerText() const {
        return CoachingOnboardingTexts::tickerText(researchStatus_, statusIndex_);
    }
    // The timer itself holds the interval, so there is no second copy to keep in step.
    int tickerIntervalMs() const { return ticker_.interval(); }
    void setTickerIntervalMs(int ms);

    using Clock = std::chrono::steady_clock;
    // Whole milliseconds from `since` to `now`, truncated; 0 without a moment and for anything
    // below one millisecond, a moment in the future included.
    static qint64 elapsedMilliseconds(const std::optional<Clock::time_point>& since,
                                      Clock::time_point now = Clock::now());

    // Plain state, for the completion and for tests.
    const QString& onboardingRunId() const { return onboardingRunId_; }
    // Sent with each tracked event.
    static QString onboardingVersion() { return QStringLiteral("web_style_v1"); }
    int researchRetryCount() const { return researchRetryCount_; }
    bool researchWasSkipped() const { return researchWasSkipped_; }
    bool profileWasEdited() const { return profileWasEdited_; }
    const QString& goalDraftBaseline() const { return goalDraftBaseline_; }
    const QString& goalDraftOutcome() const { return goalDraftOutcome_; }
    // True until the backend call has returned, also for a cancelled run; startResearch does
    // nothing in that time.
    bool hasResearchTask() const { return researchTask_ != nullptr; }
    // "skipped", else "not_started", "running", "completed" or "failed".
    QString researchOutcome() const;

    // The operations, one per action of the user.
    Q_INVOKABLE void submitLinkedIn();
    // Not invokable from QML: the screen gets here through submitLinkedIn or retryResearch, which
    // check the link first.
    void startResearch();
    Q_INVOKABLE void retryResearch();
    Q_INVOKABLE void beginLinkedInEdit();
    Q_INVOKABLE void cancelLinkedInEdit();
    Q_INVOKABLE void skipResearch();
    // For C++ callers that hold a path. QML receives the paths as plain maps and so selects by id
    // through the next method.
    void selectPath(const CoachingPath& path);
    Q_INVOKABLE void selectPathById(const QString& id);
    Q_INVOKABLE void submitContext();
    Q_INVOKABLE void revealProfile();
    Q_INVOKABLE void beginProfileEdit();
    Q_INVOKABLE void finishProfileEdit();
    Q_INVOKABLE void acceptProfile();
    void draftGoal();
    // Ends without an exception when the save fails; the outcome shows in errorMessage and in the
    // step, which is done only after a successful save.
    QCoro::Task<> complete();
    Q_INVOKABLE QCoro::QmlTask completeFromView();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void enterApp();

    // The screen's hooks: shown (screen view, start report, research ticker), every change of
    // step, and gone (the research and the draft are cancelled).
    Q_INVOKABLE void screenAppeared();
    // Called by screenAppeared; repeated calls have no effect.
    Q_INVOKABLE void trackStart();
    // To be called by the screen after each change of step; the first step is covered by
    // trackStart.
    Q_INVOKABLE void trackStepViewed();
    Q_INVOKABLE void screenDisappeared();

    // The three tour cards of the waiting step for the chosen path.
    Q_INVOKABLE QVariantList tourCards() const;
    // The text also depends on whether the research is done, so the same index can give another
    // action later on.
    Q_INVOKABLE QString tourAction(int index) const;
    static QVariantMap profileTheme() { return CoachingOnboardingTexts::profileTheme(); }
    static QStringList stageLabels() { return CoachingOnboardingTexts::stageLabels(); }
    QString goalBubble() const {
        return CoachingOnboardingTexts::goalBubble(isGoalDrafting_, goalTimeframe_);
    }
    QString goalEyebrow() const { return CoachingOnboardingTexts::goalEyebrow(goalTimeframe_); }
    QString completionSentence() const {
        return CoachingOnboardingTexts::completionSentence(selectedPath_ ? selectedPath_->label
                                                                         : QString());
    }
    Q_INVOKABLE static double topPadding(double visibleHeight) {
        return CoachingOnboardingTexts::topPadding(visibleHeight);
    }

signals:
    void stepChanged();
    void linkedinURLChanged();
    void selectedPathChanged();
    void contextAnswerChanged();
    void profileMarkdownChanged();
    void isEditingProfileChanged();
    // This signal and goalStateChanged, goalPresentationChanged and tickerChanged are not emitted
    // by a setter of their own; the constructor connects the signals of the underlying fields to
    // them.
    void profileViewChanged();
    void goalTextChanged();
    void goalStateChanged();
    void goalTimeframeChanged();
    void isGoalDraftingChanged();
    void isSavingChanged();
    void errorMessageChanged();
    void researchErrorMessageChanged();
    void isEditingLinkedInAfterFailureChanged();
    void researchStatusChanged();
    void statusIndexChanged();
    void tickerChanged();
    void goalPresentationChanged();
    void tickerIntervalMsChanged();

private:
    // One started research or draft: cancelling only marks it, the backend call runs on.
    struct TaskHandle {
        // Set by screenDisappeared, goBack or a newer draft and read when the backend call
        // returns. It is not set back: each run gets a new handle.
        bool cancelled = false;
    };

    // These setters are the route for changes to the matching properties, since writing a field
    // directly would leave QML bindings with the old value.
    void goTo(Step step);
    void setResearchStatus(ResearchStatus status);
    void setStatusIndex(int index);
    void setGoalDrafting(bool drafting);
    void setSaving(bool saving);
    void setErrorMessage(std::optional<QString> message);
    void setResearchErrorMessage(std::optional<QString> message);
    void setEditingLinkedIn(bool editing);
    void setEditingProfile(bool editing);
    // Has to run whenever shown_ or the research status changes in a way that should start the
    // wait.
    void restartTicker();
    void tick();

    // Both coroutines take their arguments by value because the frame outlives the call that
    // started them. They catch the errors of their backend call and turn them into state and
    // events.
    QCoro::Task<> runResearch(std::shared_ptr<TaskHandle> handle, QString link);
    QCoro::Task<> runDraft(std::shared_ptr<TaskHandle> handle, std::optional<QString> profile,
                           CoachingPath path, QString answer);

    // Properties passed in replace shared ones with the same key.
    void track(const QString& event, const QVariantMap& properties = {});
    void trackStepCompleted(Step step, const QString& outcome, const QVariantMap& properties = {});

    BackendClient& client_;
    Step step_ = Step::linkedin;
    QString linkedinURL_;
    std::optional<CoachingPath> selectedPath_;
    QString contextAnswer_;
    QString profileMarkdown_;
    bool isEditingProfile_ = false;
    QString goalText_;
    // In days. It stays at 90 until a draft arrives with another value; a failed draft does not
    // change it.
    int goalTimeframe_ = 90;
    bool isGoalDrafting_ = false;
    bool isSaving_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> researchErrorMessage_;
    bool isEditingLinkedInAfterFailure_ = false;
    ResearchStatus researchStatus_ = ResearchStatus::idle;
    // Runs from 0 to 6 and returns to 0 on a retry.
    int statusIndex_ = 0;

    // Non-null while a research call is in flight; its own coroutine resets it at the end.
    std::shared_ptr<TaskHandle> researchTask_;
    // Names the latest draft. Unlike researchTask_ it stays set after the draft has finished, so
    // isGoalDrafting_ is what tells whether one is running; goBack resets it.
    std::shared_ptr<TaskHandle> goalTask_;
    QString onboardingRunId_;
    // Has to be declared before stepEnteredAt_, which is initialised from it: members are
    // initialised in the order of declaration.
    Clock::time_point onboardingStartedAt_;
    Clock::time_point stepEnteredAt_;
    // This and the next two stay empty until their operation first starts, for which
    // elapsedMilliseconds reports 0.
    std::optional<Clock::time_point> researchStartedAt_;
    std::optional<Clock::time_point> goalDraftStartedAt_;
    std::optional<Clock::time_point> saveStartedAt_;
    bool hasTrackedStart_ = false;
    // Counts retries, not runs, so the attempt number in the events is this plus one.
    int researchRetryCount_ = 0;
    bool researchWasSkipped_ = false;
    // The profile as it was when the current edit began, for comparison in finishProfileEdit.
    QString profileEditingBaseline_;
    bool profileWasEdited_ = false;
    // The goal as last proposed by the chosen path or by the backend. The text at saving time is
    // compared with it to set goalEdited.
    QString goalDraftBaseline_;
    // Moves to "running" when a draft starts and to "generated" or "fallback" when one ends, and
    // is sent along with the completion.
    QString goalDraftOutcome_ = QStringLiteral("not_started");
    QString lastAttemptedLinkedInURL_;
    // Tells whether the screen is visible; the ticker does not start while this is false, even if
    // a research runs.
    bool shown_ = false;
    QTimer ticker_;
};

}  // namespace tessarine
