#pragma once

#include <QFont>
#include <QList>
#include <QString>

#include <optional>

#include "meetingpage/TimelineChapter.h"

namespace tessarine {

// The pure layout behind the chapter timeline: one block per chapter along a strip of a given
// width, with the label that fits inside it. Text is measured in the font the timeline draws it
// in (the brand sans at the drawn size and weight): measured in another, a label that fitted
// would wrap or be cut when drawn.
namespace ChapterBlockLayout {

struct Block {
    TimelineChapter chapter;
    qsizetype index = 0;  // the chapter's position in the document: the block's identity
    double left = 0;      // from the strip's leading edge; negative for a chapter before 0 s
    double width = 0;     // the space the block owns; the drawn block is 5 narrower
    QString label;        // may be empty
    bool showsChevron = true;
    double labelWidth = 0;  // the width the label was fitted in, which the block draws it in
    bool operator==(const Block&) const = default;
};

inline constexpr double minimumShare = 0.006;  // of the strip, for any chapter
inline constexpr double markedMinimum = 104;   // points a marked chapter is widened towards
inline constexpr double contextFloor = 28;     // a context neighbour never gives below this
inline constexpr double labelSize = 13;
inline constexpr double maximumLabelHeight = 34;  // two lines

// The blocks for a strip `width` points wide, sorted by start (equal starts keep their order).
QList<Block> layoutBlocks(const TimelineAnalysis& analysis, double width);

// The label, or the title's first three words, without trailing ",.;:". A block that has no
// room for all of it shows its first two words, or its first word (or a cut of it).
QString shortLabel(const TimelineChapter& chapter);
// Whether the text fits in `width` on at most two lines without breaking a word.
bool fits(const QString& text, double width, int weight);
// The first word, or a cut of it of at least five characters with "…", that fits; none else.
// Only a cut word carries an ellipsis: whole words stand as they are.
std::optional<QString> truncatedFirstWord(const QString& text, double width, int weight);
// The width of the text on one line.
double textWidth(const QString& text, double size, int weight);
// The brand sans at a size and weight: what every measurement here uses.
QFont measuringFont(double size, int weight);

// Minute ticks of the ruler: a step of 600 s above an hour, 300 s above 25 minutes, else 60 s;
// tick k x step while total > (k + 0.6) x step.
QList<double> rulerTicks(double total);

// "went well", "could improve", "to think about" or "context".
QString verdictWord(const TimelineChapter& chapter);
// "Chapter 3, Pricing, could improve".
QString accessibilityLabel(const TimelineChapter& chapter);
// "m:ss–m:ss" of the chapter's start and end.
QString timeRange(const TimelineChapter& chapter);
// The hover pill's width over a column of `columnWidth` points.
double hoverPillWidth(const TimelineChapter& chapter, double columnWidth);

}  // namespace ChapterBlockLayout

}  // namespace tessarine
