#pragma once

#include <QString>

#include <exception>
#include <mutex>

#include "foundation/Error.h"

namespace tessarine {

enum class RecordingErrorKind { MicrophonePermissionDenied, SystemAudioPermissionDenied };

// Why a recording cannot start for want of a permission. Its text is shown to the user as it
// stands and, unlike every other start failure, it is never sent to the crash reporter.
class RecordingError : public KindError<RecordingErrorKind> {
public:
    explicit RecordingError(RecordingErrorKind kind);
    static RecordingError microphonePermissionDenied() {
        return RecordingError(RecordingErrorKind::MicrophonePermissionDenied);
    }
    static RecordingError systemAudioPermissionDenied() {
        return RecordingError(RecordingErrorKind::SystemAudioPermissionDenied);
    }
    bool operator==(const RecordingError& other) const { return kind() == other.kind(); }
};

// One failure carried out of a callback that cannot throw (a converter's input step) to the
// caller that waits for it; the first stored error is kept.
class RecordingErrorBox {
public:
    void store(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!error_)
            error_ = std::move(error);
    }
    std::exception_ptr error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::exception_ptr error_;
};

}  // namespace tessarine
