#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tessarine::testing {

// One QML view in a window of its own, rendered by the software scene graph, with the brand and
// icon fonts registered. A view that cannot be created is reported as a test failure.
class QmlView {
public:
    struct Source {
        QUrl url;         // a file of the QML module, or the name given to `data`
        QByteArray data;  // inline QML; empty to load `url`
        QVariantMap properties;
    };
    QmlView(const Source& source, QSize size, std::optional<QColor> background = std::nullopt);
    ~QmlView();
    QmlView(const QmlView&) = delete;
    QmlView& operator=(const QmlView&) = delete;

    QQuickItem* root() const { return root_; }
    QQuickWindow& window() { return window_; }

    // The first item of that name, looked up through the visual tree (which, unlike QObject
    // children, holds the delegates that repeaters create); a missing one fails the test.
    QQuickItem* find(const QString& name) const;
    static QQuickItem* findIn(QQuickItem* item, const QString& name);
    // Every item of that name that is shown.
    QList<QQuickItem*> shown(const QString& name) const;

    static QPointF centerOf(QQuickItem* item);
    void click(QPointF scenePoint);
    // Clicks the item's centre and lets the view settle.
    void click(QQuickItem* item, int settleMs = 30);
    // One turn of the mouse wheel over the item's centre (a negative delta scrolls down).
    void turnWheel(QQuickItem* item, int delta);
    // Waits until the item has held its place for a few frames: a click on a card still laying
    // itself out or sliding in lands where the item was, not where it ends up.
    static bool waitUntilStill(QQuickItem* item, int timeoutMs = 3000);
    void move(QPointF scenePoint);
    void type(QQuickItem* editor, const QString& text);
    // The texts under `area` that are drawn past its left or right edge, or past the edge of an
    // item that clips them (a horizontally scrolling area apart): each as "name 'text' l..r
    // beyond l..r". Empty when everything shown fits the width it is given. A text that is cut
    // at its container's edge by design carries `cutAtEdge: true` and is not listed.
    static QStringList cutOffTexts(QQuickItem* area);
    // How `items` fail to stand on one line across `row`: each centred on the row's middle, the
    // first at its leading edge, each `spacing` after the one before, none past the row's end and
    // the last (its free space) ending there. One text per fault; empty when they do.
    static QStringList offTheLine(QQuickItem* row, const QList<QQuickItem*>& items, qreal spacing);
    // How far each of `length` pixels from `from` on, one `step` apart, stands from `background`
    // (the sum of the three colour differences): the fall-off of a shadow beside its caster.
    static QList<int> fallOff(const QImage& image, QPoint from, QPoint step, int length,
                              QColor background);
    // Whether a fall-off fades smoothly: it starts visible and no step between two neighbouring
    // pixels is more than a fifth of the whole fall, as stacked layers or a hard edge would be.
    static bool fadesSmoothly(const QList<int>& fall);
    // The share of `expected`'s opaque pixels that `shot` draws otherwise (off by more than 48
    // in a colour) where `item` stands: 0 when the item draws that image, whatever lies round it.
    static double differingShare(const QImage& shot, QQuickItem* item, const QImage& expected);
    // Saves what the window shows under the area's test-output folder, for people to look at.
    QImage screenshot(const QString& area, const QString& name);

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    QQuickItem* root_ = nullptr;
};

}  // namespace tessarine::testing
