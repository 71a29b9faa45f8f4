#pragma once

// What the chapter cards' framework diagrams share: the words a framework part's status is given
// in, with their titles and colours, and the STAR bar (one segment per part, sized by its share
// of the answer, and a legend). Pure functions; the views bind to `toVariant`.

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "analysis/MeetingAnalysis.h"

namespace tessarine {

namespace FrameworkDiagram {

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

// A "missing" or "folded" part keeps a fixed narrow segment.
bool isCollapsed(const QString& status);
// The part's weight in the bar: its share in whole percent (halves away from zero), at least 6;
// 0 for a collapsed part.
double starWeight(const MeetingAnalysis::Framework::Part& part);
// The segments' widths on a bar `width` wide: collapsed parts 64, the others share what is left
// after the 4-point gaps by weight, each at least 34.
QList<double> starSegmentWidths(const QList<double>& weights, const QList<bool>& collapsed, double width);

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
    QString statusTitle;
    QColor statusColor;
    QString snippet;
};

QList<StarSegment> starSegments(const MeetingAnalysis::Framework& framework);
QVariantMap starBar(const MeetingAnalysis::Framework& framework);

// The ledger of raised and missed asks: {raisedHeading, missedHeading, raised: [{mark, circle,
// fill, status, statusColor, label, time, seekTo}], missed: [labels], emptyRaised, emptyMissed, note}.
QVariantMap ledger(const MeetingAnalysis::Ledger& ledger);

}  // namespace FrameworkDiagram

// For QML: `FrameworkDiagrams.segmentWidths(bar.segments, width)`.
class FrameworkDiagramsSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FrameworkDiagrams)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QVariantList segmentWidths(const QVariantList& segments, double width) const;
};

}  // namespace tessarine
