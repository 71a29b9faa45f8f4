/*
 * Backs the private-mode switch by keeping its position in step with the stored mode and the
 * language model. A change by the user is stored first, then passed to the model, and announced
 * last, once the download question is settled.
 */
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
    // The language model's engine follows the mode; a model not made yet is asked for first.
    LocalLanguageModel* model = languageModel();
    model->settingsChanged();
    // Read after settingsChanged, so that the state reflects the new mode. Turning the switch off
    // withdraws a pending question.
    asksToDownload_ = offline && model->isOurs() &&
                      (model->state() == LocalLanguageModel::State::NotDownloaded ||
                       model->state() == LocalLanguageModel::State::Failed);
    emit changed();
    emit readinessChanged();
}

void ModelsAISettingsModel::redraw() {
    // The address field's keystrokes decide whether the provider is still the model's own.
    languageModel()->settingsChanged();
    emit readinessChanged();
}

// The pointer clears itself when a given model is destroyed, and the shared one then answers
// again. The shared model is not touched while another is set.
LocalLanguageModel* ModelsAISettingsModel::languageModel() const {
    return languageModel_ ? languageModel_.data() : &LocalLanguageModel::shared();
}

void ModelsAISettingsModel::setLanguageModel(LocalLanguageModel* model) {
    if (model == languageModel_)
        return;
    languageModel_ = model;
    emit languageModelChanged();
}

void ModelsAISettingsModel::setAsksToDownload(bool asks) {
    if (asks == asksToDownload_)
        return;
    asksToDownload_ = asks;
    emit changed();
}

bool ModelsAISettingsModel::isPrivateModeReady() {
    return LocalAISettings::isPrivateModeReady();
}

// Assigns the member directly instead of calling setOfflineMode, which would write the mode,
// record the event and perhaps raise the download question.
void ModelsAISettingsModel::shown() {
    isOfflineMode_ = LocalAISettings::isPrivateMode();
    emit changed();
    emit readinessChanged();
}

}  // namespace tessarine

#include "moc_ModelsAISettingsModel.cpp"
