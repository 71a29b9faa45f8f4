#include "recording/RecordingErrors.h"

#include "foundation/AsyncTimeout.h"

namespace tessarine {

namespace {
QString describe(RecordingErrorKind kind) {
    switch (kind) {
    case RecordingErrorKind::MicrophonePermissionDenied:
        return QStringLiteral("Microphone permission not granted.");
    case RecordingErrorKind::SystemAudioPermissionDenied:
        return QStringLiteral("System audio recording permission not granted.");
    }
    return {};
}
}  // namespace

RecordingError::RecordingError(RecordingErrorKind kind) : KindError(kind, describe(kind)) {}

RecordingProcessingTimeoutError::RecordingProcessingTimeoutError(QString stage, double seconds)
    : Error(AsyncTimeoutError::describe(stage, seconds)), stage_(std::move(stage)), seconds_(seconds) {}

}  // namespace tessarine
