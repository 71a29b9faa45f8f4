/*
 * Decides whether a sample rate and channel count are usable.
 */
#include "platform/AudioFormat.h"

#include <cmath>

namespace tessarine {

bool AudioFormat::isValid() const {
    // Infinity would pass the > 0 test, hence isfinite().
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

}  // namespace tessarine
