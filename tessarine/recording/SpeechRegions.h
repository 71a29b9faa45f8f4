#pragma once

// Where a recorded system-audio track carries sound: the spans that are muted when the
// microphone track is transcribed, so that the other side's voice picked up by the microphone
// is not transcribed a second time as the user's. The same hysteresis as the live gate that
// silences the microphone while the other side speaks, with the gate's default values.

#include <QList>
#include <QString>

#include "shared/TranscriptionService.h"

namespace tessarine::SpeechRegions {

// A block louder than this opens a region.
inline constexpr float activateThreshold = 0.001f;
// Inside a region, a block louder than this still counts as sound.
inline constexpr float deactivateThreshold = 0.0006f;
// A region closes once this long has passed since the end of its last block with sound.
inline constexpr double holdSeconds = 0.8;
inline constexpr std::uint32_t blockFrames = 4096;

// The regions of a file in seconds from its start, in order and not overlapping. Each starts
// at the beginning of its first loud block and ends at the end of its last block with sound (a
// region still open at the end of the file ends there). A file that cannot be read gives none;
// a read error part-way gives the regions found so far. Reads the file once, on any thread.
QList<TimeRange> activeRanges(const QString& path);

// The same regions with `offset` added to both bounds.
QList<TimeRange> shiftedRanges(const QList<TimeRange>& regions, double offset);

}  // namespace tessarine::SpeechRegions
