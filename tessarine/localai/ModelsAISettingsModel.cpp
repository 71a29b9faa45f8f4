#include "localai/ModelsAISettingsModel.h"

#include "foundation/LocalAISettings.h"
#include "localai/PrivateInference.h"
#include "platform/Analytics.h"

namespace tessarine {

ModelsAISettingsModel::ModelsAISettingsModel(QObject* parent)
    : QObject(parent), isOfflineMode_(LocalAISettings::isPrivateMode()) {}

void ModelsAISettingsModel::setOfflineMode(bool offline) {
    if (offline == isOfflineMode_)
        return;
    isOfflineMode_ = offline;
    LocalAISettings::setProcessingMode(offline ? AIProcessingMode::PrivateOffline
                                               : AIProcessingMode::Cloud);
    Analytics::capture(
        QStringLiteral("local_ai_mode_changed"),
        QVariantMap{{QStringLiteral("mode"), toString(LocalAISettings::processingMode())}});
    emit changed();
    emit readinessChanged();
}

bool ModelsAISettingsModel::isPrivateModeReady() {
    return LocalAISettings::isPrivateModeReady();
}

void ModelsAISettingsModel::shown() {
    isOfflineMode_ = LocalAISettings::isPrivateMode();
    emit changed();
    emit readinessChanged();
}

}  // namespace tessarine

#include "moc_ModelsAISettingsModel.cpp"
