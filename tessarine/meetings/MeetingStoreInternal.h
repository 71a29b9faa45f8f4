#pragma once

// Helpers shared by the store's source files.

#include <QString>

#include <algorithm>
#include <chrono>
#include <exception>

#include "foundation/Log.h"

namespace tessarine::meetingstore {

inline constexpr Logger log{u"MeetingStore"};

// The note a meeting carries while its summary waits to be saved again.
inline const QString summarySaveFailedPrefix = QStringLiteral("Summary could not be saved:");

// A poll interval in seconds as a sleep, never negative.
inline std::chrono::nanoseconds seconds(double s) {
    return std::chrono::nanoseconds(static_cast<qint64>(std::max(0.0, s) * 1e9));
}

// Cancellation in any of its forms (ours, the backend client's).
bool isCancellation(const std::exception_ptr& error);
// A connection that could not be made or kept, or a request that ran out of time.
bool isNetworkOrTimeout(const std::exception_ptr& error);
// Reports to the crash reporter unless it is a cancellation.
void report(const std::exception_ptr& error);

}  // namespace tessarine::meetingstore
