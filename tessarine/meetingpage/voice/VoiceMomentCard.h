#pragma once

// The texts, colours and waveform window of the card that opens for one voice moment. A pure
// function of the document and the moment; the card view only binds to it.

#include <QColor>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "shared/MeetingAnalysis.h"

namespace tessarine::VoiceMomentCard {

// About a minute of the recording around the moment, drawn in at most about 160 bars.
struct Window {
    double from = 0;
    double to = 0;
    qint64 step = 1;  // frames per bar
    bool operator==(const Window&) const = default;
};
inline constexpr qint64 maxBars = 160;
Window window(const MeetingAnalysis& analysis, const MeetingAnalysis::VoiceAnalysis& voice,
              const MeetingAnalysis::VoiceAnalysis::Marker& marker);

struct Chip {
    QString label;
    QString value;
    QString note;  // empty: none
    bool operator==(const Chip&) const = default;
};

struct Card {
    qsizetype index = 0;
    QString name;
    QColor accent;
    QColor tint;
    double at = 0;
    double end = 0;
    QString range;  // "3:05–3:21"
    QString place;  // the range, then " · in " and the chapter's title when there is one
    QString quote;  // "after “…”"; empty: none
    QString headline;
    QString youSounded;
    QString theyHeard;
    Window window;
    QString fromLabel;
    QString toLabel;
    QList<Chip> chips;
    bool heard = false;  // the listener disclosure shows
    QString heardSummary;
    QString heardText;
    QString tryEyebrow;  // "Keep doing" or "Next time"
    QString tryText;     // empty: no suggestion box
    bool operator==(const Card&) const = default;
};

Card build(const MeetingAnalysis& analysis, const MeetingAnalysis::VoiceAnalysis& voice,
           qsizetype index, const MeetingAnalysis::VoiceAnalysis::Marker& marker);
QVariantMap toVariant(const Card& card);

}  // namespace tessarine::VoiceMomentCard
