#include "app/RecorderHUDWindowController.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include "app/AppState.h"
#include "foundation/Log.h"
#include "platform/AllDesktops.h"

namespace tessarine {

RecorderHUDWindowController::RecorderHUDWindowController(AppState& appState, QQmlEngine& engine,
                                                         std::function<void()> openMainWindow,
                                                         QObject* parent)
    : QObject(parent),
      appState_(appState),
      engine_(&engine),
      openMainWindow_(std::move(openMainWindow)) {}

QQuickWindow* RecorderHUDWindowController::window() const {
    // Made when first needed: a launch draws its first frame without waiting for the panel.
    if (window_ || !engine_)
        return window_;
    QQmlComponent component(engine_,
                            QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/RecorderHUD.qml")));
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue(&appState_)},
         {QStringLiteral("controller"),
          QVariant::fromValue(const_cast<RecorderHUDWindowController*>(this))}});
    window_ = qobject_cast<QQuickWindow*>(made);
    if (!window_) {
        delete made;
        // Tried once: a panel that cannot be made is not made again at every recording.
        engine_ = nullptr;
        logLine(u"AppDelegate", QStringLiteral("the recording HUD could not be created: ") +
                                    component.errorString());
    }
    return window_;
}

RecorderHUDWindowController::~RecorderHUDWindowController() {
    delete window_;
}

QRectF RecorderHUDWindowController::visibleFrame() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->availableGeometry()) : QRectF();
}

QPointF RecorderHUDWindowController::placement(const QRectF& frame, const QSizeF& size) {
    return {frame.right() - size.width() - edgeInset, frame.center().y() - size.height() / 2};
}

double RecorderHUDWindowController::draggedTop(double top, double dy, const QRectF& frame,
                                               double height) {
    return std::max(std::min(top + dy, frame.bottom() - height), frame.top());
}

void RecorderHUDWindowController::show() {
    if (!window())
        return;
    const QRectF frame = visibleFrame();
    // Placed afresh each time: a dragged position lasts until the next recording.
    if (!frame.isEmpty())
        window_->setPosition(placement(frame).toPoint());
    // On every desktop, as the recording it shows goes on whichever desktop the user is on.
    keepOnAllDesktops(*window_);
    window_->show();
}

void RecorderHUDWindowController::hide() {
    if (window_)
        window_->hide();
}

bool RecorderHUDWindowController::isVisible() const {
    return window_ && window_->isVisible();
}

void RecorderHUDWindowController::pressed(QPointF global) {
    dragStart_ = global;
    didDrag_ = false;
}

void RecorderHUDWindowController::moved(QPointF global) {
    if (!dragStart_)
        return;
    const double dy = global.y() - dragStart_->y();
    // Successive events, not the press point: a slow drag stays a click.
    if (std::abs(dy) > dragThreshold)
        didDrag_ = true;
    const QRectF frame = visibleFrame();
    if (window_ && !frame.isEmpty()) {
        const double top = draggedTop(window_->y(), dy, frame, window_->height());
        window_->setPosition(QPointF(frame.right() - window_->width() - edgeInset, top).toPoint());
    }
    dragStart_ = global;
}

void RecorderHUDWindowController::released() {
    if (!didDrag_ && openMainWindow_)
        openMainWindow_();
    dragStart_.reset();
    didDrag_ = false;
}

}  // namespace tessarine

#include "moc_RecorderHUDWindowController.cpp"
