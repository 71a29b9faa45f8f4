// The settings sheet and the Help & Support page of the real executable on the virtual display,
// reached with the pointer and the keyboard as a person would: the sidebar's gear, Escape, the
// Help row, "Email support" opened by the desktop's mail handler, and the private-mode cover of
// the chat that opens the settings on their MCP page. Where the pointer goes is found on the
// screen by the brand's colours; what was shown is told by the analytics the application sends
// to a loopback ingestion server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>
#include <optional>

#include "AppcastFeed.h"
#include "DesktopSession.h"
#include "LoopbackHttpServer.h"
#include "design/Palette.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "settings/SupportModel.h"

namespace tessarine::testing {
namespace {

// The main window's fixed measures: its toolbar, its sidebar at its first width, the sidebar's
// rows (36 high, 2 apart, 8 below the toolbar) and the settings sheet centred over it.
constexpr int kToolbar = 52;
constexpr int kSidebar = 260;
constexpr int kRowHeight = 36;
constexpr int kRowPitch = kRowHeight + 2;
constexpr QSize kSheet(780, 640);
constexpr int kSheetRowPitch = 38;  // 34 high, 4 apart
enum SidebarRow { kChatRow = 2, kHelpRow = 8 };

class DesktopSettings : public DesktopSessionTest {
protected:
    void SetUp() override {
        DesktopSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        appcast = std::make_unique<localbackend::AppcastFeed>(*backend);
        ASSERT_TRUE(xdg.isValid());
        writeMailHandler();
    }

    // A mail handler of this desktop, found the freedesktop.org way, that writes the link it
    // was given to the marker.
    void writeMailHandler() {
        QDir().mkpath(xdg.filePath(QStringLiteral("data/applications")));
        QDir().mkpath(xdg.filePath(QStringLiteral("config")));
        const QByteArray marker = QFile::encodeName(this->marker());
        QFile script(xdg.filePath(QStringLiteral("mailer")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf %s \"$1\" > \"" + marker + ".part\" && mv \"" + marker +
                     ".part\" \"" + marker + "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile entry(xdg.filePath(QStringLiteral("data/applications/test-mailer.desktop")));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Mailer\nExec=" +
                    QFile::encodeName(script.fileName()) + " %u\n");
        entry.close();
        QFile list(xdg.filePath(QStringLiteral("config/mimeapps.list")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\nx-scheme-handler/mailto=test-mailer.desktop\n");
    }
    QString marker() const { return xdg.filePath(QStringLiteral("marker")); }

    std::unique_ptr<AppProcess> start() {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("TESSARINE_ANALYTICS_KEY"), QStringLiteral("phc_desktop"));
        env.insert(QStringLiteral("TESSARINE_ANALYTICS_HOST"), analytics.address());
        env.insert(QStringLiteral("TESSARINE_UPDATE_FEED_URL"),
                   backend->url()
                       .resolved(QUrl(QString::fromUtf16(localbackend::AppcastFeed::path)))
                       .toString());
        env.insert(QStringLiteral("TESSARINE_SUPPORT_EMAIL"), QStringLiteral("help@example.com"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), xdg.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg.filePath(QStringLiteral("config")));
        auto app = std::make_unique<AppProcess>(env);
        app->start();
        return app;
    }

    // The largest shown window: the main window.
    QRect mainWindow() const {
        QRect largest;
        for (const QRect& window : display->shownWindows())
            if (qint64(window.width()) * window.height() >
                qint64(largest.width()) * largest.height())
                largest = window;
        return largest;
    }
    QRect sheet() const {
        const QRect window = mainWindow();
        return QRect(window.center() - QPoint(kSheet.width() / 2, kSheet.height() / 2), kSheet);
    }
    QRect pageArea() const {
        const QRect window = mainWindow();
        return QRect(window.left() + kSidebar + 1, window.top() + kToolbar + 1,
                     window.width() - kSidebar - 1, window.height() - kToolbar - 1);
    }
    QPoint sidebarRow(int index) const {
        const QRect window = mainWindow();
        return {window.left() + 40,
                window.top() + kToolbar + 8 + index * kRowPitch + kRowHeight / 2};
    }
    // Whether the sidebar's row `index` shows the selected row's tint.
    bool sidebarRowSelected(int index) const {
        const QPoint row = sidebarRow(index);
        return bool(runOf(design::Palette::forestTint(),
                          QRect(mainWindow().left() + 12, row.y() - 4, kSidebar - 24, 8), 120));
    }
    QPoint gear() const { return {mainWindow().left() + 20, mainWindow().bottom() - 20}; }

    // The middle of the longest horizontal run of pixels of exactly `colour` inside `area`, when
    // one is at least `length` long: a filled button or a selected row.
    std::optional<QPoint> runOf(const QColor& colour, const QRect& area, int length) const {
        const QImage shown = display->grab();
        if (shown.isNull())
            return std::nullopt;
        const QRect inside = area.intersected(shown.rect());
        const QRgb wanted = colour.rgb() | 0xff000000u;
        std::optional<QPoint> best;
        int bestLength = length - 1;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            int run = 0;
            for (int x = inside.left(); x <= inside.right() + 1; ++x) {
                if (x <= inside.right() && (line[x] | 0xff000000u) == wanted) {
                    ++run;
                    continue;
                }
                if (run > bestLength) {
                    bestLength = run;
                    best = QPoint(x - run / 2 - 1, y);
                }
                run = 0;
            }
        }
        return best;
    }
    std::optional<QPoint> waitForRun(const QColor& colour, const QRect& area, int length,
                                     int timeoutMs = 20000) {
        std::optional<QPoint> found;
        waitFor([&] { return bool(found = runOf(colour, area, length)); }, timeoutMs);
        return found;
    }
    // The selected row of the sheet's page list (its tint), once the sheet shows.
    std::optional<QPoint> selectedSheetRow() const {
        const QRect s = sheet();
        return runOf(design::Palette::forestTint(), QRect(s.left() + 12, s.top(), 166, s.height()),
                     120);
    }
    bool shoot(const QString& name) const {
        return display->screenshot(outputDir(QStringLiteral("app")) + u'/' + name +
                                   QStringLiteral(".png"));
    }
    // The main view is up once the toolbar's record button is drawn.
    bool waitForMainView() {
        return bool(waitForRun(
            design::Palette::forest(),
            QRect(pageArea().center().x(), mainWindow().top(), mainWindow().width() / 2, kToolbar),
            40, 60000));
    }

    // The events the application sent, screen views as "$screen:<name>", in order.
    QStringList events() const {
        QStringList names;
        for (const LoopbackHttpServer::Request& request : analytics.requests())
            for (const QJsonValue& event :
                 request.json().value(QStringLiteral("batch")).toArray()) {
                const QJsonObject e = event.toObject();
                const QString name = e.value(QStringLiteral("event")).toString();
                names << (name == u"$screen" ? QStringLiteral("$screen:") +
                                                   e.value(QStringLiteral("properties"))
                                                       .toObject()
                                                       .value(QStringLiteral("$screen_name"))
                                                       .toString()
                                             : name);
            }
        return names;
    }
    // Whether `expected` occurs in `events`, in that order, other events between.
    static bool inOrder(const QStringList& events, const QStringList& expected) {
        qsizetype at = 0;
        for (const QString& name : expected) {
            at = events.indexOf(name, at);
            if (at < 0)
                return false;
            ++at;
        }
        return true;
    }
    // Ends the application; what it had not sent goes out as it quits.
    void quit(AppProcess& app) {
        std::optional<TrayMenu> menu = trayOf(app);
        ASSERT_TRUE(menu);
        ASSERT_TRUE(menu->click(QStringLiteral("Quit Completely")));
        ASSERT_TRUE(app.waitForExit(10000)) << app.output().toStdString();
    }

    QTemporaryDir xdg;
    LoopbackHttpServer analytics;
    std::unique_ptr<localbackend::AppcastFeed> appcast;
};

TEST_F(DesktopSettings,
       TheGearOpensTheSettingsAndTheHelpRowTheHelpPageWhoseMailGoesToTheMailHandler) {
    auto app = start();
    ASSERT_TRUE(trayOf(*app)) << app->output().toStdString();
    ASSERT_TRUE(waitForMainView()) << app->output().toStdString();

    ASSERT_TRUE(display->click(gear()));
    const std::optional<QPoint> general = [&] {
        std::optional<QPoint> row;
        waitFor([&] { return bool(row = selectedSheetRow()); }, 20000);
        return row;
    }();
    ASSERT_TRUE(general) << "the settings sheet did not open";
    EXPECT_LT(general->y(), sheet().top() + 140) << "the first row, General, is selected";
    EXPECT_TRUE(shoot(QStringLiteral("DesktopSettings")));
    ASSERT_TRUE(display->pressKeys({kEscape}));
    ASSERT_TRUE(waitFor([&] { return !selectedSheetRow(); }, 20000)) << "Escape closes the sheet";

    // A click that lands while the closing sheet still holds the window is lost on a loaded
    // machine; the row is clicked again then, which only routes to the same page.
    // The Home page has a filled button of its own, so the Help row's tint is waited for before
    // the page's button is looked for.
    std::optional<QPoint> email;
    for (int attempt = 0; attempt < 3 && !email; ++attempt) {
        ASSERT_TRUE(display->click(sidebarRow(kHelpRow)));
        if (!waitFor([&] { return sidebarRowSelected(kHelpRow); }, 15000))
            continue;
        email = waitForRun(design::Palette::forest(), pageArea(), 60, 15000);
    }
    ASSERT_TRUE(email) << "no \"Email support\" button: the Help page did not open";
    EXPECT_TRUE(shoot(QStringLiteral("DesktopHelp")));

    // The link the handler was given, decoded: the subject and the body with this computer's
    // diagnostics, exactly. The first press may come before the page has gathered them.
    DiagnosticsReaders readers = SupportDiagnostics::systemReaders();
    const QString user = session.user.id.toString(QUuid::WithoutBraces).toUpper();
    readers.userId = [user] { return std::optional<QString>(user); };
    const QString expectedBody =
        u"\n\n---\nDiagnostics:\n"_qs + awaitTask(SupportDiagnostics::gather(readers));
    QString subject, body;
    QUrl opened;
    ASSERT_TRUE(waitFor(
        [&] {
            QFile::remove(marker());
            if (!display->click(*email))
                return false;
            if (!waitFor([&] { return QFileInfo(marker()).size() > 0; }, 10000))
                return false;
            QFile written(marker());
            if (!written.open(QIODevice::ReadOnly))
                return false;
            opened = QUrl(QString::fromUtf8(written.readAll()), QUrl::StrictMode);
            const QUrlQuery query(opened.query(QUrl::FullyEncoded));
            subject = QUrl::fromPercentEncoding(
                query.queryItemValue(u"subject"_qs, QUrl::FullyEncoded).toLatin1());
            body = QUrl::fromPercentEncoding(
                query.queryItemValue(u"body"_qs, QUrl::FullyEncoded).toLatin1());
            return body.contains(u"Tessarine Version: "_qs);
        },
        30000))
        << "the mail handler was not started: " << app->output().toStdString();
    EXPECT_EQ(opened.scheme(), u"mailto");
    EXPECT_EQ(opened.path(), u"help@example.com");
    EXPECT_EQ(subject, u"Tessarine Support \u2014 v"_qs + SupportDiagnostics::versionText());
    EXPECT_EQ(body, expectedBody);

    quit(*app);
    ASSERT_TRUE(waitFor([&] { return events().contains(u"$screen:Help & Support"_qs); }, 10000))
        << events().join(u' ').toStdString();
    EXPECT_TRUE(inOrder(events(), {u"$screen:Settings"_qs, u"settings_opened"_qs,
                                   u"settings_closed"_qs, u"$screen:Help & Support"_qs}))
        << events().join(u' ').toStdString();
    EXPECT_EQ(events().count(u"settings_closed"_qs), 1);
}

TEST_F(DesktopSettings, ThePrivateModeCoverOfTheChatOpensTheSettingsOnTheirMCPPage) {
    UserDefaults(Paths::configDir() + QStringLiteral("/defaults.json"))
        .set(LocalAISettings::processingModeKey, QStringLiteral("privateOffline"));
    auto app = start();
    ASSERT_TRUE(trayOf(*app)) << app->output().toStdString();
    ASSERT_TRUE(waitForMainView()) << app->output().toStdString();

    // The Home page has a filled button of its own, and a click on a window still busy starting is
    // lost: the Chat row's tint is waited for (clicking again if need be) before the cover's button
    // is looked for.
    bool chatShown = false;
    for (int attempt = 0; attempt < 3 && !chatShown; ++attempt) {
        ASSERT_TRUE(display->click(sidebarRow(kChatRow)));
        chatShown = waitFor([&] { return sidebarRowSelected(kChatRow); }, 15000);
    }
    ASSERT_TRUE(chatShown) << "the Chat row was not selected";
    const std::optional<QPoint> connect = waitForRun(design::Palette::forest(), pageArea(), 60);
    ASSERT_TRUE(connect) << "no \"Connect an AI app through MCP\": the chat is not covered";
    EXPECT_TRUE(shoot(QStringLiteral("DesktopChatCovered")));
    ASSERT_TRUE(display->click(*connect));
    std::optional<QPoint> mcp;
    ASSERT_TRUE(waitFor([&] { return bool(mcp = selectedSheetRow()); }, 20000))
        << "the settings did not open";
    EXPECT_TRUE(shoot(QStringLiteral("DesktopSettingsMCP")));

    // The sheet's fourth row is the selected one: three rows below General, which the gear
    // selects when it opens the sheet again.
    ASSERT_TRUE(display->pressKeys({kEscape}));
    ASSERT_TRUE(waitFor([&] { return !selectedSheetRow(); }, 20000));
    ASSERT_TRUE(display->click(gear()));
    std::optional<QPoint> general;
    ASSERT_TRUE(waitFor([&] { return bool(general = selectedSheetRow()); }, 20000));
    EXPECT_EQ(mcp->y() - general->y(), 3 * kSheetRowPitch)
        << "MCP at " << mcp->y() << ", General at " << general->y();
    ASSERT_TRUE(display->pressKeys({kEscape}));

    quit(*app);
    ASSERT_TRUE(waitFor([&] { return events().count(u"settings_opened"_qs) == 2; }, 10000))
        << events().join(u' ').toStdString();
    EXPECT_TRUE(inOrder(events(), {u"$screen:Chat"_qs, u"private_mode_chat_overlay_mcp_tapped"_qs,
                                   u"$screen:Settings"_qs, u"settings_opened"_qs}))
        << events().join(u' ').toStdString();
}

}  // namespace
}  // namespace tessarine::testing
