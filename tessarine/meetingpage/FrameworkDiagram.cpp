#include "meetingpage/FrameworkDiagram.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include "design/Palette.h"
#include "meetingpage/MeetingPageStyle.h"

namespace tessarine::FrameworkDiagram {

using design::Palette;

namespace {

QString tr(const char* text) { return QCoreApplication::translate("FrameworkDiagram", text); }

QVariant optionalColor(const std::optional<QColor>& color) { return color ? QVariant(*color) : QVariant(); }

}  // namespace

QString statusTitle(const QString& status) {
    if (status == u"clear") return tr("Clear");
    if (status == u"partial") return tr("Partial");
    if (status == u"missing") return tr("Missing");
    if (status == u"folded") return tr("Folded in");
    if (status == u"not_asked") return tr("Not asked");
    if (status == u"dropped") return tr("Dropped");
    if (status == u"unknown") return {};
    return MeetingPageStyle::capitalizingFirstLetter(status);
}

QColor statusColor(const QString& status) {
    if (status == u"clear") return Palette::positive();
    if (status == u"partial") return Palette::amber();
    if (status == u"missing" || status == u"dropped") return Palette::danger();
    return Palette::inkSubtle();
}

TilePalette tilePalette(const QString& status) {
    if (status == u"clear") return {Palette::positiveTint(), Palette::positive(), std::nullopt};
    if (status == u"partial") return {Palette::amberTint(), Palette::amber(), std::nullopt};
    if (status == u"not_asked") return {Palette::paperSunken(), Palette::inkSubtle(), Palette::hairlineStrong()};
    if (status == u"unknown") return {Palette::sand(), Palette::inkMuted(), std::nullopt};
    // "missing", "folded", "dropped" and any other word.
    return {std::nullopt, Palette::danger(), Palette::danger()};
}

bool isCollapsed(const QString& status) { return status == u"missing" || status == u"folded"; }

double starWeight(const MeetingAnalysis::Framework::Part& part) {
    if (isCollapsed(part.status.toString())) return 0;
    const double share = part.share && std::isfinite(*part.share) ? *part.share : 0;
    // Beyond any real share a part stops growing, so the sums stay finite.
    return std::max(6.0, std::round(std::clamp(share, -1e6, 1e6) * 100));
}

QList<double> starSegmentWidths(const QList<double>& weights, const QList<bool>& collapsed, double width) {
    const qsizetype n = weights.size();
    const qsizetype gaps = n > 0 ? n - 1 : 0;
    const qsizetype m = std::count(collapsed.begin(), collapsed.end(), true);
    double total = 0;
    for (qsizetype i = 0; i < n; ++i) total += collapsed.value(i) ? 0 : weights[i];
    total = std::max(total, 1.0);
    const double w = std::isfinite(width) ? width : 0;
    const double available = std::max(0.0, w - 4.0 * double(gaps) - 64.0 * double(m));
    QList<double> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out << (collapsed.value(i) ? 64.0 : std::max(34.0, weights[i] * available / total));
    return out;
}

QList<StarSegment> starSegments(const MeetingAnalysis::Framework& framework) {
    QList<StarSegment> out;
    for (const auto& part : framework.parts) {
        const QString status = part.status.toString();
        StarSegment s;
        s.key = part.key.toString();
        s.collapsed = isCollapsed(status);
        s.weight = starWeight(part);
        const QString time = MeetingPageStyle::timeLabel(part.seconds.value_or(0));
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
            s.text = statusColor(status);
        }
        if (!s.collapsed && part.at) s.seekTo = *part.at;
        s.name = part.name && !part.name->isEmpty() ? part.name->toString() : s.key;
        s.time = time;
        s.statusTitle = statusTitle(status);
        s.statusColor = statusColor(status);
        s.snippet = part.snippet ? part.snippet->toString() : QString();
        out << s;
    }
    return out;
}

QVariantMap starBar(const MeetingAnalysis::Framework& framework) {
    QVariantList segments;
    for (const StarSegment& s : starSegments(framework)) {
        segments << QVariantMap{{u"key"_qs, s.key},
                                {u"duration"_qs, s.duration},
                                {u"text"_qs, s.text},
                                {u"fill"_qs, optionalColor(s.fill)},
                                {u"dashed"_qs, optionalColor(s.dashed)},
                                {u"collapsed"_qs, s.collapsed},
                                {u"seekTo"_qs, s.seekTo ? QVariant(*s.seekTo) : QVariant()},
                                {u"weight"_qs, s.weight},
                                {u"name"_qs, s.name},
                                {u"time"_qs, s.time},
                                {u"statusTitle"_qs, s.statusTitle},
                                {u"statusColor"_qs, s.statusColor},
                                {u"snippet"_qs, s.snippet}};
    }
    return {{u"segments"_qs, segments}, {u"note"_qs, framework.note ? framework.note->toString() : QString()}};
}

QVariantMap ledger(const MeetingAnalysis::Ledger& l) {
    const bool fromNotes = l.fromNotes.value_or(false);
    QVariantList raised;
    for (const auto& ask : l.raised) {
        const QString status = ask.status.toString();
        const bool clear = status == u"clear";
        const bool partial = status == u"partial";
        const QString word = clear ? u"clear"_qs : partial ? u"partial"_qs : u"dropped"_qs;
        raised << QVariantMap{
            {u"mark"_qs, clear ? u"\u2713"_qs : partial ? u"\u2013"_qs : u"\u00D7"_qs},
            {u"circle"_qs, statusColor(status)},
            {u"fill"_qs, clear ? Palette::positiveTint() : partial ? Palette::amberTint() : Palette::dangerTint()},
            {u"status"_qs, statusTitle(word)},
            {u"statusColor"_qs, statusColor(word)},
            {u"label"_qs, ask.label.toString()},
            {u"time"_qs, ask.at ? MeetingPageStyle::timeLabel(*ask.at) : QString()},
            {u"seekTo"_qs, ask.at ? QVariant(*ask.at) : QVariant()}};
    }
    QStringList missed;
    for (const auto& m : l.missed) missed << m.label.toString();
    return {
        {u"raisedHeading"_qs, tr("Raised \u00B7 %1 of %2").arg(raised.size()).arg(raised.size() + missed.size())},
        {u"missedHeading"_qs, tr("Didn\u2019t get to \u00B7 %1").arg(missed.size())},
        {u"raised"_qs, raised},
        {u"missed"_qs, missed},
        {u"emptyRaised"_qs, tr("Nothing raised")},
        {u"emptyMissed"_qs, fromNotes ? tr("Everything in your notes came up.")
                                      : tr("No notes before the meeting, so nothing to check against.")},
        {u"note"_qs, fromNotes ? tr("From the notes you wrote for the meeting. Partial means you raised it but left "
                                    "without an answer.")
                               : tr("Partial means you raised it but left without an answer.")},
    };
}

}  // namespace tessarine::FrameworkDiagram

namespace tessarine {

QVariantList FrameworkDiagramsSingleton::segmentWidths(const QVariantList& segments, double width) const {
    QList<double> weights;
    QList<bool> collapsed;
    for (const QVariant& v : segments) {
        const QVariantMap s = v.toMap();
        weights << s.value(u"weight"_qs).toDouble();
        collapsed << s.value(u"collapsed"_qs).toBool();
    }
    QVariantList out;
    for (double w : FrameworkDiagram::starSegmentWidths(weights, collapsed, width)) out << w;
    return out;
}

}  // namespace tessarine
