#pragma once

// The chapter cards' diagrams of how an answer was built: the words a framework part's status is
// given in (titles, colours, tile palette), the STAR bar, the case flow, the past-present-future
// circles, the issue tree, the hypothesis track and the ledger of raised and missed asks. Pure
// functions of the chapter-analysis document; each diagram's view binds to the map its builder
// returns and asks the `FrameworkDiagrams` singleton for what depends on the width it is given.
//
// A time, share, duration or order that is not a finite number counts as absent everywhere, so no
// NaN reaches a layout and nothing seeks to a time that is not one. Texts are handed on as they
// stand; the views show them as plain text (the answer sentence, the one styled text, is escaped
// here).

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "design/BrandFonts.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine {

namespace FrameworkDiagram {

using Part = MeetingAnalysis::Framework::Part;

// The value when it is a finite number.
std::optional<double> finite(const std::optional<double>& value);

// "Clear", "Partial", "Missing", "Folded in", "Not asked", "Dropped", "" for "unknown", else the
// word with a capital first letter. Words compare exactly.
QString statusTitle(const QString& status);
QColor statusColor(const QString& status);

struct TilePalette {
    std::optional<QColor> fill;
    QColor ink;
    std::optional<QColor> border;
    bool operator==(const TilePalette&) const = default;
};
TilePalette tilePalette(const QString& status);

// A long list cut into chunks of rows that each cost at most `budget` (an item costing more is a
// chunk of its own; a chunk grows past the budget until it holds a multiple of `multiple` items):
// [[from, to], ...], one chunk for an empty list. The views make the first chunk with the diagram
// and one more each frame after, so no frame makes more than a chunk of a list far longer than any
// analysis writes.
QVariantList chunkRanges(const QList<qsizetype>& costs, qsizetype budget, qsizetype multiple = 1);

// ---- STAR bar

// A "missing" or "folded" part keeps a fixed narrow segment.
bool isCollapsed(const QString& status);
// The part's weight in the bar: its share in whole percent (halves away from zero), at least 6;
// 0 for a collapsed part.
double starWeight(const Part& part);
// The segments' widths on a bar `width` wide: collapsed parts 64, the others share what is left
// after the 4-point gaps by weight, each at least 34.
QList<double> starSegmentWidths(const QList<double>& weights, const QList<bool>& collapsed,
                                double width);

struct StarSegment {
    QString key;
    QString duration;  // only for a clear part
    QColor text;
    std::optional<QColor> fill;
    std::optional<QColor> dashed;
    bool collapsed = false;
    std::optional<double> seekTo;  // a part with a time that is not collapsed
    double weight = 0;
    // The legend's cell.
    QString name;
    QString time;
    QString status;
    QString snippet;
};

QList<StarSegment> starSegments(const MeetingAnalysis::Framework& framework);
// {segments: [{key, duration, text, fill, dashed, collapsed, seekTo, weight}], legend: [{name,
// time, status, snippet}], chunks, note}
QVariantMap starBar(const MeetingAnalysis::Framework& framework);

// ---- Case flow

// "Clarify", "Structure", "Analyze", "Math", "Recommend".
const QStringList& caseStageKeys();
// The labels of the document's keys (exact), none for a key outside the table.
std::optional<QString> caseTypeLabel(const QString& key);
std::optional<QString> industryLabel(const QString& key);
std::optional<QString> caseFormatLabel(const QString& key);

// One part per stage key, in stage order: the first part whose key matches ignoring case, else a
// "missing" placeholder named after the stage.
QList<Part> caseStages(const MeetingAnalysis::Framework& framework);
// Its elapsed time, else its seconds, else 0.
double caseDuration(const Part& stage);
// "missing", "not_asked", or no time spent.
bool caseCollapsed(const Part& stage);
bool caseTappable(const Part& stage);
// The stages in the order the user took them up (see the ranks in the .cpp), stably sorted.
QList<Part> caseFlowOrder(const QList<Part>& stages);
// Collapsed tiles 80 wide, the others share what is left after the 4-point gaps by duration
// (at least 1 s), each at least 40.
QList<double> caseTileWidths(const QList<double>& weights, const QList<bool>& collapsed,
                             double width);
QList<double> caseTileWidths(const QList<Part>& flow, double width);
// The tile's second line: "Not asked", "Missing", "45 s", "3 min", else the status title.
QString caseDetail(const Part& stage);
// Asked, and time spent on it: its tile shows that time.
bool caseTimed(const Part& stage);
// Whether a tile `width` wide shows the stage's title: a timed stage needs 92 points.
bool caseShowsTitle(bool timed, double width);
// "Clarify: Clear".
QString caseAccessibilityLabel(const Part& stage);
// "Profitability case · Retail · Mixed lead"; empty when no label is known.
QString caseMetaLine(const MeetingAnalysis::Framework& framework);

struct CaseAxis {
    double span = 1;  // seconds, at least 1
    double step = 60;
    double ticks =
        0;  // how many ticks the span holds (0, step, 2 × step, ... below span − 0.4 × step)
};
CaseAxis caseAxis(const MeetingAnalysis::Framework& framework, const QList<Part>& stages);
struct CaseTick {
    QString label;
    double x = 0;
    bool operator==(const CaseTick&) const = default;
};
// The tick labels of an axis `width` wide, each at t / span × width but at most width − 30. A
// corrupt span would hold billions of ticks: never more are made than the axis has points, since
// past that they would share one.
QList<CaseTick> caseTicks(const CaseAxis& axis, double width);

// {flow: [{key, title, titleColor, detail, fill, ink, border, collapsed, timed, weight, tappable,
// seekTo, accessibleName}], legend: [{name, status, snippet}], axis: {span, step, ticks},
// spanLabel, note, meta}
QVariantMap caseFlow(const MeetingAnalysis::Framework& framework);

// ---- Past, present and future circles

// "Past", "Present", "Future".
const QStringList& ppfHeadings();
// The first part keyed like the heading (ignoring case), else the first named like it.
std::optional<Part> ppfColumnPart(const MeetingAnalysis::Framework& framework,
                                  const QString& heading);
// 56 for a missing part, else 40 + share × 70 rounded, within 40 ... 96.
double ppfDiameter(const Part& part);
// "② " for a part told second (orders 1 to 6), else empty.
QString ppfOrderPrefix(const Part& part);
// A family with the circled digits ① to ⑥: the brand sans when it has them, else an installed
// face that does. Looked up once.
QString circledDigitFamily();
// {columns: [{heading, hasPart, diameter, prefix, time, text, fill, dashed, enabled, seekTo,
// status, snippet, divider, leading}], note, digitFamily}
QVariantMap ppfCircles(const MeetingAnalysis::Framework& framework);

// ---- Issue tree

struct AnswerSentence {
    QString text;  // with its full stop
    std::optional<QString> branch;
    QString ending;  // after the branch
};
AnswerSentence answerSentence(const MeetingAnalysis::IssueTree::Answer& answer);
// The sentence as styled text, every text of the document escaped, the branch in bold.
QString answerStyledText(const AnswerSentence& sentence);
// {root, caption, branches: [{label, note, noteColor, fill, border, timed, seekTo, children:
// [{label, status, fill, border}]}], branchChunks, hasAnswer, answer, answerTimed, answerSeekTo,
// note}. Only two levels: the children of a child are never drawn.
QVariantMap issueTree(const MeetingAnalysis::IssueTree& tree);

// ---- Hypothesis track

struct StepCircle {
    QColor fill;
    std::optional<QColor> border;
    double borderWidth = 0;
    bool dashed = false;
    QString mark;
    QColor markColor;
    bool operator==(const StepCircle&) const = default;
};
StepCircle stepCircle(const QString& status);
// The title's colour and the fill of a call-out box: green for exactly "good", else amber.
std::pair<QColor, QColor> boxTone(const QString& tone);
// {steps: [{title, time, note, noteColor, fill, border, borderWidth, dashed, mark, markColor,
// timed, seekTo}], boxes: [{title, text, titleColor, fill}], fractions, note}
QVariantMap hypothesisTrack(const MeetingAnalysis::HypothesisTrack& track);

// ---- Ledger of raised and missed asks

// {raisedHeading, missedHeading, raised: [{mark, circle, fill, status, label, time, seekTo}],
// missed: [labels], raisedChunks, missedChunks, emptyRaised, emptyMissed, note}
QVariantMap ledger(const MeetingAnalysis::Ledger& ledger);

}  // namespace FrameworkDiagram

// For QML: what depends on the width a diagram is given, and the status words' looks.
class FrameworkDiagramsSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FrameworkDiagrams)
    QML_SINGLETON
    // `StatusLabel`'s font, made once: a diagram holds dozens of status words, and a font built
    // by a call in every one of their bindings is a good part of making them.
    Q_PROPERTY(QFont statusFont READ statusFont CONSTANT)
    // The brand's sans faces the diagrams draw in, made once for the same reason:
    // `font: FrameworkDiagrams.sans12DemiBold` is `BrandFont.sans(12, Font.DemiBold)`.
    Q_PROPERTY(QFont sans10 MEMBER sans10_ CONSTANT)
    Q_PROPERTY(QFont sans10Bold MEMBER sans10Bold_ CONSTANT)
    Q_PROPERTY(QFont sans11 MEMBER sans11_ CONSTANT)
    Q_PROPERTY(QFont sans11Bold MEMBER sans11Bold_ CONSTANT)
    Q_PROPERTY(QFont sans12 MEMBER sans12_ CONSTANT)
    Q_PROPERTY(QFont sans12Bold MEMBER sans12Bold_ CONSTANT)
    Q_PROPERTY(QFont sans12DemiBold MEMBER sans12DemiBold_ CONSTANT)
    Q_PROPERTY(QFont sans13 MEMBER sans13_ CONSTANT)
    Q_PROPERTY(QFont sans13Bold MEMBER sans13Bold_ CONSTANT)
    Q_PROPERTY(QFont sans15DemiBold MEMBER sans15DemiBold_ CONSTANT)

public:
    using QObject::QObject;
    // The STAR bar's segment widths: `FrameworkDiagrams.segmentWidths(bar.segments, width)`.
    Q_INVOKABLE QVariantList segmentWidths(const QVariantList& segments, double width) const;
    // The case tiles of `flow.flow` on a flow `width` wide: [{width, showsTitle}].
    Q_INVOKABLE QVariantList caseTiles(const QVariantList& flow, double width) const;
    // The case axis ticks: [{label, x}].
    Q_INVOKABLE QVariantList caseTicks(const QVariantMap& axis, double width) const;
    // `StatusLabel`'s text (the title in upper case) and colour.
    Q_INVOKABLE QString statusLabel(const QString& status) const;
    Q_INVOKABLE QColor statusColor(const QString& status) const;
    QFont statusFont() const { return statusFont_; }

private:
    static QFont makeStatusFont();
    QFont statusFont_ = makeStatusFont();
    QFont sans10_ = design::BrandFonts::brandSans(10, design::FontWeight::regular);
    QFont sans10Bold_ = design::BrandFonts::brandSans(10, design::FontWeight::bold);
    QFont sans11_ = design::BrandFonts::brandSans(11, design::FontWeight::regular);
    QFont sans11Bold_ = design::BrandFonts::brandSans(11, design::FontWeight::bold);
    QFont sans12_ = design::BrandFonts::brandSans(12, design::FontWeight::regular);
    QFont sans12Bold_ = design::BrandFonts::brandSans(12, design::FontWeight::bold);
    QFont sans12DemiBold_ = design::BrandFonts::brandSans(12, design::FontWeight::semibold);
    QFont sans13_ = design::BrandFonts::brandSans(13, design::FontWeight::regular);
    QFont sans13Bold_ = design::BrandFonts::brandSans(13, design::FontWeight::bold);
    QFont sans15DemiBold_ = design::BrandFonts::brandSans(15, design::FontWeight::semibold);
};

}  // namespace tessarine
