#pragma once

// What the chaptered page shows of its chapters beside the timeline: the open chapter's card
// (header, numbered coaching points, context and voice parts) and the section around it (first
// open chapter, hint, legend). Pure functions of the chapter-analysis document; the views only
// bind to the values they return.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "shared/MeetingAnalysis.h"

namespace tessarine {

namespace ChapterCard {

// One coaching or reflect point as its block shows it.
struct PointBlock {
    bool reflect = false;
    qint64 n = 0;
    QColor gutter;  // the badge's circle and, at lineOpacity, the line under it
    double lineOpacity = 0.35;
    QString reflectSymbol;  // reflect blocks only
    QString pill;
    QColor pillFill;
    QColor pillForeground;
    // Tag form (tag not empty): the tag and the text after it, no time range; otherwise metaText.
    QString tag;
    QString tagText;
    QString metaText;
    double at = 0;  // the moment "Listen at" plays from
    QString headline;
    std::optional<QString> quote;  // already between curly quotes
    QString diagram;  // "ppf", "star", "case", "ledger", "issue_tree", "hypothesis" or empty
    QVariantMap diagramValues;  // what the diagram draws (FrameworkDiagram's map of its kind)
    QString bodyEyebrow;
    QString body;
    bool hasNotes = false;  // the notes disclosure sits in the first column
    bool firstColumn = false;
    QString tryEyebrow;
    QString tryText;
    bool operator==(const PointBlock&) const = default;
};

struct VoiceRow {
    qsizetype index = 0;  // in the document's whole marker list
    QString name;
    QColor color;
    QString text;
    QString time;
    bool operator==(const VoiceRow&) const = default;
};

struct Card {
    QString title;
    QString meta;  // "Chapter 3 of 6 · 3:05–7:40"
    QColor accent;
    QList<PointBlock> points;
    QStringList notes;
    QString notesSummary;  // "In the notes · 3"
    // The context part of a quiet or unknown chapter.
    bool context = false;
    QString contextText;
    QString gist;
    double start = 0;
    // The voice part ("How you sounded").
    bool voice = false;
    QString voiceLine;
    QList<VoiceRow> voiceRows;
};

Card build(const MeetingAnalysis& analysis, const MeetingAnalysis::Chapter& chapter);
QVariantMap toVariant(const Card& card);

// The try text less quote marks and blanks at both ends.
QString trimmedTryText(const QString& text);
// The chapter's kind with spaces for underscores and a capital first letter.
QString kindLabel(const MeetingAnalysis::Chapter& chapter);
// "Worth poking at", "If you want to add something" or "A question worth asking", with the badge
// symbol for each, by the point's exact reflect value.
std::pair<QString, QString> reflectLabelAndSymbol(const std::optional<QString>& reflect);

}  // namespace ChapterCard

namespace ChapterSection {

// The chapter opened first: the first coached chapter that could improve, else the first coached
// one; with none coached, the first with a reflect point, else the first chapter; none without
// chapters.
std::optional<qint64> firstOpenChapter(const MeetingAnalysis& analysis);
// The first voice moment that worked against the user, else the first; none without moments.
std::optional<qsizetype> firstVoiceSelection(const MeetingAnalysis& analysis);
// The first chapter with that n.
const MeetingAnalysis::Chapter* chapterNumbered(const MeetingAnalysis& analysis, qint64 n);

struct Section {
    QString listeningNotice;  // empty: no notice
    QString hint;
    bool hintIndented = true;
    bool legendCoached = false;
    bool legendReflect = false;
    QString summary;  // "3 coached of 7 chapters · 2 to think about"
    bool operator==(const Section&) const = default;
};

Section build(const MeetingAnalysis& analysis);
QVariantMap toVariant(const Section& section);

}  // namespace ChapterSection

}  // namespace tessarine
