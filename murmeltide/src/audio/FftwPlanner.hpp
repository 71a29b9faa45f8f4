#pragma once

#include <mutex>

namespace murmeltide::detail {

// FFTW's planner is not reentrant (executing a plan is): every plan is made and destroyed with
// this held.
std::mutex& plannerMutex();

}  // namespace murmeltide::detail
