#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "OnboardingFixture.h"
#include "RestStore.h"
#include "foundation/Text.h"
#include "onboarding/CoachingOnboardingViewModel.h"
#include "platform/Analytics.h"

namespace tessarine::testing {
namespace {

using localbackend::Response;
using Step = CoachingOnboardingStep;
using Status = OnboardingResearchStatus;

class CoachingModelTest : public OnboardingTest, public AnalyticsRecording {
protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        startRecordingAnalytics();
        signInWithProfile();
        model = makeModel();
    }
    void TearDown() override {
        model.reset();
        stopRecordingAnalytics();
        OnboardingTest::TearDown();
    }
    // A model as the screen drives it: shown, and every change of step reported.
    std::unique_ptr<CoachingOnboardingViewModel> makeModel() {
        auto m = std::make_unique<CoachingOnboardingViewModel>(*client);
        auto* raw = m.get();
        QObject::connect(raw, &CoachingOnboardingViewModel::stepChanged, raw,
                         &CoachingOnboardingViewModel::trackStepViewed);
        raw->screenAppeared();
        return m;
    }
    void toContext(const QString& link = "  linkedin.com/in/ada-lovelace  ",
                   const QString& path = "job") {
        model->setLinkedinURL(link);
        model->submitLinkedIn();
        model->selectPathById(path);
        model->setContextAnswer("Staff PM roles; the hardest part is getting past the screen.");
    }
    bool researchEnds() {
        return waitFor([&] {
            return model->researchStatus() != Status::running && !model->hasResearchTask();
        });
    }
    bool draftEnds() {
        return waitFor([&] { return !model->isGoalDrafting(); });
    }
    // Captured onboarding events, in order.
    QStringList eventNames() const {
        QStringList names;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Capture))
            names.append(call.name);
        return names;
    }
    QVariantMap last(const QString& event) const {
        const auto calls = analytics->events(event);
        return calls.empty() ? QVariantMap() : calls.back().properties.value_or(QVariantMap());
    }
    // How many events were captured so far: the start of the events an action sends.
    size_t mark() const {
        return analytics->delivered(RecordingAnalyticsClient::Kind::Capture).size();
    }
    // The events captured since `from`, one line each as name and properties in JSON (keys in
    // order). The times differ from run to run: each is checked to be a whole number of
    // milliseconds, at least 0, and written as "ms".
    QStringList sentSince(size_t from) const {
        const auto calls = analytics->delivered(RecordingAnalyticsClient::Kind::Capture);
        QStringList lines;
        for (size_t i = from; i < calls.size(); ++i) {
            QVariantMap p = calls[i].properties.value_or(QVariantMap());
            for (const char* key : {"elapsed_ms", "step_duration_ms", "duration_ms"}) {
                if (!p.contains(key))
                    continue;
                const QVariant ms = p.value(key);
                EXPECT_TRUE(ms.typeId() == QMetaType::LongLong || ms.typeId() == QMetaType::Int)
                    << key;
                EXPECT_GE(ms.toLongLong(), 0) << key;
                p.insert(key, "ms");
            }
            lines.append(
                calls[i].name + ' ' +
                QString::fromUtf8(
                    QJsonDocument(QJsonObject::fromVariantMap(p)).toJson(QJsonDocument::Compact)));
        }
        return lines;
    }
    // An event as sentSince writes it: the common properties with `given` laid over them.
    QString line(const char* event, const char* status, const char* path, QVariantMap given) const {
        QVariantMap p{{"onboarding_version", "web_style_v1"},
                      {"onboarding_run_id", model->onboardingRunId()},
                      {"elapsed_ms", "ms"},
                      {"research_status", status},
                      {"research_retry_count", model->researchRetryCount()}};
        if (path)
            p.insert("path", path);
        p.insert(given);
        return QLatin1String(event) + ' ' +
               QString::fromUtf8(
                   QJsonDocument(QJsonObject::fromVariantMap(p)).toJson(QJsonDocument::Compact));
    }
    QString completed(const char* step, int index, const char* outcome, const char* status,
                      const char* path, QVariantMap given = {}) const {
        QVariantMap p{{"step", step},
                      {"step_index", index},
                      {"outcome", outcome},
                      {"step_duration_ms", "ms"}};
        p.insert(given);
        return line("onboarding_step_completed", status, path, p);
    }
    QString viewed(const char* step, int index, const char* status, const char* path) const {
        return line("onboarding_step_viewed", status, path,
                    {{"step", step}, {"step_index", index}});
    }

    std::unique_ptr<CoachingOnboardingViewModel> model;
};

TEST_F(CoachingModelTest, AFullRunStoresTheSetUpAndReportsEveryStepInOrder) {
    toContext();
    EXPECT_EQ(model->linkedinURL(), "  linkedin.com/in/ada-lovelace  ")
        << "the field keeps what was typed";
    EXPECT_EQ(model->goalText(), CoachingPath::byId("job")->draftGoal);
    model->submitContext();
    EXPECT_EQ(model->step(), Step::waiting) << "the research still runs";
    ASSERT_TRUE(researchEnds());
    EXPECT_EQ(model->researchStatus(), Status::done);
    EXPECT_EQ(model->step(), Step::waiting) << "the tour waits for the user";
    model->revealProfile();
    EXPECT_EQ(model->step(), Step::profile);
    model->beginProfileEdit();
    model->setProfileMarkdown(model->profileMarkdown() + "\nLikes data.");
    model->finishProfileEdit();
    model->acceptProfile();
    EXPECT_TRUE(model->isGoalDrafting());
    ASSERT_TRUE(draftEnds());
    EXPECT_EQ(model->goalText(),
              "Land my next role: one visible step every week — Built on what your profile shows "
              "and what you told me.");
    awaitTask(model->complete());
    EXPECT_EQ(model->step(), Step::done);
    model->enterApp();

    const QJsonObject sent = coach->requests("complete").first();
    EXPECT_EQ(sent.value("linkedinUrl"), "linkedin.com/in/ada-lovelace");
    EXPECT_EQ(coach->requests("profile").first().value("linkedinUrl"),
              "linkedin.com/in/ada-lovelace");
    EXPECT_EQ(sent.value("researchOutcome"), "completed");
    EXPECT_EQ(sent.value("goalDraftOutcome"), "generated");
    EXPECT_EQ(sent.value("profileEdited"), true);
    EXPECT_EQ(sent.value("goalEdited"), false);
    EXPECT_EQ(sent.value("onboardingRunId"), model->onboardingRunId());
    EXPECT_TRUE(sent.value("profileMarkdown").toString().endsWith("Likes data."));
    EXPECT_FALSE(profileRow().value("onboarding_answers").toString().isEmpty());
    EXPECT_EQ(backend->tables().rows("goals").size(), 1);

    EXPECT_EQ(eventNames(), (QStringList{"onboarding_started",
                                         "onboarding_step_viewed",
                                         "onboarding_linkedin_submitted",
                                         "onboarding_step_completed",
                                         "onboarding_step_viewed",
                                         "onboarding_research_started",
                                         "onboarding_path_selected",
                                         "onboarding_step_completed",
                                         "onboarding_step_viewed",
                                         "onboarding_context_submitted",
                                         "onboarding_step_completed",
                                         "onboarding_step_viewed",
                                         "onboarding_research_completed",
                                         "onboarding_step_completed",
                                         "onboarding_step_viewed",
                                         "onboarding_profile_viewed",
                                         "onboarding_profile_edit_started",
                                         "onboarding_profile_edit_completed",
                                         "onboarding_step_completed",
                                         "onboarding_step_viewed",
                                         "onboarding_goal_draft_started",
                                         "onboarding_goal_draft_completed",
                                         "onboarding_save_started",
                                         "onboarding_step_completed",
                                         "onboarding_step_viewed",
                                         "onboarding_step_completed",
                                         "onboarding_entered_app"}));

    // Every event carries the common properties; "path" only once one is chosen.
    const auto calls = analytics->delivered(RecordingAnalyticsClient::Kind::Capture);
    bool chosen = false;
    for (const auto& call : calls) {
        const QVariantMap p = call.properties.value_or(QVariantMap());
        SCOPED_TRACE(call.name.toStdString());
        EXPECT_EQ(p.value("onboarding_version"), "web_style_v1");
        EXPECT_EQ(p.value("onboarding_run_id"), model->onboardingRunId());
        EXPECT_TRUE(p.contains("elapsed_ms") && p.contains("research_status") &&
                    p.contains("research_retry_count"));
        chosen = chosen || call.name == u"onboarding_path_selected";
        EXPECT_EQ(p.contains("path"), chosen);
        if (chosen)
            EXPECT_EQ(p.value("path"), "job");
    }
    // The steps' positions and outcomes, as a table.
    struct Completed {
        const char* step;
        int index;
        const char* outcome;
    };
    const Completed expected[] = {{"linkedin", 1, "submitted"}, {"path", 2, "selected"},
                                  {"context", 3, "submitted"},  {"waiting", 4, "research_ready"},
                                  {"profile", 4, "accepted"},   {"goal", 5, "saved"},
                                  {"done", 5, "continue"}};
    const auto completions = analytics->events("onboarding_step_completed");
    ASSERT_EQ(completions.size(), std::size(expected));
    for (size_t i = 0; i < completions.size(); ++i) {
        const QVariantMap p = *completions[i].properties;
        EXPECT_EQ(p.value("step"), expected[i].step);
        EXPECT_EQ(p.value("step_index"), expected[i].index);
        EXPECT_EQ(p.value("outcome"), expected[i].outcome);
        EXPECT_TRUE(p.contains("step_duration_ms"));
    }
    EXPECT_EQ(completions[4].properties->value("profile_edited"), true);
    EXPECT_EQ(last("onboarding_profile_viewed").value("research_outcome"), "completed");
    EXPECT_EQ(last("onboarding_profile_edit_completed").value("character_delta").toLongLong(), 12);
    EXPECT_EQ(last("onboarding_research_completed").value("attempt"), 1);
    EXPECT_EQ(last("onboarding_goal_draft_completed").value("timeframe_days"), 90);
    EXPECT_EQ(last("onboarding_goal_draft_completed").value("has_profile"), true);

    // Shown again: another screen view, no second start.
    model->screenAppeared();
    EXPECT_EQ(analytics->delivered(RecordingAnalyticsClient::Kind::Screen).size(), 2u);
    EXPECT_EQ(eventCount("onboarding_started"), 1u);
}

TEST_F(CoachingModelTest, AFailedResearchIsRetriedWithACorrectedLinkAndThenSkipped) {
    coach->scriptFailure("profile", Response::json(404, QJsonObject{{"error", QString(600, u'e')}}),
                         3);
    model->setLinkedinURL("   ");
    model->submitLinkedIn();
    EXPECT_EQ(model->step(), Step::linkedin) << "a blank link does nothing";
    toContext("linkedin.com/in/ada");
    ASSERT_TRUE(researchEnds());
    EXPECT_EQ(model->researchStatus(), Status::error);
    EXPECT_EQ(model->researchErrorMessage()->size(), 600);
    EXPECT_EQ(last("onboarding_research_failed").value("error").toString().size(), 500);
    EXPECT_EQ(last("onboarding_research_failed").value("error_type"), "OnboardingServiceError");
    model->submitContext();
    EXPECT_EQ(model->step(), Step::waiting);

    model->retryResearch();  // the same link
    EXPECT_EQ(last("onboarding_research_retried").value("url_changed"), false);
    EXPECT_EQ(last("onboarding_research_retried").value("attempt"), 2);
    EXPECT_EQ(last("onboarding_research_started").value("attempt"), 2);
    ASSERT_TRUE(researchEnds());

    model->beginLinkedInEdit();
    model->setLinkedinURL("https://linkedin.com/in/ada-l");
    model->retryResearch();
    EXPECT_FALSE(model->isEditingLinkedInAfterFailure());
    EXPECT_EQ(last("onboarding_linkedin_edit_completed").value("url_changed"), true);
    EXPECT_EQ(model->statusIndex(), 0);
    ASSERT_TRUE(researchEnds());
    EXPECT_EQ(model->researchStatus(), Status::error);
    EXPECT_EQ(coach->requests("profile").last().value("linkedinUrl"),
              "https://linkedin.com/in/ada-l");

    coach->scriptFailure("goal", Response::json(500, QJsonObject{{"error", "model down"}}));
    model->skipResearch();
    EXPECT_EQ(model->step(), Step::goal);
    const QVariantMap skipped = last("onboarding_research_skipped");
    EXPECT_EQ(skipped.value("reason"), "research_failed");
    EXPECT_EQ(skipped.value("attempts"), 3);
    EXPECT_EQ(analytics->events("onboarding_step_completed").back().properties->value("outcome"),
              "research_skipped");
    ASSERT_TRUE(draftEnds());
    // A failed draft leaves the path's goal and its 90 days, without an error line.
    EXPECT_EQ(model->goalText(), CoachingPath::byId("job")->draftGoal);
    EXPECT_EQ(model->goalTimeframe(), 90);
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->goalDraftOutcome(), "fallback");
    EXPECT_EQ(last("onboarding_goal_draft_failed").value("fallback_used"), true);
    EXPECT_FALSE(coach->requests("goal").last().contains("profileMarkdown"));

    // The save fails with the server's words, then goes through; the run counts as skipped.
    coach->scriptFailure("complete",
                         Response::json(409, QJsonObject{{"error", "Goal already exists"}}));
    model->setGoalText("  Get two offers  ");
    awaitTask(model->complete());
    EXPECT_EQ(model->step(), Step::goal);
    EXPECT_EQ(model->errorMessage(), "Goal already exists");
    EXPECT_FALSE(model->isSaving());
    awaitTask(model->complete());
    EXPECT_EQ(model->step(), Step::done);
    const QJsonObject sent = coach->requests("complete").last();
    EXPECT_EQ(sent.value("researchOutcome"), "skipped");
    EXPECT_EQ(sent.value("researchRetryCount"), 2);
    EXPECT_EQ(sent.value("goalText"), "Get two offers");
    EXPECT_EQ(sent.value("goalEdited"), true);
    EXPECT_FALSE(sent.contains("profileMarkdown"));
    EXPECT_LT(last("onboarding_goal_edited").value("character_delta").toLongLong(), 0);
    EXPECT_EQ(eventCount("onboarding_save_failed"), 1u);
}

TEST_F(CoachingModelTest, ASkipWhileTheResearchRunsStillLandsTheProfileButCountsAsSkipped) {
    coach->profileDelayMs = 600;
    toContext();
    model->submitContext();
    model->skipResearch();
    EXPECT_EQ(last("onboarding_research_skipped").value("reason"), "user_choice");
    EXPECT_TRUE(model->hasResearchTask()) << "the research is not cancelled";
    ASSERT_TRUE(draftEnds());
    EXPECT_FALSE(coach->requests("goal").first().contains("profileMarkdown"));
    ASSERT_TRUE(researchEnds());
    EXPECT_EQ(model->researchStatus(), Status::done);
    EXPECT_FALSE(model->profileMarkdown().isEmpty());
    EXPECT_EQ(model->researchOutcome(), "skipped");
    awaitTask(model->complete());
    EXPECT_EQ(coach->requests("complete").first().value("researchOutcome"), "skipped");
    EXPECT_TRUE(coach->requests("complete").first().contains("profileMarkdown"));
}

TEST_F(CoachingModelTest, DraftRepliesAreJoinedAsTheyComeAndTakenOverUnchanged) {
    struct Case {
        const char* title;
        const char* description;
        int days;
        const char* goal;
    };
    const Case cases[] = {{"Ship it", "Weekly demos", 60, "Ship it — Weekly demos"},
                          {"  ", "Weekly demos ", 400, "Weekly demos "},
                          {"Ship it", "", 0, "Ship it"},
                          {" ", "\n", 30, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goal);
        model = makeModel();
        model->selectPathById("ahead");
        model->setContextAnswer("a");
        coach->scriptFailure("goal", Response::json(200, QJsonObject{{"title", c.title},
                                                                     {"description", c.description},
                                                                     {"timeframeDays", c.days}}));
        model->submitContext();  // no research ran: straight to the goal
        EXPECT_EQ(model->step(), Step::goal);
        ASSERT_TRUE(draftEnds());
        EXPECT_EQ(model->goalText(), c.goal);
        EXPECT_EQ(model->goalTimeframe(), c.days);
    }
    // An empty goal cannot be saved.
    const qsizetype before = coach->requests("complete").size();
    awaitTask(model->complete());
    EXPECT_EQ(coach->requests("complete").size(), before);
    EXPECT_EQ(model->step(), Step::goal);
    // Edited back to the proposal, blanks aside: not edited.
    model->setGoalText("  " + model->goalDraftBaseline() + "x ");
    EXPECT_FALSE(model->canCommitGoal() &&
                 model->goalText().trimmed() == model->goalDraftBaseline().trimmed());
}

TEST_F(CoachingModelTest, BackDuringADraftLeavesTheNextDraftItsStateAndSecondDraftsWait) {
    toContext();
    ASSERT_TRUE(researchEnds());
    // Replies come in the order the stand-in answers: the first quickly, the second late.
    backend->addFault(
        {"POST", "/functions/v1/onboarding-coach", localbackend::Fault::Kind::Respond,
         Response::json(200,
                        QJsonObject{{"title", "old"}, {"description", ""}, {"timeframeDays", 10}}),
         150});
    backend->addFault(
        {"POST", "/functions/v1/onboarding-coach", localbackend::Fault::Kind::Respond,
         Response::json(200,
                        QJsonObject{{"title", "new"}, {"description", ""}, {"timeframeDays", 20}}),
         600});
    model->submitContext();
    EXPECT_EQ(model->step(), Step::profile);
    model->acceptProfile();
    model->draftGoal();  // one draft at a time
    model->goBack();
    EXPECT_FALSE(model->isGoalDrafting());
    model->submitContext();
    EXPECT_EQ(model->step(), Step::profile) << "the research is done";
    model->acceptProfile();
    EXPECT_TRUE(model->isGoalDrafting());
    spin(350);  // the replaced draft has answered by now
    EXPECT_TRUE(model->isGoalDrafting()) << "the replaced draft left the drafting state alone";
    EXPECT_EQ(model->goalTimeframe(), 90);
    ASSERT_TRUE(draftEnds());
    EXPECT_EQ(model->goalText(), "new");
    EXPECT_EQ(model->goalTimeframe(), 20);
    EXPECT_EQ(eventCount("onboarding_goal_draft_started"), 2u);
    EXPECT_EQ(eventCount("onboarding_back_clicked"), 1u);
    EXPECT_EQ(last("onboarding_back_clicked").value("from_step"), "goal");
}

TEST_F(CoachingModelTest, AModelGoneWhileItsWorkIsAwaitedGetsNoWriteAndNoCrash) {
    coach->profileDelayMs = 200;
    coach->goalDelayMs = 200;
    toContext();
    model->submitContext();
    model->skipResearch();  // a draft and the research in flight
    model.reset();
    spin(400);
    EXPECT_EQ(eventCount("onboarding_research_completed"), 0u);
    EXPECT_EQ(eventCount("onboarding_goal_draft_completed"), 0u);

    model = makeModel();
    model->selectPathById("skill");
    backend->addFault(
        {"POST", "/functions/v1/onboarding-coach", localbackend::Fault::Kind::Respond,
         Response::json(
             200, QJsonObject{{"goalId", QUuid::createUuid().toString(QUuid::WithoutBraces)}}),
         200});
    auto save = model->complete();
    model.reset();
    awaitTask(std::move(save));
    EXPECT_EQ(analytics->events("onboarding_step_completed").back().properties->value("step"),
              "path")
        << "no save reported after the model went";
    EXPECT_EQ(eventCount("onboarding_save_failed"), 0u);
}

TEST_F(CoachingModelTest, ACancelledResearchLeavesTheStatusAndTheTickerStopsAtTheLastLine) {
    coach->profileDelayMs = 800;
    model->setTickerIntervalMs(40);
    toContext();
    ASSERT_TRUE(waitFor([&] { return model->statusIndex() == 6; }));
    spin(120);
    EXPECT_EQ(model->statusIndex(), 6);
    model->screenDisappeared();
    ASSERT_TRUE(waitFor([&] { return !model->hasResearchTask(); }));
    EXPECT_EQ(model->researchStatus(), Status::running);
    EXPECT_TRUE(model->profileMarkdown().isEmpty());
    EXPECT_EQ(eventCount("onboarding_research_completed"), 0u);
    // A later start is a new attempt.
    coach->profileDelayMs = 10;
    model->startResearch();
    ASSERT_TRUE(researchEnds());
    EXPECT_EQ(model->researchStatus(), Status::done);
}

TEST_F(CoachingModelTest, TheProfileStepWaitsOnlyWhileTheResearchRunsAndNoEditIsOpen) {
    coach->profileDelayMs = 300;
    toContext();
    model->submitContext();
    EXPECT_TRUE(model->showsProfileWaiting());
    ASSERT_TRUE(researchEnds());
    EXPECT_FALSE(model->showsProfileWaiting());
    model->beginProfileEdit();
    model->setProfileMarkdown("");
    EXPECT_FALSE(model->showsProfileWaiting()) << "a cleared text keeps the editor";
    model->finishProfileEdit();
    EXPECT_FALSE(model->showsProfileWaiting()) << "and the review's buttons";
    EXPECT_EQ(last("onboarding_profile_edit_completed").value("changed"), true);
    EXPECT_LT(last("onboarding_profile_edit_completed").value("character_delta").toLongLong(), 0);
}

TEST_F(CoachingModelTest, EachStepActionSendsExactlyItsEventsAndProperties) {
    // With the research under way: a path, then another over the proposed goal.
    model->setLinkedinURL("linkedin.com/in/ada");
    model->submitLinkedIn();
    size_t from = mark();
    model->selectPathById("ahead");
    EXPECT_EQ(
        sentSince(from),
        (QStringList{line("onboarding_path_selected", "running", "ahead", {{"path", "ahead"}}),
                     completed("path", 2, "selected", "running", "ahead", {{"path", "ahead"}}),
                     viewed("context", 3, "running", "ahead")}));
    model->setGoalText("My own words");
    from = mark();
    model->selectPathById("job");
    EXPECT_EQ(model->goalText(), CoachingPath::byId("job")->draftGoal);
    EXPECT_EQ(model->goalDraftBaseline(), CoachingPath::byId("job")->draftGoal);
    EXPECT_EQ(sentSince(from),
              (QStringList{line("onboarding_path_selected", "running", "job", {{"path", "job"}}),
                           completed("path", 2, "selected", "running", "job", {{"path", "job"}})}));

    model->setContextAnswer("Staff roles");
    model->submitContext();
    EXPECT_EQ(model->step(), Step::waiting);
    ASSERT_TRUE(researchEnds());
    from = mark();
    model->revealProfile();
    EXPECT_EQ(
        sentSince(from),
        (QStringList{
            completed("waiting", 4, "research_ready", "done", "job"),
            viewed("profile", 4, "done", "job"),
            line("onboarding_profile_viewed", "done", "job",
                 {{"profile_character_count", qlonglong(graphemeCount(model->profileMarkdown()))},
                  {"research_outcome", "completed"}})}));

    // Characters as a reader counts them: a ZWJ emoji or an accent with its letter is one.
    const QString twenty = QString::fromUtf16(u"👩‍💻e\u0301").repeated(10);
    model->setProfileMarkdown(twenty + QString(80, u'a'));
    from = mark();
    model->beginProfileEdit();
    model->setProfileMarkdown(QString(80, u'a'));
    model->finishProfileEdit();
    model->beginProfileEdit();
    model->setProfileMarkdown("changed for a moment");
    model->setProfileMarkdown(QString(80, u'a'));
    model->finishProfileEdit();
    EXPECT_TRUE(model->profileWasEdited()) << "a later unchanged edit keeps the first change";
    model->acceptProfile();
    EXPECT_EQ(
        sentSince(from),
        (QStringList{
            line("onboarding_profile_edit_started", "done", "job",
                 {{"profile_character_count", 100}}),
            line("onboarding_profile_edit_completed", "done", "job",
                 {{"changed", true}, {"character_delta", -20}, {"profile_character_count", 80}}),
            line("onboarding_profile_edit_started", "done", "job",
                 {{"profile_character_count", 80}}),
            line("onboarding_profile_edit_completed", "done", "job",
                 {{"changed", false}, {"character_delta", 0}, {"profile_character_count", 80}}),
            completed("profile", 4, "accepted", "done", "job",
                      {{"profile_edited", true}, {"profile_character_count", 80}}),
            viewed("goal", 5, "done", "job"),
            line("onboarding_goal_draft_started", "done", "job", {{"has_profile", true}})}));

    // Back while the draft runs: it is dropped, the answer stays.
    EXPECT_TRUE(model->isGoalDrafting());
    from = mark();
    model->goBack();
    EXPECT_FALSE(model->isGoalDrafting());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->step(), Step::context);
    EXPECT_EQ(model->contextAnswer(), "Staff roles");
    spin(200);
    EXPECT_EQ(model->goalText(), CoachingPath::byId("job")->draftGoal)
        << "the cancelled draft wrote nothing";
    EXPECT_EQ(sentSince(from), (QStringList{line("onboarding_back_clicked", "done", "job",
                                                 {{"from_step", "goal"}, {"to_step", "context"}}),
                                            viewed("context", 3, "done", "job")}));
}

TEST_F(CoachingModelTest, LeavingTheContextStepFollowsTheResearchStatus) {
    struct Case {
        const char* status;
        Step next;
        bool drafts;
    };
    const Case cases[] = {{"idle", Step::goal, true},
                          {"running", Step::waiting, false},
                          {"error", Step::waiting, false},
                          {"done", Step::profile, false}};
    qsizetype lookups = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The last case's lookup has reached the stand-in, so this case's scripted reply is its
        // own.
        ASSERT_TRUE(waitFor([&] { return coach->requests("profile").size() == lookups; }));
        model = makeModel();
        coach->profileDelayMs = QByteArray(c.status) == "running" ? 3000 : 0;
        if (QByteArray(c.status) == "error")
            coach->scriptFailure("profile",
                                 Response::json(404, QJsonObject{{"error", "No public profile"}}));
        if (QByteArray(c.status) != "idle") {
            model->setLinkedinURL("linkedin.com/in/ada");
            model->submitLinkedIn();
            ++lookups;
        }
        model->selectPathById("skill");
        model->setContextAnswer("Exec updates");
        if (QByteArray(c.status) != "running" && QByteArray(c.status) != "idle")
            ASSERT_TRUE(researchEnds());
        ASSERT_EQ(model->researchStatusName(), c.status);
        const size_t drafts = eventCount("onboarding_goal_draft_started");
        model->submitContext();
        EXPECT_EQ(model->step(), c.next);
        EXPECT_EQ(model->isGoalDrafting(), c.drafts);
        EXPECT_EQ(eventCount("onboarding_goal_draft_started"), drafts + (c.drafts ? 1 : 0));
        ASSERT_TRUE(draftEnds());
    }
    // The drafted goal is a proposal like the path's: choosing a path again puts the path's back.
    EXPECT_EQ(model->step(), Step::profile);
    model->acceptProfile();
    ASSERT_TRUE(draftEnds());
    ASSERT_NE(model->goalText(), CoachingPath::byId("job")->draftGoal);
    model->selectPathById("job");
    EXPECT_EQ(model->goalText(), CoachingPath::byId("job")->draftGoal);
    EXPECT_EQ(model->goalDraftBaseline(), CoachingPath::byId("job")->draftGoal);
}

TEST(CoachingOnboardingNames, AreMatchedExactlyAndElapsedTimesBelowAMillisecondAreZero) {
    EXPECT_EQ(coachingOnboardingStep("path"), Step::path);
    EXPECT_EQ(coachingOnboardingStep("done"), Step::done);
    for (const char* name : {"Path", " path", "path ", "PATH", "", "step"})
        EXPECT_FALSE(coachingOnboardingStep(name)) << name;
    EXPECT_EQ(onboardingResearchStatus("error"), Status::error);
    EXPECT_FALSE(onboardingResearchStatus("Done"));
    struct Focus {
        Step step;
        std::optional<CoachingOnboardingField> field;
    };
    const Focus focus[] = {{Step::linkedin, CoachingOnboardingField::linkedin},
                           {Step::path, std::nullopt},
                           {Step::context, CoachingOnboardingField::context},
                           {Step::waiting, std::nullopt},
                           {Step::profile, std::nullopt},
                           {Step::goal, std::nullopt},
                           {Step::done, std::nullopt}};
    for (const Focus& f : focus)
        EXPECT_EQ(focusedField(f.step), f.field) << toString(f.step).toStdString();

    using Clock = CoachingOnboardingViewModel::Clock;
    using std::chrono::microseconds;
    const Clock::time_point now = Clock::now();
    struct Elapsed {
        std::optional<Clock::time_point> since;
        qint64 ms;
    };
    const Elapsed elapsed[] = {{std::nullopt, 0},
                               {now, 0},
                               {now - microseconds(999), 0},
                               {now - microseconds(1000), 1},
                               {now - microseconds(2999), 2},
                               {now + microseconds(5000000), 0},
                               {now - microseconds(90061500), 90061}};
    for (const Elapsed& e : elapsed)
        EXPECT_EQ(CoachingOnboardingViewModel::elapsedMilliseconds(e.since, now), e.ms);
}

}  // namespace
}  // namespace tessarine::testing
