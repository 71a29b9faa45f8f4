#include "onboarding/DemoVideoWindowController.h"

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
    while (root.endsWith(u'/')) root.chop(1);
    return QUrl(root + u"/storage/v1/object/public/public_files/onboarding/mac_app_onboarding_video/master.m3u8"_qs);
}

QUrl DemoVideoWindowController::videoURL() const {
    return SupabaseConfig::isConfigured() ? videoURL(SupabaseConfig::url()) : QUrl();
}

DemoVideoWindowController::Placement DemoVideoWindowController::place(const QRect& v,
                                                                      const std::optional<QRect>& main) {
    // The centre lines in floating point, as the screen's own frames are.
    const double midX = v.x() + v.width() / 2.0;
    const double midY = v.y() + v.height() / 2.0;
    if (!main) return {QRect(int(std::floor(midX - 240)), int(std::floor(midY - 310)), 480, 620), std::nullopt};
    if (v.width() < splitBelowWidth) {
        const int half = int(std::floor((v.width() - gap) * 0.5));
        const int h = std::min(int(std::floor(9 * half * 0.0625)) + 100, v.height());
        return {QRect(v.x(), int(std::floor(midY - 0.5 * h)), half, h),
                QRect(v.x() + half + gap, v.y(), half, v.height())};
    }
    const int x = std::max(v.x(), main->x() - 480 - gap);
    const double mainMidY = main->y() + main->height() / 2.0;
    // Kept inside the bottom edge: its top no lower than the bottom less its height.
    const int y = std::min(int(std::floor(mainMidY - 310)), v.y() + v.height() - 620);
    return {QRect(x, y, 480, 620), std::nullopt};
}

void DemoVideoWindowController::show(QWindow* panel, QWindow* main) {
    if (!panel) return;
    QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    panel_ = panel;
    main_ = main;
    originalMainFrame_ = main ? std::optional(main->geometry()) : std::nullopt;
    const Placement p = place(screen->availableGeometry(), originalMainFrame_);
    panel->setGeometry(p.panel);
    if (p.main && main) main->setGeometry(*p.main);
    panel->show();
    panel->raise();
}

void DemoVideoWindowController::restoreMain() {
    if (originalMainFrame_ && main_) main_->setGeometry(*originalMainFrame_);
}

void DemoVideoWindowController::endDemo() {
    restoreMain();
    if (panel_) panel_->hide();
    if (ended_) return;
    ended_ = true;
    emit demoEnded();
}

void DemoVideoWindowController::panelClosed() {
    if (ended_) return;
    // A hidden main window is left as it is.
    if (main_ && main_->isVisible()) restoreMain();
    ended_ = true;
    emit demoEnded();
}

}  // namespace tessarine
