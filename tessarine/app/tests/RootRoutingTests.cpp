#include <QSignalSpy>

#include <atomic>
#include <memory>

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include "ShellFixture.h"

#include "AudioFixtures.h"
#include "ChatFunctions.h"
#include "GeneratedModelHub.h"
#include "OnboardingFunctions.h"
#include "QmlView.h"
#include "RestStore.h"
#include "chat/ChatStore.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "design/Palette.h"
#include "foundation/LocalAISettings.h"
#include "localai/LocalModelCatalog.h"
#include "localai/LocalModelManager.h"
#include "mainwindow/MainViewModel.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "onboarding/CoachingOnboardingViewModel.h"
#include "platform/Analytics.h"
#include "recording/InterruptedRecordings.h"
#include "recording/PermissionsManager.h"
#include "shared/DeepLinkRouter.h"

namespace tessarine::testing {
namespace {

using Screen = TessarineApp::Screen;

class RootRoutingTest : public ShellTest {
protected:
    // The permissions step keeps its box in the standard defaults, shared by the whole program.
    void SetUp() override {
        ShellTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("hasAcknowledgedRecordingConsent"));
        coach = std::make_unique<localbackend::OnboardingFunctions>(*backend);
        coach->profileDelayMs = 50;
        coach->goalDelayMs = 10;
        CoachingOnboardingViewModel::setDefaultClient(client.get());
    }
    void TearDown() override {
        CoachingOnboardingViewModel::setDefaultClient(nullptr);
        UserDefaults::standard().remove(QStringLiteral("hasAcknowledgedRecordingConsent"));
        ShellTest::TearDown();
        coach.reset();
    }
    static CoachingOnboardingViewModel* coachingModel(const QmlView& view) {
        QQuickItem* screen = view.find(QStringLiteral("coachingOnboarding"));
        return screen ? screen->property("model").value<CoachingOnboardingViewModel*>() : nullptr;
    }
    // The set-up's first step answered: the paths come next.
    static void answerLinkedIn(CoachingOnboardingViewModel& model) {
        model.setLinkedinURL(QStringLiteral("linkedin.com/in/ada"));
        model.submitLinkedIn();
    }
    // A path and its question answered, once the research is done: the profile comes next.
    static void answerPathAndContext(CoachingOnboardingViewModel& model) {
        model.selectPathById(QStringLiteral("job"));
        model.setContextAnswer(QStringLiteral("Staff roles"));
        ASSERT_TRUE(
            waitFor([&] { return model.researchStatus() == OnboardingResearchStatus::done; }));
        model.submitContext();
    }
    // Goes through the coaching set-up on screen, as a new user would, up to "Continue setup".
    void finishCoachingSetUp(QmlView& view) {
        CoachingOnboardingViewModel* model = coachingModel(view);
        ASSERT_NE(model, nullptr);
        answerLinkedIn(*model);
        answerPathAndContext(*model);
        model->acceptProfile();
        ASSERT_TRUE(waitFor([&] { return !model->isGoalDrafting(); }));
        awaitTask(model->complete());
        ASSERT_EQ(model->step(), CoachingOnboardingStep::done)
            << model->errorMessageText().toStdString();
        spin(30);
        // The button may lie below a small window's fold: pressed as a click would.
        QQuickItem* button = view.find(QStringLiteral("continueSetupButton"));
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
        QMetaObject::invokeMethod(button, "clicked");
    }
    // With the first launch's set-up of the on-device model running: each of the coaching
    // set-up's controls at the foot of its step, scrolled to, lies clear of its notice.
    void expectCoachingControlsClearOfTheNotice(QSize size);
    std::unique_ptr<localbackend::OnboardingFunctions> coach;
    // The main window at the size it opens at, signed in past both set-ups, once its main view
    // is on screen: that view's model, or null with a failure added.
    MainViewModel* openMainView(QQmlApplicationEngine& engine, QQuickWindow*& window) {
        window = loadMainWindow(engine);
        if (!window || !QTest::qWaitForWindowExposed(window))
            return nullptr;
        signIn(*client);
        if (!reaches(Screen::CoachingOnboarding)) {
            ADD_FAILURE() << "no coaching set-up after the sign-in";
            return nullptr;
        }
        app->completeCoachingOnboarding({});
        app->completePermissionsOnboarding();
        QObject* mainView = nullptr;
        if (!reaches(Screen::Main) || !waitFor([&] {
                QObject* screen = routedScreen(window);
                return screen && screen->objectName() == u"mainView" && (mainView = screen);
            })) {
            ADD_FAILURE() << "the main view did not come";
            return nullptr;
        }
        auto* model = mainView->property("model").value<MainViewModel*>();
        if (!model)
            ADD_FAILURE() << "the main view has no model";
        return model;
    }
    // The item of that name drawn in `window` (showing `text`, when given), or null while there
    // is none: until a page is made, it is not there.
    static QQuickItem* shownItem(QQuickWindow* window, QStringView name, const QString& text = {}) {
        QList<QQuickItem*> queue{window->contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem* item = queue.takeFirst();
            if (item->objectName() == name && item->isVisible() && item->opacity() > 0 &&
                (text.isEmpty() || item->property("text").toString() == text))
                return item;
            queue.append(item->childItems());
        }
        return nullptr;
    }
    bool reaches(Screen screen) {
        return waitFor([&] { return app->rootScreen() == screen; });
    }
    // The routed screen is read in the background: it shows once its loader has made it.
    bool shows(const QmlView& view, Screen screen, const QString& objectName) {
        if (!reaches(screen))
            return false;
        return waitFor([&] {
            const QQuickItem* content = view.find(QStringLiteral("rootContent"));
            const QObject* item = content ? routedScreen(content) : nullptr;
            return item && item->objectName() == objectName;
        });
    }
    // The real permissions step, on the test sound server's microphone and output: its check,
    // then the consent box and "Continue".
    static void passPermissionsStep(QmlView& view) {
        ASSERT_TRUE(
            waitFor([&] { return view.find(QStringLiteral("permissionsContent"))->isVisible(); }));
        view.click(view.find(QStringLiteral("consentCheckBox")));
        QQuickItem* next = view.find(QStringLiteral("continueButton"));
        ASSERT_TRUE(waitFor([&] { return next->isEnabled(); }));
        view.click(next);
    }
};

TEST_F(RootRoutingTest, WalksFromSignInThroughBothOnboardingsToTheMainView) {
    EXPECT_EQ(app->rootScreen(), Screen::Loading) << "while the stored session resolves";
    ASSERT_TRUE(reaches(Screen::SignIn));

    QList<Screen> seen;
    QObject::connect(app.get(), &TessarineApp::rootScreenChanged,
                     [&] { seen.append(app->rootScreen()); });
    signIn(*client);
    ASSERT_TRUE(reaches(Screen::CoachingOnboarding));
    // The coaching step never flashes before the profile is in.
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.first(), Screen::Loading);
    EXPECT_EQ(seen.count(Screen::CoachingOnboarding), 1);

    app->completeCoachingOnboarding(QStringLiteral("Coach me on clarity."));
    EXPECT_EQ(app->rootScreen(), Screen::PermissionsOnboarding);
    app->completePermissionsOnboarding();
    EXPECT_EQ(app->rootScreen(), Screen::Main);
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("permissionsOnboardingComplete")));

    // Signing out clears the profile, so the next sign-in loads it again.
    awaitTask(client->auth().signOut());
    ASSERT_TRUE(reaches(Screen::SignIn));
    EXPECT_FALSE(profileStore->hasLoadedProfile());

    // The stored flag keeps the permissions step away in a later run.
    makeApp();
    signIn(*client);
    ASSERT_TRUE(reaches(Screen::CoachingOnboarding)) << "onboarding answers live with the profile";
    app->completeCoachingOnboarding({});
    EXPECT_EQ(app->rootScreen(), Screen::Main);
}

TEST_F(RootRoutingTest, AFailedFirstLoadShowsTheConnectionErrorUntilARetrySucceeds) {
    ASSERT_TRUE(reaches(Screen::SignIn));
    backend->addFault({"GET", QStringLiteral("/rest/v1/profiles"),
                       localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(500, QJsonObject{{"message", "down"}}), 0, -1});
    signIn(*client);
    ASSERT_TRUE(reaches(Screen::ConnectionError));

    // Still down: "Loading…" while the retry's load runs, then the error screen again.
    QList<Screen> seen;
    QObject::connect(app.get(), &TessarineApp::rootScreenChanged,
                     [&] { seen.append(app->rootScreen()); });
    app->retryProfileLoad();
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (QList<Screen>{Screen::Loading, Screen::ConnectionError}));

    backend->clearFaults();
    app->retryProfileLoad();
    ASSERT_TRUE(reaches(Screen::CoachingOnboarding));
}

TEST_F(RootRoutingTest, TheDemoPanelOpensOnceAndNeverAfterItsEnd) {
    app->presentDemoOnboardingIfNeeded();
    app->presentDemoOnboardingIfNeeded();  // the main view shown again before the panel came
    ASSERT_TRUE(waitFor([&] { return app->demoPanelOpen(); }));
    app->presentDemoOnboardingIfNeeded();
    spin(60);
    EXPECT_EQ(analytics->events(QStringLiteral("demo_onboarding_started")).size(), 1u);
    EXPECT_EQ(analytics->delivered(RecordingAnalyticsClient::Kind::Screen).size(), 1u);

    app->finishDemoOnboarding();
    EXPECT_FALSE(app->demoPanelOpen());
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("hasCompletedDemoOnboarding")));
    EXPECT_EQ(analytics->events(QStringLiteral("demo_onboarding_completed")).size(), 1u);
    makeApp();
    EXPECT_TRUE(app->demoComplete());
    app->presentDemoOnboardingIfNeeded();
    spin(60);
    EXPECT_FALSE(app->demoPanelOpen());
}

TEST_F(RootRoutingTest, PageLinksWaitForTheMainViewAndOthersAreIgnored) {
    const QString id = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    app->handleOpenURL(QStringLiteral("tessarine://meeting/") + id);
    ASSERT_TRUE(appState->pendingDeepLink());
    EXPECT_EQ(*appState->pendingDeepLink(),
              DeepLinkDestination::item(DeepLinkDestination::Kind::Meeting, QUuid::fromString(id)));
    appState->clearPendingDeepLink();
    for (const char* ignored :
         {"tessarine://main", "tessarine://nowhere", "https://example.com/meeting/x"}) {
        app->handleOpenURL(QString::fromUtf8(ignored));
        EXPECT_FALSE(appState->pendingDeepLink()) << ignored;
    }
}

TEST_F(RootRoutingTest, TheWindowKeepsItsMinimumSizeOnPaper) {
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(420, 520));
    EXPECT_EQ(window->color(), design::Palette::paperSunken());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The demo panel is a window of its own beside it.
    app->presentDemoOnboardingIfNeeded();
    ASSERT_TRUE(waitFor([&] { return app->demoPanelOpen(); }));
    auto* demo = window->findChild<QQuickWindow*>(QStringLiteral("demoVideoPanel"));
    ASSERT_NE(demo, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(demo));
    EXPECT_TRUE(demo->grabWindow().save(outputDir(QStringLiteral("app")) +
                                        QStringLiteral("/DemoPanel.png")));
    app->finishDemoOnboarding();
    EXPECT_TRUE(waitFor([&] { return !demo->isVisible(); }));
}

// The window's first frame is drawn before its content (and the application's QML module) is
// made: the unlabelled loading screen, the very pixels of the content's own loading screen at its
// start, which takes over from it once the content is made after that frame.
TEST_F(RootRoutingTest, TheFirstFrameComesBeforeTheContentWhoseLoadingScreenItMatches) {
    TessarineApp::Options options;
    options.defaults = defaults.get();
    options.awaitFirstFrame = true;
    options.recoverBehindOnboarding = false;
    app = std::make_unique<TessarineApp>(*appState, *authStore, *profileStore, *missionControl,
                                         options);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Not yet told of the window, the application counts no frame shown: the window stays as
    // its first frame drew it.
    spin(200);
    EXPECT_EQ(window->findChild<QObject*>(QStringLiteral("rootContent")), nullptr)
        << "the content was made before the first frame";
    const QImage first = window->grabWindow();

    // The content's loading screen alone, at the window's size, before any first frame is
    // counted (no label, no screen routed), its spinner held where it starts.
    QmlView content({QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/RootContent.qml")),
                     {},
                     {{QStringLiteral("app"), QVariant::fromValue(app.get())}}},
                    window->size());
    QQuickItem* loading = content.find(QStringLiteral("loadingScreen"));
    ASSERT_TRUE(loading && loading->isVisible());
    loading->setProperty("turning", false);
    content.find(QStringLiteral("loadingSpinner"))->setRotation(0);
    spin(50);
    const QImage contentStart = content.window().grabWindow();
    ASSERT_EQ(first.size(), contentStart.size());
    EXPECT_TRUE(first.convertToFormat(QImage::Format_RGB32) ==
                contentStart.convertToFormat(QImage::Format_RGB32))
        << "the hand-over from the window's first frame to its content would show";
    EXPECT_TRUE(
        first.save(outputDir(QStringLiteral("app")) + QStringLiteral("/MainWindowFirstFrame.png")));

    // Once the frame is counted, the content comes and routes its first screen.
    app->setMainWindow(window);
    window->update();
    ASSERT_TRUE(waitFor([&] { return routedScreen(window) != nullptr; }));
    EXPECT_EQ(routedScreen(window)->objectName().toStdString(), "authView");
}

// At the size the window opens at, a recording's page has the width its live brief needs: the
// pane is on screen beside the notes, not only its toggle in the controls.
TEST_F(RootRoutingTest, AtItsFirstSizeTheWindowShowsTheLiveBriefBesideARecording) {
    // The demo panel would take half of the screen from the window.
    defaults->set(QStringLiteral("hasCompletedDemoOnboarding"), true);
    makeApp();
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    MainViewModel* windowModel = openMainView(engine, window);
    ASSERT_NE(windowModel, nullptr);
    appState->setRecordingStartTime(QDateTime::currentDateTime());
    appState->setRecording(true);
    const auto shown = [&](const char* name) {
        return shownItem(window, QString::fromLatin1(name));
    };
    windowModel->selection()->assign(SidebarSelection::recording());
    ASSERT_TRUE(waitFor([&] { return shown("liveRecordingPage") != nullptr; }));
    EXPECT_TRUE(waitFor([&] { return shown("liveBriefPane") != nullptr; }))
        << "a page " << shown("liveRecordingPage")->width() << " wide in a window "
        << window->width() << " wide";
    spin(400);  // the pane's entrance
    if (QQuickItem* pane = shown("liveBriefPane")) {
        const QRectF at = pane->mapRectToScene(QRectF(0, 0, pane->width(), pane->height()));
        EXPECT_EQ(at.width(), 320);
        EXPECT_EQ(at.right(), window->width() - 20) << "20 from the window's trailing edge";
    }
    EXPECT_TRUE(window->grabWindow().save(outputDir(QStringLiteral("app")) +
                                          QStringLiteral("/MainWindowRecording.png")));
    appState->setRecording(false);
}

// Coming back to the application reads the sound devices again, so a microphone plugged in
// meanwhile is known without a relaunch.
TEST_F(RootRoutingTest, BecomingActiveReadsTheSoundDevicesAgain) {
    PermissionsManager& permissions = appState->permissions();
    auto reads = std::make_shared<std::atomic<int>>(0);
    permissions.probeMicrophone = [reads] { return ++*reads > 0; };
    permissions.probeSystemAudio = [] { return true; };
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    spin(200);
    const int before = *reads;
    spin(200);
    EXPECT_EQ(*reads, before) << "read only on coming to the front";
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(waitFor([&] { return *reads > before; }));
}

// In the window as it opens, beside the sidebar, a new conversation is headed by the title the
// server gives it with its first answer: a title that reads whole, in the room the page has,
// never a phrase broken off with an ellipsis beside empty space.
TEST_F(RootRoutingTest, AtItsFirstSizeTheWindowHeadsANewChatWithItsWholeTitle) {
    defaults->set(QStringLiteral("hasCompletedDemoOnboarding"), true);
    // The window's own fonts: the title is measured in them.
    design::BrandFonts::registerFonts();
    design::Icons::registerFont();
    // The pages' stores on the stand-in, which answers the chat.
    TessarineApp::Options options;
    options.defaults = defaults.get();
    options.recoverBehindOnboarding = false;
    options.client = client.get();
    app = std::make_unique<TessarineApp>(*appState, *authStore, *profileStore, *missionControl,
                                         options);
    localbackend::ChatFunctions answers(*backend);
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    MainViewModel* windowModel = openMainView(engine, window);
    ASSERT_NE(windowModel, nullptr);
    windowModel->selection()->assign(SidebarSelection::chat());
    // Sent as the composer sends, once the chat page is on screen.
    ASSERT_TRUE(waitFor([&] { return shownItem(window, u"chatLanding") != nullptr; }));
    ChatStore& chat = app->services()->chatStore();
    // The page's own first load goes first: it would settle the open conversation afresh.
    ASSERT_TRUE(waitFor([&] { return !chat.isLoadingConversations(); }));
    spin(100);
    awaitTask(chat.sendMessage(
        QStringLiteral("Summarize my last meeting about the hiring plan for the new team")));
    ASSERT_TRUE(waitFor([&] { return !chat.isStreaming(); }, 15000));
    const QString title = chat.activeConversationTitle();
    EXPECT_EQ(title.toStdString(), "Summarize my last meeting") << "a heading in whole words";
    QQuickItem* heading = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (heading = shownItem(window, u"conversationTitle", title)) != nullptr; }));
    spin(300);  // the page's layout settles
    EXPECT_TRUE(window->grabWindow().save(outputDir(QStringLiteral("app")) +
                                          QStringLiteral("/MainWindowChatTitle.png")));
    EXPECT_FALSE(heading->property("truncated").toBool())
        << "cut at " << heading->width() << " of " << heading->implicitWidth();
    const QRectF at = heading->mapRectToScene(QRectF(0, 0, heading->width(), heading->height()));
    EXPECT_LE(at.right(), window->width() - 32) << "within the page's margin";
}

// A change of screen keeps the previous one up until the next is made; the loading screen
// takes the window only once the wait has lasted a moment (a profile that is slow to come).
TEST_F(RootRoutingTest, TheLoadingScreenComesOnlyWhenTheNextScreenIsLongInComing) {
    QmlView view({QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/RootContent.qml")),
                  {},
                  {{QStringLiteral("app"), QVariant::fromValue(app.get())}}},
                 QSize(720, 560));
    QQuickItem* loading = view.find(QStringLiteral("loadingScreen"));
    ASSERT_TRUE(loading && loading->isVisible()) << "the first frame shows the loading screen";
    ASSERT_TRUE(shows(view, Screen::SignIn, QStringLiteral("authView")));
    EXPECT_FALSE(loading->isVisible());

    // At each change of route: was the previous screen still on show, without the loading
    // screen? And every time the loading screen shows: how long the route had waited.
    QQuickItem* content = view.find(QStringLiteral("rootContent"));
    QElapsedTimer sinceRouteChange;
    QMap<Screen, bool> keptPrevious;
    QList<qint64> loadingShownAfter;
    QObject::connect(app.get(), &TessarineApp::rootScreenChanged, [&] {
        sinceRouteChange.start();
        const auto* previous = qobject_cast<const QQuickItem*>(routedScreen(content));
        keptPrevious[app->rootScreen()] =
            previous && previous->isVisible() && !loading->isVisible();
    });
    QObject::connect(loading, &QQuickItem::visibleChanged, [&] {
        if (loading->isVisible())
            loadingShownAfter.append(sinceRouteChange.elapsed());
    });

    // A slow profile: the sign-in screen stays for a moment, then the loading screen comes.
    backend->addFault({"GET", QStringLiteral("/rest/v1/profiles"),
                       localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(500, QJsonObject{}), 1500, 1});
    signIn(*client);
    ASSERT_TRUE(reaches(Screen::Loading));
    EXPECT_TRUE(keptPrevious.value(Screen::Loading)) << "the sign-in screen went at once";
    ASSERT_TRUE(waitFor([&] { return loading->isVisible(); }));
    EXPECT_FALSE(view.find(QStringLiteral("authView"))->isVisible());
    ASSERT_TRUE(shows(view, Screen::ConnectionError, QStringLiteral("connectionErrorScreen")));
    EXPECT_FALSE(loading->isVisible());

    // Made quickly or not, the next screen replaces the previous one without the loading
    // screen between them before its moment.
    view.click(view.find(QStringLiteral("retryButton")));
    ASSERT_TRUE(shows(view, Screen::CoachingOnboarding, QStringLiteral("coachingOnboarding")));
    finishCoachingSetUp(view);
    ASSERT_TRUE(
        shows(view, Screen::PermissionsOnboarding, QStringLiteral("permissionsOnboarding")));
    EXPECT_TRUE(keptPrevious.value(Screen::PermissionsOnboarding))
        << "the coaching screen went at once";
    EXPECT_EQ(view.shown(QStringLiteral("coachingOnboarding")).size(), 0);
    ASSERT_FALSE(loadingShownAfter.isEmpty());
    // The window's timers are coarse: one may fire up to 5% early.
    for (const qint64 after : loadingShownAfter)
        EXPECT_GE(after, 142);
}

// The set-up finished on screen is stored with the profile: the next launch goes straight on,
// and the set-up never comes back.
TEST_F(RootRoutingTest, AFinishedSetUpIsNeverShownAgainAndALaterLaunchGoesStraightOn) {
    auto view = std::make_unique<QmlView>(
        QmlView::Source{QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/RootContent.qml")),
                        {},
                        {{QStringLiteral("app"), QVariant::fromValue(app.get())}}},
        QSize(900, 820));
    ASSERT_TRUE(shows(*view, Screen::SignIn, QStringLiteral("authView")));
    signIn(*client);
    ASSERT_TRUE(shows(*view, Screen::CoachingOnboarding, QStringLiteral("coachingOnboarding")));
    finishCoachingSetUp(*view);
    ASSERT_TRUE(
        shows(*view, Screen::PermissionsOnboarding, QStringLiteral("permissionsOnboarding")));
    EXPECT_TRUE(profileStore->hasOnboardingAnswers());
    EXPECT_FALSE(profileStore->systemPrompt().isEmpty())
        << "the researched profile became the coaching context";
    EXPECT_EQ(backend->tables().rows(QStringLiteral("goals")).size(), 1);

    // A later launch: a new profile store loads the row the set-up wrote.
    view.reset();
    app.reset();
    profileStore = std::make_unique<ProfileStore>(*client);
    QList<Screen> seen;
    makeApp();
    QObject::connect(app.get(), &TessarineApp::rootScreenChanged,
                     [&] { seen.append(app->rootScreen()); });
    ASSERT_TRUE(reaches(Screen::PermissionsOnboarding));
    EXPECT_FALSE(seen.contains(Screen::CoachingOnboarding));
    app->completePermissionsOnboarding();
    EXPECT_EQ(app->rootScreen(), Screen::Main);
    EXPECT_EQ(coach->requests(QStringLiteral("complete")).size(), 1);
}

// The first launch's set-up of the on-device model is told over whichever screen is up. The
// screen under it ends above it, so every control of the coaching set-up, scrolled to as a user
// would, lies clear of it: the last of the paths, and the profile's "Looks good" and
// "Make edits". In a small window, where the set-up scrolls, and at the size the window opens
// at, where it does not.
TEST_F(RootRoutingTest, TheSetUpNoticeLeavesTheCoachingSetUpsControlsClear) {
    for (const QSize size : {QSize(720, 560), QSize(1240, 780)}) {
        SCOPED_TRACE(size.height());
        TearDown();
        SetUp();
        expectCoachingControlsClearOfTheNotice(size);
    }
}

void RootRoutingTest::expectCoachingControlsClearOfTheNotice(QSize size) {
    GeneratedModelHub hub;
    hub.serve({.holdManifests = true});
    LocalModelCatalog::setProbes(
        {[] { return QStringLiteral("x86_64"); }, [] { return qint64(1) << 33; },
         [](const QString&) { return std::optional<qint64>(qint64(1) << 40); }});
    LocalModelManager& manager = LocalModelManager::shared();
    // A new user's first launch: no choice stored by an earlier test of this program.
    const auto forget = [] {
        for (QLatin1String key :
             {LocalAISettings::transcriptionModelKey, LocalAISettings::parakeetDownloadedKey})
            UserDefaults::standard().remove(key);
    };
    forget();
    manager.refresh();
    const auto restore = qScopeGuard([&] {
        awaitTask(manager.deleteDownload());
        LocalModelCatalog::setProbes({});
        forget();
    });
    QmlView view({QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/RootContent.qml")),
                  {},
                  {{QStringLiteral("app"), QVariant::fromValue(app.get())}}},
                 size, design::Palette::paperSunken());
    ASSERT_TRUE(shows(view, Screen::SignIn, QStringLiteral("authView")));
    signIn(*client);
    ASSERT_TRUE(shows(view, Screen::CoachingOnboarding, QStringLiteral("coachingOnboarding")));
    manager.autoSetup();
    ASSERT_TRUE(manager.autoSetupRunning());
    ASSERT_TRUE(
        waitFor([&] { return !view.shown(QStringLiteral("onDeviceSetupNotice")).isEmpty(); }));
    QQuickItem* notice = view.shown(QStringLiteral("onDeviceSetupNotice")).first();

    const auto sceneRect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // What the screen shows of the control, as the step comes and scrolled to its end, lies
    // clear of the notice; at the end all of it shows.
    const auto expectClear = [&](QQuickItem* control, const QString& what) {
        ASSERT_TRUE(control && control->isVisible()) << what.toStdString();
        QQuickItem* flick = control->parentItem();
        while (flick && !flick->property("contentY").isValid())
            flick = flick->parentItem();
        ASSERT_TRUE(flick) << what.toStdString();
        const double end =
            std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
        for (const double contentY : {0.0, end}) {
            flick->setProperty("contentY", contentY);
            spin(30);
            const QRectF box = sceneRect(control);
            const QRectF shown = box.intersected(sceneRect(flick));
            EXPECT_FALSE(shown.intersects(sceneRect(notice)))
                << what.toStdString() << " scrolled by " << contentY << ": shown from "
                << shown.top() << " to " << shown.bottom() << ", the notice from "
                << sceneRect(notice).top();
            if (contentY == end)
                EXPECT_EQ(shown, box) << what.toStdString() << " out of reach";
        }
    };

    CoachingOnboardingViewModel* model = coachingModel(view);
    ASSERT_NE(model, nullptr);
    answerLinkedIn(*model);
    ASSERT_TRUE(waitFor([&] { return model->step() == CoachingOnboardingStep::path; }));
    spin(250);  // the step's entrance
    QList<QQuickItem*> paths;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName().startsWith(u"path_") && item->isVisible())
            paths.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(view.window().contentItem());
    ASSERT_EQ(paths.size(), 5);
    std::sort(paths.begin(), paths.end(), [&](QQuickItem* a, QQuickItem* b) {
        return sceneRect(a).top() < sceneRect(b).top();
    });
    expectClear(paths.last(), QStringLiteral("the fifth path"));
    view.screenshot(QStringLiteral("app"),
                    QStringLiteral("SetUpNoticeOverThePaths-%1").arg(size.width()));

    answerPathAndContext(*model);
    ASSERT_TRUE(waitFor([&] { return model->step() == CoachingOnboardingStep::profile; }));
    spin(250);
    for (const QString& name :
         {QStringLiteral("looksGoodButton"), QStringLiteral("makeEditsButton")})
        expectClear(view.find(name), name);
    view.screenshot(QStringLiteral("app"),
                    QStringLiteral("SetUpNoticeOverTheProfile-%1").arg(size.width()));
    EXPECT_TRUE(manager.autoSetupRunning()) << "the notice stood all along";
}

// Each screen of the window, drawn for people to look at.
TEST_F(RootRoutingTest, DrawsEveryScreen) {
    QmlView view({QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/RootContent.qml")),
                  {},
                  {{QStringLiteral("app"), QVariant::fromValue(app.get())}}},
                 QSize(720, 560));
    view.screenshot(QStringLiteral("app"), QStringLiteral("RootLoading"));
    ASSERT_TRUE(shows(view, Screen::SignIn, QStringLiteral("authView")));
    EXPECT_TRUE(view.find(QStringLiteral("authView"))->isVisible());
    view.screenshot(QStringLiteral("app"), QStringLiteral("RootSignIn"));

    backend->addFault({"GET", QStringLiteral("/rest/v1/profiles"),
                       localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(500, QJsonObject{}), 0, -1});
    signIn(*client);
    ASSERT_TRUE(shows(view, Screen::ConnectionError, QStringLiteral("connectionErrorScreen")));
    view.screenshot(QStringLiteral("app"), QStringLiteral("RootConnectionError"));
    backend->clearFaults();
    view.click(view.find(QStringLiteral("retryButton")));
    ASSERT_TRUE(shows(view, Screen::CoachingOnboarding, QStringLiteral("coachingOnboarding")));
    view.screenshot(QStringLiteral("app"), QStringLiteral("RootCoachingOnboarding"));
    finishCoachingSetUp(view);
    ASSERT_TRUE(
        shows(view, Screen::PermissionsOnboarding, QStringLiteral("permissionsOnboarding")));
    ASSERT_TRUE(
        waitFor([&] { return view.find(QStringLiteral("permissionsContent"))->isVisible(); }));
    spin(400);
    view.screenshot(QStringLiteral("app"), QStringLiteral("RootPermissionsOnboarding"));
    passPermissionsStep(view);
    ASSERT_TRUE(shows(view, Screen::Main, QStringLiteral("mainView")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("permissionsOnboardingComplete")));
    EXPECT_EQ(analytics->events(QStringLiteral("onboarding_permissions_completed")).size(), 1u);
    EXPECT_TRUE(view.find(QStringLiteral("mainView"))->isVisible());
    view.screenshot(QStringLiteral("app"), QStringLiteral("RootMain"));
}

// A new user's first launch after a crash: the cut-off recording is finished while the set-up
// shows, not after it.
using RecoveryBehindSetUpTest = ProcessingTest;

TEST_F(RecoveryBehindSetUpTest, TheRecoveryDoesNotWaitBehindTheFirstRunSetUp) {
    const QString stamp = QStringLiteral("20240603-090000");
    // A word the stand-in hears, a second in.
    writeWav(QDir(Paths::recordings()).filePath("mic-" + stamp + ".wav"),
             AudioFormat{16000, 1, SampleType::Int16, true}, 4, toneBetween(1, 1.4, 0.3f));
    InterruptedRecordings::Marker marker;
    marker.micFileName = "mic-" + stamp + ".wav";
    marker.startedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    marker.processingMode = QStringLiteral("cloud");
    marker.userId = session.user.id.toString(QUuid::WithoutBraces).toUpper();
    const QString markerPath = *InterruptedRecordings::writeMarker(marker);

    recoverBehindOnboarding = true;
    makeApp();  // this launch
    ASSERT_TRUE(waitFor([&] { return app->rootScreen() == Screen::CoachingOnboarding; }));
    ASSERT_TRUE(waitFor(
        [&] {
            return !QFile::exists(markerPath) && appState->meetingStore().meetings().size() == 1;
        },
        60000));
    EXPECT_EQ(app->rootScreen(), Screen::CoachingOnboarding);
    // The recovered meeting is saved before its transcription ends: the run ends here, not in
    // the next test's state.
    EXPECT_TRUE(waitFor(
        [&] {
            return !appState->pipeline().isRecoveringInterruptedRecordings() &&
                   !appState->isProcessingMeeting();
        },
        60000));
}

}  // namespace
}  // namespace tessarine::testing
