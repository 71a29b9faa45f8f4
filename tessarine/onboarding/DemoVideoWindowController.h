#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWindow>

#include <optional>

namespace tessarine {

// The demo video panel beside the main window: placed next to it on wide screens, splitting the
// screen with it on narrow ones, and the main window put back where it was when the demo ends.
// Geometry is in the screen's device-independent pixels with y growing downwards; the rectangles
// are window frames, the window manager's title bar and borders included.
class DemoVideoWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl videoURL READ videoURL CONSTANT)

public:
    struct Placement {
        QRect panel;
        std::optional<QRect> main;  // the main window's new frame; none when it stays
    };
    static constexpr int gap = 8;
    static constexpr int splitBelowWidth = 1600;

    explicit DemoVideoWindowController(QObject* parent = nullptr);
    ~DemoVideoWindowController() override;

    // `visible`: the screen's available geometry; `main`: the main window's frame, if any.
    static Placement place(const QRect& visible, const std::optional<QRect>& main);
    static QUrl videoURL(const QUrl& base);
    QUrl videoURL() const;

    const std::optional<QRect>& originalMainFrame() const { return originalMainFrame_; }

    // Records the main window's frame, places both windows and raises the panel; nothing without a
    // screen. `main` may be null.
    Q_INVOKABLE void show(QWindow* panel, QWindow* main);
    // The panel's "End demo": the main window back to its frame, the panel hidden, the demo ended.
    Q_INVOKABLE void endDemo();
    // The panel was closed by its window's close button.
    Q_INVOKABLE void panelClosed();

signals:
    void demoEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreMain();

    QPointer<QWindow> panel_;
    QPointer<QWindow> main_;
    std::optional<QRect> originalMainFrame_;
    std::optional<QRect> panelFrame_;  // until the panel's frame is placed
    QMargins panelMargins_;
    bool ended_ = false;
};

}  // namespace tessarine
