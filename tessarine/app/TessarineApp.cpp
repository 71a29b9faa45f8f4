#include "app/TessarineApp.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/AppState.h"
#include "app/MissionControlObserver.h"
#include "app/ServicesForSettings.h"
#include "calendar/CalendarSelectionStore.h"
#include "design/Palette.h"
#include "foundation/UserDefaults.h"
#include "localai/LocalLanguageModel.h"
#include "localai/LocalModelManager.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/MeetingStore.h"
#include "platform/Analytics.h"
#include "recording/PermissionsManager.h"
#include "shared/DeepLinkRouter.h"

namespace tessarine {

namespace {
const QString kPermissionsComplete = QStringLiteral("permissionsOnboardingComplete");
const QString kDemoComplete = QStringLiteral("hasCompletedDemoOnboarding");
// How long a window that has not drawn holds back what waits for its first frame.
constexpr int kFirstFrameWaitMs = 3000;
}  // namespace

TessarineApp::TessarineApp(AppState& appState, AuthStore& authStore, ProfileStore& profileStore,
                           MissionControlObserver& missionControl, Options options, QObject* parent)
    : QObject(parent),
      appState_(appState),
      authStore_(authStore),
      profileStore_(profileStore),
      missionControl_(missionControl),
      settingsAccount_(std::make_unique<AccountForSettings>(authStore, profileStore)),
      options_(options),
      defaults_(options.defaults ? *options.defaults : UserDefaults::standard()),
      frameSwapped_(!options.awaitFirstFrame),
      fontsRead_(!options.awaitFonts),
      firstFrameShown_(frameSwapped_ && fontsRead_) {
    palette_ = std::make_unique<design::PaletteSingleton>();
    // Read once: a change of the key while running does not count, only the demo itself.
    demoComplete_ = defaults_.boolValue(kDemoComplete);

    for (auto signal : {&AuthStore::isLoadingChanged, &AuthStore::isAuthenticatedChanged})
        connect(&authStore_, signal, this, &TessarineApp::updateRootScreen);
    for (auto signal :
         {&ProfileStore::isLoadingChanged, &ProfileStore::hasLoadedProfileChanged,
          &ProfileStore::profileLoadErrorChanged, &ProfileStore::onboardingAnswersChanged})
        connect(&profileStore_, signal, this, &TessarineApp::updateRootScreen);
    connect(&authStore_, &AuthStore::isAuthenticatedChanged, this,
            &TessarineApp::authenticationChanged);
    // A microphone plugged in or a sound server started while the window was elsewhere: what
    // the window says of them is read again each time the application comes to the front. The
    // launch reads them after the first frame (the sound server's library waits for it).
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive && firstFrameShown_)
                        appState_.permissions().startRefresh();
                });
    updateRootScreen();
    // The window's content is shown once the event loop runs; its profile task starts then.
    QTimer::singleShot(0, this, [this] { loadProfileIfNeeded(); });
}

TessarineApp::~TessarineApp() = default;

LocalModelManager* TessarineApp::modelManager() const {
    return &LocalModelManager::shared();
}

LocalLanguageModel* TessarineApp::languageModel() const {
    return &LocalLanguageModel::shared();
}

SettingsAccount* TessarineApp::settingsAccount() const {
    return settingsAccount_.get();
}

MainWindowServices* TessarineApp::services() const {
    if (!services_)
        services_ =
            std::make_unique<MainWindowServices>(appState_, &profileStore_, options_.client);
    return services_.get();
}

bool TessarineApp::permissionsComplete() const {
    return defaults_.boolValue(kPermissionsComplete);
}

void TessarineApp::updateRootScreen() {
    const Screen screen = [this] {
        if (authStore_.isLoading())
            return Screen::Loading;
        if (!authStore_.isAuthenticated())
            return Screen::SignIn;
        if (profileStore_.isLoading())
            return Screen::Loading;
        const bool failed = !profileStore_.profileLoadError().isEmpty();
        if (!profileStore_.hasLoadedProfile() && !failed)
            return Screen::Loading;
        if (failed)
            return Screen::ConnectionError;
        if (!profileStore_.hasOnboardingAnswers())
            return Screen::CoachingOnboarding;
        if (!permissionsComplete() && !permissionsCompletedThisSession_)
            return Screen::PermissionsOnboarding;
        return Screen::Main;
    }();
    if (screen == rootScreen_)
        return;
    rootScreen_ = screen;
    if (screen == Screen::CoachingOnboarding || screen == Screen::PermissionsOnboarding)
        startRecoveryBehindOnboarding();
    emit rootScreenChanged();
}

void TessarineApp::startRecoveryBehindOnboarding() {
    if (recoveryStarted_ || !options_.recoverBehindOnboarding)
        return;
    recoveryStarted_ = true;
    // The main view runs the same work when it opens; a recovery done here leaves it nothing.
    [](QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->meetingStore().loadMeetings();
        if (state)
            co_await state->pipeline().recoverInterruptedRecordings();
    }(&appState_);
}

void TessarineApp::authenticationChanged() {
    // A sign-out clears the profile so that the next sign-in loads it afresh.
    if (!authStore_.isAuthenticated())
        profileStore_.reset();
    loadProfileIfNeeded();
}

QCoro::Task<> TessarineApp::loadProfileIfNeeded() {
    const quint64 task = ++profileTask_;
    QPointer<TessarineApp> self(this);
    if (!authStore_.isAuthenticated() || profileStore_.hasLoadedProfile())
        co_return;
    co_await profileStore_.ensureProfileRow();
    // A change of the signed-in state meanwhile started a newer task, which takes over.
    if (!self || profileTask_ != task)
        co_return;
    co_await profileStore_.loadProfile();
}

void TessarineApp::retryProfileLoad() {
    [](QPointer<ProfileStore> store) -> QCoro::Task<> {
        co_await store->ensureProfileRow();
        if (store)
            co_await store->loadProfile();
    }(&profileStore_);
}

void TessarineApp::completeCoachingOnboarding(const QString& text) {
    profileStore_.completeOnboarding(text);
}

void TessarineApp::completePermissionsOnboarding() {
    defaults_.set(kPermissionsComplete, true);
    permissionsCompletedThisSession_ = true;
    updateRootScreen();
}

void TessarineApp::presentDemoOnboardingIfNeeded() {
    // The main view may be shown again while the panel is on its way or open: one panel only.
    if (demoComplete_ || demoScheduled_ || demoPanelOpen_)
        return;
    Analytics::screen(Analytics::Screen::demoOnboarding);
    Analytics::capture(Analytics::Event::demoOnboardingStarted);
    demoScheduled_ = true;
    QTimer::singleShot(options_.demoDelayMs, this, [this] {
        demoScheduled_ = false;
        showDemoVideo();
    });
}

void TessarineApp::showDemoVideo() {
    if (demoComplete_ || demoPanelOpen_)
        return;
    demoPanelOpen_ = true;
    emit demoPanelOpenChanged();
}

void TessarineApp::finishDemoOnboarding() {
    if (demoComplete_)
        return;
    Analytics::capture(Analytics::Event::demoOnboardingCompleted);
    defaults_.set(kDemoComplete, true);
    demoComplete_ = true;
    if (demoPanelOpen_) {
        demoPanelOpen_ = false;
        emit demoPanelOpenChanged();
    }
}

void TessarineApp::setMainWindow(QWindow* window) {
    mainWindow_ = window;
    if (!window || frameSwapped_)
        return;
    // Swapped on the render thread under the threaded render loop: counted on this one, a
    // turn of the event loop later, so that what came with the frame (input, a quit) goes first.
    if (auto* quick = qobject_cast<QQuickWindow*>(window))
        connect(
            quick, &QQuickWindow::frameSwapped, this,
            [this] { QTimer::singleShot(0, this, &TessarineApp::markFirstFrameShown); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(kFirstFrameWaitMs, this, &TessarineApp::markFirstFrameShown);
}

void TessarineApp::markFirstFrameShown() {
    frameSwapped_ = true;
    announceFirstFrameWhenReady();
}

void TessarineApp::fontsWereRead() {
    if (fontsRead_)
        return;
    fontsRead_ = true;
    announceFirstFrameWhenReady();
}

void TessarineApp::announceFirstFrameWhenReady() {
    if (firstFrameShown_ || !frameSwapped_ || !fontsRead_)
        return;
    firstFrameShown_ = true;
    emit mainWindowFirstFrameShown();
}

void TessarineApp::afterFirstFrame(QObject* context, std::function<void()> work) {
    if (firstFrameShown_) {
        work();
        return;
    }
    connect(this, &TessarineApp::mainWindowFirstFrameShown, context, std::move(work),
            Qt::SingleShotConnection);
}

void TessarineApp::bringMainWindowForward() {
    if (!mainWindow_)
        return;
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->requestActivate();
}

void TessarineApp::handleOpenURL(const QString& link) {
    if (DeepLinkRouter::isAuthCallback(link)) {
        authStore_.handleOpenURL(link);
        return;
    }
    if (CalendarSelectionStore::shared().handleLink(QUrl(link)))
        return;
    if (const auto destination = DeepLinkRouter::parse(link))
        appState_.setPendingDeepLink(*destination);
}

}  // namespace tessarine

#include "moc_TessarineApp.cpp"
