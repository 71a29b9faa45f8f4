#pragma once

#include <cstdint>
#include <functional>

namespace tessarine {

// Runs body(i) for every i in [0, count) and returns when all have run. The calling thread takes
// indices itself while helpers on the global thread pool take the others, so the call finishes
// even when every pool thread is busy (the caller may itself be one, on a machine with two
// cores): it never waits for a helper to start, only for indices already taken. `maxThreads`
// limits the threads taking part, the caller included (0: as many as the global pool has,
// by default one per processor this process may use). The first exception a body throws is rethrown
// here after every taken index is done; the indices not yet taken are then skipped.
void parallelFor(std::int64_t count, const std::function<void(std::int64_t)>& body,
                 int maxThreads = 0);

}  // namespace tessarine
