// A small program the screen tests start on a virtual X display under a window manager: it
// shows a main window with the live page's on-screen reader and the demo panel's windows placed
// by their controller, takes one command per line on standard input and answers on standard
// output, where the reader's own log lines go too.

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <unistd.h>
#include <cstdio>
#include <memory>

#include <xcb/xcb.h>

#include "livemeeting/WindowOnScreenReader.h"
#include "onboarding/DemoVideoWindowController.h"

using namespace tessarine;

namespace {

// The flush matters because stdout to a pipe is held in a large buffer: without it the test would
// wait for an answer that had already been written.
void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Gives x, y, width and height parted by single spaces, such as "100 100 800 600". The tests split
// on spaces and count words, so the order and spacing are part of the protocol.
QString rect(const QRect& r) {
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Asks the window manager to close `window`, as its close button does.
void askToClose(QWindow* window) {
    // Needs the xcb platform; the interface is null on others. The tests set QT_QPA_PLATFORM to
    // xcb.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const auto atom = [&](const char* name) {
        // The reply is allocated by xcb and must be freed here; a failed request gives no reply
        // and yields XCB_ATOM_NONE.
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // from a pager or the like: the user's request
    // The message names the window but goes to the root, where the window manager listens for such
    // requests.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb queues requests, so without the flush this one could sit unsent.
    xcb_flush(c);
}

// Runs `onClose` before the watched window handles its close event, then passes the event on, so
// the close still goes ahead.
class ClosingFilter : public QObject {
public:
    std::function<void()> onClose;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Close && onClose)
            onClose();
        return QObject::eventFilter(o, e);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // The probe must go on answering after its windows are closed, as `close` and `closepanel` do.
    app.setQuitOnLastWindowClosed(false);
    QScreen* screen = QGuiApplication::primaryScreen();
    say(QStringLiteral("screen ") +
        (screen ? rect(screen->geometry()) + u' ' + rect(screen->availableGeometry()) : QString()));

    QQuickWindow main;
    main.setTitle(QStringLiteral("Main"));
    main.setColor(Qt::white);
    // Parented after it is made, as QML does: the item then learns of its window.
    auto* reader = new WindowOnScreenReader;
    reader->setParentItem(main.contentItem());
    QObject::connect(reader, &WindowOnScreenReader::onScreenChanged, [&] {
        say(QStringLiteral("onScreen ") + QLatin1String(reader->onScreen() ? "true" : "false"));
    });
    QQuickWindow cover;
    cover.setColor(Qt::black);
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel.setTransientParent(&main);
    // Declared after both windows, so it is destroyed before them when main returns.
    std::unique_ptr<DemoVideoWindowController> controller;
    ClosingFilter panelFilter;
    panel.installEventFilter(&panelFilter);
    ClosingFilter mainFilter;
    main.installEventFilter(&mainFilter);
    mainFilter.onClose = [] { say(QStringLiteral("closing main")); };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        // Reads the descriptor directly: stdio could pull several lines into its own buffer, and
        // the notifier would not fire again for those.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means the other end closed the pipe, so the probe does not outlive its test.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        // One read may bring several commands or part of one; an unfinished tail stays in
        // `pending` for the next read.
        while (pending.contains('\n')) {
            const qsizetype end = pending.indexOf('\n');
            const QStringList words =
                QString::fromUtf8(pending.left(end)).split(u' ', Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            if (words.isEmpty())
                continue;
            const QString& command = words[0];
            // A missing or non-numeric word counts as 0.
            const auto number = [&](int i) { return words.value(i).toInt(); };
            if (command == u"main") {
                main.setGeometry(number(1), number(2), number(3), number(4));
                main.show();
                main.requestActivate();
            } else if (command == u"minimise") {
                main.showMinimized();
            } else if (command == u"restore") {
                main.showNormal();
                main.raise();
                main.requestActivate();
            } else if (command == u"cover") {
                // Grows the frame by 40 on each side so borders are hidden too: 100 100 800 600
                // becomes 60 60 880 680.
                cover.setGeometry(main.frameGeometry().adjusted(-40, -40, 40, 40));
                cover.show();
                cover.raise();
            } else if (command == u"uncover") {
                cover.hide();
            } else if (command == u"close") {
                askToClose(&main);
            } else if (command == u"panel") {
                // Each `panel` starts with a fresh controller, and `end` relies on one having been
                // made. The close filter looks up `controller` when it runs, so it reaches the
                // newest.
                controller = std::make_unique<DemoVideoWindowController>();
                QObject::connect(controller.get(), &DemoVideoWindowController::demoEnded,
                                 [] { say(QStringLiteral("demo ended")); });
                panelFilter.onClose = [&] { controller->panelClosed(); };
                controller->show(&panel, &main);
            } else if (command == u"end") {
                controller->endDemo();
            } else if (command == u"closepanel") {
                askToClose(&panel);
            } else if (command == u"where") {
                // Frames as the window manager placed them, and whether each shows.
                say(QStringLiteral("where main ") + rect(main.geometry()) +
                    QStringLiteral(" frame ") + rect(main.frameGeometry()) +
                    QStringLiteral(" panel ") + rect(panel.geometry()) + QStringLiteral(" frame ") +
                    rect(panel.frameGeometry()) + QStringLiteral(" visible ") +
                    QLatin1String(panel.isVisible() ? "1" : "0") + QStringLiteral(" exposed ") +
                    QLatin1String(main.isExposed() ? "1" : "0"));
            } else if (command == u"quit") {
                app.quit();
            }
            // Echoes only the first word, which Probe::send() waits for. It means the command was
            // handled, not that the window manager has acted, so the tests still wait for the
            // effect.
            say(QStringLiteral("done ") + command);
        }
    });
    // Said once the input handler is connected; commands arriving before exec() wait in the pipe.
    say(QStringLiteral("ready"));
    return app.exec();
}
