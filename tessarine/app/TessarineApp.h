#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <QCoroTask>
#include <functional>
#include <memory>

#include "app/MainWindowServices.h"

namespace tessarine {

class AccountForSettings;
class AppState;
class AuthStore;
class BackendClient;
class ProfileStore;
class LocalModelManager;
class LocalLanguageModel;
class MissionControlObserver;
class SettingsAccount;
class UserDefaults;

// The application type: the long-lived objects of the main window (the shared state, the
// sign-in and profile stores, the overview observer, the stores the pages share), the onboarding
// flags, the choice of the
// window's one screen, and what the window does with opened links.
class TessarineApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the application")
    Q_PROPERTY(Screen rootScreen READ rootScreen NOTIFY rootScreenChanged)
    Q_PROPERTY(tessarine::AppState* appState READ appState CONSTANT)
    Q_PROPERTY(tessarine::AuthStore* authStore READ authStore CONSTANT)
    Q_PROPERTY(tessarine::ProfileStore* profileStore READ profileStore CONSTANT)
    // The settings' account section over the sign-in and profile stores.
    Q_PROPERTY(tessarine::SettingsAccount* settingsAccount READ settingsAccount CONSTANT)
    Q_PROPERTY(tessarine::MissionControlObserver* missionControl READ missionControl CONSTANT)
    // The on-device model's manager, for the first launch's set-up notice over every screen.
    Q_PROPERTY(tessarine::LocalModelManager* modelManager READ modelManager CONSTANT)
    Q_PROPERTY(tessarine::LocalLanguageModel* languageModel READ languageModel CONSTANT)
    Q_PROPERTY(tessarine::MainWindowServices* services READ services CONSTANT)
    Q_PROPERTY(bool demoPanelOpen READ demoPanelOpen NOTIFY demoPanelOpenChanged)
    Q_PROPERTY(bool firstFrameShown READ firstFrameShown NOTIFY mainWindowFirstFrameShown)
    // The palette (`Color`) for the main window's first frame, which is drawn before the
    // application's QML module, and with it the singleton, is read.
    Q_PROPERTY(QObject* palette READ palette CONSTANT)

public:
    // The window's screens, in the order the choice tests them.
    enum class Screen {
        Loading,
        SignIn,
        ConnectionError,
        CoachingOnboarding,
        PermissionsOnboarding,
        Main
    };
    Q_ENUM(Screen)

    struct Options {
        UserDefaults* defaults = nullptr;  // none: the standard defaults
        int demoDelayMs = 500;             // main view shown → demo panel
        // The routed screens and what waits for afterFirstFrame hold back until the main window
        // (set later) has shown its first frame; otherwise they are made at once.
        bool awaitFirstFrame = false;
        // The fonts are read beside the launch (the process entry says when, fontsWereRead):
        // until then nothing draws text, and what waits for afterFirstFrame waits for them too.
        bool awaitFonts = false;
        // A first-run screen starts the recovery of cut-off recordings (tests of other work
        // that share the stand-in leave it to the main view).
        bool recoverBehindOnboarding = true;
        // The backend of the pages' stores; none: the configured one.
        BackendClient* client = nullptr;
    };

    TessarineApp(AppState& appState, AuthStore& authStore, ProfileStore& profileStore,
                 MissionControlObserver& missionControl, Options options,
                 QObject* parent = nullptr);
    ~TessarineApp() override;

    AppState* appState() const { return &appState_; }
    AuthStore* authStore() const { return &authStore_; }
    ProfileStore* profileStore() const { return &profileStore_; }
    SettingsAccount* settingsAccount() const;
    MissionControlObserver* missionControl() const { return &missionControl_; }
    LocalModelManager* modelManager() const;
    LocalLanguageModel* languageModel() const;
    // Made the first time the main view asks for them, and kept from then on.
    MainWindowServices* services() const;

    Screen rootScreen() const { return rootScreen_; }
    bool permissionsComplete() const;
    bool permissionsCompletedThisSession() const { return permissionsCompletedThisSession_; }
    bool demoComplete() const { return demoComplete_; }
    bool demoPanelOpen() const { return demoPanelOpen_; }

    // The window whose content this routes; links and the menus bring it forward.
    void setMainWindow(QWindow* window);
    QWindow* mainWindow() const { return mainWindow_; }
    // Runs `work` (on the main thread, while `context` lives) once the main window has shown its
    // first frame, a turn of the event loop after it, and the fonts are read; at once when that
    // is so, or when nothing waits for it (Options::awaitFirstFrame, Options::awaitFonts). A
    // window that is not drawn within a few seconds (nothing to draw on) counts as shown then.
    void afterFirstFrame(QObject* context, std::function<void()> work);
    bool firstFrameShown() const { return firstFrameShown_; }
    QObject* palette() const { return palette_.get(); }
    void fontsWereRead();
    Q_INVOKABLE void bringMainWindowForward();

    // The first load of the user's profile after sign-in (the window starts it when first
    // shown; every change of the signed-in state starts it again).
    QCoro::Task<> loadProfileIfNeeded();
    Q_INVOKABLE void retryProfileLoad();
    Q_INVOKABLE void completeCoachingOnboarding(const QString& text);
    Q_INVOKABLE void completePermissionsOnboarding();

    // The demo onboarding over the main view: at most one panel, shown once until finished.
    Q_INVOKABLE void presentDemoOnboardingIfNeeded();
    void showDemoVideo();
    Q_INVOKABLE void finishDemoOnboarding();

    // A link delivered to the window: the sign-in callback, a finished calendar connection or a
    // page of the application. Anything else is ignored.
    Q_INVOKABLE void handleOpenURL(const QString& link);

    // The window's quit commands: Ctrl+Q asks the quit policy, Ctrl+Alt+Q quits completely.
    Q_INVOKABLE void requestQuit() { emit quitRequested(); }
    Q_INVOKABLE void requestQuitCompletely() { emit quitCompletelyRequested(); }

signals:
    void rootScreenChanged();
    void demoPanelOpenChanged();
    void quitRequested();
    void quitCompletelyRequested();
    // Once, after the main window's first frame (see afterFirstFrame).
    void mainWindowFirstFrameShown();

private:
    void updateRootScreen();
    void authenticationChanged();
    void markFirstFrameShown();
    void announceFirstFrameWhenReady();
    // Once per run, when a first-run screen comes up: the recordings a crash or quit cut off are
    // finished then, not only once the user has gone through the set-up to the main view.
    void startRecoveryBehindOnboarding();

    AppState& appState_;
    AuthStore& authStore_;
    ProfileStore& profileStore_;
    MissionControlObserver& missionControl_;
    std::unique_ptr<AccountForSettings> settingsAccount_;
    mutable std::unique_ptr<MainWindowServices> services_;
    Options options_;
    UserDefaults& defaults_;
    QPointer<QWindow> mainWindow_;
    std::unique_ptr<QObject> palette_;
    Screen rootScreen_ = Screen::Loading;
    bool frameSwapped_ = false;
    bool fontsRead_ = true;
    bool firstFrameShown_ = false;
    bool permissionsCompletedThisSession_ = false;
    bool demoComplete_ = false;
    bool demoScheduled_ = false;
    bool demoPanelOpen_ = false;
    bool recoveryStarted_ = false;
    quint64 profileTask_ = 0;  // the current profile-load task; an older one stops
};

}  // namespace tessarine
