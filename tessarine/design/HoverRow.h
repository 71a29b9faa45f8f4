#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQmlListProperty>
#include <QQuickItem>

namespace tessarine::design {

// A clickable row: its whole rectangle takes clicks, and it shows the sunken fill while the
// pointer is over it (no animation). Declared children are its content, placed inside the
// padding; the row is as wide as its parent unless given a width, and as tall as its content
// and padding.
//
// Behaves as a push button: a left press and release over it is `clicked` (a double click
// counts once), Space clicks it once it has the keyboard focus, which it takes on a press or
// by Tab; disabled, it neither hovers nor clicks. Accessibility tools see a button named
// `text`.
//
// One item rather than a style's button: a page's first frame makes every row it shows, and
// a control resolved fonts, palettes and locale through its tree and made its private data per
// row. The hover fill (two rectangles for independent top and bottom corner radii) is made
// when the pointer first comes over the row: most rows of a page are never hovered.
class HoverRow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQmlListProperty<QObject> content READ content DESIGNABLE false)
    Q_PROPERTY(bool hovering READ hovering NOTIFY hoveringChanged)
    Q_PROPERTY(bool hovered READ hovering NOTIFY hoveringChanged)
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Set by a RowCard so the hover fill follows the card's rounded corners.
    Q_PROPERTY(qreal topCornerRadius READ topCornerRadius WRITE setTopCornerRadius NOTIFY
                   topCornerRadiusChanged)
    Q_PROPERTY(qreal bottomCornerRadius READ bottomCornerRadius WRITE setBottomCornerRadius NOTIFY
                   bottomCornerRadiusChanged)
    // A hairline along the top edge, for a row below another: the row draws its own divider, so
    // a list's rows stay the card's own children (the card rounds their corners) and a row needs
    // no column around it. The line's point is added above the content.
    Q_PROPERTY(bool divider READ divider WRITE setDivider NOTIFY dividerChanged)
    Q_PROPERTY(qreal leftPadding READ leftPadding WRITE setLeftPadding NOTIFY paddingChanged)
    Q_PROPERTY(qreal rightPadding READ rightPadding WRITE setRightPadding NOTIFY paddingChanged)
    Q_PROPERTY(qreal topPadding READ topPadding WRITE setTopPadding NOTIFY paddingChanged)
    Q_PROPERTY(qreal bottomPadding READ bottomPadding WRITE setBottomPadding NOTIFY paddingChanged)
    Q_PROPERTY(qreal availableWidth READ availableWidth NOTIFY availableWidthChanged)
    Q_PROPERTY(qreal availableHeight READ availableHeight NOTIFY availableHeightChanged)
    Q_PROPERTY(QQuickItem* contentItem READ contentItem CONSTANT)
    Q_CLASSINFO("DefaultProperty", "content")

public:
    explicit HoverRow(QQuickItem* parent = nullptr);
    ~HoverRow() override;

    QQmlListProperty<QObject> content();
    bool hovering() const { return hovering_; }
    bool pressed() const { return pressed_; }
    QString text() const { return text_; }
    void setText(const QString& value);
    qreal topCornerRadius() const { return topCornerRadius_; }
    void setTopCornerRadius(qreal value);
    qreal bottomCornerRadius() const { return bottomCornerRadius_; }
    void setBottomCornerRadius(qreal value);
    bool divider() const { return divider_; }
    void setDivider(bool value);
    qreal leftPadding() const { return leftPadding_; }
    void setLeftPadding(qreal value);
    qreal rightPadding() const { return rightPadding_; }
    void setRightPadding(qreal value);
    // 13, one more under a divider, unless set.
    qreal topPadding() const;
    void setTopPadding(qreal value);
    qreal bottomPadding() const { return bottomPadding_; }
    void setBottomPadding(qreal value);
    qreal availableWidth() const;
    qreal availableHeight() const;
    QQuickItem* contentItem() const { return holder_; }

    // Accessibility came on: this row shows itself to it as a button.
    void exposeToAccessibility();

Q_SIGNALS:
    void clicked();
    void hoveringChanged();
    void pressedChanged();
    void textChanged();
    void topCornerRadiusChanged();
    void bottomCornerRadiusChanged();
    void dividerChanged();
    void paddingChanged();
    void availableWidthChanged();
    void availableHeightChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    static void appendContent(QQmlListProperty<QObject>* list, QObject* object);
    static qsizetype contentCount(QQmlListProperty<QObject>* list);
    static QObject* contentAt(QQmlListProperty<QObject>* list, qsizetype index);

    void setHovering(bool value);
    void setPressed(bool value);
    void followParentWidth();
    void placeContent();
    void updateImplicitSize();
    void paddingChangedBy(qreal oldAvailableWidth, qreal oldAvailableHeight);
    void makeFill();

    QQuickItem* holder_;
    QQmlListProperty<QObject> holderData_;
    QPointer<QQuickItem> fill_;
    QMetaObject::Connection parentWidth_;
    QString text_;
    qreal topCornerRadius_ = 0;
    qreal bottomCornerRadius_ = 0;
    qreal leftPadding_ = 18;
    qreal rightPadding_ = 18;
    qreal topPadding_ = -1;  // below 0: follows the divider
    qreal bottomPadding_ = 13;
    bool divider_ = false;
    bool hovering_ = false;
    bool pressed_ = false;
    bool wasDoubleClick_ = false;
    bool followsParent_ = true;
    bool settingWidth_ = false;
    bool accessible_ = false;
};

}  // namespace tessarine::design
