#pragma once

// The application type over real stores of the stand-in backend, with defaults of its own and
// an overview observer that finds no shell: what the shell's tests build on.

#include <memory>

#include "AccountFixture.h"
#include "AnalysisFunctions.h"
#include "RecordingFunctions.h"
#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/MissionControlObserver.h"
#include "app/TessarineApp.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "meetings/MeetingStore.h"
#include "platform/CrashReporter.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace tessarine::testing {

class ShellTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        defaults =
            std::make_unique<UserDefaults>(Paths::configDir() + QStringLiteral("/defaults.json"));
        // The recordings' own meetings only: the seeded demo meetings have tests of their own.
        AppState::Dependencies plain{client.get()};
        plain.demoContent = false;
        appState = std::make_unique<AppState>(plain);
        AuthStore::Options authOptions;
        authOptions.openBrowser = [](const QUrl&) {};
        authStore = std::make_unique<AuthStore>(*client, authOptions);
        profileStore = std::make_unique<ProfileStore>(*client);
        MissionControlObserver::Options overview;
        overview.service = QStringLiteral("org.example.NoShell");
        missionControl = std::make_unique<MissionControlObserver>(overview);
        makeApp();
    }
    void TearDown() override {
        app.reset();
        missionControl.reset();
        profileStore.reset();
        authStore.reset();
        appState.reset();
        AccountTest::TearDown();
    }
    void makeApp() {
        app.reset();
        TessarineApp::Options options;
        options.defaults = defaults.get();
        options.demoDelayMs = 20;
        options.recoverBehindOnboarding = recoverBehindOnboarding;
        app = std::make_unique<TessarineApp>(*appState, *authStore, *profileStore, *missionControl,
                                             options);
    }

    // A delegate's options on this fixture's defaults and client, with no tray, no power-off
    // listener, no microphone monitor and no calendar fetch until a test asks for one.
    AppDelegate::Options delegateOptions() const {
        AppDelegate::Options options;
        options.defaults = defaults.get();
        options.client = client.get();
        options.statusItem = false;
        options.shutdownListener = false;
        options.recording.micMonitor = false;
        options.calendarFirstFetchMs = 3600 * 1000;
        options.terminate = [] {};
        return options;
    }

    // The main window over this fixture's application, loaded into engine; null, with a
    // failure added, when it does not load as one window.
    QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine);
    // The screen the root content shows under `root` (a main window or the content itself) once
    // its loader has made it in the background; null while it loads.
    static QObject* routedScreen(const QObject* root);

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<AuthStore> authStore;
    std::unique_ptr<ProfileStore> profileStore;
    std::unique_ptr<MissionControlObserver> missionControl;
    std::unique_ptr<TessarineApp> app;
    // Off here: a recovery in the background would race the work a test drives itself.
    bool recoverBehindOnboarding = false;
};

// The shared state signed in to the stand-in with its recording and analysis functions, over
// engines the test may replace.
class ProcessingTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        recording = std::make_unique<localbackend::RecordingFunctions>(*backend);
        analysisFunctions = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        analysisFunctions->finishAtOnce = true;
        session = signIn(*client);
        CrashReporter::start({});
        makeState();
        backend->clearRequests();
    }
    void TearDown() override {
        app.reset();
        appState.reset();
        config.reset();
        CrashReporter::close();
        ShellTest::TearDown();
    }
    // A new state (and application over it) on these engines; absent ones are the hosted ones.
    void makeState(AppConfig::Engines engines = {}, double cloudSummaryLimitSeconds = 90) {
        app.reset();
        appState.reset();
        engines.client = client.get();
        config = std::make_unique<AppConfig>(std::move(engines));
        AppState::Dependencies dependencies{client.get()};
        dependencies.config = config.get();
        dependencies.cloudSummaryLimitSeconds = cloudSummaryLimitSeconds;
        dependencies.cloudTitleLimitSeconds = cloudTitleLimitSeconds;
        dependencies.privateTitleLimitSeconds = privateTitleLimitSeconds;
        dependencies.demoContent = false;
        appState = std::make_unique<AppState>(dependencies);
        makeApp();
    }
    // A meeting stored in the backend, titled "Weekly sync".
    Meeting storedMeeting(const QString& transcript) {
        NewMeeting input;
        input.title = QStringLiteral("Weekly sync");
        input.transcript = transcript;
        input.duration = 60;
        std::optional<Meeting> meeting =
            awaitTask(appState->meetingStore().createMeeting(std::move(input)));
        if (!meeting)
            ADD_FAILURE() << "the stand-in did not store the meeting";
        return meeting.value_or(Meeting());
    }
    static localbackend::Fault functionFault(const char* function, localbackend::Response response,
                                             int times = 1) {
        return localbackend::Fault(
            "POST", QStringLiteral("/functions/v1/") + QLatin1String(function),
            localbackend::Fault::Kind::Respond, std::move(response), 0, times);
    }

    AuthSession session;
    // The title limits of the next state made, private mode off and on; none: the pipeline's.
    std::optional<double> cloudTitleLimitSeconds;
    std::optional<double> privateTitleLimitSeconds;
    std::unique_ptr<localbackend::RecordingFunctions> recording;
    std::unique_ptr<localbackend::AnalysisFunctions> analysisFunctions;
    std::unique_ptr<AppConfig> config;
};

// The generated recogniser's test signal at `seconds`: from 0.5 s four levels of 0.6 s each,
// which the set of writeHelloWorldModels reads as "hello world" (perhaps after a stray short
// word), then silence.
float helloWorldLevel(double seconds);
// Writes the generated "parakeet-tdt-0.6b-v3" set into `modelsRoot`, with the vocabulary the
// test signal is made for.
void writeHelloWorldModels(const QString& modelsRoot);

}  // namespace tessarine::testing
