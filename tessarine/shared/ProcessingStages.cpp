#include "shared/ProcessingStages.h"

#include <algorithm>
#include <cmath>

namespace tessarine::ProcessingStages {

namespace {
// Raised to at least `low`, then lowered to at most `high`; a duration that is no number gives
// the lower bound rather than an undefined comparison.
double clampLimit(double value, double low, double high) {
    if (std::isnan(value))
        return low;
    return std::min(std::max(value, low), high);
}
}  // namespace

double finalizationLimit(double durationSeconds) {
    return clampLimit(durationSeconds * 0.25, 30, 180);
}

double fileTranscriptionLimit(double durationSeconds) {
    return clampLimit(durationSeconds * 1.25, 120, 600);
}

double titleLimit(bool privateMode) {
    return privateMode ? 120 : 20;
}

}  // namespace tessarine::ProcessingStages
