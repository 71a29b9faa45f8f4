#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QQuickItem>

namespace tessarine {

// Sets its children (a Repeater among them takes no column) side by side in columns whose widths
// follow `fractions` (weights: a column without one weighs 1, extra weights are ignored, a negative
// or NaN one counts as 0), `spacing` apart and top-aligned; or, when `stacked`, one below the other
// at full width, `stackSpacing` apart. Each child gets its column's width and its own implicit
// height; the layout's implicit height is the tallest column (the stack's sum when stacked), its
// implicit width the children's ideal widths side by side.
class ProportionalColumns : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<qreal> fractions READ fractions WRITE setFractions NOTIFY layoutInputsChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY layoutInputsChanged)
    Q_PROPERTY(bool stacked READ stacked WRITE setStacked NOTIFY layoutInputsChanged)
    Q_PROPERTY(
        qreal stackSpacing READ stackSpacing WRITE setStackSpacing NOTIFY layoutInputsChanged)

public:
    explicit ProportionalColumns(QQuickItem* parent = nullptr);

    // The n column widths for a width W: weight i x available / total, where available is W less
    // the gaps (0 when negative or NaN) and total the sum of the weights, at least 0.001.
    static QList<qreal> columnWidths(qsizetype n, const QList<qreal>& fractions, qreal width,
                                     qreal spacing);

    const QList<qreal>& fractions() const { return fractions_; }
    void setFractions(const QList<qreal>& value);
    qreal spacing() const { return spacing_; }
    void setSpacing(qreal value);
    bool stacked() const { return stacked_; }
    void setStacked(bool value);
    qreal stackSpacing() const { return stackSpacing_; }
    void setStackSpacing(qreal value);

Q_SIGNALS:
    void layoutInputsChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    QList<QQuickItem*> laidOutChildren() const;
    void watch(QQuickItem* child);
    void relayout();
    // The children's widths alone, as the next pass will give them.
    void giveWidths();

    QList<qreal> fractions_;
    qreal spacing_ = 24;
    bool stacked_ = false;
    qreal stackSpacing_ = 20;
    bool placing_ = false;
};

}  // namespace tessarine
