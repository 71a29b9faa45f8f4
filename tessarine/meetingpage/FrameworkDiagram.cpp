/*
 * Turns the frameworks of a meeting analysis into plain variant maps a view can bind to: the STAR
 * bar, case flow, past-present-future circles, issue tree, hypothesis track and ledger. The
 * builders pass optional numbers through finite(), pick colours and marks by status word, and hand
 * over finished texts and seek times. Widths depend on the view, so the STAR and case maps carry a
 * weight and a collapsed flag for each item instead. The view passes those lists back to
 * FrameworkDiagramsSingleton, which reads them by the same string keys and returns the widths, so
 * a key renamed in a builder has to be renamed there as well.
 */
#include "meetingpage/FrameworkDiagram.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <limits>

#include "design/BrandFonts.h"
#include "design/Palette.h"
#include "meetingpage/MeetingPageStyle.h"

namespace tessarine::FrameworkDiagram {

using design::Palette;
using MA = MeetingAnalysis;

namespace {

QString tr(const char* text) {
    // Free functions have no class to take a translation context from, so it is named here;
    // translations have to be filed under the same name.
    return QCoreApplication::translate("FrameworkDiagram", text);
}

QVariant optionalColor(const std::optional<QColor>& color) {
    // No colour becomes an invalid variant, which QML sees as undefined; DashedOutline takes that
    // as no outline.
    return color ? QVariant(*color) : QVariant();
}
QVariant optionalTime(const std::optional<double>& t) {
    // An absent time stays undefined and does not become 0, because 0 is a real moment in a
    // recording.
    return t ? QVariant(*t) : QVariant();
}
QString text(const std::optional<MA::Text>& value) {
    return value ? value->toString() : QString();
}

// Far beyond any meeting: durations and weights stop growing there, so sums stay finite.
constexpr double largest = 1e12;

// Widths of items side by side, `gap` apart: collapsed ones `collapsedWidth`, the others share
// what is left by weight, each at least `minimum`. Minimums are kept even when they add up to
// more than the width.
QList<double> proportionalWidths(const QList<double>& weights, const QList<bool>& collapsed,
                                 double width, double collapsedWidth, double minimum) {
    // Example with collapsed items at 64: weights 30 and 10 plus one collapsed item in a width of
    // 472 leave 472 - 8 - 64 = 400 to share, which gives 300, 100 and 64.
    const qsizetype n = weights.size();
    const qsizetype gaps = n > 0 ? n - 1 : 0;
    const qsizetype m = std::count(collapsed.begin(), collapsed.end(), true);
    double total = 0;
    for (qsizetype i = 0; i < n; ++i)
        total += collapsed.value(i) ? 0 : std::clamp(weights[i], 0.0, largest);
    // Keeps the division below defined when every item is collapsed or weighs nothing.
    total = std::max(total, 1.0);
    // A width that is infinite or not a number counts as 0, and the open items then fall back to
    // their minimum.
    const double w = std::isfinite(width) ? width : 0;
    const double available = std::max(0.0, w - 4.0 * double(gaps) - collapsedWidth * double(m));
    QList<double> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // The minimum is applied after the sharing, and the other items are not narrowed to make
        // up for it.
        out << (collapsed.value(i)
                    ? collapsedWidth
                    : std::max(minimum, std::clamp(weights[i], 0.0, largest) * available / total));
    }
    return out;
}

bool equalIgnoringCase(const MA::Text& a, const QString& b) {
    return a.toString().compare(b, Qt::CaseInsensitive) == 0;
}

bool unasked(const QString& status) {
    // Either word makes a case stage collapsed, untimed and not tappable, whatever times the
    // document gives for it.
    return status == u"missing" || status == u"not_asked";
}

}  // namespace

std::optional<double> finite(const std::optional<double>& value) {
    // Folds NaN and infinity into "absent", so callers have one case to handle and no such value
    // reaches a width, a label or a seek time.
    if (value && std::isfinite(*value))
        return value;
    return std::nullopt;
}

QString statusTitle(const QString& status) {
    if (status == u"clear")
        return tr("Clear");
    if (status == u"partial")
        return tr("Partial");
    if (status == u"missing")
        return tr("Missing");
    if (status == u"folded")
        return tr("Folded in");
    if (status == u"not_asked")
        return tr("Not asked");
    if (status == u"dropped")
        return tr("Dropped");
    // An empty title lets callers leave the status out, as caseAccessibilityLabel does.
    if (status == u"unknown")
        return {};
    // A word outside the list is still shown, capitalised but not translated.
    return MeetingPageStyle::capitalizingFirstLetter(status);
}

QColor statusColor(const QString& status) {
    if (status == u"clear")
        return Palette::positive();
    if (status == u"partial")
        return Palette::amber();
    if (status == u"missing" || status == u"dropped")
        return Palette::danger();
    // "folded", "not_asked", "unknown" and unlisted words end here. The fallback is neutral, while
    // tilePalette falls back to the danger colours.
    return Palette::inkSubtle();
}

TilePalette tilePalette(const QString& status) {
    // The three values are fill, ink and border; an absent one means that the tile has no fill or
    // no border.
    if (status == u"clear")
        return {Palette::positiveTint(), Palette::positive(), std::nullopt};
    if (status == u"partial")
        return {Palette::amberTint(), Palette::amber(), std::nullopt};
    if (status == u"not_asked")
        return {Palette::paperSunken(), Palette::inkSubtle(), Palette::hairlineStrong()};
    if (status == u"unknown")
        return {Palette::sand(), Palette::inkMuted(), std::nullopt};
    // "missing", "folded", "dropped" and any other word.
    return {std::nullopt, Palette::danger(), Palette::danger()};
}

QVariantList chunkRanges(const QList<qsizetype>& costs, qsizetype budget, qsizetype multiple) {
    // A multiple of 0 would divide by zero in the test below.
    multiple = std::max<qsizetype>(multiple, 1);
    // Ranges are half open, [from, to). Costs 2, 2, 2 with a budget of 4 give [0, 2) and [2, 3).
    QVariantList out;
    qsizetype from = 0, cost = 0;
    for (qsizetype i = 0; i < costs.size(); ++i) {
        // Each row costs at least 1, so rows given as 0 or less still fill up a chunk in the end.
        const qsizetype rowCost = std::max<qsizetype>(costs[i], 1);
        // A chunk takes its first row at any cost, so a single row over the budget gets a chunk of
        // its own. With a multiple above 1 the cut waits until the chunk holds whole groups, and
        // may pass the budget on the way.
        if (cost > 0 && cost + rowCost > budget && (i - from) % multiple == 0) {
            // Wrapped in a QVariant so that the pair is added as one entry; a bare list would be
            // appended element by element.
            out << QVariant(QVariantList{from, i});
            from = i;
            cost = 0;
        }
        cost += rowCost;
    }
    // The rest goes out as the last chunk. An empty list therefore yields the one range [0, 0),
    // not an empty result.
    out << QVariant(QVariantList{from, costs.size()});
    return out;
}

namespace {

// Rows per chunk: what one frame makes comfortably.
constexpr qsizetype chunkRows = 250;
// The STAR legend's chunks keep whole rows of its 4 (or 2) columns.
constexpr qsizetype starChunkParts = 48;

QVariantList evenChunks(qsizetype count, qsizetype size) {
    // 100 parts at 48 to a chunk give [0, 48), [48, 96) and [96, 100).
    return chunkRanges(QList<qsizetype>(count, 1), size);
}

}  // namespace

// ---- STAR bar

bool isCollapsed(const QString& status) {
    // These parts get a fixed width in the bar, no weight and no seek time.
    return status == u"missing" || status == u"folded";
}

double starWeight(const Part& part) {
    if (isCollapsed(part.status.toString()))
        return 0;
    // A share of 0.25 weighs 25. A share of 0.02 would weigh 2 and is raised to 6, as is an absent
    // or negative one.
    const double share = finite(part.share).value_or(0);
    // Beyond any real share a part stops growing, so the sums stay finite.
    return std::max(6.0, std::round(std::clamp(share, -1e6, 1e6) * 100));
}

QList<double> starSegmentWidths(const QList<double>& weights, const QList<bool>& collapsed,
                                double width) {
    // Collapsed segments are 64 wide and the others at least 34. Weights 99 and 1 in a width of
    // 404 share 400, which gives 396 and 34, the second raised from 4.
    return proportionalWidths(weights, collapsed, width, 64, 34);
}

QList<StarSegment> starSegments(const MA::Framework& framework) {
    QList<StarSegment> out;
    out.reserve(framework.parts.size());
    for (const auto& part : framework.parts) {
        const QString status = part.status.toString();
        StarSegment s;
        s.key = part.key.toString();
        s.collapsed = isCollapsed(status);
        s.weight = starWeight(part);
        // A part without a length is labelled as 0 seconds.
        const QString time = MeetingPageStyle::timeLabel(finite(part.seconds).value_or(0));
        // Only a clear part carries its duration inside the bar; for the others the time appears
        // in the legend alone. The two collapsed statuses have a dashed outline in place of a
        // fill.
        if (status == u"clear") {
            s.duration = time;
            s.text = QColor(Qt::white);
            s.fill = Palette::positive();
        } else if (status == u"partial") {
            s.text = Palette::amber();
            s.fill = Palette::amberTint();
        } else if (status == u"unknown") {
            s.text = Palette::inkSubtle();
            s.fill = Palette::sand();
        } else if (status == u"missing") {
            s.text = Palette::danger();
            s.dashed = Palette::danger();
        } else if (status == u"folded") {
            s.text = Palette::inkSubtle();
            s.dashed = Palette::hairlineStrong();
        } else {
            // A word outside the list gets a text colour but neither fill nor outline.
            s.text = statusColor(status);
        }
        // A collapsed part cannot be sought to, even when the document gives it a time.
        if (!s.collapsed)
            s.seekTo = finite(part.at);
        // Only an absent name gives way to the key; an empty one stays empty.
        s.name = part.name ? part.name->toString() : s.key;
        s.time = time;
        s.status = status;
        s.snippet = text(part.snippet);
        out << s;
    }
    return out;
}

QVariantMap starBar(const MA::Framework& framework) {
    // Both lists are filled in one pass, so an index means the same part in each, and the chunk
    // ranges fit either.
    QVariantList segments, legend;
    for (const StarSegment& s : starSegments(framework)) {
        segments << QVariantMap{{u"key"_qs, s.key},
                                {u"duration"_qs, s.duration},
                                {u"text"_qs, s.text},
                                {u"fill"_qs, optionalColor(s.fill)},
                                {u"dashed"_qs, optionalColor(s.dashed)},
                                {u"collapsed"_qs, s.collapsed},
                                {u"seekTo"_qs, optionalTime(s.seekTo)},
                                {u"weight"_qs, s.weight}};
        legend << QVariantMap{{u"name"_qs, s.name},
                              {u"time"_qs, s.time},
                              {u"status"_qs, s.status},
                              {u"snippet"_qs, s.snippet}};
    }
    return {{u"segments"_qs, segments},
            {u"legend"_qs, legend},
            {u"chunks"_qs, evenChunks(segments.size(), starChunkParts)},
            {u"note"_qs, text(framework.note)}};
}

// ---- Case flow

const QStringList& caseStageKeys() {
    // The order here is the order of the legend and the default order of the flow. The words are
    // left untranslated because they are matched against the document's keys.
    static const QStringList keys{u"Clarify"_qs, u"Structure"_qs, u"Analyze"_qs, u"Math"_qs,
                                  u"Recommend"_qs};
    return keys;
}

namespace {

std::optional<QString> lookUp(std::initializer_list<std::pair<const char16_t*, const char*>> table,
                              const QString& key) {
    // The label is translated only once its key matches. A key outside the table yields nothing,
    // and caseMetaLine then leaves that label out.
    for (const auto& [k, label] : table) {
        if (key == k)
            return tr(label);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> caseTypeLabel(const QString& key) {
    return lookUp({{u"profitability", "Profitability"},
                   {u"market_entry", "Market entry"},
                   {u"pricing", "Pricing"},
                   {u"m_and_a", "M&A"},
                   {u"operations", "Operations"},
                   {u"growth", "Growth"},
                   {u"market_sizing", "Market sizing"},
                   {u"private_equity", "Private equity"},
                   {u"public_sector", "Public sector"},
                   {u"new_product", "New product"},
                   {u"product_sense", "Product sense"}},
                  key);
}

std::optional<QString> industryLabel(const QString& key) {
    return lookUp({{u"restaurants_food", "Restaurants"},
                   {u"consumer_retail", "Retail"},
                   {u"cpg", "Consumer goods"},
                   {u"healthcare", "Healthcare"},
                   {u"financial_services", "Financial services"},
                   {u"software_tech", "Software"},
                   {u"telecom_media", "Telecom and media"},
                   {u"transport_logistics", "Transport"},
                   {u"industrial_manufacturing", "Manufacturing"},
                   {u"energy_utilities", "Energy"},
                   {u"hospitality_leisure", "Hospitality"},
                   {u"public_nonprofit_education", "Public sector"}},
                  key);
}

std::optional<QString> caseFormatLabel(const QString& key) {
    return lookUp({{u"interviewer_led", "Interviewer-led"},
                   {u"candidate_led", "Candidate-led"},
                   {u"mixed", "Mixed lead"}},
                  key);
}

QList<Part> caseStages(const MA::Framework& framework) {
    // The result has exactly one stage for each key, in key order, whatever the document holds.
    // Case is ignored, the first of several matching parts wins, and parts with other keys are
    // dropped. A document with only "math" gives that part and four placeholders.
    QList<Part> stages;
    for (const QString& key : caseStageKeys()) {
        const auto match =
            std::find_if(framework.parts.begin(), framework.parts.end(),
                         [&](const Part& p) { return equalIgnoringCase(p.key, key); });
        if (match != framework.parts.end()) {
            stages << *match;
            continue;
        }
        Part placeholder;
        placeholder.key = key;
        placeholder.name = MA::Text(key);
        placeholder.seconds = 0;
        placeholder.share = 0;
        placeholder.status = QStringLiteral("missing");
        stages << placeholder;
    }
    return stages;
}

double caseDuration(const Part& stage) {
    // The elapsed time is preferred to the seconds whenever it is finite. An elapsed time of 0
    // counts as given, so the seconds are not consulted then. The result can be negative, which is
    // why callers test against 0.
    const auto d = finite(stage.elapsed) ? finite(stage.elapsed) : finite(stage.seconds);
    return std::min(d.value_or(0), largest);
}

bool caseCollapsed(const Part& stage) {
    // The exact opposite of caseTimed; the two conditions have to change together.
    return unasked(stage.status.toString()) || caseDuration(stage) <= 0;
}

bool caseTappable(const Part& stage) {
    // Length plays no part here: a stage with a time but no duration is collapsed and can still be
    // tapped.
    return finite(stage.at) && !unasked(stage.status.toString());
}

QList<Part> caseFlowOrder(const QList<Part>& stages) {
    // A stage with an order takes it as its rank; one without follows the stage before it.
    QList<std::pair<double, Part>> ranked;
    // Stages with orders none, 3, none, 1, none get ranks 0.01, 3, 3.01, 1 and 1.01, so they are
    // shown as first, fourth, fifth, second, third.
    double rank = 0;
    for (const Part& stage : stages) {
        rank = stage.order ? double(*stage.order) : rank + 0.01;
        ranked.append({rank, stage});
    }
    // Stable, so stages of equal rank keep the order they came in.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Part> out;
    for (const auto& [r, stage] : ranked)
        out << stage;
    return out;
}

QList<double> caseTileWidths(const QList<double>& weights, const QList<bool>& collapsed,
                             double width) {
    // Collapsed tiles are 80 wide and the others at least 40.
    return proportionalWidths(weights, collapsed, width, 80, 40);
}

namespace {

double caseWeight(const Part& stage) {
    // A stage with any duration weighs at least 1, so one of 0.3 seconds still has a share.
    return caseCollapsed(stage) ? 0 : std::max(caseDuration(stage), 1.0);
}

}  // namespace

QList<double> caseTileWidths(const QList<Part>& flow, double width) {
    // Uses the same weight and collapsed flag that caseFlow puts in its maps, so these widths
    // agree with those caseTiles works out from the maps.
    QList<double> weights;
    QList<bool> collapsed;
    for (const Part& stage : flow) {
        collapsed << caseCollapsed(stage);
        weights << caseWeight(stage);
    }
    return caseTileWidths(weights, collapsed, width);
}

QString caseDetail(const Part& stage) {
    const QString status = stage.status.toString();
    // These two words are tested before the duration, so a length given for such a stage is not
    // shown.
    if (status == u"not_asked")
        return tr("Not asked");
    if (status == u"missing")
        return tr("Missing");
    const double d = caseDuration(stage);
    // Seconds are rounded but do not fall below 1: 0.2 reads "1 s" and 59.7 reads "60 s". From 60
    // on, whole minutes are shown: 89 reads "1 min" and 90 reads "2 min".
    if (d > 0 && d < 60)
        return tr("%1 s").arg(std::max(1.0, std::round(d)), 0, 'f', 0);
    if (d >= 60)
        return tr("%1 min").arg(std::round(d / 60), 0, 'f', 0);
    // Without a positive duration the status takes the place of the time.
    return statusTitle(status);
}

bool caseTimed(const Part& stage) {
    return !unasked(stage.status.toString()) && caseDuration(stage) > 0;
}

bool caseShowsTitle(bool timed, double width) {
    // Only a timed tile narrower than 92 drops its title, leaving the room to the time. An untimed
    // tile keeps it even at the collapsed width of 80.
    return !(width < 92 && timed);
}

namespace {

QString nameOrKey(const Part& part) {
    return part.name ? part.name->toString() : part.key.toString();
}

}  // namespace

QString caseAccessibilityLabel(const Part& stage) {
    QStringList parts;
    // Skipping empty parts avoids a stray colon: a clear stage reads "Math: Clear", one of unknown
    // status just "Math".
    for (const QString& p : {nameOrKey(stage), statusTitle(stage.status.toString())}) {
        if (!p.isEmpty())
            parts << p;
    }
    return parts.join(u": "_qs);
}

QString caseMetaLine(const MA::Framework& framework) {
    // The keys "pricing", "consumer_retail" and "mixed" give "Pricing case", "Retail" and "Mixed
    // lead", joined by dots. An absent or unlisted key leaves no empty slot.
    QStringList labels;
    if (framework.caseType) {
        if (const auto label = caseTypeLabel(framework.caseType->toString()))
            labels << tr("%1 case").arg(*label);
    }
    if (framework.industry) {
        if (const auto label = industryLabel(framework.industry->toString()))
            labels << *label;
    }
    if (framework.format) {
        if (const auto label = caseFormatLabel(framework.format->toString()))
            labels << *label;
    }
    return labels.join(u" \u00B7 "_qs);
}

CaseAxis caseAxis(const MA::Framework& framework, const QList<Part>& stages) {
    CaseAxis axis;
    const auto start = finite(framework.caseStart), end = finite(framework.caseEnd);
    double span = 0;
    // The document's own limits are used only when both are finite and in order; otherwise the
    // span is the sum of the stage durations.
    if (start && end && *end > *start) {
        span = *end - *start;
    } else {
        for (const Part& stage : stages)
            span += caseDuration(stage);
    }
    // At least 1, because caseTicks divides by the span.
    axis.span = std::clamp(std::isfinite(span) ? span : 0, 1.0, std::numeric_limits<double>::max());
    // The step grows with the span: a tick each minute up to 8 minutes, every 2 minutes up to 20,
    // and every 5 beyond.
    axis.step = axis.span > 1200 ? 300 : axis.span > 480 ? 120 : 60;
    // Leaves out a tick closer than 0.4 of a step to the end. A span of 900 has step 120 and bound
    // 852, so 8 ticks, the last at 840. A span of 980 also gets 8, as one at 960 would be only 20
    // from the end. Spans of 24 or less get none.
    const double bound = axis.span - 0.4 * axis.step;
    axis.ticks = bound > 0 ? std::ceil(bound / axis.step) : 0;
    return axis;
}

QList<CaseTick> caseTicks(const CaseAxis& axis, double width) {
    const double w = std::isfinite(width) ? std::max(width, 0.0) : 0;
    // A very long span can ask for an enormous number of ticks. The count is held to about one per
    // point of width and to a million, which also keeps the cast to an integer in range.
    const double count = std::min({axis.ticks, std::floor(w) + 1, 1e6});
    QList<CaseTick> out;
    for (qsizetype i = 0; i < qsizetype(count); ++i) {
        const double t = double(i) * axis.step;
        // Positions are in proportion to time but held 30 short of the right edge, to leave room
        // for the label. In a width of 600 with a span of 900, the tick at 840 stands at 560,
        // below the limit of 570.
        out.append({MeetingPageStyle::timeLabel(t), std::min(t / axis.span * w, w - 30)});
    }
    return out;
}

QVariantMap caseFlow(const MA::Framework& framework) {
    // The flow below is sorted by caseFlowOrder while the legend keeps the fixed stage order, so
    // an index in one does not point to the same stage in the other.
    const QList<Part> stages = caseStages(framework);
    QVariantList flow, legend;
    for (const Part& stage : caseFlowOrder(stages)) {
        const QString status = stage.status.toString();
        const TilePalette palette = tilePalette(status);
        const bool tappable = caseTappable(stage);
        const bool collapsed = caseCollapsed(stage);
        flow << QVariantMap{{u"key"_qs, stage.key.toString()},
                            {u"title"_qs, nameOrKey(stage)},
                            {u"titleColor"_qs, caseTimed(stage) ? Palette::ink() : palette.ink},
                            {u"detail"_qs, caseDetail(stage)},
                            {u"fill"_qs, optionalColor(palette.fill)},
                            {u"ink"_qs, palette.ink},
                            {u"border"_qs, optionalColor(palette.border)},
                            {u"collapsed"_qs, collapsed},
                            {u"timed"_qs, caseTimed(stage)},
                            {u"weight"_qs, caseWeight(stage)},
                            {u"tappable"_qs, tappable},
                            {u"seekTo"_qs, tappable ? QVariant(*finite(stage.at)) : QVariant()},
                            {u"accessibleName"_qs, caseAccessibilityLabel(stage)}};
    }
    for (const Part& stage : stages) {
        legend << QVariantMap{{u"name"_qs, nameOrKey(stage)},
                              {u"status"_qs, stage.status.toString()},
                              {u"snippet"_qs, text(stage.snippet)}};
    }
    // Takes the completed stages, not the document's parts, so parts with other keys do not
    // lengthen the axis.
    const CaseAxis axis = caseAxis(framework, stages);
    return {
        {u"flow"_qs, flow},
        {u"legend"_qs, legend},
        {u"axis"_qs,
         QVariantMap{{u"span"_qs, axis.span}, {u"step"_qs, axis.step}, {u"ticks"_qs, axis.ticks}}},
        {u"spanLabel"_qs, MeetingPageStyle::timeLabel(axis.span)},
        {u"note"_qs, text(framework.note)},
        {u"meta"_qs, caseMetaLine(framework)}};
}

// ---- Past, present and future circles

const QStringList& ppfHeadings() {
    // These serve both as the column headings and as the words that parts are matched against.
    static const QStringList headings{u"Past"_qs, u"Present"_qs, u"Future"_qs};
    return headings;
}

std::optional<Part> ppfColumnPart(const MA::Framework& framework, const QString& heading) {
    // Keys are searched through all parts before any name is looked at, so a part with the key
    // "past" wins over an earlier one merely named "Past".
    for (const Part& p : framework.parts) {
        if (equalIgnoringCase(p.key, heading))
            return p;
    }
    for (const Part& p : framework.parts) {
        if (p.name && equalIgnoringCase(*p.name, heading))
            return p;
    }
    return std::nullopt;
}

double ppfDiameter(const Part& part) {
    if (part.status.is(u"missing"))
        return 56;
    // A share of 0.4 gives a diameter of 68. An absent share gives the smallest, 40, and from 0.8
    // up the circle stays at 96.
    const double share = std::clamp(finite(part.share).value_or(0), -1e6, 1e6);
    return std::clamp(std::round(40 + share * 70), 40.0, 96.0);
}

QString ppfOrderPrefix(const Part& part) {
    // Only orders 1 to 6 have a prefix: order 3 gives U+2462 and a space. circledDigitFamily tests
    // its fonts for these six characters, so a wider range here needs a wider test there.
    if (!part.order || *part.order < 1 || *part.order > 6)
        return {};
    return QChar(char16_t(0x2460 + *part.order - 1)) + u' ';
}

QString circledDigitFamily() {
    // Worked out on the first call and kept for the life of the process, since the search may have
    // to go through every installed family.
    static const QString family = [] {
        const auto hasDigits = [](const QFont& font) {
            const QRawFont raw = QRawFont::fromFont(font);
            for (char32_t c = 0x2460; c <= 0x2465; ++c) {
                if (!raw.supportsCharacter(c))
                    return false;
            }
            return raw.isValid();
        };
        const QFont brand = design::BrandFonts::brandSans(11, QFont::Bold);
        if (hasDigits(brand))
            return brand.family();
        // Faces Debian installs that carry the enclosed digits, then whatever else is there.
        QStringList candidates{u"DejaVu Sans"_qs, u"Noto Sans Symbols"_qs, u"FreeSans"_qs,
                               u"Noto Sans CJK JP"_qs};
        candidates += QFontDatabase::families();
        for (const QString& name : candidates) {
            // Asking for a family that is not installed would yield a substitute font, and the
            // test would then speak for the wrong one.
            if (!QFontDatabase::hasFamily(name))
                continue;
            QFont font(name, 11, QFont::Bold);
            // Without merging, the font is judged by its own glyphs and not by those Qt would
            // borrow from other fonts.
            font.setStyleStrategy(QFont::NoFontMerging);
            if (hasDigits(font))
                return name;
        }
        // No font has all six digits, so the brand family is named after all.
        return brand.family();
    }();
    return family;
}

QVariantMap ppfCircles(const MA::Framework& framework) {
    QVariantList columns;
    const QStringList& headings = ppfHeadings();
    for (qsizetype i = 0; i < headings.size(); ++i) {
        // There is one column for each heading, whether or not the document has a part for it.
        const auto part = ppfColumnPart(framework, headings[i]);
        QVariantMap column{{u"heading"_qs, headings[i]},
                           {u"hasPart"_qs, part.has_value()},
                           {u"divider"_qs, i < headings.size() - 1},
                           {u"leading"_qs, i == 0 ? 0 : 14}};
        // A column without a part has no diameter, time or colours, so a view has to check hasPart
        // before it reads them.
        if (!part) {
            column.insert({{u"status"_qs, u"missing"_qs},
                           {u"snippet"_qs, QString()},
                           {u"enabled"_qs, false}});
            columns << column;
            continue;
        }
        const QString status = part->status.toString();
        const bool missing = status == u"missing";
        // A status other than missing, clear or partial keeps this amber ink and has no fill.
        QColor ink = Palette::amber();
        std::optional<QColor> fill;
        if (missing) {
            ink = Palette::danger();
        } else if (status == u"clear") {
            ink = QColor(Qt::white);
            fill = Palette::positive();
        } else if (status == u"partial") {
            fill = Palette::amberTint();
        }
        // A missing part cannot be sought to, even if it has a time, and its column is then
        // disabled.
        const auto at = missing ? std::nullopt : finite(part->at);
        const QString time = MeetingPageStyle::timeLabel(finite(part->seconds).value_or(0));
        column.insert({{u"diameter"_qs, ppfDiameter(*part)},
                       {u"prefix"_qs, ppfOrderPrefix(*part)},
                       {u"time"_qs, time},
                       {u"text"_qs, ink},
                       {u"fill"_qs, optionalColor(fill)},
                       {u"dashed"_qs, missing ? QVariant(Palette::danger()) : QVariant()},
                       {u"enabled"_qs, at.has_value()},
                       {u"seekTo"_qs, optionalTime(at)},
                       {u"status"_qs, status},
                       {u"snippet"_qs, text(part->snippet)}});
        columns << column;
    }
    return {{u"columns"_qs, columns},
            {u"note"_qs, text(framework.note)},
            {u"digitFamily"_qs, circledDigitFamily()}};
}

// ---- Issue tree

AnswerSentence answerSentence(const MA::IssueTree::Answer& answer) {
    AnswerSentence s;
    s.text = answer.text.toString();
    if (!s.text.endsWith(u'.'))
        s.text += u'.';
    // Without a branch, the branch and its ending stay unset and answerStyledText shows the answer
    // alone. When the document does not say whether the branch was opened, it counts as explored.
    if (answer.branch) {
        s.branch = answer.branch->toString();
        s.ending = answer.opened.value_or(true) ? tr(", a branch you explored.")
                                                : tr(", the branch you didn\u2019t open.");
    }
    return s;
}

QString answerStyledText(const AnswerSentence& sentence) {
    // Document text is never markup: a branch or answer that reads like a tag shows as typed and
    // loads nothing.
    const auto escaped = [](const QString& s) {
        // The line breaks are put in after the escaping; the other way round, their tags would be
        // escaped and shown as text.
        return s.toHtmlEscaped().replace(u'\n', u"<br>"_qs);
    };
    QString out = escaped(sentence.text);
    // The fixed phrases are escaped as well, since a translation may contain characters that mean
    // something in markup.
    if (sentence.branch)
        out += escaped(tr(" It sat under ")) + u"<b>"_qs + escaped(*sentence.branch) + u"</b>"_qs +
               escaped(sentence.ending);
    return out;
}

QVariantMap issueTree(const MA::IssueTree& tree) {
    QVariantList branches;
    QList<qsizetype> costs;
    branches.reserve(tree.nodes.size());
    for (const MA::IssueTree::Node& node : tree.nodes) {
        // A branch costs one row for itself and one for each child, so a branch with 249 children
        // fills a chunk of 250. Chunks are cut between branches and do not split one from its
        // children.
        costs << 1 + qsizetype(node.children ? node.children->size() : 0);
        const TilePalette palette = tilePalette(node.status.toString());
        QVariantList children;
        if (node.children) {
            children.reserve(qsizetype(node.children->size()));
            // Only this second level is read; anything nested below a child is not shown.
            for (const MA::IssueTree::Node& child : *node.children) {
                const TilePalette p = tilePalette(child.status.toString());
                children << QVariantMap{{u"label"_qs, child.label.toString()},
                                        {u"status"_qs, child.status.toString()},
                                        {u"fill"_qs, optionalColor(p.fill)},
                                        {u"border"_qs, optionalColor(p.border)}};
            }
        }
        const auto at = finite(node.at);
        branches << QVariantMap{{u"label"_qs, node.label.toString()},
                                {u"note"_qs, text(node.note)},
                                {u"noteColor"_qs, palette.ink},
                                {u"fill"_qs, optionalColor(palette.fill)},
                                {u"border"_qs, optionalColor(palette.border)},
                                {u"timed"_qs, at.has_value()},
                                {u"seekTo"_qs, optionalTime(at)},
                                {u"children"_qs, children}};
    }
    QVariantMap out{{u"root"_qs, tree.root.toString()},
                    {u"caption"_qs, tr("Your question")},
                    {u"branches"_qs, branches},
                    {u"branchChunks"_qs, chunkRanges(costs, chunkRows)},
                    {u"hasAnswer"_qs, tree.answer.has_value()},
                    {u"note"_qs, text(tree.note)}};
    // The answer's keys exist only when there is an answer, so hasAnswer has to be checked first.
    if (tree.answer) {
        const auto at = finite(tree.answer->at);
        out.insert({{u"answer"_qs, answerStyledText(answerSentence(*tree.answer))},
                    {u"answerEyebrow"_qs, tr("The answer")},
                    {u"answerTimed"_qs, at.has_value()},
                    {u"answerSeekTo"_qs, optionalTime(at)}});
    }
    return out;
}

// ---- Hypothesis track

StepCircle stepCircle(const QString& status) {
    // The values are fill, border, border width, dashed, mark and mark colour. An unknown status
    // has a circle without a mark; "missing" and unlisted words share the dashed danger circle at
    // the end.
    if (status == u"clear")
        return {Palette::positive(), std::nullopt, 0, false, u"\u2713"_qs, QColor(Qt::white)};
    if (status == u"partial")
        return {Palette::paperRaised(), Palette::amber(), 2, false, u"!"_qs, Palette::amber()};
    if (status == u"not_asked")
        return {Palette::paperRaised(), Palette::hairlineStrong(), 1.5, true,
                u"\u2013"_qs,           Palette::inkSubtle()};
    if (status == u"unknown")
        return {Palette::sand(), Palette::hairlineStrong(), 1.5, false, {}, Palette::inkSubtle()};
    return {Palette::paperRaised(), Palette::danger(), 1.5, true, u"\u00D7"_qs, Palette::danger()};
}

std::pair<QColor, QColor> boxTone(const QString& tone) {
    // The pair is title colour and fill. Any tone but "good" is shown in amber.
    if (tone == u"good")
        return {Palette::positive(), Palette::positiveTint()};
    return {Palette::amber(), Palette::amberTint()};
}

QVariantMap hypothesisTrack(const MA::HypothesisTrack& track) {
    QVariantList steps, boxes, fractions;
    steps.reserve(track.steps.size());
    for (const auto& step : track.steps) {
        const QString status = step.status.toString();
        const StepCircle c = stepCircle(status);
        const auto at = finite(step.at);
        steps << QVariantMap{
            {u"title"_qs, step.name ? step.name->toString() : step.key.toString()},
            // A blank line keeps an untimed cell's lines level with the others.
            {u"time"_qs, at ? MeetingPageStyle::timeLabel(*at) : u" "_qs},
            {u"note"_qs, text(step.note)},
            {u"noteColor"_qs, status == u"missing" ? Palette::danger() : Palette::inkMuted()},
            {u"fill"_qs, c.fill},
            {u"border"_qs, optionalColor(c.border)},
            {u"borderWidth"_qs, c.borderWidth},
            {u"dashed"_qs, c.dashed},
            {u"mark"_qs, c.mark},
            {u"markColor"_qs, c.markColor},
            {u"timed"_qs, at.has_value()},
            {u"seekTo"_qs, optionalTime(at)}};
    }
    for (const auto& box : track.boxes) {
        const auto [title, fill] = boxTone(box.tone.toString());
        boxes << QVariantMap{{u"title"_qs, box.title.toString()},
                             {u"text"_qs, box.text.toString()},
                             {u"titleColor"_qs, title},
                             {u"fill"_qs, fill}};
        // One equal share for each box, so this list stays as long as the boxes.
        fractions << 1.0;
    }
    return {{u"steps"_qs, steps},
            {u"boxes"_qs, boxes},
            {u"fractions"_qs, fractions},
            {u"note"_qs, text(track.note)}};
}

// ---- Ledger

QVariantMap ledger(const MA::Ledger& l) {
    // When the document does not say, the meeting counts as one without notes, which changes the
    // note and the text for an empty missed list.
    const bool fromNotes = l.fromNotes.value_or(false);
    QVariantList raised;
    raised.reserve(l.raised.size());
    for (const auto& ask : l.raised) {
        const QString status = ask.status.toString();
        // Three looks cover all statuses: a word other than clear or partial gets the cross and is
        // passed on as "dropped".
        const bool clear = status == u"clear";
        const bool partial = status == u"partial";
        const auto at = finite(ask.at);
        raised << QVariantMap{{u"mark"_qs, clear     ? u"\u2713"_qs
                                           : partial ? u"\u2013"_qs
                                                     : u"\u00D7"_qs},
                              {u"circle"_qs, statusColor(status)},
                              {u"fill"_qs, clear     ? Palette::positiveTint()
                                           : partial ? Palette::amberTint()
                                                     : Palette::dangerTint()},
                              {u"status"_qs, clear     ? u"clear"_qs
                                             : partial ? u"partial"_qs
                                                       : u"dropped"_qs},
                              {u"label"_qs, ask.label.toString()},
                              {u"time"_qs, at ? MeetingPageStyle::timeLabel(*at) : QString()},
                              {u"seekTo"_qs, optionalTime(at)}};
    }
    QStringList missed;
    missed.reserve(l.missed.size());
    for (const auto& m : l.missed)
        missed << m.label.toString();
    // The total is what was raised plus what was missed: 3 raised and 2 missed read "3 of 5" in
    // one heading and "2" in the other.
    return {
        {u"raisedHeading"_qs,
         tr("Raised \u00B7 %1 of %2").arg(raised.size()).arg(raised.size() + missed.size())},
        {u"missedHeading"_qs, tr("Didn\u2019t get to \u00B7 %1").arg(missed.size())},
        {u"raised"_qs, raised},
        {u"missed"_qs, missed},
        {u"raisedChunks"_qs, evenChunks(raised.size(), chunkRows)},
        {u"missedChunks"_qs, evenChunks(missed.size(), chunkRows)},
        {u"emptyRaised"_qs, tr("Nothing raised")},
        {u"emptyMissed"_qs, fromNotes
                                ? tr("Everything in your notes came up.")
                                : tr("No notes before the meeting, so nothing to check against.")},
        {u"note"_qs,
         fromNotes
             ? tr("From the notes you wrote for the meeting. Partial means you raised it but left "
                  "without an answer.")
             : tr("Partial means you raised it but left without an answer.")},
    };
}

}  // namespace tessarine::FrameworkDiagram

namespace tessarine {

namespace FD = FrameworkDiagram;

QVariantList FrameworkDiagramsSingleton::segmentWidths(const QVariantList& segments,
                                                       double width) const {
    // Expects the segments of starBar and returns one width for each, in the same order. An entry
    // without these keys counts as open with weight 0 and gets the minimum width.
    QList<double> weights;
    QList<bool> collapsed;
    for (const QVariant& v : segments) {
        const QVariantMap s = v.toMap();
        weights << s.value(u"weight"_qs).toDouble();
        collapsed << s.value(u"collapsed"_qs).toBool();
    }
    QVariantList out;
    for (double w : FD::starSegmentWidths(weights, collapsed, width))
        out << w;
    return out;
}

QVariantList FrameworkDiagramsSingleton::caseTiles(const QVariantList& flow, double width) const {
    QList<double> weights;
    QList<bool> collapsed;
    for (const QVariant& v : flow) {
        const QVariantMap s = v.toMap();
        weights << s.value(u"weight"_qs).toDouble();
        collapsed << s.value(u"collapsed"_qs).toBool();
    }
    // The widths come first because whether a tile shows its title depends on the width it was
    // given.
    const QList<double> widths = FD::caseTileWidths(weights, collapsed, width);
    QVariantList out;
    for (qsizetype i = 0; i < widths.size(); ++i) {
        // The widths match the flow entry for entry, so one index serves both.
        const bool timed = flow[i].toMap().value(u"timed"_qs).toBool();
        out << QVariantMap{{u"width"_qs, widths[i]},
                           {u"showsTitle"_qs, FD::caseShowsTitle(timed, widths[i])}};
    }
    return out;
}

QVariantList FrameworkDiagramsSingleton::caseTicks(const QVariantMap& axis, double width) const {
    // Rebuilds the axis from the map caseFlow made. Absent keys read as 0; the lower limits turn
    // that into a span and step of 1 with no ticks, so the division by the span stays defined.
    FD::CaseAxis a;
    a.span = std::max(1.0, axis.value(u"span"_qs).toDouble());
    a.step = std::max(1.0, axis.value(u"step"_qs).toDouble());
    a.ticks = std::max(0.0, axis.value(u"ticks"_qs).toDouble());
    QVariantList out;
    for (const FD::CaseTick& t : FD::caseTicks(a, width))
        out << QVariantMap{{u"label"_qs, t.label}, {u"x"_qs, t.x}};
    return out;
}

QString FrameworkDiagramsSingleton::statusLabel(const QString& status) const {
    // An unknown status gives an empty label.
    return FD::statusTitle(status).toUpper();
}

QColor FrameworkDiagramsSingleton::statusColor(const QString& status) const {
    return FD::statusColor(status);
}

QFont FrameworkDiagramsSingleton::makeStatusFont() {
    // Small bold capitals tracked one point apart.
    QFont font = design::BrandFonts::brandSans(10, design::FontWeight::bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

}  // namespace tessarine

#include "moc_FrameworkDiagram.cpp"
