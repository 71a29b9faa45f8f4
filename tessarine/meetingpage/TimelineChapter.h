#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "meetingpage/ChapterVerdict.h"

namespace tessarine {

struct MeetingAnalysis;

// What the chapter timeline reads of one chapter of a meeting's chapter analysis.
struct TimelineChapter {
    qint64 n = 0;  // the chapter's identity in its document; shown as n + 1
    QString title;
    std::optional<QString> label;  // a short name given by the analysis
    double start = 0, end = 0;     // seconds from the start of the recording
    ChapterVerdict verdict = ChapterVerdict::Unknown;
    bool hasReflectPoint = false;  // at least one of its points is of the kind "reflect"
    bool operator==(const TimelineChapter&) const = default;
};

// Coached: a verdict of went well or could improve; reflect: no verdict but a point to reflect
// on; context: neither. Coached and reflect chapters are the marked ones.
enum class ChapterKind { Coached, Reflect, Context };
ChapterKind kindOf(const TimelineChapter& chapter);
inline bool isMarked(const TimelineChapter& c) {
    return kindOf(c) != ChapterKind::Context;
}

// The analysis as the timeline reads it: the stated length and the chapters in document order.
struct TimelineAnalysis {
    double duration = 0;
    QList<TimelineChapter> chapters;

    // The timeline's length: the largest of 1 s, the stated length and the last chapter end;
    // values that are not finite numbers take no part.
    double effectiveDuration() const;
    bool operator==(const TimelineAnalysis&) const = default;

    // What the timeline reads of a meeting's chapter-analysis document.
    static TimelineAnalysis from(const MeetingAnalysis& document);
};

}  // namespace tessarine
