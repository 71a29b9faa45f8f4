#pragma once

// The track names the processing-recovery entries still hold: a recording that may be
// processed again keeps its tracks, so neither the clean-out of old recordings nor the sweep of
// tracks without a marker takes them. The application reads them from those entries; the
// recorder asks only when it is about to remove or offer something. None given: nothing held.

#include <QStringList>

#include <functional>

namespace tessarine {

using HeldRecordingNames = std::function<QStringList()>;

}  // namespace tessarine
