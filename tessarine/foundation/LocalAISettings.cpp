/*
 * Keeps the processing mode, the transcription model and the Parakeet download flag in the user
 * defaults, and derives from them whether a recording is transcribed on this computer. Setters
 * store the value first and then call didWrite, so the write observer and the notification's
 * receivers already read the new one. The observer is the only state held here, under its own
 * mutex.
 */
#include "foundation/LocalAISettings.h"

#include <QMutex>

#include "foundation/NotificationHub.h"
#include "foundation/UserDefaults.h"

namespace tessarine {

QString toString(AIProcessingMode mode) {
    return mode == AIProcessingMode::PrivateOffline ? QStringLiteral("privateOffline")
                                                    : QStringLiteral("cloud");
}

std::optional<AIProcessingMode> aiProcessingModeFromString(QStringView raw) {
    if (raw == u"cloud")
        return AIProcessingMode::Cloud;
    if (raw == u"privateOffline")
        return AIProcessingMode::PrivateOffline;
    return std::nullopt;
}

namespace LocalAISettings {

namespace {

QMutex observerMutex;
// Built on the first call and empty until setWriteObserver fills it. The reference outlives any
// lock, so use it only while holding observerMutex.
std::function<void()>& observer() {
    static std::function<void()> fn;
    return fn;
}

}  // namespace

void didWrite() {
    std::function<void()> fn;
    {
        // Copied under the lock but called after its release: QMutex is not recursive, so an
        // observer that called setWriteObserver or wrote a setting itself would otherwise
        // deadlock.
        QMutexLocker lock(&observerMutex);
        fn = observer();
    }
    if (fn)
        fn();
    NotificationHub::instance().post(changedNotification);
}

QString toString(TranscriptionModel model) {
    return model == TranscriptionModel::ParakeetV3 ? QStringLiteral("parakeetV3")
                                                   : QStringLiteral("appleSpeech");
}

std::optional<TranscriptionModel> transcriptionModelFromString(QStringView raw) {
    if (raw == u"appleSpeech")
        return TranscriptionModel::AppleSpeech;
    if (raw == u"parakeetV3")
        return TranscriptionModel::ParakeetV3;
    return std::nullopt;
}

AIProcessingMode processingMode() {
    const auto raw = UserDefaults::standard().string(processingModeKey);
    return raw && *raw == u"privateOffline" ? AIProcessingMode::PrivateOffline
                                            : AIProcessingMode::Cloud;
}

void setProcessingMode(AIProcessingMode mode) {
    UserDefaults::standard().set(processingModeKey, tessarine::toString(mode));
    didWrite();
}

bool isPrivateMode() {
    return processingMode() == AIProcessingMode::PrivateOffline;
}

TranscriptionModel transcriptionModel() {
    const auto raw = UserDefaults::standard().string(transcriptionModelKey);
    return raw && *raw == u"parakeetV3" ? TranscriptionModel::ParakeetV3
                                        : TranscriptionModel::AppleSpeech;
}

void setTranscriptionModel(TranscriptionModel model) {
    UserDefaults::standard().set(transcriptionModelKey, toString(model));
    didWrite();
}

// Tells an unset model from a stored "appleSpeech", which transcriptionModel returns alike;
// unknown stored text counts as stored too.
bool hasStoredTranscriptionModel() {
    return UserDefaults::standard().string(transcriptionModelKey).has_value();
}

bool parakeetDownloaded() {
    return UserDefaults::standard().boolValue(parakeetDownloadedKey);
}

void setParakeetDownloaded(bool downloaded) {
    UserDefaults::standard().set(parakeetDownloadedKey, downloaded);
    didWrite();
}

// With the model downloaded and AppleSpeech stored, PrivateOffline gives true and Cloud false;
// without the download both give false.
bool transcribesOnDevice(AIProcessingMode mode) {
    // Private Mode transcribes nowhere else, so a cloud choice made before it was turned on
    // does not hold for its meetings.
    return parakeetDownloaded() && (transcriptionModel() == TranscriptionModel::ParakeetV3 ||
                                    mode == AIProcessingMode::PrivateOffline);
}

bool usesParakeet() {
    return transcribesOnDevice(processingMode());
}

// An empty function removes the observer. A didWrite that has already taken its copy still runs
// the old one.
void setWriteObserver(std::function<void()> fn) {
    QMutexLocker lock(&observerMutex);
    observer() = std::move(fn);
}

}  // namespace LocalAISettings

}  // namespace tessarine
