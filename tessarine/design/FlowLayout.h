#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>

namespace tessarine::design {

// Lines its children up left to right at their implicit sizes and wraps to a new row when the
// next one would not fit, like words in a paragraph. Children are centred vertically in their
// row; rows are left-aligned. A child wider than the layout sits alone in its row at its full
// width. Without a width of its own the layout reports one row of everything.
class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)

public:
    struct Placement {
        QList<QPointF> origins;  // top-left corner of each child, in the layout's coordinates
        QSizeF size;             // what the layout needs for the width it was given
    };
    // The whole geometry for children of `sizes`, in a width of `maxWidth` (infinite: none).
    static Placement place(const QList<QSizeF>& sizes, qreal spacing, qreal lineSpacing,
                           qreal maxWidth);

    explicit FlowLayout(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal value);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal value);

signals:
    void spacingChanged();
    void lineSpacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    void componentComplete() override;

private:
    QList<QQuickItem*> laidOutChildren() const;
    void watch(QQuickItem* child);

    qreal spacing_ = 0;
    qreal lineSpacing_ = 0;
    bool placing_ = false;
};

}  // namespace tessarine::design
