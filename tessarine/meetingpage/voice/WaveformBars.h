#pragma once

// The bars of the voice waveform: the level series of the voice part grouped into windows, one
// bar per window for whichever side was louder, coloured by the moment it falls in; and the faint
// placeholder lanes drawn while there is nothing to show. Pure functions of their inputs and the
// area's size; the canvases (WaveformCanvas.h) only paint what these return.

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

#include "shared/MeetingAnalysis.h"

namespace tessarine {

struct WaveformInput {
    const MeetingAnalysis::VoiceAnalysis* voice = nullptr;
    // Moments whose time ranges colour the user's bars when there is no highlight.
    QList<MeetingAnalysis::VoiceAnalysis::Marker> markers;
    double total = 0;   // the timeline's length; the drawing maps time through from and to only
    double height = 0;  // nominal height of the bar area: the tallest bar is height - 6
    double from = 0;
    double to = 0;
    std::optional<qint64> step;  // frames per bar; none: at most about 700 bars
    std::optional<MeetingAnalysis::VoiceAnalysis::Marker> highlight;
};

struct WaveformBar {
    QRectF rect;
    QColor color;
    bool operator==(const WaveformBar&) const = default;
};

namespace WaveformBars {

inline constexpr qint64 maxBars = 700;
inline constexpr double radius = 1;

// In the order of their windows, left to right. A window that is not finite, or whose frames do
// not fit a 64-bit count, draws nothing.
QList<WaveformBar> build(const WaveformInput& input, QSizeF area);

// Rectangles 3 wide and 84 tall every 7 points, centred vertically.
QList<QRectF> ghostLanes(QSizeF area);

}  // namespace WaveformBars

}  // namespace tessarine
