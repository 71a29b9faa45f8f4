#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include "recording/PermissionsManager.h"

namespace tessarine {

class UserDefaults;

// One permission's line on the permissions step, made afresh from the manager's state each
// time it is read.
struct PermissionRow {
    Q_GADGET
    QML_VALUE_TYPE(permissionRow)
    Q_PROPERTY(QString icon MEMBER icon CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(bool isGranted MEMBER isGranted CONSTANT)
    Q_PROPERTY(QString actionLabel MEMBER actionLabel CONSTANT)
public:
    QString icon;  // symbol name
    QString title;
    QString description;
    bool isGranted = false;
    QString actionLabel;

    static PermissionRow microphone(bool granted, const QString& microphoneStatus);
    static PermissionRow systemAudio(bool granted);

    bool operator==(const PermissionRow&) const = default;
};

// The first-run step that asks for the two recording permissions and the acknowledgement that
// recording may need the other participants' consent. It reads and requests the permissions
// through the shared manager, keeps the acknowledgement in the user defaults
// ("hasAcknowledgedRecordingConsent", so a later visit starts with the box as it was left),
// reports its progress to analytics, and signals `finished` once when the user may go on.
class PermissionsOnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::PermissionsManager* permissions READ permissions WRITE setPermissions
                   NOTIFY changed)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    Q_PROPERTY(bool hasAcknowledgedRecordingConsent READ hasAcknowledgedRecordingConsent WRITE
                   setHasAcknowledgedRecordingConsent NOTIFY changed)
    Q_PROPERTY(tessarine::PermissionRow microphoneRow READ microphoneRow NOTIFY changed)
    Q_PROPERTY(tessarine::PermissionRow systemAudioRow READ systemAudioRow NOTIFY changed)
    Q_PROPERTY(bool showsSystemAudioRow READ showsSystemAudioRow NOTIFY changed)
    Q_PROPERTY(bool isReady READ isReady NOTIFY changed)

public:
    static constexpr QLatin1String consentKey{"hasAcknowledgedRecordingConsent"};

    // `defaults`: none for the standard user defaults.
    explicit PermissionsOnboardingModel(QObject* parent = nullptr,
                                        UserDefaults* defaults = nullptr);

    PermissionsManager* permissions() const { return permissions_; }
    void setPermissions(PermissionsManager* permissions);

    bool isChecking() const { return isChecking_; }
    bool hasAcknowledgedRecordingConsent() const { return consent_; }
    void setHasAcknowledgedRecordingConsent(bool acknowledged);

    PermissionRow microphoneRow() const;
    PermissionRow systemAudioRow() const;
    bool showsSystemAudioRow() const { return permissions_ && permissions_->microphoneGranted(); }
    bool isReady() const { return permissions_ && permissions_->allGranted() && consent_; }

    // The appearance check: records the screen, awaits a refresh of the permissions, and then
    // either finishes at once (everything granted and acknowledged from an earlier run) or
    // shows the step. Runs once per model; later calls return at once.
    Q_INVOKABLE void appear() { appearTask(); }
    QCoro::Task<> appearTask();
    // The rows' buttons. Each click starts a further request; what it leads to lands in the
    // shared manager, whether or not the step is still up.
    Q_INVOKABLE void requestMicrophoneAccess();
    Q_INVOKABLE void requestSystemAudioAccess();
    // The "Continue" button: only while ready, and only once.
    Q_INVOKABLE void continueStep();
    // The application came back to the front (from the sound settings, say): permissions may
    // have changed outside it.
    void applicationBecameActive();

signals:
    void changed();
    void finished();

private:
    void showContent();
    void permissionsChanged();
    void finish();

    UserDefaults& defaults_;
    QPointer<PermissionsManager> permissions_;
    QMetaObject::Connection permissionsConnection_;
    bool consent_ = false;
    bool isChecking_ = true;
    bool appeared_ = false;
    bool contentShown_ = false;
    bool done_ = false;
    // The flags last seen while the content is shown: only a change to true is reported.
    bool lastMicrophoneGranted_ = false;
    bool lastSystemAudioGranted_ = false;
};

}  // namespace tessarine
