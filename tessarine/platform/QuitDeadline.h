#pragma once

#include <chrono>

namespace tessarine {

// The last word on quitting: once armed, the process ends that long afterwards whatever is still
// running then (an image loading from a server that stalls, a model's inference on the thread
// pool, a reader thread the toolkit waits for while the window's engine is torn down). A process
// that finishes on its own before then is not touched. One per process; the watcher thread
// outlives main(), so the destructors of static objects are bounded too.
namespace QuitDeadline {

// Starts the watcher; without it arming does nothing.
void install();
// From any thread: end the process with `status` `after` from now, or sooner when an earlier
// arming says so.
void arm(std::chrono::milliseconds after, int status = 0);
// The same from a signal handler (only what such a handler may do): the signal bound.
void armFromSignalHandler();
// How long after a termination signal the process may take at most: the quit policy's wait
// for a running recording to be saved and the teardown after it.
inline constexpr std::chrono::milliseconds signalBound{6000};
// How long the teardown may take once the event loop has ended.
inline constexpr std::chrono::milliseconds teardownBound{2000};

}  // namespace QuitDeadline

}  // namespace tessarine
