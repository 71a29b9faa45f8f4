#include "livemeeting/WindowOnScreenReader.h"

#include <QEvent>

#include "foundation/Log.h"

namespace tessarine {

WindowOnScreenReader::WindowOnScreenReader(QQuickItem* parent) : QQuickItem(parent) {}

WindowOnScreenReader::~WindowOnScreenReader() { detach(); }

void WindowOnScreenReader::setOnScreen(bool value) {
    if (onScreen_ == value) return;
    onScreen_ = value;
    emit onScreenChanged();
}

void WindowOnScreenReader::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) attach(data.window);
}

void WindowOnScreenReader::detach() {
    for (const auto& c : observers_) disconnect(c);
    observers_.clear();
    if (window_) window_->removeEventFilter(this);
}

void WindowOnScreenReader::attach(QQuickWindow* window) {
    if (window == window_.data()) return;
    detach();
    window_ = window;
    if (!window) {
        report(false);
        return;
    }
    auto derive = [this] { report(); };
    observers_ = {
        connect(window, &QWindow::visibleChanged, this, derive),
        connect(window, &QWindow::windowStateChanged, this, derive),
    };
    // Exposure (covered, uncovered) and closing arrive as events, not signals.
    window->installEventFilter(this);
    report();
}

bool WindowOnScreenReader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.data()) {
        if (event->type() == QEvent::Close) report(false);
        else if (event->type() == QEvent::Expose) report();
    }
    return QQuickItem::eventFilter(watched, event);
}

void WindowOnScreenReader::report(std::optional<bool> value) {
    const bool now = value.value_or(window_ && window_->isVisible() && window_->isExposed() &&
                                    !(window_->windowStates() & Qt::WindowMinimized));
    if (now == onScreen_) return;
    logLine(u"LiveBrief", QStringLiteral("window on screen: ") + (now ? QStringLiteral("true") : QStringLiteral("false")));
    setOnScreen(now);
}

}  // namespace tessarine
