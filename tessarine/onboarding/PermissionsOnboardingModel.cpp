/*
 * Runs the permissions step: one check when it appears, which either finishes the step at once or
 * shows its content, then tracking of grants and consent until the user continues. The permissions
 * manager does the asking and signals changes, which the model passes on as its own changed()
 * signal and compares with the last seen grants for analytics. Until appearTask() has shown the
 * content, grants and consent are not reported and activation triggers no refresh. Both ways of
 * ending go through finish(), which sets the flag that stops later work.
 */
#include "onboarding/PermissionsOnboardingModel.h"

#include <QGuiApplication>

#include "foundation/UserDefaults.h"
#include "platform/Analytics.h"

namespace tessarine {

// The status is matched as exact text, so anything but "Not Determined" gives "Open Settings",
// including the "Unknown" that microphoneRow() passes when there is no manager.
PermissionRow PermissionRow::microphone(bool granted, const QString& microphoneStatus) {
    // Only an undecided microphone can be asked for; otherwise the user goes to the settings.
    const bool undecided = microphoneStatus == QLatin1String("Not Determined");
    return {QStringLiteral("mic.fill"), QStringLiteral("Microphone"),
            QStringLiteral("Used to transcribe what you say"), granted,
            undecided ? QStringLiteral("Allow") : QStringLiteral("Open Settings")};
}

PermissionRow PermissionRow::systemAudio(bool granted) {
    return {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("System Audio"),
            QStringLiteral("Used to transcribe what others say"), granted, QStringLiteral("Allow")};
}

// The consent is read through defaults_, so defaults_ must stay declared before consent_: members
// are initialised in declaration order.
PermissionsOnboardingModel::PermissionsOnboardingModel(QObject* parent, UserDefaults* defaults)
    : QObject(parent),
      defaults_(defaults ? *defaults : UserDefaults::standard()),
      consent_(defaults_.boolValue(consentKey)) {
    // The cast gives null when there is no application object or it is not a GUI one; the model
    // then works without refreshing on activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        applicationBecameActive();
                });
    }
}

void PermissionsOnboardingModel::setPermissions(PermissionsManager* permissions) {
    if (permissions == permissions_)
        return;
    // Without this the previous manager would go on triggering permissionsChanged().
    disconnect(permissionsConnection_);
    permissions_ = permissions;
    if (permissions_)
        permissionsConnection_ = connect(permissions_, &PermissionsManager::changed, this,
                                         &PermissionsOnboardingModel::permissionsChanged);
    // Takes the new manager's grants as the baseline. If its microphone is already granted, its
    // next signal reports no new grant.
    if (contentShown_) {
        lastMicrophoneGranted_ = permissions_ && permissions_->microphoneGranted();
        lastSystemAudioGranted_ = permissions_ && permissions_->systemAudioGranted();
    }
    emit changed();
}

void PermissionsOnboardingModel::setHasAcknowledgedRecordingConsent(bool acknowledged) {
    if (acknowledged == consent_)
        return;
    consent_ = acknowledged;
    defaults_.set(QString(consentKey), acknowledged);
    // Withdrawing consent is stored but not reported.
    if (acknowledged && contentShown_)
        Analytics::capture(Analytics::Event::onboardingRecordingConsentAcknowledged);
    emit changed();
}

PermissionRow PermissionsOnboardingModel::microphoneRow() const {
    if (!permissions_)
        return PermissionRow::microphone(false, QStringLiteral("Unknown"));
    return PermissionRow::microphone(permissions_->microphoneGranted(),
                                     permissions_->microphoneStatus());
}

PermissionRow PermissionsOnboardingModel::systemAudioRow() const {
    return PermissionRow::systemAudio(permissions_ && permissions_->systemAudioGranted());
}

QCoro::Task<> PermissionsOnboardingModel::appearTask() {
    if (appeared_)
        co_return;
    // Set before the first suspension, so a second call made while the refresh is pending returns
    // at once.
    appeared_ = true;
    // The model can be destroyed during the co_await, so no member may be touched afterwards until
    // this pointer has been checked.
    QPointer<PermissionsOnboardingModel> self(this);
    Analytics::screen(Analytics::Screen::permissionsOnboarding);
    if (QPointer<PermissionsManager> permissions = permissions_)
        co_await permissions->refresh();
    // The step may have gone while the sound server answered.
    if (!self)
        co_return;
    // This path sends no completed event; that one belongs to the user's click in continueStep().
    if (isReady()) {
        // Nothing to ask: the step stays on "Checking permissions…" until the caller replaces it.
        finish();
        co_return;
    }
    showContent();
}

void PermissionsOnboardingModel::showContent() {
    // Changes are reported from here on, never the values found now.
    lastMicrophoneGranted_ = permissions_ && permissions_->microphoneGranted();
    lastSystemAudioGranted_ = permissions_ && permissions_->systemAudioGranted();
    // Both flags are set before the signal, so that its receivers read the new state.
    contentShown_ = true;
    isChecking_ = false;
    emit changed();
}

// Reports a grant only on the step from false to true. The sequence false, true, true, false, true
// gives two events, because a withdrawal is remembered as well.
void PermissionsOnboardingModel::permissionsChanged() {
    if (contentShown_ && permissions_) {
        const bool microphone = permissions_->microphoneGranted();
        const bool systemAudio = permissions_->systemAudioGranted();
        if (microphone && !lastMicrophoneGranted_)
            Analytics::capture(
                Analytics::Event::onboardingPermissionGranted,
                QVariantMap{{QStringLiteral("permission_type"), QStringLiteral("microphone")}});
        if (systemAudio && !lastSystemAudioGranted_)
            Analytics::capture(
                Analytics::Event::onboardingPermissionGranted,
                QVariantMap{{QStringLiteral("permission_type"), QStringLiteral("system_audio")}});
        lastMicrophoneGranted_ = microphone;
        lastSystemAudioGranted_ = systemAudio;
    }
    emit changed();
}

// Changes no state here; a grant is noticed later through permissionsChanged().
void PermissionsOnboardingModel::requestMicrophoneAccess() {
    if (permissions_)
        permissions_->requestMicrophoneAccess();
}

void PermissionsOnboardingModel::requestSystemAudioAccess() {
    if (permissions_)
        permissions_->requestSystemAudioAccess();
}

void PermissionsOnboardingModel::continueStep() {
    // A double click, or a click that lands after the step was done, must not finish it twice.
    if (!isReady() || done_)
        return;
    Analytics::capture(Analytics::Event::onboardingPermissionsCompleted);
    finish();
}

void PermissionsOnboardingModel::finish() {
    // Set before the signal, so a receiver that calls continueStep() again gets no second finish.
    done_ = true;
    emit finished();
}

// Picks up a permission changed while the user was in another window, such as the system settings.
// The contentShown_ test keeps this from starting a refresh while the one in appearTask() is still
// pending.
void PermissionsOnboardingModel::applicationBecameActive() {
    if (contentShown_ && !done_ && permissions_)
        permissions_->startRefresh();
}

}  // namespace tessarine

#include "moc_PermissionsOnboardingModel.cpp"
