/*
 * Turns the settings' change notification into the Qt signal that both properties name, and keeps
 * no copy of the mode: each getter asks the settings again.
 */
#include "localai/ProcessingModeSetting.h"

#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/UserDefaults.h"

namespace tessarine {

ProcessingModeSetting::ProcessingModeSetting(QObject* parent) : QObject(parent) {
    // The payload is ignored, since the signal alone makes bindings call the getters again.
    NotificationHub::instance().observe(LocalAISettings::changedNotification, this,
                                        [this](const QVariantMap&) { emit changed(); });
}

QString ProcessingModeSetting::modeRaw() const {
    return UserDefaults::standard()
        .string(LocalAISettings::processingModeKey)
        .value_or(QStringLiteral("cloud"));
}

bool ProcessingModeSetting::isPrivate() const {
    return LocalAISettings::isPrivateMode();
}

}  // namespace tessarine

#include "moc_ProcessingModeSetting.cpp"
