#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace tessarine {

// The application's icon in the desktop's tray and the menu behind it, spoken over the session
// bus as the panels of Linux desktops read them: the icon as a freedesktop StatusNotifierItem
// registered with the session's StatusNotifierWatcher, its menu as com.canonical.dbusmenu. The
// panel draws both and asks for what it shows, so nothing here draws, and nothing runs until
// the panel asks or the lines change. Without a watcher on the bus there is no tray to show;
// the item is told to one that starts later.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    struct Line {
        enum class Kind { Item, Separator };
        Kind kind = Kind::Item;
        QString label;
        bool enabled = true;
        QKeySequence shortcut;
        friend bool operator==(const Line&, const Line&) = default;
    };

    // One item per connection: the protocol fixes the paths its objects live at.
    explicit TrayIcon(QDBusConnection bus, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The menu's lines, each under a new id: a panel that holds the menu reads it again.
    void setLines(QList<Line> lines);
    // The same lines with new labels or states, each keeping its id, so that a click a panel sent
    // for a line just before still reaches that line. Lines of another number or kind: setLines.
    void updateLines(QList<Line> lines);
    const QList<Line>& lines() const;
    // The id a panel addresses line `index` by.
    int idOf(qsizetype index) const;

    // The icon, one image per size the panel may pick from.
    void setIcon(const QList<QImage>& sizes);
    void setToolTip(const QString& title);

    // Puts the item and its menu on the bus and tells the watcher, now and whenever a watcher
    // starts later. False when the bus is not there or refused the item's name.
    bool publish();
    bool isPublished() const;
    QString serviceName() const;
    // Whether a panel draws the item now: it is on the bus and the session's watcher says a host
    // is there. Asked when the answer decides what a user can come back through; the watcher
    // has half a second to say so.
    bool isShownByAPanel() const;

signals:
    // A plain click on the icon.
    void activated();
    // The panel is about to show the menu: what the lines show may be brought up to date.
    void aboutToShowMenu();
    // A line of the menu was chosen; delivered from the event loop, after the panel's call has had
    // its answer, and dropped when the line is gone by then.
    void lineTriggered(qsizetype index);

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace tessarine
