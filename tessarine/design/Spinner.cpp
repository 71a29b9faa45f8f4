/*
 * Drives a ring of child dots from three inputs: running state, effective visibility and step.
 * Changes to the first two go through sync(), which starts or stops the timer and creates or
 * deletes the dots. Each timeout moves the step on, and shade() turns it into opacities. New dots
 * need both place() and shade(); after that a resize calls only place() and a step only shade().
 * With no dots, those loops do nothing.
 */
#include "design/Spinner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "design/ItemParts.h"
#include "design/Palette.h"

namespace tessarine::design {

namespace {

// place() spaces the dots by a fixed pi / 4, which closes the ring only for eight; change the two
// together.
constexpr int dotCount = 8;
const QByteArray dotSource = QByteArrayLiteral("import QtQuick\nRectangle {}");

}  // namespace

Spinner::Spinner(QQuickItem* parent) : QQuickItem(parent), color_(Palette::inkSubtle()) {
    setImplicitSize(24, 24);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { setStep((step_ + 1) % dotCount); });
}

Spinner::~Spinner() = default;

void Spinner::setRunning(bool running) {
    if (running_ == running)
        return;
    running_ = running;
    sync();
    emit runningChanged();
}

void Spinner::setColor(const QColor& color) {
    if (color_ == color)
        return;
    color_ = color;
    for (QQuickItem* dot : std::as_const(dots_))
        dot->setProperty("color", color_);
    emit colorChanged();
}

void Spinner::setStep(int step) {
    if (step_ == step)
        return;
    step_ = step;
    shade();
    emit stepChanged();
}

// sync() returns early until the base call has marked the item complete, so this is the first call
// that can make dots.
void Spinner::componentComplete() {
    QQuickItem::componentComplete();
    sync();
}

void Spinner::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    // Visibility here is the effective one, so hiding an ancestor also removes the dots.
    if (change == ItemVisibleHasChanged)
        sync();
}

void Spinner::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        place();
}

// The dots and the timer, while the spinner runs and can be seen.
void Spinner::sync() {
    if (!isComponentComplete())
        return;
    const bool shown = running_ && isVisible();
    // Starting an active QTimer restarts its interval, so it is touched only on a real change.
    if (shown != timer_.isActive()) {
        if (shown)
            timer_.start();
        else
            timer_.stop();
    }
    if (!shown) {
        qDeleteAll(dots_);
        // Cleared at once, since setColor(), place() and shade() would otherwise follow deleted
        // pointers.
        dots_.clear();
        return;
    }
    if (!dots_.isEmpty())
        return;
    for (int i = 0; i < dotCount; ++i) {
        if (QQuickItem* dot = makePart(*this, this, dotSource,
                                       [&](QQuickItem* d) { d->setProperty("color", color_); }))
            dots_.append(dot);
    }
    place();
    shade();
}

// At 24 by 24 a dot is 4 wide and the ring radius 10, so dot 0 lands at (10, 0) and dot 2 at (20,
// 10).
void Spinner::place() {
    const qreal side = std::min(width(), height());
    const qreal dotSide = std::max<qreal>(2, side / 6);
    const qreal ringRadius = (side - dotSide) / 2;
    for (qsizetype i = 0; i < dots_.size(); ++i) {
        QQuickItem* dot = dots_[i];
        // From the top, clockwise, as the dots were placed in QML (the same sums, in its order).
        const double angle = double(i) * std::numbers::pi / 4 - std::numbers::pi / 2;
        dot->setSize(QSizeF(dotSide, dotSide));
        dot->setProperty("radius", dotSide / 2);
        dot->setPosition(QPointF(width() / 2 + ringRadius * std::cos(angle) - dotSide / 2,
                                 height() / 2 + ringRadius * std::sin(angle) - dotSide / 2));
    }
}

// The dot the step is on, then the seven behind it, each fainter.
void Spinner::shade() {
    // Adding dotCount keeps the remainder from going negative: at step 0, dot 7 is one behind
    // (0.89) and dot 1 seven behind (0.23).
    for (qsizetype i = 0; i < dots_.size(); ++i)
        dots_[i]->setOpacity(1 - 0.11 * ((step_ - int(i) + dotCount) % dotCount));
}

}  // namespace tessarine::design

#include "moc_Spinner.cpp"
