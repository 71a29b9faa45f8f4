#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

#include <QQmlEngine>
#include <QQuickWindow>

namespace tessarine {

class AppState;

// The floating recording pill at the right edge of the screen: level bars above the
// application's mark, above every ordinary window, taking no focus. A click brings the main
// window; a vertical drag slides it along the edge. It starts and stops nothing.
class RecorderHUDWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application delegate")

public:
    static constexpr QSizeF panelSize{48, 80};
    static constexpr double edgeInset = 10;
    static constexpr double dragThreshold = 2;

    RecorderHUDWindowController(AppState& appState, QQmlEngine& engine,
                                std::function<void()> openMainWindow, QObject* parent = nullptr);
    ~RecorderHUDWindowController() override;

    void show();
    void hide();
    bool isVisible() const;
    // The panel's window, made on first use (null when it cannot be made).
    QQuickWindow* window() const;

    // Where the panel goes on a screen's available area: at the right edge, vertically centred.
    static QPointF placement(const QRectF& visibleFrame, const QSizeF& size = panelSize);
    // The panel's top after moving by `dy`, kept inside the available area.
    static double draggedTop(double top, double dy, const QRectF& visibleFrame,
                             double height = panelSize.height());

    // The overlay's gesture, in screen coordinates.
    Q_INVOKABLE void pressed(QPointF global);
    Q_INVOKABLE void moved(QPointF global);
    Q_INVOKABLE void released();

private:
    QRectF visibleFrame() const;

    AppState& appState_;
    mutable QPointer<QQmlEngine> engine_;
    std::function<void()> openMainWindow_;
    mutable QPointer<QQuickWindow> window_;
    std::optional<QPointF> dragStart_;
    bool didDrag_ = false;
};

}  // namespace tessarine
