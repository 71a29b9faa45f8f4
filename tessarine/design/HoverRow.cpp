/*
 * Implements a clickable row whose children sit in an inner holder item, offset by the padding;
 * the row's implicit size comes from the holder's contents. Pointer and key events go through
 * setHovering() and setPressed(), and a release decides whether clicked is emitted. The width
 * follows the parent through a stored connection until a change comes from elsewhere, told apart
 * by settingWidth_. The hover fill is made on hover, and a shared set of living rows lets
 * accessibility be turned on for them later.
 */
#include "design/HoverRow.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QSet>

#include <algorithm>

#include "design/Palette.h"

namespace tessarine::design {

namespace {

// The rows alive, told when an accessibility tool comes on: a row shows itself to one only
// while one is active, as the cost of an accessible object per row is for nobody otherwise.
struct LiveRows : QAccessible::ActivationObserver {
    QSet<HoverRow*> rows;
    bool observing = false;

    void add(HoverRow* row) {
        if (!observing) {
            QAccessible::installActivationObserver(this);
            observing = true;
        }
        rows.insert(row);
    }
    void accessibilityActiveChanged(bool active) override {
        if (!active)
            return;
        // The copy is walked, so a row made while another is being exposed changes the original
        // set and not this loop.
        const QSet<HoverRow*> now = rows;
        for (HoverRow* row : now)
            row->exposeToAccessibility();
    }
    ~LiveRows() override {
        if (observing)
            QAccessible::removeActivationObserver(this);
    }
};

LiveRows& liveRows() {
    static LiveRows rows;
    return rows;
}

const QString fillName = QStringLiteral("tessarine.HoverRowFill");

}  // namespace

// holder_ has to exist before holderData_ reads its `data` list, which holds because the header
// declares the two in that order. With no content yet the row starts at an implicit 36 by 26, its
// paddings alone.
HoverRow::HoverRow(QQuickItem* parent)
    : QQuickItem(parent),
      holder_(new QQuickItem(this)),
      holderData_(holder_->property("data").value<QQmlListProperty<QObject>>()) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(true);
    holder_->setPosition(QPointF(leftPadding_, topPadding()));
    connect(holder_, &QQuickItem::childrenRectChanged, this, &HoverRow::updateImplicitSize);
    // Asked once, the content's bounding rectangle is followed from then on.
    holder_->childrenRect();
    updateImplicitSize();
    liveRows().add(this);
}

HoverRow::~HoverRow() {
    liveRows().rows.remove(this);
}

QQmlListProperty<QObject> HoverRow::content() {
    // The list's object is the row, from which the static functions reach the holder's list. No
    // clear function is given, so QML can add and read content but not empty it.
    return QQmlListProperty<QObject>(this, nullptr, &HoverRow::appendContent,
                                     &HoverRow::contentCount, &HoverRow::contentAt, nullptr);
}

// Declared children go to the content item's own list, which places items, registers pointer
// handlers with it and keeps the rest as its resources.
void HoverRow::appendContent(QQmlListProperty<QObject>* list, QObject* object) {
    auto* row = static_cast<HoverRow*>(list->object);
    row->holderData_.append(&row->holderData_, object);
}

qsizetype HoverRow::contentCount(QQmlListProperty<QObject>* list) {
    auto* row = static_cast<HoverRow*>(list->object);
    return row->holderData_.count(&row->holderData_);
}

QObject* HoverRow::contentAt(QQmlListProperty<QObject>* list, qsizetype index) {
    auto* row = static_cast<HoverRow*>(list->object);
    return row->holderData_.at(&row->holderData_, index);
}

void HoverRow::setText(const QString& value) {
    if (text_ == value)
        return;
    text_ = value;
    // exposeToAccessibility() returns at once while accessible_ is set, so the flag is dropped to
    // have the new name written.
    if (accessible_) {
        accessible_ = false;
        exposeToAccessibility();
    }
    emit textChanged();
}

void HoverRow::setTopCornerRadius(qreal value) {
    if (topCornerRadius_ == value)
        return;
    topCornerRadius_ = value;
    emit topCornerRadiusChanged();
}

void HoverRow::setBottomCornerRadius(qreal value) {
    if (bottomCornerRadius_ == value)
        return;
    bottomCornerRadius_ = value;
    emit bottomCornerRadiusChanged();
}

void HoverRow::setDivider(bool value) {
    if (divider_ == value)
        return;
    // Read before divider_ changes, since the default top padding depends on it: 13 without, 14
    // with.
    const qreal oldWidth = availableWidth();
    const qreal oldHeight = availableHeight();
    divider_ = value;
    setFlag(ItemHasContents, divider_);
    update();
    emit dividerChanged();
    if (topPadding_ < 0)
        paddingChangedBy(oldWidth, oldHeight);
}

qreal HoverRow::topPadding() const {
    return topPadding_ >= 0 ? topPadding_ : (divider_ ? 14 : 13);
}

void HoverRow::setLeftPadding(qreal value) {
    if (leftPadding_ == value)
        return;
    const qreal oldWidth = availableWidth();
    const qreal oldHeight = availableHeight();
    leftPadding_ = value;
    paddingChangedBy(oldWidth, oldHeight);
}

void HoverRow::setRightPadding(qreal value) {
    if (rightPadding_ == value)
        return;
    const qreal oldWidth = availableWidth();
    const qreal oldHeight = availableHeight();
    rightPadding_ = value;
    paddingChangedBy(oldWidth, oldHeight);
}

void HoverRow::setTopPadding(qreal value) {
    // A negative value becomes 0 instead of bringing back the default, so once set the padding no
    // longer follows the divider.
    value = std::max<qreal>(0, value);
    if (topPadding_ == value)
        return;
    const qreal oldWidth = availableWidth();
    const qreal oldHeight = availableHeight();
    topPadding_ = value;
    paddingChangedBy(oldWidth, oldHeight);
}

void HoverRow::setBottomPadding(qreal value) {
    if (bottomPadding_ == value)
        return;
    const qreal oldWidth = availableWidth();
    const qreal oldHeight = availableHeight();
    bottomPadding_ = value;
    paddingChangedBy(oldWidth, oldHeight);
}

qreal HoverRow::availableWidth() const {
    // Never below 0: a row 30 wide with paddings of 18 and 18 gives 0, not -6.
    return std::max<qreal>(0, width() - leftPadding_ - rightPadding_);
}

qreal HoverRow::availableHeight() const {
    return std::max<qreal>(0, height() - topPadding() - bottomPadding_);
}

// Compares with the old size only after updating the implicit size, as that can resize the row.
// With content 20 high and the top padding going from 13 to 14, a row at its implicit height grows
// from 46 to 47 and keeps 20 available, so nothing is signalled here; one fixed at 46 drops to 19
// and signals.
void HoverRow::paddingChangedBy(qreal oldAvailableWidth, qreal oldAvailableHeight) {
    emit paddingChanged();
    placeContent();
    updateImplicitSize();
    if (availableWidth() != oldAvailableWidth)
        emit availableWidthChanged();
    if (availableHeight() != oldAvailableHeight)
        emit availableHeightChanged();
}

void HoverRow::placeContent() {
    holder_->setPosition(QPointF(leftPadding_, topPadding()));
    holder_->setSize(QSizeF(availableWidth(), availableHeight()));
}

void HoverRow::updateImplicitSize() {
    const QRectF content = holder_->childrenRect();
    setImplicitSize(content.width() + leftPadding_ + rightPadding_,
                    content.height() + topPadding() + bottomPadding_);
}

void HoverRow::componentComplete() {
    QQuickItem::componentComplete();
    // Rows finished while a tool is active are exposed here; rows finished earlier hear of it
    // through LiveRows.
    if (QAccessible::isActive())
        exposeToAccessibility();
}

// As wide as the parent until someone else sets the width (a binding, a layout). Followed from
// the moment the row has a parent, before its content's bindings first run: a row made at no
// width laid its texts out twice, at no width and then at the list's.
void HoverRow::followParentWidth() {
    // The link to a former parent goes first, or its width changes would still resize the row.
    disconnect(parentWidth_);
    if (!followsParent_)
        return;
    QQuickItem* parent = parentItem();
    // Marks the change as the row's own, so that geometryChange() does not take it for a width set
    // by someone else and stop following.
    settingWidth_ = true;
    if (parent)
        setWidth(parent->width());
    else
        resetWidth();
    settingWidth_ = false;
    if (!parent)
        return;
    parentWidth_ = connect(parent, &QQuickItem::widthChanged, this, [this, parent] {
        settingWidth_ = true;
        setWidth(parent->width());
        settingWidth_ = false;
    });
}

void HoverRow::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    switch (change) {
        case ItemParentHasChanged:
            followParentWidth();
            break;
        case ItemVisibleHasChanged:
        case ItemEnabledHasChanged:
            // A hidden or disabled row may get no leave or release event, so both states are
            // cleared here.
            if (!data.boolValue) {
                setHovering(false);
                setPressed(false);
            }
            break;
        default:
            break;
    }
}

void HoverRow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() == oldGeometry.size())
        return;
    placeContent();
    if (newGeometry.width() != oldGeometry.width()) {
        // widthValid() leaves out changes that come from the implicit width alone. Once another
        // setter is seen, nothing in the class turns following back on.
        if (!settingWidth_ && followsParent_ && widthValid()) {
            followsParent_ = false;
            disconnect(parentWidth_);
        }
        if (divider_)
            update();
        emit availableWidthChanged();
    }
    if (newGeometry.height() != oldGeometry.height())
        emit availableHeightChanged();
}

QSGNode* HoverRow::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (!divider_ || width() <= 0 || !window()) {
        delete old;
        return nullptr;
    }
    auto* line = static_cast<QSGRectangleNode*>(old);
    if (!line)
        line = window()->createRectangleNode();
    line->setRect(QRectF(0, 0, width(), 1));
    line->setColor(Palette::hairline());
    return line;
}

void HoverRow::setHovering(bool value) {
    if (hovering_ == value)
        return;
    hovering_ = value;
    // The fill is made before the signal goes out. fill_ is a QPointer, so a fill that failed or
    // was deleted elsewhere reads as null and is tried again at the next hover.
    if (hovering_ && !fill_)
        makeFill();
    emit hoveringChanged();
}

void HoverRow::makeFill() {
    QQmlEngine* engine = qmlEngine(this);
    if (!engine)
        return;
    // One component per engine, made with the first hovered row.
    auto* component = engine->findChild<QQmlComponent*>(fillName, Qt::FindDirectChildrenOnly);
    if (!component) {
        component = new QQmlComponent(
            engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/design/qml/HoverRowFill.qml")),
            engine);
        component->setObjectName(fillName);
    }
    QObject* made = component->createWithInitialProperties(
        {{QStringLiteral("row"), QVariant::fromValue<QObject*>(this)}}, qmlContext(this));
    auto* item = qobject_cast<QQuickItem*>(made);
    if (!item) {
        qWarning("HoverRow: the hover fill could not be made: %s",
                 qPrintable(component->errorString()));
        delete made;
        return;
    }
    // The QObject parent deletes the fill with the row, the item parent places it. It hangs on the
    // row and not on holder_, so it does not count in the implicit size.
    item->setParent(this);
    item->setParentItem(this);
    fill_ = item;
}

void HoverRow::setPressed(bool value) {
    if (pressed_ == value)
        return;
    pressed_ = value;
    emit pressedChanged();
}

void HoverRow::hoverEnterEvent(QHoverEvent* event) {
    setHovering(isEnabled() && contains(event->position()));
}

void HoverRow::hoverMoveEvent(QHoverEvent* event) {
    setHovering(isEnabled() && contains(event->position()));
}

void HoverRow::hoverLeaveEvent(QHoverEvent*) {
    setHovering(false);
}

void HoverRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press takes the keyboard focus, as a button's does.
    forceActiveFocus(Qt::MouseFocusReason);
    wasDoubleClick_ = false;
    setPressed(true);
    // Accepting makes the row the mouse grabber, so moves and the release reach it even outside
    // its rectangle.
    event->accept();
}

void HoverRow::mouseMoveEvent(QMouseEvent* event) {
    // Dragging out lifts the press and dragging back in restores it, so a release outside gives no
    // click.
    setPressed(contains(event->position()));
    event->accept();
}

void HoverRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool wasPressed = pressed_;
    setPressed(false);
    // The second release of a double click is no second click.
    if (wasPressed && !wasDoubleClick_ && contains(event->position()))
        emit clicked();
    wasDoubleClick_ = false;
    event->accept();
}

void HoverRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The first release has clicked by now; the flag makes the next one end the press without a
    // click.
    wasDoubleClick_ = true;
    event->accept();
}

void HoverRow::mouseUngrabEvent() {
    // Taken by a flick or a popup: no click.
    setPressed(false);
}

void HoverRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space) {
        event->ignore();
        return;
    }
    setPressed(true);
    event->accept();
}

void HoverRow::keyReleaseEvent(QKeyEvent* event) {
    // A release with no press seen here, such as Space let go just after the focus arrives, is
    // left to others.
    if (event->key() != Qt::Key_Space || !pressed_) {
        event->ignore();
        return;
    }
    event->accept();
    // A held key repeats its release: one click, when it is let go.
    if (event->isAutoRepeat())
        return;
    setPressed(false);
    emit clicked();
}

void HoverRow::exposeToAccessibility() {
    if (accessible_)
        return;
    // The attached accessible object is reached through the imports of the document that
    // declared the row (a delegate's context may hold none: its outer ones do).
    for (QQmlContext* context = qmlContext(this); context; context = context->parentContext()) {
        QQmlProperty role(this, QStringLiteral("Accessible.role"), context);
        if (!role.isValid())
            continue;
        // Set only once a context knows the Accessible type; if none does, a later call searches
        // again.
        accessible_ = true;
        role.write(int(QAccessible::Button));
        QQmlProperty(this, QStringLiteral("Accessible.name"), context).write(text_);
        // Reaching the property has created the attached object as a child of the row. Its class
        // is private to Qt, so it is found by name and connected by signal string; the unique
        // connection keeps a second pass, after setText(), from doubling clicks.
        for (QObject* child : children()) {
            if (child->inherits("QQuickAccessibleAttached")) {
                // An assistive tool's press is a click.
                connect(child, SIGNAL(pressAction()), this, SIGNAL(clicked()),
                        Qt::UniqueConnection);
            }
        }
        return;
    }
}

}  // namespace tessarine::design

#include "moc_HoverRow.cpp"
