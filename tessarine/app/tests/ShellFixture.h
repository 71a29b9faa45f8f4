#pragma once

// The application type over real stores of the stand-in backend, with defaults of its own and
// an overview observer that finds no shell: what the shell's tests build on.

#include <memory>

#include "AccountFixture.h"
#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/AppState.h"
#include "app/MissionControlObserver.h"
#include "app/TessarineApp.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

namespace tessarine::testing {

class ShellTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        defaults = std::make_unique<UserDefaults>(Paths::configDir() + QStringLiteral("/defaults.json"));
        appState = std::make_unique<AppState>(AppState::Dependencies{client.get()});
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
        app = std::make_unique<TessarineApp>(*appState, *authStore, *profileStore, *missionControl, options);
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<AuthStore> authStore;
    std::unique_ptr<ProfileStore> profileStore;
    std::unique_ptr<MissionControlObserver> missionControl;
    std::unique_ptr<TessarineApp> app;
};

}  // namespace tessarine::testing
