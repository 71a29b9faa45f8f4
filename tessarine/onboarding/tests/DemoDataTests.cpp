/*
 * Checks the download of the two demo recordings and the placing of the demo video's window. The
 * download tests run against a local backend and a temporary folder, and read the outcome from the
 * files left there, the requests received and the lines logged. The placement tests first feed
 * rectangles to a function that needs no windows, then show real windows through the controller
 * and end the demo in two ways.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWindow>

#include "BackendFixture.h"
#include "TestSupport.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "onboarding/DemoVideoWindowController.h"
#include "shared/DemoData.h"

namespace tessarine::testing {
namespace {

// The stand-in's public storage holds the recordings; the Recordings folder is a temporary one.
class DemoAudio : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // root was built with the fixture, before SetUp() runs, so this path already lies in the
        // temporary data folder.
        folder = Paths::recordings();
        // The sink captures this fixture, so TearDown() removes it before logLines is gone.
        DemoData::setLogSink([this](const QString& line) { logLines.append(line); });
        items = DemoData::demoAudio(backend->url());
    }
    void TearDown() override {
        DemoData::setLogSink({});
        BackendTest::TearDown();
    }
    // Stores the recordings with different sizes, 40000 and 30000 bytes, so a file's size tells
    // which one was written. Tests that want nothing served leave this call out.
    void serveBoth() {
        const QString dir = u"onboarding/demo_meeting_recordings/"_qs;
        backend->putObject(u"public_files"_qs, dir + u"example_1_1.m4a"_qs, QByteArray(40000, 'a'));
        backend->putObject(u"public_files"_qs, dir + u"example_team_presentation.m4a"_qs,
                           QByteArray(30000, 'p'));
    }
    void download() { awaitTask(DemoData::downloadDemoAudio(items, folder), 10000); }
    // Lists hidden files and folders too, so a leftover temporary file shows up in the comparison
    // whatever its name.
    QStringList files() const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs |
                                      QDir::NoDotAndDotDot);
    }
    int storageRequests() const {
        int n = 0;
        for (const auto& r : backend->requests())
            n += r.path.startsWith(u"/storage/") ? 1 : 0;
        return n;
    }

    TempDataRoot root;
    QString folder;
    QList<QPair<QUrl, QString>> items;
    QStringList logLines;
};

TEST_F(DemoAudio, FetchesOnlyWhatIsMissingAndKeepsNoPartialFile) {
    EXPECT_TRUE(items[0].first.toString().endsWith(
        u"/storage/v1/object/public/public_files/onboarding/demo_meeting_recordings/example_1_1.m4a"_qs));
    serveBoth();
    QFile present(QDir(folder).filePath(u"demo_presentation.m4a"_qs));
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    // Four bytes stand where a download would put 30000, so the size check below tells a kept file
    // from a fetched one.
    present.write("kept");
    present.close();
    download();
    EXPECT_EQ(storageRequests(), 1) << "only the one-on-one is requested";
    EXPECT_EQ(QFileInfo(QDir(folder).filePath(u"demo_1on1.m4a"_qs)).size(), 40000);
    EXPECT_EQ(QFileInfo(present).size(), 4);
    EXPECT_TRUE(logLines.isEmpty());

    backend->clearRequests();
    download();
    EXPECT_EQ(storageRequests(), 0) << "both present: no request at all";

    // A cut body never becomes the recording, and its temporary file goes.
    QFile::remove(QDir(folder).filePath(u"demo_1on1.m4a"_qs));
    // The one-on-one is the only recording missing now, so its request is the one that meets the
    // fault.
    backend->addFault({"GET", u"/storage/"_qs, localbackend::Fault::Kind::CutBody,
                       localbackend::Response::text(200, QByteArray(50000, 'c'), "audio/mp4")});
    download();
    EXPECT_EQ(files(), QStringList{u"demo_presentation.m4a"_qs});
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith(u"[DemoData] Failed to download demo_1on1.m4a: "_qs))
        << logLines[0].toStdString();
}

TEST_F(DemoAudio, A404IsLoggedAndTheSecondIsStillFetched) {
    serveBoth();
    // The fault answers one request, the first, which is for the one-on-one. The presentation is
    // then served as usual.
    backend->addFault({"GET", u"/storage/"_qs, localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(404, QJsonObject{{"error", "not_found"}})});
    download();
    // The whole list is compared, so an answer other than 200 must log this one line and not a
    // "Failed to download" line as well.
    EXPECT_EQ(logLines, QStringList{u"[DemoData] Non-200 response downloading demo_1on1.m4a"_qs});
    EXPECT_EQ(files(), QStringList{u"demo_presentation.m4a"_qs}) << "no temporary file left";
}

TEST_F(DemoAudio, NoNetworkAReadOnlyFolderAndAFolderInTheWay) {
    // Listening without a port makes the system choose a free one. Once closed, nothing answers
    // there, and connections to it are refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl nowhere(u"http://127.0.0.1:%1/"_qs.arg(closed.serverPort()));
    closed.close();
    items = DemoData::demoAudio(nowhere);
    download();
    // One line for each recording: the first failure doesn't stop the second attempt.
    ASSERT_EQ(logLines.size(), 2);
    EXPECT_TRUE(
        logLines[1].startsWith(u"[DemoData] Failed to download demo_presentation.m4a: "_qs));
    EXPECT_TRUE(files().isEmpty());

    serveBoth();
    items = DemoData::demoAudio(backend->url());
    // A folder now bears the recording's name. Only the presentation is fetched, and the folder
    // stays as it is.
    ASSERT_TRUE(QDir(folder).mkdir(u"demo_1on1.m4a"_qs));
    logLines.clear();
    download();
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(u"demo_1on1.m4a"_qs)).isDir())
        << "taken as present";
    EXPECT_EQ(QFileInfo(QDir(folder).filePath(u"demo_presentation.m4a"_qs)).size(), 30000);

    QDir(folder).rmdir(u"demo_1on1.m4a"_qs);
    // Without the write right no file can be created in the folder. The presentation is still
    // there from the step before, so just the one-on-one is tried and one line is logged.
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    logLines.clear();
    download();
    // The rights are given back before any check can leave the test, so the temporary folder can
    // be cleared away.
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
    // A user such as root writes in spite of the rights. The file then exists, and there is no
    // failure to check.
    if (QFileInfo(QDir(folder).filePath(u"demo_1on1.m4a"_qs)).exists())
        GTEST_SKIP() << "running with rights over any folder";
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith(u"[DemoData] Failed to download demo_1on1.m4a: "_qs));
}

// On screens under 1600 wide with a main window, the two share the width with a gap of 8: (1440 -
// 8) / 2 = 716, and the main window starts at 724. The panel heights agree with 9/16 of the width
// plus 100, rounded down: 716 gives 502, 496 gives 379. The height is capped at the screen's, and
// the panel is centred vertically: 25 + (875 - 502) / 2 gives 211.
TEST(DemoVideoPlacement, SplitsNarrowScreensAndSitsBesideOnWideOnes) {
    using C = DemoVideoWindowController;
    struct Case {
        const char* name;
        QRect visible;
        // Empty when there is no main window. The panel is then centred at 480 by 620, even on a
        // screen 1440 wide.
        std::optional<QRect> main;
        QRect panel;
        // Empty when the main window is to stay where it is.
        std::optional<QRect> newMain;
    };
    // From 1600 on, the panel's right edge sits 8 left of the main window, with their middles
    // level: x is 700 - 8 - 480 = 212 and y is 100 + 300 - 310 = 90. The result is then kept on
    // the screen: x = 300 - 488 = -188 becomes 0, and y = 570 becomes 1080 - 620 = 460. Where the
    // screen is shorter than the panel, the top edge wins.
    const Case cases[] = {
        {"1440 x 875 split",
         {0, 25, 1440, 875},
         QRect(300, 100, 900, 700),
         {0, 211, 716, 502},
         QRect(724, 25, 716, 875)},
        {"1000 x 400",
         {0, 0, 1000, 400},
         QRect(10, 10, 500, 300),
         {0, 10, 496, 379},
         QRect(504, 0, 496, 400)},
        {"1000 x 300 caps the height",
         {0, 0, 1000, 300},
         QRect(10, 10, 500, 300),
         {0, 0, 496, 300},
         QRect(504, 0, 496, 300)},
        {"exactly 1600: beside, main kept",
         {0, 0, 1600, 900},
         QRect(700, 100, 800, 600),
         {212, 90, 480, 620},
         std::nullopt},
        {"main near the left edge overlaps",
         {0, 0, 1920, 1080},
         QRect(300, 200, 800, 600),
         {0, 190, 480, 620},
         std::nullopt},
        {"main low on the screen: kept inside the bottom",
         {0, 0, 1920, 1080},
         QRect(900, 700, 800, 360),
         {412, 460, 480, 620},
         std::nullopt},
        {"a short main window near the top: kept inside the top",
         {0, 32, 1920, 1048},
         QRect(900, 40, 800, 240),
         {412, 32, 480, 620},
         std::nullopt},
        {"main dragged past the right edge: kept inside the right",
         {0, 0, 1920, 1080},
         QRect(2500, 200, 800, 600),
         {1440, 190, 480, 620},
         std::nullopt},
        {"a screen shorter than the panel: its top stays on the screen",
         {0, 0, 1920, 560},
         QRect(900, 100, 800, 400),
         {412, 0, 480, 620},
         std::nullopt},
        {"no main window: centred",
         {100, 0, 1440, 900},
         std::nullopt,
         {580, 140, 480, 620},
         std::nullopt},
        {"a second monitor to the right",
         {1920, 0, 1440, 900},
         QRect(2000, 50, 900, 700),
         {1920, 199, 716, 502},
         QRect(2644, 0, 716, 900)},
    };
    for (const Case& c : cases) {
        const C::Placement p = C::place(c.visible, c.main);
        EXPECT_EQ(p.panel, c.panel) << c.name;
        EXPECT_EQ(p.main, c.newMain) << c.name;
    }
    EXPECT_EQ(
        C::videoURL(QUrl(u"http://127.0.0.1:9/"_qs)).toString(),
        u"http://127.0.0.1:9/storage/v1/object/public/public_files/onboarding/mac_app_onboarding_video/master.m3u8"_qs);
}

// Writes a rectangle as "x y width height", for example "40 30 700 500", to make a failure
// readable.
std::string rectText(const QRect& r) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

TEST(DemoVideoPlacement, EndingPutsTheMainWindowBackOnce) {
    // Both windows are declared before the controllers that are handed their addresses, so they
    // outlive them.
    QWindow main;
    QWindow panel;
    const QRect before(40, 30, 700, 500);
    main.setGeometry(before);
    main.show();
    // Frames, borders included: the platform draws a border even offscreen.
    const QRect frame = main.frameGeometry();
    DemoVideoWindowController controller;
    QSignalSpy ended(&controller, &DemoVideoWindowController::demoEnded);
    controller.show(&panel, &main);
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(controller.originalMainFrame(), frame);
    const auto placed = DemoVideoWindowController::place(main.screen()->availableGeometry(), frame);
    // The panel's border is known once it shows: its frame then moves to the placement.
    EXPECT_TRUE(waitFor([&] { return panel.frameGeometry() == placed.panel; }, 2000))
        << rectText(panel.frameGeometry());
    // An empty placement never equals a rectangle, so this also requires the split, and with it a
    // screen less than 1600 wide.
    EXPECT_EQ(main.frameGeometry(), placed.main);
    main.setGeometry(QRect(60, 60, 640, 480));  // moved during the demo
    controller.endDemo();
    // The window returns to where it stood before the demo, not to where it was moved meanwhile.
    EXPECT_EQ(main.geometry(), before);
    EXPECT_FALSE(panel.isVisible());
    // endDemo() has already ended the demo, so the panel's closing must not send demoEnded a
    // second time.
    controller.panelClosed();
    EXPECT_EQ(ended.size(), 1);

    DemoVideoWindowController closing;
    QSignalSpy closed(&closing, &DemoVideoWindowController::demoEnded);
    closing.show(&panel, nullptr);
    EXPECT_FALSE(closing.originalMainFrame());
    closing.panelClosed();
    EXPECT_EQ(closed.size(), 1) << "no main window: nothing moves, the demo still ends";
}

}  // namespace
}  // namespace tessarine::testing
