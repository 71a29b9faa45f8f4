#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tessarine {

// How meetings are processed: by the hosted backend, or on this computer with a model the user
// chose ("private mode": nothing leaves the machine).
enum class AIProcessingMode { Cloud, PrivateOffline };

QString toString(AIProcessingMode mode);
// Exact, case-sensitive: "cloud" or "privateOffline"; anything else gives none.
std::optional<AIProcessingMode> aiProcessingModeFromString(QStringView raw);

// The one reader and writer of the processing settings. Nothing is cached: every read goes to
// UserDefaults::standard() and every write straight back, so a change made anywhere (a settings
// page, the model manager) is seen at once everywhere. Safe from any thread.
namespace LocalAISettings {

enum class TranscriptionModel { AppleSpeech, ParakeetV3 };

QString toString(TranscriptionModel model);
std::optional<TranscriptionModel> transcriptionModelFromString(QStringView raw);

inline constexpr QLatin1String processingModeKey{"LocalAI.processingMode"};
inline constexpr QLatin1String transcriptionModelKey{"LocalAI.transcriptionModel"};
inline constexpr QLatin1String parakeetDownloadedKey{"LocalAI.parakeetDownloaded"};

// Posted on the notification hub after every write, for views that follow the settings live.
inline constexpr QLatin1String changedNotification{"localAISettingsChanged"};

// "privateOffline" stored exactly gives private mode; anything else (or nothing) is cloud.
AIProcessingMode processingMode();
void setProcessingMode(AIProcessingMode mode);
bool isPrivateMode();

// "parakeetV3" stored exactly gives the on-device model; anything else is the default path. A
// stored "appleSpeech" still counts as a choice for the first-launch set-up: see
// hasStoredTranscriptionModel.
TranscriptionModel transcriptionModel();
void setTranscriptionModel(TranscriptionModel model);
bool hasStoredTranscriptionModel();

bool parakeetDownloaded();
void setParakeetDownloaded(bool downloaded);

// Whether a recording of this mode is transcribed on this computer: the on-device model's set
// is here and either the model is chosen or the mode is Private Mode, which transcribes nowhere
// else. A chosen but absent model set does not count.
bool transcribesOnDevice(AIProcessingMode mode);
// transcribesOnDevice of the current mode: every path that may transcribe here asks this.
bool usesParakeet();

// Runs the write observer, then posts changedNotification. Every write of a processing setting
// calls it, and so does BYOKSettings::setProvider: the common analytics properties describe both.
void didWrite();

// Called once after every write, on the writing thread. The analytics facade installs its
// registration of the common properties here (it sits above this folder).
void setWriteObserver(std::function<void()> observer);

}  // namespace LocalAISettings

}  // namespace tessarine
