/*
 * Maps a meeting's insights document and status to what the insights section draws: cards, a short
 * strip of cells, the body state, the header action and colors. cards() and strip() both walk the
 * document's resolved blocks and look up the data behind each descriptor, joining dynamic blocks
 * by id and the others by type. body() and headerAction() share isWaitingForSummary(), so the two
 * agree on when the section is waiting. Nothing is stored; each call reads its arguments afresh.
 */
#include "meetingpage/sections/InsightBlocks.h"

#include <algorithm>
#include <cmath>

#include "design/Palette.h"
#include "shared/Meeting.h"

namespace tessarine {

namespace InsightBlocks {

using design::Palette;

// Matches by color value, so it works for the colors returned by the color() overloads below. A
// color outside the pairs listed, the neutral one among them, gets sand.
QColor tint(const QColor& c) {
    if (c == Palette::success())
        return Palette::positiveTint();
    if (c == Palette::link())
        return Palette::forestTint();
    if (c == Palette::warning() || c == Palette::caution())
        return Palette::amberTint();
    if (c == Palette::critical())
        return Palette::dangerTint();
    return Palette::sand();
}

// The cases that break share the return after the switch, which also catches a value outside the
// enumerators. With no default label, compilers that check switches can point out a newly added
// enumerator here.
QColor color(DynamicInsightAssessment a) {
    switch (a) {
        case DynamicInsightAssessment::Strong:
            return Palette::success();
        case DynamicInsightAssessment::Solid:
            return Palette::link();
        case DynamicInsightAssessment::NeedsWork:
            return Palette::warning();
        case DynamicInsightAssessment::Mixed:
        case DynamicInsightAssessment::NotApplicable:
            break;
    }
    return Palette::neutral();
}

QColor color(FillerWordAssessment a) {
    switch (a) {
        case FillerWordAssessment::Low:
            return Palette::success();
        case FillerWordAssessment::Moderate:
            return Palette::caution();
        case FillerWordAssessment::High:
            return Palette::warning();
        case FillerWordAssessment::Excessive:
            break;
    }
    return Palette::critical();
}

QColor color(AgendaAssessment a) {
    switch (a) {
        case AgendaAssessment::Strong:
            return Palette::success();
        case AgendaAssessment::Present:
            return Palette::link();
        case AgendaAssessment::Weak:
            return Palette::warning();
        case AgendaAssessment::Missing:
            break;
    }
    return Palette::critical();
}

QColor color(CloseAssessment a) {
    switch (a) {
        case CloseAssessment::Strong:
            return Palette::success();
        case CloseAssessment::Adequate:
            return Palette::link();
        case CloseAssessment::Weak:
            return Palette::warning();
        case CloseAssessment::Abrupt:
            break;
    }
    return Palette::critical();
}

namespace {

// Gives the first block with that id, or -1 when the document has a descriptor but no block for
// it; callers must test for that before indexing.
qsizetype dynamicBlockIndex(const MeetingInsightsResponse& d, const QString& id) {
    for (qsizetype i = 0; i < d.dynamicBlocks.size(); ++i)
        if (d.dynamicBlocks[i].id == id)
            return i;
    return -1;
}

// A label comes from the document as it was written; a NUL inside it would end the text where
// it is drawn and hide everything after it.
QString shownLabel(QString label) {
    return label.remove(QChar(0));
}

}  // namespace

// Cards keep the order of the resolved blocks. A descriptor whose data is absent gives no card, so
// the result may be shorter than the list of blocks, or empty.
QList<Card> cards(const MeetingInsightsResponse& d) {
    QList<Card> out;
    for (const InsightBlockDescriptor& desc : d.resolvedBlocks()) {
        Card card;
        card.id = desc.id;
        card.label = shownLabel(desc.label);
        if (desc.type == InsightBlockType::recommendations) {
            if (d.recommendations.isEmpty())
                continue;
            card.kind = CardKind::Recommendations;
        } else if (desc.type == InsightBlockType::dynamicAnalysis) {
            const qsizetype i = dynamicBlockIndex(d, desc.id);
            if (i < 0)
                continue;
            const auto& block = d.dynamicBlocks[i];
            card.kind = CardKind::Dynamic;
            // The index refers to this document's dynamicBlocks as they stand; it must not be used
            // on another document or after that list has changed.
            card.dynamicIndex = i;
            card.pill = pill(block.assessment);
            // A score of 4 reads "4/5"; without a score the text stays empty.
            if (block.score)
                card.scoreText = QObject::tr("%1/5").arg(*block.score);
        } else if (desc.type == InsightBlockType::fillerWords) {
            if (!d.fillerWords)
                continue;
            card.kind = CardKind::FillerWords;
            card.pill = pill(d.fillerWords->assessment);
        } else if (desc.type == InsightBlockType::agendaSetting) {
            if (!d.agendaSetting)
                continue;
            card.kind = CardKind::Agenda;
            card.pill = pill(d.agendaSetting->assessment);
        } else if (desc.type == InsightBlockType::meetingClose) {
            if (!d.meetingClose)
                continue;
            card.kind = CardKind::MeetingClose;
            card.pill = pill(d.meetingClose->assessment);
        } else {
            // A block type not known here is dropped, so a document with newer types still shows
            // its other cards.
            continue;
        }
        out << card;
    }
    return out;
}

QList<Recommendation> sortedRecommendations(const MeetingInsightsResponse& d) {
    QList<Recommendation> r = d.recommendations;
    // The sort works on a copy and puts the smallest priority number first. It is stable, so
    // recommendations of equal priority keep their document order.
    std::stable_sort(r.begin(), r.end(), [](const Recommendation& a, const Recommendation& b) {
        return a.priority < b.priority;
    });
    return r;
}

std::optional<QList<Cell>> strip(const MeetingInsightsResponse& d) {
    const QList<InsightBlockDescriptor> all = d.resolvedBlocks();
    QList<InsightBlockDescriptor> chosen;
    // Two passes put the dynamic blocks ahead of the fixed ones, wherever they stand in the
    // document. Taking at most three of them leaves room for a fixed block within the limit of
    // four: five dynamic and two fixed blocks give three dynamic and one fixed.
    for (const auto& desc : all)
        if (desc.type == InsightBlockType::dynamicAnalysis && chosen.size() < 3)
            chosen << desc;
    for (const auto& desc : all)
        if (desc.type != InsightBlockType::recommendations &&
            desc.type != InsightBlockType::dynamicAnalysis)
            chosen << desc;
    if (chosen.size() > 4)
        chosen.resize(4);
    // A single block makes no strip; the caller gets none rather than a list of one.
    if (chosen.size() < 2)
        return std::nullopt;

    QList<Cell> cells;
    for (const auto& desc : chosen) {
        // Dynamic cells take their label from the document and have no icon, while the fixed kinds
        // use a translated name and an icon of their own.
        if (desc.type == InsightBlockType::dynamicAnalysis) {
            const qsizetype i = dynamicBlockIndex(d, desc.id);
            if (i >= 0)
                cells << Cell{
                    desc.id, shownLabel(desc.label), {}, pill(d.dynamicBlocks[i].assessment)};
        } else if (desc.type == InsightBlockType::fillerWords) {
            if (d.fillerWords)
                cells << Cell{desc.id, QObject::tr("Filler Words"), u"waveform.path.ecg"_qs,
                              pill(d.fillerWords->assessment)};
        } else if (desc.type == InsightBlockType::agendaSetting) {
            if (d.agendaSetting)
                cells << Cell{desc.id, QObject::tr("Agenda"), u"list.clipboard"_qs,
                              pill(d.agendaSetting->assessment)};
        } else if (desc.type == InsightBlockType::meetingClose) {
            if (d.meetingClose)
                cells << Cell{desc.id, QObject::tr("Close"), u"flag.checkered"_qs,
                              pill(d.meetingClose->assessment)};
        }
    }
    return cells;
}

// All three must hold: a pending meeting without a transcript, or with no summary being streamed,
// is not waiting and shows as Empty in body().
bool isWaitingForSummary(const Meeting& meeting, bool summaryStreaming) {
    return meeting.insightsStatus == InsightsStatus::Pending && meeting.hasTranscript() &&
           summaryStreaming;
}

Body body(const Meeting& meeting, bool hasDocument, bool summaryStreaming) {
    switch (meeting.insightsStatus) {
        case InsightsStatus::Pending:
            return isWaitingForSummary(meeting, summaryStreaming) ? Body::WaitingForSummary
                                                                  : Body::Empty;
        case InsightsStatus::Analyzing:
            return Body::Analyzing;
        case InsightsStatus::Ready:
            // A Ready status alone is not enough: until the document is there the section counts
            // as empty.
            return hasDocument ? Body::Ready : Body::Empty;
        case InsightsStatus::Failed:
            break;
    }
    return Body::Failed;
}

HeaderAction headerAction(const Meeting& meeting, bool hasDocument, bool summaryStreaming) {
    if (meeting.insightsStatus == InsightsStatus::Analyzing)
        return HeaderAction::None;
    if (isWaitingForSummary(meeting, summaryStreaming))
        return HeaderAction::None;
    // Nothing can be generated or retried without a transcript, so even a failed meeting gets no
    // action then.
    if (!meeting.hasTranscript())
        return HeaderAction::None;
    // Ready without a document passes this test and is offered Generate, in step with the Empty
    // state that body() gives it.
    if (meeting.insightsStatus == InsightsStatus::Ready && hasDocument)
        return HeaderAction::None;
    return meeting.insightsStatus == InsightsStatus::Failed ? HeaderAction::Retry
                                                            : HeaderAction::Generate;
}

// The pairs are the ones that color() and tint() give for the same assessment, tint first. They
// are written out here, so a change to either function has to be repeated to keep them alike.
NextStepColors nextStepColors(DynamicInsightAssessment a) {
    switch (a) {
        case DynamicInsightAssessment::Strong:
            return {Palette::positiveTint(), Palette::success()};
        case DynamicInsightAssessment::Solid:
            return {Palette::forestTint(), Palette::link()};
        case DynamicInsightAssessment::NeedsWork:
            return {Palette::amberTint(), Palette::warning()};
        case DynamicInsightAssessment::Mixed:
        case DynamicInsightAssessment::NotApplicable:
            break;
    }
    return {Palette::sand(), Palette::neutral()};
}

}  // namespace InsightBlocks

}  // namespace tessarine
