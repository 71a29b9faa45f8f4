/*
 * Gives each missing-permission kind its fixed text, which the constructor passes to the base
 * class along with the kind.
 */
#include "recording/RecordingErrors.h"

namespace tessarine {

namespace {
QString describe(RecordingErrorKind kind) {
    switch (kind) {
        case RecordingErrorKind::MicrophonePermissionDenied:
            return QStringLiteral("Microphone permission not granted.");
        case RecordingErrorKind::SystemAudioPermissionDenied:
            return QStringLiteral("System audio recording permission not granted.");
    }
    // Reached only by a value outside the enum.
    return {};
}
}  // namespace

RecordingError::RecordingError(RecordingErrorKind kind) : KindError(kind, describe(kind)) {}

}  // namespace tessarine
