/*
 * Runs a coaching set-up flow as a state machine over step_, with two backend calls, the profile
 * research and the goal draft, running as coroutines beside it. An operation typically changes
 * state through the private setters, reports to analytics, moves on with goTo and, where needed,
 * starts a call. The coroutines share state with the operations through researchTask_ and
 * goalTask_, whose handles tell a returning call whether its result is still wanted. Step
 * completion has to be reported before goTo, because the screen answers stepChanged with
 * trackStepViewed, which restarts the step's clock. The last save gathers the collected state into
 * one input for the backend.
 */
#include "onboarding/CoachingOnboardingViewModel.h"

#include <QPointer>
#include <QUuid>

#include <typeinfo>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Assign.h"
#include "foundation/Text.h"
#include "onboarding/OnboardingService.h"
#include "platform/Analytics.h"

namespace tessarine {

namespace {

// Holds the replaceable client in a function-local static, which exists from the first call on. It
// returns a reference to the pointer so that setDefaultClient can assign through it.
BackendClient*& defaultClient() {
    static BackendClient* client = nullptr;
    return client;
}

// The cast fixes the variant's type to a 64-bit integer, whatever integer type graphemeCount
// returns.
QVariant count(const QString& text) {
    return qlonglong(graphemeCount(text));
}

// The name analytics groups failures by: the error type the code threw.
QString errorTypeName(const std::exception_ptr& error) {
    // Rethrowing is the way to get at the type inside an exception_ptr, and it needs a non-null
    // pointer. Catch clauses are tried from top to bottom, so a more general type has to stay
    // below the ones it covers.
    try {
        std::rethrow_exception(error);
    } catch (const OnboardingServiceError&) {
        return QStringLiteral("OnboardingServiceError");
    } catch (const BackendError&) {
        return QStringLiteral("BackendError");
    } catch (const DecodingError&) {
        return QStringLiteral("DecodingError");
    } catch (const CancelledError&) {
        return QStringLiteral("CancelledError");
    } catch (const Error&) {
        return QStringLiteral("Error");
    } catch (const std::exception& e) {
        // typeid on a reference to a polymorphic type gives the thrown type, not std::exception.
        // The text of name() depends on the compiler, so the same error can carry different names
        // on different platforms.
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
    }
    // Reached through the empty catch-all, for thrown values that none of the listed types covers.
    return QStringLiteral("unknown");
}

// Shared by the research, draft and save failures so that their events carry the same two keys.
// The description is limited to 500 graphemes to bound the size of the event.
QVariantMap failureProperties(const std::exception_ptr& error) {
    return {{QStringLiteral("error_type"), errorTypeName(error)},
            {QStringLiteral("error"), firstGraphemes(describe(error), 500)}};
}

}  // namespace

// Affects only models constructed afterwards, since each model binds its client in the
// constructor. Passing nullptr brings back SupabaseConfig::client(). The pointer is not owned
// here, so the caller keeps the client alive.
void CoachingOnboardingViewModel::setDefaultClient(BackendClient* client) {
    defaultClient() = client;
}

CoachingOnboardingViewModel::CoachingOnboardingViewModel(QObject* parent)
    : CoachingOnboardingViewModel(defaultClient() ? *defaultClient() : SupabaseConfig::client(),
                                  parent) {}

// Both clocks begin at the same instant, so the duration of the first step counts from
// construction until trackStepViewed moves stepEnteredAt_. The run id is created once per model
// and goes out with each tracked event and backend call, which ties them together.
CoachingOnboardingViewModel::CoachingOnboardingViewModel(BackendClient& client, QObject* parent)
    : QObject(parent),
      client_(client),
      onboardingRunId_(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()),
      onboardingStartedAt_(Clock::now()),
      stepEnteredAt_(onboardingStartedAt_) {
    // Six seconds per status line. The timer is single-shot, so tick has to start it again for the
    // next line.
    ticker_.setInterval(6000);
    ticker_.setSingleShot(true);
    connect(&ticker_, &QTimer::timeout, this, &CoachingOnboardingViewModel::tick);
    // A property has one notify signal, but showsProfileWaiting is computed from three fields.
    // Forwarding their signals to profileViewChanged makes bindings re-evaluate when one of them
    // changes. A getter that starts to read another field needs that field's signal added to its
    // list here.
    for (auto signal : {&CoachingOnboardingViewModel::profileMarkdownChanged,
                        &CoachingOnboardingViewModel::researchStatusChanged,
                        &CoachingOnboardingViewModel::isEditingProfileChanged})
        connect(this, signal, this, &CoachingOnboardingViewModel::profileViewChanged);
    // The three inputs of canCommitGoal.
    for (auto signal : {&CoachingOnboardingViewModel::goalTextChanged,
                        &CoachingOnboardingViewModel::isGoalDraftingChanged,
                        &CoachingOnboardingViewModel::isSavingChanged})
        connect(this, signal, this, &CoachingOnboardingViewModel::goalStateChanged);
    // The inputs of goalBubble; goalEyebrow reads the timeframe alone and shares the signal.
    for (auto signal : {&CoachingOnboardingViewModel::isGoalDraftingChanged,
                        &CoachingOnboardingViewModel::goalTimeframeChanged})
        connect(this, signal, this, &CoachingOnboardingViewModel::goalPresentationChanged);
    // The two inputs of tickerText.
    for (auto signal : {&CoachingOnboardingViewModel::researchStatusChanged,
                        &CoachingOnboardingViewModel::statusIndexChanged})
        connect(this, signal, this, &CoachingOnboardingViewModel::tickerChanged);
}

// The research and draft in flight hold only a guarded pointer: they write nothing once the
// model is gone.
CoachingOnboardingViewModel::~CoachingOnboardingViewModel() = default;

// The index comes from the step's header texts, so the number sent to analytics is the position
// held there.
int CoachingOnboardingViewModel::stepIndex(Step step) {
    return CoachingOnboardingTexts::header(step).position;
}

QVariantList CoachingOnboardingViewModel::pathList() {
    QVariantList list;
    for (const CoachingPath& path : CoachingPath::all())
        list.append(path.toVariantMap());
    return list;
}

// --- fields -----------------------------------------------------------------------------------

void CoachingOnboardingViewModel::setLinkedinURL(const QString& text) {
    assignAndNotify(this, linkedinURL_, text, &CoachingOnboardingViewModel::linkedinURLChanged);
}

void CoachingOnboardingViewModel::setContextAnswer(const QString& text) {
    assignAndNotify(this, contextAnswer_, text, &CoachingOnboardingViewModel::contextAnswerChanged);
}

// Serves both the user's edits and the result of the research. It does not touch
// profileWasEdited_; finishProfileEdit decides that by comparing with its baseline.
void CoachingOnboardingViewModel::setProfileMarkdown(const QString& text) {
    assignAndNotify(this, profileMarkdown_, text,
                    &CoachingOnboardingViewModel::profileMarkdownChanged);
}

// Leaves goalDraftBaseline_ alone, which is how complete() can tell an edited goal from a proposed
// one. Code that proposes a goal, such as selectPath and runDraft, has to set the baseline as
// well.
void CoachingOnboardingViewModel::setGoalText(const QString& text) {
    assignAndNotify(this, goalText_, text, &CoachingOnboardingViewModel::goalTextChanged);
}

bool CoachingOnboardingViewModel::showsProfileWaiting() const {
    return profileMarkdown_.isEmpty() && researchStatus_ == ResearchStatus::running &&
           !isEditingProfile_;
}

// Setting the interval of a running QTimer restarts its wait with the new length, so the early
// return also keeps an equal value from prolonging the current wait.
void CoachingOnboardingViewModel::setTickerIntervalMs(int ms) {
    if (ms == ticker_.interval())
        return;
    ticker_.setInterval(ms);
    emit tickerIntervalMsChanged();
}

// Does not touch stepEnteredAt_; trackStepViewed does that once the screen reacts to the signal.
// Callers therefore report the step they leave first, or its duration would be measured from the
// start of the next one.
void CoachingOnboardingViewModel::goTo(Step step) {
    assignAndNotify(this, step_, step, &CoachingOnboardingViewModel::stepChanged);
}

// Written out instead of using assignAndNotify because the ticker must restart on a real change
// only. Setting the same status again leaves the current wait untouched.
void CoachingOnboardingViewModel::setResearchStatus(ResearchStatus status) {
    if (status == researchStatus_)
        return;
    researchStatus_ = status;
    emit researchStatusChanged();
    restartTicker();
}

void CoachingOnboardingViewModel::setStatusIndex(int index) {
    assignAndNotify(this, statusIndex_, index, &CoachingOnboardingViewModel::statusIndexChanged);
}

void CoachingOnboardingViewModel::setGoalDrafting(bool drafting) {
    assignAndNotify(this, isGoalDrafting_, drafting,
                    &CoachingOnboardingViewModel::isGoalDraftingChanged);
}

void CoachingOnboardingViewModel::setSaving(bool saving) {
    assignAndNotify(this, isSaving_, saving, &CoachingOnboardingViewModel::isSavingChanged);
}

// Passing nullopt clears the message, which the screen then reads as an empty string.
void CoachingOnboardingViewModel::setErrorMessage(std::optional<QString> message) {
    assignAndNotify(this, errorMessage_, std::move(message),
                    &CoachingOnboardingViewModel::errorMessageChanged);
}

void CoachingOnboardingViewModel::setResearchErrorMessage(std::optional<QString> message) {
    assignAndNotify(this, researchErrorMessage_, std::move(message),
                    &CoachingOnboardingViewModel::researchErrorMessageChanged);
}

void CoachingOnboardingViewModel::setEditingLinkedIn(bool editing) {
    assignAndNotify(this, isEditingLinkedInAfterFailure_, editing,
                    &CoachingOnboardingViewModel::isEditingLinkedInAfterFailureChanged);
}

void CoachingOnboardingViewModel::setEditingProfile(bool editing) {
    assignAndNotify(this, isEditingProfile_, editing,
                    &CoachingOnboardingViewModel::isEditingProfileChanged);
}

// The skip is tested before the status because skipping does not stop the research: a run that
// ends as done after the user skipped it still counts as "skipped". startResearch clears the flag
// again.
QString CoachingOnboardingViewModel::researchOutcome() const {
    if (researchWasSkipped_)
        return QStringLiteral("skipped");
    switch (researchStatus_) {
        case ResearchStatus::idle:
            return QStringLiteral("not_started");
        case ResearchStatus::running:
            return QStringLiteral("running");
        case ResearchStatus::done:
            return QStringLiteral("completed");
        case ResearchStatus::error:
            return QStringLiteral("failed");
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

// --- the research ticker ------------------------------------------------------------------------

// Keyed on the research status: every change starts the wait afresh, and it runs only while the
// research runs and the screen is shown.
void CoachingOnboardingViewModel::restartTicker() {
    ticker_.stop();
    if (shown_ && researchStatus_ == ResearchStatus::running)
        ticker_.start();
}

// Moves one line further per timeout and stops counting at 6. From 0 with the default interval,
// index 1 comes after 6 seconds and index 6 after 36; from then on min(7, 6) keeps it at 6.
// Returning without a start ends the chain of single shots.
void CoachingOnboardingViewModel::tick() {
    if (researchStatus_ != ResearchStatus::running)
        return;
    setStatusIndex(std::min(statusIndex_ + 1, 6));
    ticker_.start();
}

// --- the research -----------------------------------------------------------------------------

void CoachingOnboardingViewModel::submitLinkedIn() {
    if (!canSubmitLinkedIn())
        return;
    setErrorMessage(std::nullopt);
    setResearchErrorMessage(std::nullopt);
    track(Analytics::Event::onboardingLinkedinSubmitted,
          {{QStringLiteral("has_linkedin_url"), true}});
    trackStepCompleted(Step::linkedin, QStringLiteral("submitted"));
    goTo(Step::path);
    startResearch();
}

// At most one research is in flight: a set researchTask_ makes further calls return without
// effect. The link is not checked here; submitLinkedIn and retryResearch do that before they call.
void CoachingOnboardingViewModel::startResearch() {
    if (researchTask_)
        return;
    // The status changes before the report because track reads it, so the started event already
    // carries the running status.
    setResearchStatus(ResearchStatus::running);
    researchWasSkipped_ = false;
    researchStartedAt_ = Clock::now();
    track(Analytics::Event::onboardingResearchStarted,
          {{QStringLiteral("attempt"), researchRetryCount_ + 1}});
    // Kept trimmed so that retryResearch can tell whether the link differs from the one last sent,
    // ignoring surrounding spaces.
    lastAttemptedLinkedInURL_ = linkedinURL_.trimmed();
    // The handle has to be stored before the coroutine is called. A QCoro task runs at once up to
    // its first suspension and may even finish there, and its end compares researchTask_ with its
    // own handle. Dropping the returned task does not stop it.
    researchTask_ = std::make_shared<TaskHandle>();
    runResearch(researchTask_, lastAttemptedLinkedInURL_);
}

// The handle and link are taken by value so that they live in the coroutine frame across the
// suspension; references could outlast the caller's variables.
QCoro::Task<> CoachingOnboardingViewModel::runResearch(std::shared_ptr<TaskHandle> handle,
                                                       QString link) {
    // A QPointer becomes null when the model is destroyed. The client reference and the run id are
    // local for the same reason: the call can go on without reading members of a model that is
    // gone.
    QPointer<CoachingOnboardingViewModel> self(this);
    BackendClient& client = client_;
    const QString runId = onboardingRunId_;
    std::optional<QString> profile;
    std::exception_ptr failure;
    try {
        profile = co_await OnboardingService::researchProfile(client, link, runId);
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to come before the first use of a member after the await, since this may point to a
    // destroyed object by now.
    if (!self)
        co_return;
    // A run marked by screenDisappeared drops its result and its failure alike: no text, no status
    // change and no event.
    if (!handle->cancelled) {
        const QVariantMap attempt{
            {QStringLiteral("attempt"), researchRetryCount_ + 1},
            {QStringLiteral("duration_ms"), elapsedMilliseconds(researchStartedAt_)}};
        if (profile) {
            // The text is stored before the status turns to done, so whoever reacts to the status
            // finds the profile in place. The event comes last and so reports the finished status.
            setProfileMarkdown(*profile);
            setResearchStatus(ResearchStatus::done);
            QVariantMap properties = attempt;
            properties.insert(QStringLiteral("profile_character_count"), count(*profile));
            track(Analytics::Event::onboardingResearchCompleted, properties);
        } else {
            setResearchStatus(ResearchStatus::error);
            setResearchErrorMessage(describe(failure));
            QVariantMap properties = attempt;
            properties.insert(failureProperties(failure));
            track(Analytics::Event::onboardingResearchFailed, properties);
        }
    }
    // Also reached by a cancelled run, which lets startResearch accept a new one. The comparison
    // keeps a run from clearing a handle that is not its own.
    if (researchTask_ == handle)
        researchTask_.reset();
}

void CoachingOnboardingViewModel::retryResearch() {
    if (!canSubmitLinkedIn())
        return;
    // Compared before startResearch overwrites the last attempted link. " abc " against a stored
    // "abc" counts as unchanged.
    const bool changed = linkedinURL_.trimmed() != lastAttemptedLinkedInURL_;
    // The flag tells whether the retry ends an open link edit, so it is read before it is cleared
    // below.
    if (isEditingLinkedInAfterFailure_)
        track(Analytics::Event::onboardingLinkedinEditCompleted,
              {{QStringLiteral("url_changed"), changed}});
    setEditingLinkedIn(false);
    setResearchErrorMessage(std::nullopt);
    // Puts the status lines back to the first one; otherwise the new run would go on from where
    // the last one stopped.
    setStatusIndex(0);
    // Raised before both reports so that they agree. The first run is attempt 1 with a count of 0;
    // the first retry makes the count 1 and is reported as attempt 2 here and in startResearch.
    ++researchRetryCount_;
    track(Analytics::Event::onboardingResearchRetried,
          {{QStringLiteral("attempt"), researchRetryCount_ + 1},
           {QStringLiteral("url_changed"), changed}});
    startResearch();
}

void CoachingOnboardingViewModel::beginLinkedInEdit() {
    setEditingLinkedIn(true);
    track(Analytics::Event::onboardingLinkedinEditStarted);
}

// Closes the edit only. The typed text stays in linkedinURL_, and a later retry sends it.
void CoachingOnboardingViewModel::cancelLinkedInEdit() {
    setEditingLinkedIn(false);
}

// Does not cancel the research: a result that arrives later is still stored by runResearch, while
// researchOutcome keeps saying "skipped". The goal draft below uses the profile text present at
// this moment.
void CoachingOnboardingViewModel::skipResearch() {
    researchWasSkipped_ = true;
    track(Analytics::Event::onboardingResearchSkipped,
          {{QStringLiteral("reason"), researchStatus_ == ResearchStatus::error
                                          ? QStringLiteral("research_failed")
                                          : QStringLiteral("user_choice")},
           {QStringLiteral("attempts"), researchRetryCount_ + 1},
           {QStringLiteral("duration_ms"), elapsedMilliseconds(researchStartedAt_)}});
    // The completion is reported only when the waiting step is the one being left, since its
    // duration is taken from the current step's clock.
    if (step_ == Step::waiting)
        trackStepCompleted(Step::waiting, QStringLiteral("research_skipped"));
    goTo(Step::goal);
    draftGoal();
}

// --- path, context and profile ------------------------------------------------------------------

void CoachingOnboardingViewModel::selectPath(const CoachingPath& path) {
    selectedPath_ = path;
    emit selectedPathChanged();
    setGoalText(path.draftGoal);
    goalDraftBaseline_ = path.draftGoal;
    track(Analytics::Event::onboardingPathSelected, {{QStringLiteral("path"), path.id}});
    trackStepCompleted(Step::path, QStringLiteral("selected"), {{QStringLiteral("path"), path.id}});
    goTo(Step::context);
}

// An unknown id is ignored and leaves the step and the selection as they are.
void CoachingOnboardingViewModel::selectPathById(const QString& id) {
    if (const std::optional<CoachingPath> path = CoachingPath::byId(id))
        selectPath(*path);
}

void CoachingOnboardingViewModel::submitContext() {
    if (!canSubmitContext())
        return;
    const QVariantMap answer{
        {QStringLiteral("answer_character_count"), count(contextAnswer_.trimmed())}};
    track(Analytics::Event::onboardingContextSubmitted, answer);
    trackStepCompleted(Step::context, QStringLiteral("submitted"), answer);
    // The next step depends on how far the research got while the user was answering. A failed run
    // leads to waiting just like a running one, a finished one goes straight to the review, and
    // without any research the goal is drafted right away.
    switch (researchStatus_) {
        case ResearchStatus::running:
        case ResearchStatus::error:
            goTo(Step::waiting);
            break;
        case ResearchStatus::done:
            goTo(Step::profile);
            break;
        case ResearchStatus::idle:
            goTo(Step::goal);
            draftGoal();
            break;
    }
}

// Reports "research_ready" without looking at the status, so it is meant to be called once the
// research has finished.
void CoachingOnboardingViewModel::revealProfile() {
    trackStepCompleted(Step::waiting, QStringLiteral("research_ready"));
    goTo(Step::profile);
}

// The snapshot is taken before editing opens, because setProfileMarkdown overwrites the text as
// the user types.
void CoachingOnboardingViewModel::beginProfileEdit() {
    profileEditingBaseline_ = profileMarkdown_;
    setEditingProfile(true);
    track(Analytics::Event::onboardingProfileEditStarted,
          {{QStringLiteral("profile_character_count"), count(profileMarkdown_)}});
}

// profileWasEdited_ is only ever raised here: a later edit without changes does not take it back.
// The delta is new minus old, so going from 120 graphemes to 100 reports -20.
void CoachingOnboardingViewModel::finishProfileEdit() {
    const bool changed = profileMarkdown_ != profileEditingBaseline_;
    if (changed)
        profileWasEdited_ = true;
    setEditingProfile(false);
    track(Analytics::Event::onboardingProfileEditCompleted,
          {{QStringLiteral("changed"), changed},
           {QStringLiteral("character_delta"),
            graphemeCount(profileMarkdown_) - graphemeCount(profileEditingBaseline_)},
           {QStringLiteral("profile_character_count"), count(profileMarkdown_)}});
}

void CoachingOnboardingViewModel::acceptProfile() {
    trackStepCompleted(Step::profile, QStringLiteral("accepted"),
                       {{QStringLiteral("profile_edited"), profileWasEdited_},
                        {QStringLiteral("profile_character_count"), count(profileMarkdown_)}});
    goTo(Step::goal);
    draftGoal();
}

// --- the goal -----------------------------------------------------------------------------------

void CoachingOnboardingViewModel::draftGoal() {
    if (!selectedPath_ || isGoalDrafting_)
        return;
    if (goalTask_)
        goalTask_->cancelled = true;
    setGoalDrafting(true);
    goalDraftStartedAt_ = Clock::now();
    goalDraftOutcome_ = QStringLiteral("running");
    // A blank profile is passed as nullopt instead of an empty string, and has_profile in the
    // event follows the same test.
    const QString trimmed = profileMarkdown_.trimmed();
    const std::optional<QString> profile =
        trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    track(Analytics::Event::onboardingGoalDraftStarted,
          {{QStringLiteral("has_profile"), profile.has_value()}});
    // Stored before the coroutine runs, since runDraft compares goalTask_ with its handle. The
    // path and the answer are handed over as copies, so changes made during the call do not reach
    // this draft.
    goalTask_ = std::make_shared<TaskHandle>();
    runDraft(goalTask_, profile, *selectedPath_, contextAnswer_);
}

QCoro::Task<> CoachingOnboardingViewModel::runDraft(std::shared_ptr<TaskHandle> handle,
                                                    std::optional<QString> profile,
                                                    CoachingPath path, QString answer) {
    QPointer<CoachingOnboardingViewModel> self(this);
    BackendClient& client = client_;
    const QString runId = onboardingRunId_;
    std::optional<OnboardingDraftedGoal> goal;
    std::exception_ptr failure;
    try {
        goal = co_await OnboardingService::draftGoal(client, profile, path.label, path.question,
                                                     answer, runId);
    } catch (...) {
        failure = std::current_exception();
    }
    // A draft that "Back" or a newer draft replaced writes nothing: the newer one owns the
    // drafting flag and the goal.
    if (!self || goalTask_ != handle)
        co_return;
    // Still the current draft, but marked by screenDisappeared. The goal is dropped, while the
    // drafting flag has to fall here because no other draft will clear it, and canCommitGoal stays
    // false as long as it is set.
    if (goal && handle->cancelled) {
        setGoalDrafting(false);
        co_return;
    }
    if (goal) {
        // Blank parts are left out before joining, so no stray dash appears: "Lead a team" with an
        // empty description stays "Lead a team", and with "Grow two people" it becomes "Lead a
        // team — Grow two people".
        QStringList parts;
        for (const QString& text : {goal->title, goal->description})
            if (!text.trimmed().isEmpty())
                parts.append(text);
        const QString drafted = parts.join(QStringLiteral(" — "));
        // The baseline moves along with the text, so a goal accepted as drafted is not reported as
        // edited.
        goalDraftBaseline_ = drafted;
        setGoalText(drafted);
        if (goal->timeframeDays != goalTimeframe_) {
            goalTimeframe_ = goal->timeframeDays;
            emit goalTimeframeChanged();
        }
        goalDraftOutcome_ = QStringLiteral("generated");
        track(Analytics::Event::onboardingGoalDraftCompleted,
              {{QStringLiteral("duration_ms"), elapsedMilliseconds(goalDraftStartedAt_)},
               {QStringLiteral("goal_character_count"), count(goalText_)},
               {QStringLiteral("timeframe_days"), goal->timeframeDays},
               {QStringLiteral("has_profile"), profile.has_value()}});
    } else {
        // The goal text, its baseline and the timeframe stay as they were, for example the draft
        // selectPath put in, so the user can go on without the backend's proposal.
        goalDraftOutcome_ = QStringLiteral("fallback");
        QVariantMap properties{
            {QStringLiteral("duration_ms"), elapsedMilliseconds(goalDraftStartedAt_)},
            {QStringLiteral("fallback_used"), true}};
        properties.insert(failureProperties(failure));
        track(Analytics::Event::onboardingGoalDraftFailed, properties);
    }
    // Cleared last, so the text and timeframe are in place by the time the goal can be committed.
    setGoalDrafting(false);
}

QCoro::Task<> CoachingOnboardingViewModel::complete() {
    // Without a path or with a blank goal nothing is sent and no state changes.
    if (!selectedPath_ || goalText_.trimmed().isEmpty())
        co_return;
    QPointer<CoachingOnboardingViewModel> self(this);
    // The trimmed goal and the edit flag are taken before the await and used again after it, so
    // the reports describe what was sent even if the text changes meanwhile. Both sides are
    // trimmed: adding a trailing space is not an edit.
    const QString goal = goalText_.trimmed();
    const bool goalEdited = goal != goalDraftBaseline_.trimmed();
    setSaving(true);
    setErrorMessage(std::nullopt);
    saveStartedAt_ = Clock::now();
    track(Analytics::Event::onboardingSaveStarted,
          {{QStringLiteral("goal_edited"), goalEdited},
           {QStringLiteral("goal_character_count"), count(goal)},
           {QStringLiteral("timeframe_days"), goalTimeframe_}});
    OnboardingCompleteInput input;
    input.pathId = selectedPath_->id;
    input.goalText = goal;
    input.timeframeDays = goalTimeframe_;
    input.focusQuestion = selectedPath_->question;
    input.focusAnswer = contextAnswer_;
    input.linkedinUrl = linkedinURL_.trimmed();
    // Left unset when the text is blank, so a missing profile is not sent as an empty one.
    if (const QString profile = profileMarkdown_.trimmed(); !profile.isEmpty())
        input.profileMarkdown = profile;
    input.onboardingRunId = onboardingRunId_;
    input.profileEdited = profileWasEdited_;
    input.goalEdited = goalEdited;
    input.researchOutcome = researchOutcome();
    input.researchRetryCount = researchRetryCount_;
    input.goalDraftOutcome = goalDraftOutcome_;
    input.durationMs = elapsedMilliseconds(onboardingStartedAt_);
    BackendClient& client = client_;
    std::exception_ptr failure;
    try {
        (void)co_await OnboardingService::complete(client, std::move(input));
    } catch (...) {
        failure = std::current_exception();
    }
    // The save itself runs on when the model is gone; only the reports and state changes are
    // dropped.
    if (!self)
        co_return;
    if (!failure) {
        const qsizetype characters = graphemeCount(goal);
        if (goalEdited)
            track(Analytics::Event::onboardingGoalEdited,
                  {{QStringLiteral("character_delta"),
                    characters - graphemeCount(goalDraftBaseline_)},
                   {QStringLiteral("goal_character_count"), qlonglong(characters)}});
        trackStepCompleted(Step::goal, QStringLiteral("saved"),
                           {{QStringLiteral("goal_edited"), goalEdited},
                            {QStringLiteral("goal_character_count"), qlonglong(characters)},
                            {QStringLiteral("timeframe_days"), goalTimeframe_}});
        // The step changes while isSaving_ is still true, so the goal cannot be committed again
        // between the save and the move to done.
        goTo(Step::done);
    } else {
        // The step stays at goal and the entered text is kept, so the user can try again; the next
        // attempt clears the message.
        setErrorMessage(describe(failure));
        QVariantMap properties{
            {QStringLiteral("duration_ms"), elapsedMilliseconds(saveStartedAt_)}};
        properties.insert(failureProperties(failure));
        track(Analytics::Event::onboardingSaveFailed, properties);
    }
    setSaving(false);
}

// QML cannot await a QCoro::Task; the QmlTask wrapper gives it an object whose then() takes a
// callback.
QCoro::QmlTask CoachingOnboardingViewModel::completeFromView() {
    return complete();
}

// Leads to the context step from wherever it is called and leaves the research running. Dropping
// the handle makes runDraft treat its result as replaced and return early, which is why the
// drafting flag has to be cleared here.
void CoachingOnboardingViewModel::goBack() {
    if (goalTask_)
        goalTask_->cancelled = true;
    goalTask_.reset();
    setGoalDrafting(false);
    setErrorMessage(std::nullopt);
    // Reported before goTo so that from_step still names the step being left.
    track(Analytics::Event::onboardingBackClicked,
          {{QStringLiteral("from_step"), stepName()},
           {QStringLiteral("to_step"), toString(Step::context)}});
    goTo(Step::context);
}

// Only reports: the step stays at done, and the duration covers the time since the model was
// constructed.
void CoachingOnboardingViewModel::enterApp() {
    trackStepCompleted(Step::done, QStringLiteral("continue"));
    track(Analytics::Event::onboardingEnteredApp,
          {{QStringLiteral("duration_ms"), elapsedMilliseconds(onboardingStartedAt_)}});
}

// --- the screen's hooks -------------------------------------------------------------------------

void CoachingOnboardingViewModel::screenAppeared() {
    Analytics::screen(Analytics::Screen::coachingOnboarding);
    trackStart();
    // Has to be set before restartTicker, which starts the timer only while the screen is shown. A
    // research already running thus gets its status lines when the screen appears.
    shown_ = true;
    restartTicker();
}

void CoachingOnboardingViewModel::screenDisappeared() {
    shown_ = false;
    ticker_.stop();
    // The handles are marked but kept, because each coroutine looks at its own mark when its call
    // returns and does its clearing up there.
    if (researchTask_)
        researchTask_->cancelled = true;
    if (goalTask_)
        goalTask_->cancelled = true;
}

QVariantList CoachingOnboardingViewModel::tourCards() const {
    return CoachingOnboardingTexts::tourCards(selectedPath_ ? selectedPath_->id : QString(),
                                              researchStatus_ == ResearchStatus::done);
}

QString CoachingOnboardingViewModel::tourAction(int index) const {
    return CoachingOnboardingTexts::tourAction(index, researchStatus_ == ResearchStatus::done);
}

// --- analytics ----------------------------------------------------------------------------------

qint64 CoachingOnboardingViewModel::elapsedMilliseconds(
    const std::optional<Clock::time_point>& since, Clock::time_point now) {
    if (!since)
        return 0;
    // duration_cast cuts toward zero: 1999.7 ms gives 1999 and 0.9 ms gives 0. Negative spans are
    // raised to 0 below.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *since).count();
    return ms < 1 ? 0 : ms;
}

// Adds the shared context to each event, read at the moment of the call, so callers change state
// first when the event should show the new one.
void CoachingOnboardingViewModel::track(const QString& event, const QVariantMap& properties) {
    QVariantMap merged{{QStringLiteral("onboarding_version"), onboardingVersion()},
                       {QStringLiteral("onboarding_run_id"), onboardingRunId_},
                       {QStringLiteral("elapsed_ms"), elapsedMilliseconds(onboardingStartedAt_)},
                       {QStringLiteral("research_status"), researchStatusName()},
                       {QStringLiteral("research_retry_count"), researchRetryCount_}};
    if (selectedPath_)
        merged.insert(QStringLiteral("path"), selectedPath_->id);
    // Inserting a map replaces the values of equal keys, so a caller's property wins over the
    // shared one of the same name.
    merged.insert(properties);
    Analytics::capture(event, merged);
}

// Measures from stepEnteredAt_ whatever step is passed in, so it has to be called while that step
// is still the current one.
void CoachingOnboardingViewModel::trackStepCompleted(Step step, const QString& outcome,
                                                     const QVariantMap& properties) {
    QVariantMap merged{{QStringLiteral("step"), toString(step)},
                       {QStringLiteral("step_index"), stepIndex(step)},
                       {QStringLiteral("outcome"), outcome},
                       {QStringLiteral("step_duration_ms"), elapsedMilliseconds(stepEnteredAt_)}};
    merged.insert(properties);
    track(Analytics::Event::onboardingStepCompleted, merged);
}

// Starts the clock that trackStepCompleted reads, so it belongs to each change of step, once. A
// second call within a step would shorten the reported duration.
void CoachingOnboardingViewModel::trackStepViewed() {
    stepEnteredAt_ = Clock::now();
    track(Analytics::Event::onboardingStepViewed,
          {{QStringLiteral("step"), stepName()}, {QStringLiteral("step_index"), stepIndex(step_)}});
    if (step_ == Step::profile)
        track(Analytics::Event::onboardingProfileViewed,
              {{QStringLiteral("profile_character_count"), count(profileMarkdown_)},
               {QStringLiteral("research_outcome"), researchOutcome()}});
}

// Reports the start once per model, however often the screen reappears. The first step is reported
// as viewed here because no stepChanged is emitted for the step the model starts with.
void CoachingOnboardingViewModel::trackStart() {
    if (hasTrackedStart_)
        return;
    hasTrackedStart_ = true;
    track(Analytics::Event::onboardingStarted, {{QStringLiteral("initial_step"), stepName()}});
    trackStepViewed();
}

}  // namespace tessarine

#include "moc_CoachingOnboardingViewModel.cpp"
