#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

#include "shared/MeetingInsights.h"
#include "shared/TranscriptRows.h"

namespace tessarine {

struct Meeting;

// What the "Coaching Insights" section shows for a meeting's insights: its state, the header
// action, the block cards in the document's order with their headers, the overview strip and
// the colours of assessments. Pure functions of the document and the meeting.
namespace InsightBlocks {

// A pill of an assessment: its label, its colour and the pale tint behind it.
struct Pill {
    QString text;
    QColor foreground;
    QColor background;
    bool operator==(const Pill&) const = default;
};

// The pale background of a palette colour; colours without one of their own take sand.
QColor tint(const QColor& color);
QColor color(DynamicInsightAssessment a);
QColor color(FillerWordAssessment a);
QColor color(AgendaAssessment a);
QColor color(CloseAssessment a);
template <typename A>
Pill pill(A assessment) {
    const QColor c = color(assessment);
    return {label(assessment), c, tint(c)};
}

enum class CardKind { Recommendations, Dynamic, FillerWords, Agenda, MeetingClose };

// One block card: the descriptor's id and label, the kind of its content, the pill and score
// text of assessed kinds, and for a dynamic card the index of its block in the document.
struct Card {
    QString id;
    QString label;
    CardKind kind = CardKind::Recommendations;
    std::optional<Pill> pill;
    QString scoreText;  // "3/5"; empty without a score
    qsizetype dynamicIndex = -1;
};

// The cards of a ready document, in resolved order; descriptors whose content is missing and
// descriptors of unknown types give none.
QList<Card> cards(const MeetingInsightsResponse& document);
// The recommendations by priority, lowest first, equal priorities in document order.
QList<Recommendation> sortedRecommendations(const MeetingInsightsResponse& document);

// One cell of the overview strip.
struct Cell {
    QString id;
    QString title;
    QString symbol;  // empty for a dynamic block's cell
    Pill pill;
};
// The descriptors the strip is chosen from (at most three dynamic ones, then the rest except
// recommendations, at most four), none when fewer than two; then the cells whose content exists.
std::optional<QList<Cell>> strip(const MeetingInsightsResponse& document);

// The body of the section by the meeting's insights status.
enum class Body { WaitingForSummary, Empty, Analyzing, Ready, Failed };
// Insights wait for the summary that is still being written for the same meeting.
bool isWaitingForSummary(const Meeting& meeting, bool summaryStreaming);
Body body(const Meeting& meeting, bool hasDocument, bool summaryStreaming);
enum class HeaderAction { None, Generate, Retry };
HeaderAction headerAction(const Meeting& meeting, bool hasDocument, bool summaryStreaming);

// The next step's background and arrow colour of a dynamic block.
struct NextStepColors {
    QColor background;
    QColor arrow;
};
NextStepColors nextStepColors(DynamicInsightAssessment a);

}  // namespace InsightBlocks

}  // namespace tessarine
