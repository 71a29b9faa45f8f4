#pragma once

// Helpers the offline stages share for their model arrays and profiling lines.

#include <string>
#include <string_view>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide::offline {

// "[Profiling] " + message + a line feed in one write to standard error; a failed write is
// logged as a warning under `category`, never thrown.
void writeProfilingLine(std::string_view message, const char* category);

// Floats written with a C format ("%.3f").
std::string formatFixed(double value, int decimals);

// What a prediction is about to read: the first and last element, discarded.
inline void touch(const MLMultiArray& array) {
    array.prefetchToNeuralEngine();
}

}  // namespace murmeltide::offline
