#pragma once

// Helpers shared by the store's source files.

#include <QString>

#include <exception>

#include "foundation/Log.h"

namespace tessarine::meetingstore {

inline constexpr Logger log{u"MeetingStore"};

// Cancellation in any of its forms (ours, the backend client's).
bool isCancellation(const std::exception_ptr& error);
// A connection that could not be made or kept, or a request that ran out of time.
bool isNetworkOrTimeout(const std::exception_ptr& error);
// Reports to the crash reporter unless it is a cancellation.
void report(const std::exception_ptr& error);

}  // namespace tessarine::meetingstore
