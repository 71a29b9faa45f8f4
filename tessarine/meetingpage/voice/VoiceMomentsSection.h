#pragma once

// What the voice section of the chaptered page shows, worked out from the chapter-analysis
// document: the header, the status panel while the moments are not ready, one row per moment, and
// the waveform strip's pins, spans and time ticks. Pure functions; the views only bind to them.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "shared/MeetingAnalysis.h"

namespace tessarine {

namespace VoiceMomentsSection {

// "One moment worth hearing again", "7 moments worth hearing again", or "Nothing stood out in
// the audio" for none.
QString readyTitle(qsizetype moments);
QString notReadyTitle();
QString subtitle();

// The ready content (header, strip, list) shows only for a voice part marked available.
bool isReady(const std::optional<MeetingAnalysis::VoiceAnalysis>& voice);

struct StatusPanel {
    QString title;
    QString detail;  // empty: none
    bool spinner = false;
    bool offersRetry = false;  // shown only where the page can retry
    bool operator==(const StatusPanel&) const = default;
};
// Why the moments are missing, judged at `now` (a pass marked "analyzing" turns stale).
StatusPanel status(const std::optional<MeetingAnalysis::VoiceAnalysis>& voice, bool isRunning,
                   const QDateTime& now);
// Whether the panel is judged again every `refreshSeconds`: only for a pass the document marks
// "analyzing" that does not run on this computer, the one state that changes with time alone.
bool refreshes(const std::optional<MeetingAnalysis::VoiceAnalysis>& voice, bool isRunning);
inline constexpr int refreshSeconds = 30;

struct Row {
    qsizetype index = 0;  // in the voice part's markers: the moment's identity
    QString name;
    QColor accent;
    QString summary;  // the one-liner, else the headline
    QString place;    // "3:05 · Pricing pushback"
    double at = 0;
    double end = 0;
    bool operator==(const Row&) const = default;
};
Row row(const MeetingAnalysis& analysis, qsizetype index,
        const MeetingAnalysis::VoiceAnalysis::Marker& marker);

}  // namespace VoiceMomentsSection

namespace VoiceMomentsStrip {

struct Pin {
    qsizetype index = 0;
    double center = 0;  // percent of the timeline
    int row = 0;        // 0 upper, 1 lower
    bool operator==(const Pin&) const = default;
};
// In marker order; a pin goes to the upper row when it clears that row's last pin, else to the
// lower when it clears that one, else it overlaps in the upper row. Names count user-perceived
// characters.
QList<Pin> pins(const QList<MeetingAnalysis::VoiceAnalysis::Marker>& markers, double duration);
bool twoRows(const QList<Pin>& pins);

// Seconds between ticks for a timeline of `duration` seconds.
double tickStep(double duration);
// 0, s, 2s, ... below duration - 0.4 s, and never more than `maxCount` (the strip's width in
// points: more could not be told apart, and a wild duration would never end the row).
QList<double> ticks(double duration, qsizetype maxCount);

// A moment's span as fractions of the strip's width: where it starts and how wide it is (at
// least 0.006, so a short or reversed moment still shows).
double spanStart(const MeetingAnalysis::VoiceAnalysis::Marker& marker, double duration);
double spanWidth(const MeetingAnalysis::VoiceAnalysis::Marker& marker, double duration);

// The legend's entry for the other side: "Them", or "Them (from the mix)" without a track of
// their own.
QString themLegend(const MeetingAnalysis::VoiceAnalysis& voice);

}  // namespace VoiceMomentsStrip

}  // namespace tessarine
