/*
 * Drives the coach setup screen in a window through its steps, sometimes by clicking its controls
 * and sometimes by calling its view model, and checks the texts, focus, layout and analytics that
 * follow. The fixture signs a user in, hands the view model a default client, and lets open() load
 * the QML and borrow the model from its root object. A scripted coach backend answers the
 * requests, with delays that hold the research or the goal draft in progress long enough to be
 * looked at. Submitting the link starts the research, which goes on while the path and context
 * steps are answered. A separate test checks the demo video's seek bar without that fixture.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "OnboardingFixture.h"
#include "QmlView.h"
#include "design/Palette.h"
#include "onboarding/CoachingOnboardingTexts.h"
#include "onboarding/CoachingOnboardingViewModel.h"

namespace tessarine::testing {
namespace {

using localbackend::Response;

// Holds one screen per test. A test sets the coach's delays and scripted answers first, then calls
// open(), and only after that uses view and model.
class CoachingViewTest : public OnboardingTest, public AnalyticsRecording {
protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        startRecordingAnalytics();
        signInWithProfile();
        // The model is created by the QML and takes no client from the test, so the default has to
        // be in place before open() loads the screen.
        CoachingOnboardingViewModel::setDefaultClient(client.get());
    }
    void TearDown() override {
        // The screen goes first, while the client it works with still exists. The default is a raw
        // pointer, so it is cleared before the base fixture's teardown.
        view.reset();
        CoachingOnboardingViewModel::setDefaultClient(nullptr);
        stopRecordingAnalytics();
        OnboardingTest::TearDown();
    }
    // Loads the screen at the given size and takes the model from the root's property. The ASSERT
    // ends only this helper when there is no model, not the test that called it.
    void open(QSize size = QSize(900, 860)) {
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(QStringLiteral(
                                "qrc:/qt/qml/Tessarine/onboarding/qml/CoachingOnboardingView.qml")),
                            {},
                            {}},
            size, design::Palette::paperSunken());
        spin(30);
        model = view->root()->property("model").value<CoachingOnboardingViewModel*>();
        ASSERT_NE(model, nullptr);
        // At 100 seconds the ticker doesn't advance during a test, so the first research line,
        // "Looking you up…", can be compared exactly.
        model->setTickerIntervalMs(100000);
    }
    // True when at least one item of that name is really on show. Several items may share a name,
    // so one hidden item doesn't settle the answer. No match at all gives false, which lets tests
    // ask about controls that a step doesn't have.
    bool shown(const char* name) const {
        const QList<QQuickItem*> items = view->shown(QLatin1String(name));
        for (QQuickItem* item : items)
            if (item->isVisible() && item->opacity() > 0) {
                // Visibility is followed up through the parents, so an item inside a hidden step
                // doesn't count. Opacity was tested on the item alone, so a faded parent isn't
                // noticed here.
                bool visible = true;
                for (QQuickItem* p = item; p; p = p->parentItem())
                    visible = visible && p->isVisible();
                if (visible)
                    return true;
            }
        return false;
    }
    QString text(const char* name) const {
        return view->find(QLatin1String(name))->property("text").toString();
    }
    void shoot(const char* name) {
        // The picture is taken after the step's content has stopped moving, so it doesn't catch a
        // step halfway through its slide.
        QmlView::waitUntilStill(view->find("stepContent"));
        view->screenshot("onboarding", QLatin1String(name));
    }
    // A new step slides in from the trailing edge: its controls are clicked where they end up.
    void clickStill(const char* name) {
        QQuickItem* item = view->find(QLatin1String(name));
        // A failed wait leaves this helper without clicking, and the test goes on. The mistake
        // then shows up in the step check that follows the call.
        ASSERT_TRUE(QmlView::waitUntilStill(item)) << name;
        view->click(item);
    }

    // Opens the screen and walks it to the profile step with the research's profile text.
    void reachProfile(const QString& profileMarkdown) {
        // scriptFailure also serves for a successful answer: a 200 response with the test's own
        // Markdown replaces the profile the coach would otherwise return. It has to be scripted
        // before submitLinkedIn() sends the request.
        coach->scriptFailure(
            "profile", Response::json(200, QJsonObject{{"profileMarkdown", profileMarkdown}}));
        coach->profileDelayMs = 0;
        open(QSize(900, 700));
        model->setLinkedinURL("x");
        model->submitLinkedIn();
        model->selectPathById("skill");
        // The research is finished before the context is submitted, so submitContext() leads to
        // the profile and not to the waiting step.
        ASSERT_TRUE(waitFor([&] { return model->researchStatusName() == "done"; }));
        model->setContextAnswer("Exec comms");
        model->submitContext();
        spin(40);
    }

    std::unique_ptr<QmlView> view;
    // Borrowed from the view's root object and null until open() has run. It is not to be used
    // once view is reset.
    CoachingOnboardingViewModel* model = nullptr;
};

// Covers the whole path in one run, because each step is reached from the state the one before it
// left. The name of the step is read from the model after each click, to show that the control
// itself moved it.
TEST_F(CoachingViewTest, ANewUserWalksEveryStepByTheControls) {
    // The research must still be running when the waiting step is reached and its tour clicked
    // through, hence 2.5 seconds. The 600 ms for the goal leave time to see the placeholder and
    // the disabled button.
    coach->profileDelayMs = 2500;
    coach->goalDelayMs = 600;
    open();
    EXPECT_EQ(text("stepEyebrow"), "SET UP YOUR COACH · STEP 1 OF 5");
    EXPECT_FALSE(view->find("homeworkButton")->isEnabled());
    EXPECT_TRUE(view->find("linkField")->hasActiveFocus())
        << "the link field has the focus when shown";
    shoot("1-linkedin");
    view->type(view->find("linkField"), "   ");
    EXPECT_FALSE(view->find("homeworkButton")->isEnabled()) << "blanks only";
    // Return is a second way to submit, so it is tried too: with blanks in the field the step has
    // to stay "linkedin".
    QTest::keyClick(&view->window(), Qt::Key_Return);
    EXPECT_EQ(model->stepName(), "linkedin");
    view->type(view->find("linkField"), "linkedin.com/in/ada");
    view->click(view->find("homeworkButton"));
    EXPECT_EQ(model->stepName(), "path");
    EXPECT_EQ(text("stepEyebrow"), "SET UP YOUR COACH · STEP 2 OF 5");
    EXPECT_EQ(text("tickerText"), "Looking you up…");
    shoot("2-path");

    clickStill("path_manager");
    EXPECT_EQ(model->stepName(), "context");
    spin(30);
    EXPECT_TRUE(view->find("answerEditor")->hasActiveFocus())
        << "the answer editor takes the focus";
    EXPECT_FALSE(view->find("contextContinueButton")->isEnabled());
    view->type(view->find("answerEditor"), "Two reports are struggling");
    EXPECT_TRUE(view->find("contextContinueButton")->isEnabled());
    shoot("3-context");
    clickStill("contextContinueButton");
    EXPECT_EQ(model->stepName(), "waiting");
    ASSERT_TRUE(shown("tourCard"));
    EXPECT_EQ(text("tourTitle"), "Feedback across all your 1:1s and team meetings");
    shoot("4-waiting-tour");
    clickStill("tourCard");
    // Together with the line above this makes two clicks, each moving the tour on by a card. The
    // card reached offers "Start over", so it is the last one.
    view->click(view->find("tourCard"));
    EXPECT_EQ(text("tourTitle"), "I'll tap you when the homework is ready");
    EXPECT_EQ(text("tourAction"), "Start over");
    ASSERT_TRUE(waitFor([&] { return model->researchStatusName() == "done"; }));
    spin(30);
    // The same card now carries the result. Clicking it no longer turns the tour but opens the
    // profile, as the click below shows.
    EXPECT_EQ(text("tourTitle"), "Your homework is ready") << "the card stays, ready";
    EXPECT_EQ(text("tourAction"), "See what I found");
    EXPECT_TRUE(shown("readyBanner"));
    shoot("4-waiting-ready");
    view->click(view->find("tourCard"));
    EXPECT_EQ(model->stepName(), "profile");
    // Waiting and profile are both step 4 of 5, so the number doesn't change when the profile
    // opens.
    EXPECT_EQ(text("stepEyebrow"), "SET UP YOUR COACH · STEP 4 OF 5");
    EXPECT_TRUE(shown("profileCard"));
    shoot("5-profile");
    clickStill("makeEditsButton");
    EXPECT_TRUE(shown("profileEditor"));
    shoot("5-profile-editing");
    clickStill("doneEditingButton");
    clickStill("looksGoodButton");
    EXPECT_EQ(model->stepName(), "goal");
    EXPECT_TRUE(shown("draftPlaceholder"));
    EXPECT_FALSE(view->find("lockInButton")->isEnabled());
    shoot("6-goal-drafting");
    ASSERT_TRUE(waitFor([&] { return !model->isGoalDrafting(); }));
    spin(30);
    EXPECT_TRUE(view->find("lockInButton")->isEnabled());
    EXPECT_EQ(text("goalEyebrow"), "YOUR 90-DAY GOAL");
    shoot("6-goal");

    // Without a count the scripted failure answers one request. The first save therefore fails
    // with the 500, and the second click on the same button gets through.
    coach->scriptFailure("complete",
                         Response::json(500, QJsonObject{{"error", "Could not save the goal"}}));
    view->click(view->find("lockInButton"));
    // Both conditions are needed: isSaving() alone could be false before the save has begun, and
    // the message tells that it ended in a failure.
    ASSERT_TRUE(
        waitFor([&] { return !model->isSaving() && !model->errorMessageText().isEmpty(); }));
    spin(30);
    EXPECT_TRUE(shown("saveError"));
    shoot("6-goal-save-failed");
    view->click(view->find("lockInButton"), 5);
    EXPECT_FALSE(shown("saveError")) << "a new save clears the error at once";
    ASSERT_TRUE(waitFor([&] { return model->stepName() == "done"; }));
    spin(30);
    EXPECT_EQ(text("stepEyebrow"), "SETUP COMPLETE");
    EXPECT_TRUE(text("completionSentence").contains("Become a better manager"));
    shoot("7-done");
    // The search starts at the button, so a symbol of the same name elsewhere on the screen can't
    // be picked up.
    QQuickItem* arrow = QmlView::findIn(view->find("continueSetupButton"), "pillSymbol");
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->property("size").toReal(), 13) << "the arrow is smaller than the label";

    // The signal is declared in QML and has no C++ member to point at, so the spy takes it by its
    // signature text. It must be listening before the click.
    QSignalSpy completed(view->root(), SIGNAL(completed(QString)));
    clickStill("continueSetupButton");
    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(completed.first().first().toString(), model->profileMarkdown());
    EXPECT_EQ(eventCount("onboarding_entered_app"), 1u);
    // The screen reported every step it showed, once each.
    EXPECT_EQ(eventCount("onboarding_step_viewed"), 7u);
    EXPECT_EQ(analytics->delivered(RecordingAnalyticsClient::Kind::Screen).front().name,
              "Coaching Onboarding");
}

// Follows the waiting step when the research fails: edit the link, cancel, retry, and at last
// skip. The failure comes before the context is submitted, so the step opens with the error
// already known.
TEST_F(CoachingViewTest, AFailedResearchOffersRetryEditAndAWayOn) {
    Response missing =
        Response::json(404, QJsonObject{{"error", "No public profile at that address."}});
    missing.delayMs = 300;
    // Two failures are scripted, one for the first research and one for the retry. The 300 ms
    // delay on each keeps the retry running long enough for the tour to be seen again.
    coach->scriptFailure("profile", missing, 2);
    open();
    model->setLinkedinURL("linkedin.com/in/nobody");
    model->submitLinkedIn();
    model->selectPathById("job");
    model->setContextAnswer("Staff roles");
    ASSERT_TRUE(waitFor([&] { return model->researchStatusName() == "error"; }));
    model->submitContext();
    spin(40);
    EXPECT_EQ(text("researchError"), "No public profile at that address.");
    EXPECT_TRUE(shown("retryButton"));
    EXPECT_FALSE(shown("tourCard"));
    shoot("4-waiting-failed");
    clickStill("editLinkButton");
    spin(30);
    EXPECT_TRUE(shown("editLinkCard"));
    EXPECT_FALSE(shown("retryButton"));
    EXPECT_TRUE(view->find("retryLinkField")->hasActiveFocus());
    shoot("4-waiting-edit-link");
    view->click(view->find("cancelEditButton"));
    EXPECT_TRUE(shown("retryButton"));
    // Cancelling the edit leaves the submitted link as it was, so the retry asks for the same
    // address.
    EXPECT_EQ(model->linkedinURL(), "linkedin.com/in/nobody");
    view->click(view->find("retryButton"));
    EXPECT_TRUE(shown("tourCard")) << "the tour is back while the research runs again";
    ASSERT_TRUE(waitFor([&] { return model->researchStatusName() == "error"; }));
    spin(30);
    view->click(view->find("skipButton"));
    // Skipping goes straight to the goal, without a profile step, since no research succeeded.
    EXPECT_EQ(model->stepName(), "goal");
}

TEST_F(CoachingViewTest, TheTextsOfEveryStepAndTheTourFollowTheTables) {
    using namespace CoachingOnboardingTexts;
    // stage counts from 0 and position from 1. Waiting and profile share stage 3 and position 4,
    // and goal and done share stage 4 and position 5, so seven steps fill five places.
    struct Row {
        CoachingOnboardingStep step;
        int stage, position;
    };
    const Row rows[] = {
        {CoachingOnboardingStep::linkedin, 0, 1}, {CoachingOnboardingStep::path, 1, 2},
        {CoachingOnboardingStep::context, 2, 3},  {CoachingOnboardingStep::waiting, 3, 4},
        {CoachingOnboardingStep::profile, 3, 4},  {CoachingOnboardingStep::goal, 4, 5},
        {CoachingOnboardingStep::done, 4, 5}};
    for (const Row& r : rows) {
        EXPECT_EQ(header(r.step).stage, r.stage);
        EXPECT_EQ(header(r.step).position, r.position);
        EXPECT_EQ(CoachingOnboardingViewModel::stepIndex(r.step), r.position);
    }
    // Only the start of the text is compared. The 32 characters include the space after the full
    // stop, so a second sentence must follow.
    EXPECT_EQ(tourCards("job", false)[1].toMap().value("body").toString().left(32),
              "The tough behavioral interview. ");
    EXPECT_EQ(tourCards("ahead", false)[0].toMap().value("title"),
              "Feedback across all your team meetings and exec reviews");
    // A path id that isn't known still gets cards, so the tour has something to show.
    EXPECT_EQ(tourCards("unknown", true)[1].toMap().value("body").toString().left(38),
              "Pitching your initiative to leadership");
    EXPECT_EQ(researchStatusLine(9), "Writing up your profile…");
    // The three results agree with eight percent of the argument, held between 40 and 88: 400
    // gives 32 and is raised to 40, 1000 gives 80 and stands, 2000 gives 160 and is cut to 88.
    EXPECT_EQ(topPadding(400), 40);
    EXPECT_EQ(topPadding(1000), 80);
    EXPECT_EQ(topPadding(2000), 88);
    EXPECT_EQ(goalEyebrow(60), "YOUR 60-DAY GOAL");
    EXPECT_TRUE(goalBubble(false, 60).contains("the 60-day goal"));
    // Without a goal there is no sentence at all, not one with a gap in it.
    EXPECT_TRUE(completionSentence({}).isEmpty());
}

// 716 is also the width that the demo video's split gives the main window on a screen 1440 wide:
// (1440 - 8) / 2.
TEST_F(CoachingViewTest, AtTheNarrowestWindowEveryStepFitsItsCard) {
    // The path, context and tour checks spin 260 ms each, 780 ms together, before the research may
    // end. 1500 ms leave room for the pictures as well.
    coach->profileDelayMs = 1500;
    open(QSize(716, 860));
    // Checks the step now on show for cut-off texts, then takes its picture. The check is an
    // EXPECT, so a failing step is still photographed and the walk goes on.
    const auto fits = [&](const char* shot) {
        spin(260);  // the step's move in from the trailing edge is over
        const QStringList cut = QmlView::cutOffTexts(view->root());
        EXPECT_TRUE(cut.isEmpty()) << shot << ": " << cut.join(u'\n').toStdString();
        shoot(shot);
    };
    model->setLinkedinURL("linkedin.com/in/ada");
    model->submitLinkedIn();
    fits("716-path");
    // Each path row's chevron keeps to the row's trailing edge, inside its padding.
    QQuickItem* pathRow = view->find("path_ahead");
    QQuickItem* chevron = QmlView::findIn(pathRow, "pathChevron");
    ASSERT_NE(chevron, nullptr);
    // Both right edges are mapped to the scene, because the chevron's own x is relative to its
    // parent. The edge must lie 18 inside the row's, give or take 1.
    EXPECT_NEAR(chevron->mapToScene({chevron->width(), 0}).x(),
                pathRow->mapToScene({pathRow->width(), 0}).x() - 18, 1);
    model->selectPathById("ahead");
    model->setContextAnswer("Lead the platform rewrite");
    fits("716-context");
    model->submitContext();
    fits("716-waiting-tour");
    // The card's title wraps inside the card (the card does not clip, so it would run on past
    // its edge).
    const auto sceneBox = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    QQuickItem* tourTitle = view->find("tourTitle");
    // contentWidth is the width of the laid out text. The item's own width would stay within the
    // card even if a line ran past it.
    const qreal titleRight =
        tourTitle->mapToScene({tourTitle->property("contentWidth").toReal(), 0}).x();
    EXPECT_LE(titleRight, sceneBox(view->find("tourCard")).right() - 22 + 0.5)
        << tourTitle->property("text").toString().toStdString();
    // The note under the card is centred across the tour.
    // It shows once the research has been asked for, which a busy machine may take a moment to do.
    QQuickItem* note = view->find("tourNote");
    ASSERT_TRUE(waitFor([&] { return note->isVisible(); }));
    EXPECT_EQ(note->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
    // Centred text is centred under the card only if the note is as wide as the card, so alignment
    // and width are checked together.
    EXPECT_NEAR(note->width(), view->find("tourCard")->width(), 0.5);
    ASSERT_TRUE(waitFor([&] { return model->researchStatusName() == "done"; }));
    fits("716-waiting-ready");

    // The banner holds its texts within its padding and its arrow at the trailing edge.
    QQuickItem* banner = view->find("readyBanner");
    QQuickItem* title = view->find("readyBannerTitle");
    QQuickItem* arrow = view->find("readyBannerArrow");
    const QRectF box = sceneBox(banner);
    const QRectF titleBox = sceneBox(title);
    const QRectF arrowBox = sceneBox(arrow);
    // The title may start lower than the 16 of padding but not higher; the half pixel allows for
    // rounding. The arrow has to sit at 16 from the right edge.
    EXPECT_GE(titleBox.top(), box.top() + 16 - 0.5);
    EXPECT_NEAR(box.right() - arrowBox.right(), 16, 1);

    model->revealProfile();
    fits("716-profile");
    model->acceptProfile();
    // Accepting the profile starts the goal draft. The picture is to show the finished goal, so
    // the draft is waited for.
    ASSERT_TRUE(waitFor([&] { return !model->isGoalDrafting(); }));
    fits("716-goal");
    model->complete();
    ASSERT_TRUE(waitFor([&] { return model->stepName() == "done"; }));
    fits("716-done");
}

TEST_F(CoachingViewTest, TheResearchedProfileIsDrawnWithoutRawHtmlOrRemoteImages) {
    // The text mixes an HTML script, an HTML image, a Markdown image, a web link and a file link.
    // Of these only the web link's address is required in the drawn text.
    reachProfile(
        "### About\n<script>alert(1)</script><img src=\"http://evil.example/x.png\">\n\n"
        "![tracker](http://evil.example/t.png) [site](https://ada.dev) "
        "[run](file:///etc/passwd)");
    const QString rich = text("profileText");
    EXPECT_FALSE(rich.contains("<script")) << rich.toStdString();
    // One check serves both images, since a Markdown image would also be drawn as an img tag.
    EXPECT_FALSE(rich.contains("<img"));
    // The closing quote ties the check to a link target: the address at the end of a quoted
    // attribute fails it, the bare words in the text don't.
    EXPECT_FALSE(rich.contains("file:///etc/passwd\""));
    EXPECT_TRUE(rich.contains("https://ada.dev"));
    shoot("5-profile-hostile");
}

// The rendered profile can be selected with the mouse and copied.
TEST_F(CoachingViewTest, TheRenderedProfileCanBeSelectedAndCopied) {
    reachProfile("### About\n\nAda leads the **payments** team.");
    ASSERT_TRUE(waitFor([&] { return shown("profileCard"); }));
    QQuickItem* profile = view->find("profileText");
    // The drag's points are computed from the item's place in the scene, so the step must have
    // stopped sliding before they are taken.
    ASSERT_TRUE(QmlView::waitUntilStill(profile));
    // An emptied clipboard makes sure that the text found at the end came from this copy.
    QGuiApplication::clipboard()->clear();
    // A drag from before the first word to past the last, then the copy keys.
    QQuickWindow& window = view->window();
    const QPointF from = profile->mapToScene(QPointF(1, 2));
    const QPointF to = profile->mapToScene(QPointF(profile->width() - 2, profile->height() - 2));
    QTest::mousePress(&window, Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(&window, (from + (to - from) * (i / 8.0)).toPoint());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to.toPoint());
    spin(30);
    // simplified() turns the break between heading and paragraph into one space, giving "About
    // Ada". The asterisks are gone because the text selected is the rendered one.
    EXPECT_EQ(profile->property("selectedText").toString().simplified(),
              "About Ada leads the payments team.");
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    spin(30);
    EXPECT_EQ(QGuiApplication::clipboard()->text().simplified(),
              "About Ada leads the payments team.");
}

// Checks on both sides of each move: right after the model changes step the focus is still where
// it was, and after a spin of the event loop it has moved.
TEST_F(CoachingViewTest, TheFocusMovesToTheStepsFieldOnTheNextTurnAndLeavesTheFieldsElsewhere) {
    coach->profileDelayMs = 200;
    open();
    spin(30);
    // Both fields are found while the link step is shown and the pointers are used to the end, so
    // the screen must keep the two fields alive across its steps.
    QQuickItem* link = view->find("linkField");
    QQuickItem* answer = view->find("answerEditor");
    // Compares the root's focusedField with the real focus of both fields. An empty name matches
    // neither field, so focusIs("") requires that neither has the focus.
    auto focusIs = [&](const char* field) {
        EXPECT_EQ(view->root()->property("focusedField").toString(), field)
            << model->stepName().toStdString();
        EXPECT_EQ(link->hasActiveFocus(), QByteArray(field) == "linkedin")
            << model->stepName().toStdString();
        EXPECT_EQ(answer->hasActiveFocus(), QByteArray(field) == "context")
            << model->stepName().toStdString();
    };
    focusIs("linkedin");
    model->setLinkedinURL("linkedin.com/in/ada");
    model->submitLinkedIn();
    EXPECT_TRUE(link->hasActiveFocus()) << "not before the next turn";
    spin(30);
    focusIs("");
    model->selectPathById("job");
    EXPECT_FALSE(answer->hasActiveFocus()) << "not before the next turn";
    spin(30);
    focusIs("context");
    model->setContextAnswer("Staff roles");
    model->submitContext();
    spin(30);
    focusIs("");
    ASSERT_TRUE(waitFor([&] { return model->researchStatusName() == "done"; }));
    model->revealProfile();
    spin(30);
    focusIs("");
    model->acceptProfile();
    spin(30);
    focusIs("");
    // Going back from the goal leads to the context step, past the profile, and the answer given
    // there is still in the editor.
    model->goBack();
    spin(30);
    focusIs("context");
    EXPECT_EQ(view->find("answerEditor")->property("text").toString(), "Staff roles");
}

// The demo video's seek bar is the application's slider, as the meeting player's scrubber: a
// thin groove and a small knob on the raised paper, not the controls style's default knob.
TEST(DemoVideoPanel, SeeksWithTheApplicationsSlider) {
    // Declared before the panel and so destroyed after it; objects created from QML must not
    // outlive their engine.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/onboarding/qml/DemoVideoPanel.qml")));
    std::unique_ptr<QObject> panel(
        component.createWithInitialProperties({{"app", QVariant::fromValue<QObject*>(nullptr)}}));
    ASSERT_TRUE(panel) << component.errorString().toStdString();
    QQuickItem* slider = nullptr;
    // The slider's C++ class is private to Qt Quick, so it is recognised by its class name at run
    // time.
    for (QQuickItem* item : panel->findChildren<QQuickItem*>())
        if (item->inherits("QQuickSlider"))
            slider = item;
    ASSERT_TRUE(slider) << "the seek bar";
    auto* knob = slider->property("handle").value<QQuickItem*>();
    auto* groove = slider->property("background").value<QQuickItem*>();
    ASSERT_TRUE(knob && groove);
    EXPECT_EQ(knob->width(), 14);
    // name() gives the colour as #rrggbb without alpha, so the comparisons here are of the opaque
    // colour alone.
    EXPECT_EQ(knob->property("color").value<QColor>().name(),
              design::Palette::paperRaised().name());
    // border is a grouped property: it is an object of its own, and the colour is read from that
    // object.
    EXPECT_EQ(knob->property("border").value<QObject*>()->property("color").value<QColor>().name(),
              design::Palette::hairlineStrong().name());
    EXPECT_EQ(groove->height(), 4);
    EXPECT_EQ(groove->property("color").value<QColor>().name().toStdString(),
              design::Palette::sandDeep().name().toStdString());
}

}  // namespace
}  // namespace tessarine::testing
