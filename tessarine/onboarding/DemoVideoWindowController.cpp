#include "onboarding/DemoVideoWindowController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "backend/SupabaseConfig.h"

namespace tessarine {

DemoVideoWindowController::DemoVideoWindowController(QObject* parent) : QObject(parent) {}

DemoVideoWindowController::~DemoVideoWindowController() = default;

QUrl DemoVideoWindowController::videoURL(const QUrl& base) {
    QString root = base.toString();
    while (root.endsWith(u'/'))
        root.chop(1);
    return QUrl(
        root +
        u"/storage/v1/object/public/public_files/onboarding/mac_app_onboarding_video/master.m3u8"_qs);
}

QUrl DemoVideoWindowController::videoURL() const {
    return SupabaseConfig::isConfigured() ? videoURL(SupabaseConfig::url()) : QUrl();
}

DemoVideoWindowController::Placement DemoVideoWindowController::place(
    const QRect& v, const std::optional<QRect>& main) {
    // The centre lines in floating point, as the screen's own frames are.
    const double midX = v.x() + v.width() / 2.0;
    const double midY = v.y() + v.height() / 2.0;
    if (!main)
        return {QRect(int(std::floor(midX - 240)), int(std::floor(midY - 310)), 480, 620),
                std::nullopt};
    if (v.width() < splitBelowWidth) {
        const int half = int(std::floor((v.width() - gap) * 0.5));
        const int h = std::min(int(std::floor(9 * half * 0.0625)) + 100, v.height());
        return {QRect(v.x(), int(std::floor(midY - 0.5 * h)), half, h),
                QRect(v.x() + half + gap, v.y(), half, v.height())};
    }
    const double mainMidY = main->y() + main->height() / 2.0;
    // Kept inside every edge of the visible screen; on a screen too short for it the top edge
    // wins, so its title bar stays within reach.
    const auto inside = [](int value, int low, int high) {
        return std::max(low, std::min(value, high));
    };
    const int x = inside(main->x() - 480 - gap, v.x(), v.x() + v.width() - 480);
    const int y = inside(int(std::floor(mainMidY - 310)), v.y(), v.y() + v.height() - 620);
    return {QRect(x, y, 480, 620), std::nullopt};
}

namespace {

// The placements are frames, title bar and borders included, as the window manager draws them;
// Qt places a window's content, so the frame's margins come off first. A window not yet shown
// has no margins until the window manager has framed it.
void setFrame(QWindow* window, const QRect& frame) {
    window->setGeometry(frame.marginsRemoved(window->frameMargins()));
}

}  // namespace

void DemoVideoWindowController::show(QWindow* panel, QWindow* main) {
    if (!panel)
        return;
    QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (panel_)
        panel_->removeEventFilter(this);
    panel_ = panel;
    main_ = main;
    originalMainFrame_ = main ? std::optional(main->frameGeometry()) : std::nullopt;
    const Placement p = place(screen->availableGeometry(), originalMainFrame_);
    panelFrame_ = p.panel;
    panelMargins_ = panel->frameMargins();
    setFrame(panel, p.panel);
    if (p.main && main)
        setFrame(main, *p.main);
    panel->installEventFilter(this);
    panel->show();
    panel->raise();
}

// Once the window manager has framed the panel its margins are known: the panel is placed
// again so that its frame, not its content, sits where it was meant to. Only then, so a panel
// the user moves stays where they put it.
bool DemoVideoWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_.data() && panelFrame_ &&
        (event->type() == QEvent::Expose || event->type() == QEvent::Move ||
         event->type() == QEvent::Resize)) {
        const QMargins margins = panel_->frameMargins();
        if (margins != panelMargins_) {
            panelMargins_ = margins;
            setFrame(panel_, *panelFrame_);
            if (!margins.isNull())
                panelFrame_.reset();
        }
    }
    return QObject::eventFilter(watched, event);
}

void DemoVideoWindowController::restoreMain() {
    if (originalMainFrame_ && main_)
        setFrame(main_, *originalMainFrame_);
}

void DemoVideoWindowController::endDemo() {
    restoreMain();
    if (panel_)
        panel_->hide();
    if (ended_)
        return;
    ended_ = true;
    emit demoEnded();
}

void DemoVideoWindowController::panelClosed() {
    if (ended_)
        return;
    // A hidden main window is left as it is.
    if (main_ && main_->isVisible())
        restoreMain();
    ended_ = true;
    emit demoEnded();
}

}  // namespace tessarine

#include "moc_DemoVideoWindowController.cpp"
