/*
 * Turns a chapter of the meeting analysis into plain card values, and the whole analysis into the
 * hint, legend and summary around the cards. Card building runs in one pass: each ordered point
 * becomes a block, then notes, context text and voice moments are added from the same chapter. The
 * toVariant functions flatten the results into maps for the views, and the card's map also gets a
 * key computed from its content. Nothing is kept between calls, so equal input gives equal values
 * as long as the translations stay the same.
 */
#include "meetingpage/ChapterCard.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QVariantList>

#include <cmath>

#include "design/Palette.h"
#include "foundation/Text.h"
#include "meetingpage/FrameworkDiagram.h"
#include "meetingpage/MeetingPageStyle.h"

namespace tessarine {

using design::Palette;
using MA = MeetingAnalysis;

namespace {

// These are free functions with no QObject behind them, so the translation context is named by
// hand. The section texts further down are looked up in this same context, so renaming it would
// detach the existing translations of both.
QString tr(const char* text) {
    return QCoreApplication::translate("ChapterCard", text);
}

// An absent value becomes an empty string, so callers test isEmpty() and never touch the optional.
QString text(const std::optional<MA::Text>& value) {
    return value ? value->toString() : QString();
}

QString range(double from, double to) {
    return MeetingPageStyle::timeLabel(from) + u'\u2013' + MeetingPageStyle::timeLabel(to);
}

// Used both to join texts and to find the split point in a point's label, so changing it also
// changes which labels qualify for the tag form.
const QString separator = QStringLiteral(" \u00B7 ");

QColor verdictColor(bool wentWell) {
    return MeetingPageStyle::color(wentWell ? ChapterVerdict::WentWell
                                            : ChapterVerdict::CouldImprove);
}

// Names the diagram a point can really draw: the kind alone is not enough, the chapter must also
// carry the matching data. An empty result means no diagram.
QString diagramFor(const MA::Point& point, const MA::Chapter& chapter) {
    if (point.kind.is(u"framework")) {
        if (!chapter.framework)
            return {};
        const auto& scheme = chapter.framework->scheme;
        // Only these three framework schemes have a drawing; a chapter with another scheme gets no
        // diagram.
        for (const auto* known : {u"ppf", u"star", u"case"}) {
            if (scheme.is(known))
                return scheme.toString();
        }
        return {};
    }
    if (point.kind.is(u"ledger") && chapter.ledger)
        return point.kind.toString();
    if (point.kind.is(u"issue_tree") && chapter.issueTree)
        return point.kind.toString();
    if (point.kind.is(u"hypothesis") && chapter.hypothesis)
        return point.kind.toString();
    return {};
}

// The tag form needs both a fitting kind and a label that contains the separator. pointBlock
// relies on the second part: it dereferences the label and cuts at the separator without checking
// again.
bool usesTagForm(const MA::Point& point, const MA::Chapter& chapter) {
    const bool kind =
        point.kind.is(u"issue_tree") || point.kind.is(u"hypothesis") ||
        (point.kind.is(u"framework") && chapter.framework && chapter.framework->scheme.is(u"case"));
    return kind && point.label && point.label->toString().contains(separator);
}

// Fills the values for the name already in b.diagram. The optionals are dereferenced unchecked,
// which holds because diagramFor returns a name only when that part of the chapter exists; a new
// name needs the same check there first.
void diagram(ChapterCard::PointBlock& b, const MA::Chapter& chapter) {
    namespace FD = FrameworkDiagram;
    if (b.diagram == u"star")
        b.diagramValues = FD::starBar(*chapter.framework);
    if (b.diagram == u"case")
        b.diagramValues = FD::caseFlow(*chapter.framework);
    if (b.diagram == u"ppf")
        b.diagramValues = FD::ppfCircles(*chapter.framework);
    if (b.diagram == u"ledger")
        b.diagramValues = FD::ledger(*chapter.ledger);
    if (b.diagram == u"issue_tree")
        b.diagramValues = FD::issueTree(*chapter.issueTree);
    if (b.diagram == u"hypothesis")
        b.diagramValues = FD::hypothesisTrack(*chapter.hypothesis);
}

// Fills the fields common to both forms first, then branches: a reflect point returns early with
// its own colours and eyebrows and never gets a tag or a diagram, while a coaching point takes its
// colours from its verdict.
ChapterCard::PointBlock pointBlock(const MA::Point& point, const MA::Chapter& chapter,
                                   bool lastCoached) {
    ChapterCard::PointBlock b;
    b.reflect = point.isReflect();
    b.n = point.n;
    // A point without a usable time falls back to the chapter's start, and to 0 if that is not
    // finite either, so playback and the time label get a finite number.
    b.at = FrameworkDiagram::finite(point.at).value_or(std::isfinite(chapter.start) ? chapter.start
                                                                                    : 0);
    // Runs from the point's moment to the end of the chapter, not over the whole chapter: a point
    // at 3:20 in a chapter ending at 7:40 shows 3:20–7:40.
    const QString timeRange = range(b.at, chapter.end);
    b.headline = point.headline ? point.headline->toString() : chapter.title.toString();
    // An empty quote leaves the optional unset; otherwise the view would be told there is a quote
    // and get a bare pair of quote marks.
    if (point.quote && !point.quote->isEmpty())
        b.quote = u'\u201C' + point.quote->toString() + u'\u201D';
    b.body = text(point.body).trimmed();
    b.tryText = ChapterCard::trimmedTryText(text(point.tryText));
    // Notes belong to the chapter, not to a point, so only the block flagged as last offers them
    // and they are not repeated in each block.
    b.hasNotes = lastCoached && chapter.notes && !chapter.notes->isEmpty();
    // The notes alone are enough to open the first column, even when the body is empty.
    b.firstColumn = !b.body.isEmpty() || b.hasNotes;

    if (b.reflect) {
        const auto [label, symbol] = ChapterCard::reflectLabelAndSymbol(
            point.reflect ? std::optional<QString>(point.reflect->toString()) : std::nullopt);
        b.pill = label;
        b.reflectSymbol = symbol;
        b.gutter = Palette::sandDeep();
        b.lineOpacity = 1.0;
        b.pillFill = Palette::sand();
        b.pillForeground = Palette::inkSoft();
        // The chapter's label is preferred, then its kind; with neither, the time range stands
        // alone without a leading separator.
        QString name = trimBlanks(text(chapter.label));
        if (name.isEmpty())
            name = ChapterCard::kindLabel(chapter);
        b.metaText = name.isEmpty() ? timeRange : name + separator + timeRange;
        b.bodyEyebrow = tr("Why it's worth thinking about");
        b.tryEyebrow = tr("If you want to act on it");
        return b;
    }

    const bool wentWell = point.wentWell();
    b.gutter = verdictColor(wentWell);
    b.pill = wentWell ? tr("Went well") : tr("Could improve");
    b.pillFill = b.gutter;
    b.pillForeground = QColor(Qt::white);
    if (usesTagForm(point, chapter)) {
        const QString label = point.label->toString();
        // With the label "Pricing · too early" the separator is found at 7, so the tag is
        // "Pricing" and the text starts at 7 + 3 = 10, "too early".
        const qsizetype cut = label.indexOf(separator);
        b.tag = label.left(cut);
        b.tagText = label.mid(cut + separator.size());
    } else {
        b.metaText = text(point.label) + separator + timeRange;
    }
    // The name has to be set before diagram() runs, since that call picks the values by it.
    b.diagram = diagramFor(point, chapter);
    diagram(b, chapter);
    b.bodyEyebrow = tr("What happened");
    b.tryEyebrow = wentWell ? tr("Keep doing") : tr("Next time");
    return b;
}

// There is no default case, so a compiler can warn when a verdict is added. Against leaves the
// switch and shares the final return, which also gives the function a result on every path.
QColor momentColor(MA::VoiceAnalysis::MomentVerdict verdict) {
    switch (verdict) {
        case MA::VoiceAnalysis::MomentVerdict::For:
            return MeetingPageStyle::color(MomentVerdict::For);
        case MA::VoiceAnalysis::MomentVerdict::Undercut:
            return MeetingPageStyle::color(MomentVerdict::Undercut);
        case MA::VoiceAnalysis::MomentVerdict::Against:
            break;
    }
    return MeetingPageStyle::color(MomentVerdict::Against);
}

// Wraps each number in a QVariant, so the map holds a plain variant list that QML reads as an
// array.
QVariantList realList(const QList<qreal>& values) {
    QVariantList out;
    for (qreal v : values)
        out.append(v);
    return out;
}

}  // namespace

namespace ChapterCard {

// Moves two cursors inwards and copies once. Both loops stop where the cursors meet, so text made
// only of quotes and blanks gives an empty string without reading out of range. Quote marks
// between other characters stay.
QString trimmedTryText(const QString& s) {
    const auto strip = [](QChar c) {
        return c == u'"' || c == u'\u201C' || c == u'\u201D' || c.isSpace();
    };
    qsizetype from = 0, to = s.size();
    while (from < to && strip(s.at(from)))
        ++from;
    while (to > from && strip(s.at(to - 1)))
        --to;
    return s.mid(from, to - from);
}

// Empty when the chapter has no kind; pointBlock tests for that to leave out the name.
QString kindLabel(const MA::Chapter& chapter) {
    if (!chapter.kind)
        return {};
    return MeetingPageStyle::capitalizingFirstLetter(
        MeetingPageStyle::humanized(chapter.kind->toString()));
}

// An absent value and an unknown one both fall through to the question form, so a new reflect
// value still gets a label and a symbol.
std::pair<QString, QString> reflectLabelAndSymbol(const std::optional<QString>& reflect) {
    if (reflect == u"poke")
        return {tr("Worth poking at"), QStringLiteral("magnifyingglass")};
    if (reflect == u"contribute")
        return {tr("If you want to add something"), QStringLiteral("plus")};
    return {tr("A question worth asking"), QStringLiteral("questionmark")};
}

Card build(const MA& analysis, const MA::Chapter& chapter) {
    Card card;
    const bool quiet = chapter.isQuietOrUnknown();
    card.title = chapter.title.toString();
    const QString chapterRange = range(chapter.start, chapter.end);
    // Chapter numbers count from 0 in the document and from 1 on screen: n = 2 among six chapters
    // reads "Chapter 3 of 6".
    card.meta = tr("Chapter %1 of %2").arg(chapter.n + 1).arg(analysis.chapters.size()) +
                separator + chapterRange;
    card.accent =
        quiet ? Palette::hairlineStrong() : verdictColor(chapter.verdict == MA::Verdict::WentWell);

    const QList<MA::Point> points = chapter.orderedPoints();
    // Only the last point of a chapter that is not quiet is flagged to carry the notes; in a quiet
    // chapter no block is.
    for (qsizetype i = 0; i < points.size(); ++i)
        card.points.append(pointBlock(points[i], chapter, !quiet && i == points.size() - 1));

    for (const MA::Note& note : chapter.notes.value_or(QList<MA::Note>()))
        card.notes.append(note.text.toString());
    card.notesSummary = tr("In the notes \u00B7 %1").arg(card.notes.size());

    card.context = quiet;
    card.start = chapter.start;
    // Outside quiet or unknown chapters these two texts stay empty, so a view should look at
    // context first.
    if (quiet) {
        card.contextText = kindLabel(chapter) + separator + chapterRange;
        card.gist = text(chapter.gist);
    }

    if (analysis.voice && analysis.voice->available) {
        const auto& voice = *analysis.voice;
        for (const auto& line :
             voice.chapterLines.value_or(QList<MA::VoiceAnalysis::ChapterLine>())) {
            // The first line for this chapter wins; later ones with the same number are ignored.
            if (line.chapter == chapter.n) {
                card.voiceLine = line.line.toString();
                break;
            }
        }
        const auto markers = voice.markers.value_or(QList<MA::VoiceAnalysis::Marker>());
        for (qsizetype i = 0; i < markers.size(); ++i) {
            const auto& m = markers[i];
            // The range is half open, so a moment exactly on the boundary between two adjoining
            // chapters shows in the later one only. Written as a negated test, it also skips a
            // time that is NaN.
            if (!(m.at >= chapter.start && m.at < chapter.end))
                continue;
            // The stored index is the position in the whole marker list, not the row in this card:
            // if markers 4 and 5 fall in the chapter, the rows carry 4 and 5. It is the same
            // numbering firstVoiceSelection returns.
            card.voiceRows.append({i, m.name.toString(), momentColor(m.verdict),
                                   m.oneLiner ? m.oneLiner->toString() : text(m.headline),
                                   MeetingPageStyle::timeLabel(m.at)});
        }
        card.voice = !card.voiceLine.isEmpty() || !card.voiceRows.isEmpty();
    }
    return card;
}

QVariantMap toVariant(const Card& card) {
    QVariantList points;
    for (const PointBlock& b : card.points) {
        // The column layout follows from which parts have text. With both a first column and a try
        // text the fractions are 1.5 to 1.0, or 60 and 40 percent of the shared width; with one of
        // them a single column takes it all.
        const bool tryBox = !b.tryText.isEmpty();
        points.append(QVariantMap{
            {u"reflect"_qs, b.reflect},
            {u"n"_qs, b.n},
            {u"gutter"_qs, b.gutter},
            {u"lineOpacity"_qs, b.lineOpacity},
            {u"reflectSymbol"_qs, b.reflectSymbol},
            {u"pill"_qs, b.pill},
            {u"pillFill"_qs, b.pillFill},
            {u"pillForeground"_qs, b.pillForeground},
            {u"tag"_qs, b.tag},
            {u"tagText"_qs, b.tagText},
            {u"metaText"_qs, b.metaText},
            {u"at"_qs, b.at},
            {u"headline"_qs, b.headline},
            {u"quote"_qs, b.quote.value_or(QString())},
            {u"hasQuote"_qs, b.quote.has_value()},
            {u"diagram"_qs, b.diagram},
            {u"diagramValues"_qs, b.diagramValues},
            {u"bodyEyebrow"_qs, b.bodyEyebrow},
            {u"body"_qs, b.body},
            {u"hasNotes"_qs, b.hasNotes},
            {u"firstColumn"_qs, b.firstColumn},
            {u"tryEyebrow"_qs, b.tryEyebrow},
            {u"tryText"_qs, b.tryText},
            {u"hasColumns"_qs, b.firstColumn || tryBox},
            {u"fractions"_qs,
             realList(b.firstColumn && tryBox ? QList<qreal>{1.5, 1.0} : QList<qreal>{1.0})},
        });
    }
    QVariantList rows;
    for (const VoiceRow& r : card.voiceRows) {
        rows.append(QVariantMap{{u"index"_qs, qint64(r.index)},
                                {u"name"_qs, r.name},
                                {u"color"_qs, r.color},
                                {u"text"_qs, r.text},
                                {u"time"_qs, r.time}});
    }
    QVariantMap out{
        {u"title"_qs, card.title},     {u"meta"_qs, card.meta},
        {u"accent"_qs, card.accent},   {u"points"_qs, points},
        {u"notes"_qs, card.notes},     {u"notesSummary"_qs, card.notesSummary},
        {u"context"_qs, card.context}, {u"contextText"_qs, card.contextText},
        {u"gist"_qs, card.gist},       {u"start"_qs, card.start},
        {u"voice"_qs, card.voice},     {u"voiceLine"_qs, card.voiceLine},
        {u"voiceRows"_qs, rows},
    };
    // What the card shows, in one word: a view that keeps the cards it made for a while can
    // tell a card it already holds from another chapter's, or the same chapter's after a new
    // analysis, without walking the values.
    QByteArray bytes;
    // Reserved up front so that streaming a typical card does not grow the buffer again and again.
    bytes.reserve(64 * 1024);
    {
        // The inner scope ends the stream before the bytes are hashed.
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The host's order: texts go in as they are held, not swapped character by character.
        stream.setByteOrder(QSysInfo::ByteOrder == QSysInfo::LittleEndian
                                ? QDataStream::LittleEndian
                                : QDataStream::BigEndian);
        // QVariantMap is ordered by key, so equal cards are written as equal bytes whatever order
        // the entries were inserted in.
        stream << out;
    }
    // The key goes in after hashing, so it does not depend on itself. It joins the hash and the
    // byte count in base 36: 2048 bytes end the key in ":1kw". Any value added to the map above
    // becomes part of it.
    out.insert(u"key"_qs, QString::number(quint64(qHash(bytes)), 36) + u':' +
                              QString::number(bytes.size(), 36));
    return out;
}

}  // namespace ChapterCard

namespace ChapterSection {

// Returns the chapter's n, not its position in the list; chapterNumbered turns it back into a
// chapter.
std::optional<qint64> firstOpenChapter(const MA& analysis) {
    const QList<MA::Chapter> coached = analysis.coachedChapters();
    if (!coached.isEmpty()) {
        for (const MA::Chapter& c : coached) {
            if (c.verdict == MA::Verdict::CouldImprove)
                return c.n;
        }
        return coached.first().n;
    }
    for (const MA::Chapter& c : analysis.chapters) {
        if (c.hasReflectPoint())
            return c.n;
    }
    if (analysis.chapters.isEmpty())
        return std::nullopt;
    return analysis.chapters.first().n;
}

std::optional<qsizetype> firstVoiceSelection(const MA& analysis) {
    if (!analysis.voice || !analysis.voice->markers || analysis.voice->markers->isEmpty())
        return std::nullopt;
    const auto& markers = *analysis.voice->markers;
    for (qsizetype i = 0; i < markers.size(); ++i) {
        if (markers[i].verdict == MA::VoiceAnalysis::MomentVerdict::Against)
            return i;
    }
    // The list is known not to be empty here, so 0 is a valid index.
    return 0;
}

// The pointer leads into the analysis passed in, so it holds only while that object lives and its
// chapters are unchanged. Callers must handle null for a number no chapter has.
const MA::Chapter* chapterNumbered(const MA& analysis, qint64 n) {
    for (const MA::Chapter& c : analysis.chapters) {
        if (c.n == n)
            return &c;
    }
    return nullptr;
}

Section build(const MA& analysis) {
    Section s;
    const qsizetype coached = analysis.coachedChapters().size();
    const qint64 reflect = analysis.reflectPointCount();
    // Both counts must be zero: points in chapters that are not coached still lead to the last
    // hint below, which mentions the ring.
    const bool noCoaching = coached == 0 && analysis.pointCount() == 0;
    if (analysis.listening.value_or(false)) {
        s.listeningNotice = reflect > 0 ? tr("You mostly listened in this meeting. Here are a few "
                                             "things worth thinking about.")
                                        : tr("You mostly listened in this meeting.");
    }
    if (noCoaching) {
        s.hint = tr("Click a chapter to see that part of the notes.");
        s.hintIndented = false;
    } else if (coached > 0 && reflect == 0) {
        s.hint =
            tr("Click a chapter. Green and amber ones carry coaching; gray ones show that part of "
               "the notes.");
    } else if (coached > 0) {
        s.hint =
            tr("Click a chapter. Green and amber ones carry coaching; gray ones with a ring have "
               "something "
               "worth thinking about.");
    } else {
        s.hint = tr("Click a chapter. Gray ones with a ring have something worth thinking about.");
    }
    s.legendCoached = coached > 0;
    s.legendReflect = reflect > 0;
    // Parts with a zero count are left out, so no separator dangles: no coached chapters and two
    // reflect points give "2 to think about", and neither gives an empty summary.
    QStringList parts;
    if (coached > 0)
        parts << tr("%1 coached of %2 chapters").arg(coached).arg(analysis.chapters.size());
    if (reflect > 0)
        parts << tr("%1 to think about").arg(reflect);
    s.summary = parts.join(separator);
    return s;
}

QVariantMap toVariant(const Section& s) {
    return {{u"listeningNotice"_qs, s.listeningNotice}, {u"hint"_qs, s.hint},
            {u"hintIndented"_qs, s.hintIndented},       {u"legendCoached"_qs, s.legendCoached},
            {u"legendReflect"_qs, s.legendReflect},     {u"summary"_qs, s.summary}};
}

}  // namespace ChapterSection

}  // namespace tessarine
