/*
 * Checks the support page from the diagnostics report to the mail that carries it. The report and
 * the mailto link are first tested directly, with fixed readers in place of the system's; the
 * fixture then puts a SupportModel behind a SupportView and lets it read its update feed from a
 * loopback server. Feed and diagnostics arrive separately and later, so the tests wait on the
 * model before they read a text. The last test uses the system's own readers while the run's
 * PulseAudio daemon is held stopped.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "QmlView.h"
#include "StoppedSoundServer.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "design/TextLineSpacing.h"
#include "settings/SupportModel.h"

namespace tessarine {
namespace {

using testing::spin;

// Fixed readings for every source. The user and the hardware model are missing on purpose, to show
// what the report writes in their place, and the device names hold characters such as &, %, + and
// # that a mail link has to escape.
DiagnosticsReaders fakeReaders(std::optional<QString> speaker = u"Speakers & Headphones #2"_qs) {
    DiagnosticsReaders r;
    r.versionText = [] { return std::optional<QString>(u"1.4.0 (57)"_qs); };
    r.userId = [] { return std::optional<QString>(); };
    r.operatingSystem = [] {
        return std::optional<QString>(u"Debian GNU/Linux 12 (bookworm), Linux 6.1.0"_qs);
    };
    r.hardwareModel = [] { return std::optional<QString>(); };  // no firmware product name
    r.hostControl = [](const char* name) -> std::optional<QString> {
        // Wrapped in a QByteArray because comparing two char pointers with == would compare
        // addresses, not the text.
        if (QByteArray(name) == "machdep.cpu.brand_string")
            return u"AMD Ryzen 7 5800U"_qs;
        return std::nullopt;
    };
    // 16 shifted by 30 bits is 17,179,869,184 bytes, which the report gives as "16 GB": it counts
    // in units of 1024³.
    r.memoryBytes = [] { return std::optional<quint64>(16ull << 30); };
    // The speaker is captured by value, since the reader is called after this function has
    // returned.
    r.soundDevices = [speaker] {
        return std::pair<std::optional<QString>, std::optional<QString>>(
            u"Micro «Büro» = 100% + 1"_qs, speaker);
    };
    return r;
}

TEST(SupportDiagnostics, ReportLines) {
    const QString report =
        testing::awaitTask(SupportDiagnostics::gather(fakeReaders(std::nullopt)));
    EXPECT_EQ(
        report,
        u"Tessarine Version: 1.4.0 (57)\nUser ID: Not signed in\n"
        u"OS: Debian GNU/Linux 12 (bookworm), Linux 6.1.0\nHardware Model: Unknown\n"
        u"Chip: AMD Ryzen 7 5800U\nMemory: 16 GB\nDefault Microphone: Micro «Büro» = 100% + 1\n"
        u"Default Speaker: Unknown"_qs);
    // A sound server that never answers leaves the devices unknown after the deadline.
    DiagnosticsReaders hung = fakeReaders();
    // The reader sleeps for 3 seconds against a deadline of 300 ms. An elapsed time under 2000 ms
    // thus proves that the report was finished without waiting for the reader, and its "late"
    // names must not appear.
    hung.soundDevices = [] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return std::pair<std::optional<QString>, std::optional<QString>>(u"late"_qs, u"late"_qs);
    };
    QElapsedTimer waited;
    waited.start();
    const QString late = testing::awaitTask(SupportDiagnostics::gather(hung, 300));
    EXPECT_LT(waited.elapsed(), 2000);
    EXPECT_TRUE(late.endsWith(u"Default Microphone: Unknown\nDefault Speaker: Unknown"_qs))
        << late.toStdString();

    QTemporaryDir dir;
    QFile os(dir.filePath(u"os-release"_qs));
    ASSERT_TRUE(os.open(QIODevice::WriteOnly));
    // PRETTY_NAME is the entry used, without its quotes; the Linux version follows after a comma.
    // When the file cannot be read, the text begins with "Linux " directly.
    os.write("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    os.close();
    EXPECT_TRUE(SupportDiagnostics::operatingSystem(os.fileName())
                    ->startsWith(u"Debian GNU/Linux 12 (bookworm), Linux "_qs));
    EXPECT_TRUE(
        SupportDiagnostics::operatingSystem(dir.filePath(u"missing"_qs))->startsWith(u"Linux "_qs));

    // The model is the firmware's product name, one line; a folder without one, or a blank
    // one, leaves it unknown.
    QFile product(dir.filePath(u"product_name"_qs));
    ASSERT_TRUE(product.open(QIODevice::WriteOnly));
    product.write("ThinkPad X1 Carbon Gen 11\n");
    product.close();
    EXPECT_EQ(SupportDiagnostics::hardwareModel(dir.path()), u"ThinkPad X1 Carbon Gen 11"_qs);
    EXPECT_EQ(SupportDiagnostics::hardwareModel(dir.filePath(u"missing"_qs)), std::nullopt);
    ASSERT_TRUE(product.open(QIODevice::WriteOnly | QIODevice::Truncate));
    product.write(" \n");
    product.close();
    EXPECT_EQ(SupportDiagnostics::hardwareModel(dir.path()), std::nullopt);
    // report() is called directly here, with the two device names passed in by the caller, so no
    // waiting is involved.
    DiagnosticsReaders named = fakeReaders();
    named.hardwareModel = [] { return std::optional<QString>(u"Framework Laptop 13"_qs); };
    EXPECT_TRUE(SupportDiagnostics::report(named, std::nullopt, std::nullopt)
                    .contains(u"\nHardware Model: Framework Laptop 13\n"_qs));
}

TEST(SupportDiagnostics, MailLinksKeepEveryCharacter) {
    const QString subject = u"Tessarine Support \u2014 v1.4 (57)"_qs;
    // Left unescaped, & would start another query item, # would start the fragment and % would be
    // read as an escape. The line breaks and the non-ASCII letters have to survive as well.
    const QString body = u"\n\n---\nDiagnostics:\nA & B = 100% + #1 ?x\nÜber 東京"_qs;
    const QUrl link = SupportDiagnostics::mailLink(u"help@example.com"_qs, subject, body);
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(link.scheme(), u"mailto");
    EXPECT_EQ(link.path(), u"help@example.com");
    // The query is kept encoded until each value has been cut out, so that every value is decoded
    // exactly once. A count of 2 shows that the & in the body did not split it.
    const QUrlQuery query(link.query(QUrl::FullyEncoded));
    EXPECT_EQ(query.queryItems(QUrl::FullyEncoded).size(), 2);
    // fromPercentEncoding leaves a plus sign as it is, so a link that wrote spaces as + would fail
    // here.
    EXPECT_EQ(QUrl::fromPercentEncoding(
                  query.queryItemValue(u"subject"_qs, QUrl::FullyEncoded).toLatin1()),
              subject);
    EXPECT_EQ(
        QUrl::fromPercentEncoding(query.queryItemValue(u"body"_qs, QUrl::FullyEncoded).toLatin1()),
        body);
    // Each of these gives an empty link: no text, no @, a query that would add another recipient,
    // a space, nothing before the @ and nothing after it.
    for (const QString& bad :
         {u""_qs, u"nobody"_qs, u"a@b?bcc=c@d"_qs, u"a b@c"_qs, u"@c"_qs, u"a@"_qs})
        EXPECT_TRUE(SupportDiagnostics::mailLink(bad, subject, body).isEmpty())
            << bad.toStdString();
}

class SupportPageTest : public ::testing::Test {
protected:
    // The page over `options`, its diagnostics read by the fake readers unless `systemReaders`.
    std::unique_ptr<testing::QmlView> open(SupportModel::Options options,
                                           bool systemReaders = false) {
        // Created before the view because the QML declares it as a required property and receives
        // it while loading. The options are set first, so the page never sees the model without
        // them.
        model = new SupportModel();
        if (!systemReaders)
            options.readers = fakeReaders();
        model->setOptions(std::move(options));
        auto view = std::make_unique<testing::QmlView>(
            testing::QmlView::Source{QUrl(u"qrc:/test/Support.qml"_qs),
                                     "import QtQuick\nimport Tessarine\n"
                                     "SupportView { required property SupportModel supportModel; "
                                     "model: supportModel }\n",
                                     {{u"supportModel"_qs, QVariant::fromValue(model)}}},
            QSize(900, 760), design::Palette::paperSunken());
        // From here the view's root owns the model, which is destroyed together with it.
        model->setParent(view->root());
        return view;
    }
    // The name must belong to an existing item, as the result of the search is used directly.
    QString text(testing::QmlView& view, const char* name) {
        return view.find(QString::fromLatin1(name))->property("text").toString();
    }
    // Valid only while the view returned by open() is alive; each call of open() points it at a
    // new model.
    SupportModel* model = nullptr;
};

TEST_F(SupportPageTest, ShowsEachStatusOfTheFeed) {
    struct Case {
        QByteArray feed;
        int status;
        SupportModel::VersionStatus expected;
        const char* shot;
    };
    // The running build is 57 in every case, so a feed with 57 is current and one with 58 is
    // newer, while the 404 reply leaves no version to compare.
    const Case cases[] = {
        {"<rss><version>57</version></rss>", 200, SupportModel::VersionStatus::UpToDate,
         "support-up-to-date"},
        {"<rss><version>58</version></rss>", 200, SupportModel::VersionStatus::UpdateAvailable,
         "support-update-available"},
        {"<html>gone</html>", 404, SupportModel::VersionStatus::Unavailable, "support-unavailable"},
    };
    for (const Case& c : cases) {
        // Declared before the view, so the server is still there when the page that reads from it
        // is destroyed.
        LoopbackHttpServer feed;
        feed.scriptReplies({{c.status, c.feed}});
        auto view = open({QUrl(feed.address() + u"/appcast.xml"_qs),
                          {},
                          [] { return std::optional<qint64>(57); },
                          {}});
        EXPECT_EQ(model->versionStatus(), SupportModel::VersionStatus::Checking);
        // True for the first case only, which keeps the picture of the checking state from being
        // taken again for the others.
        if (c.status == 200 && c.feed.contains("57"))
            view->screenshot(u"settings"_qs, u"support-checking"_qs);
        // Both conditions are needed because either the feed or the diagnostics may be ready
        // first.
        ASSERT_TRUE(testing::waitFor([&] {
            return model->versionStatus() == c.expected && !model->diagnostics().isEmpty();
        }));
        EXPECT_EQ(text(*view, "versionStatusMessage"), SupportModel::message(c.expected));
        // The diagnostics keep 3 points between their lines.
        spin(30);
        EXPECT_TRUE(design::TextLineSpacing::isSpaced(*view->find(u"diagnosticsText"_qs)
                                                           ->property("textDocument")
                                                           .value<QQuickTextDocument*>()
                                                           ->textDocument(),
                                                      3));
        view->screenshot(u"settings"_qs, QString::fromLatin1(c.shot));
    }
}

TEST_F(SupportPageTest, CopyAndTheMailLinkOpenedByTheDesktopsHandler) {
    LoopbackHttpServer feed;
    auto view = open({QUrl(feed.address() + u"/appcast.xml"_qs), {}, {}, {}, 300});
    ASSERT_TRUE(testing::waitFor([&] { return !model->diagnostics().isEmpty(); }));
    // The buttons' symbols a point under their labels.
    for (const auto& [button, size] :
         {std::pair{"checkForUpdatesButton", 12.0}, std::pair{"copyButton", 11.0}}) {
        QQuickItem* symbol =
            testing::QmlView::findIn(view->find(QString::fromLatin1(button)), u"pillSymbol"_qs);
        ASSERT_TRUE(symbol) << button;
        EXPECT_EQ(symbol->property("size").toReal(), size) << button;
    }
    view->click(view->find(u"copyButton"_qs));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), model->diagnostics());
    EXPECT_EQ(text(*view, "copyButton"), u"Copied");
    // The last option, 300, is the time the confirmation stays. The second press comes at about
    // 150 and the label is read at about 350: past the reset started by the first press, but
    // before 450, where a reset restarted by the second press would fall.
    spin(150);
    view->click(view->find(u"copyButton"_qs));
    spin(200);  // the first press's reset ends the confirmation
    EXPECT_EQ(text(*view, "copyButton"), u"Copy");

    // A mail handler of this computer, found the freedesktop.org way, writes what it was given.
    QTemporaryDir xdg;
    const QString marker = xdg.filePath(u"marker"_qs);
    QDir().mkpath(xdg.filePath(u"data/applications"_qs));
    QDir().mkpath(xdg.filePath(u"config"_qs));
    QFile entry(xdg.filePath(u"data/applications/test-mailer.desktop"_qs));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    QFile script(xdg.filePath(u"mailer"_qs));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The link is written to a ".part" file and then renamed, so the marker appears only once it
    // is complete and the wait below cannot read half a link.
    script.write("#!/bin/sh\nprintf %s \"$1\" > \"" + marker.toUtf8() + ".part\" && mv \"" +
                 marker.toUtf8() + ".part\" \"" + marker.toUtf8() + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // %u is replaced by the URL being opened, which the script receives as its first argument.
    entry.write("[Desktop Entry]\nType=Application\nName=Mailer\nExec=" +
                script.fileName().toUtf8() + " %u\n");
    entry.close();
    QFile list(xdg.filePath(u"config/mimeapps.list"_qs));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Names the entry above as the default for mailto links; it is looked up by its file name in
    // the applications folder of the data home.
    list.write("[Default Applications]\nx-scheme-handler/mailto=test-mailer.desktop\n");
    list.close();
    // Set before the click, so that the handler's lookup finds the folders prepared here and not
    // the user's own mail program.
    qputenv("XDG_DATA_HOME", xdg.filePath(u"data"_qs).toUtf8());
    qputenv("XDG_CONFIG_HOME", xdg.filePath(u"config"_qs).toUtf8());
    qputenv("TESSARINE_SUPPORT_EMAIL", "help@example.com");
    view->click(view->find(u"emailSupportButton"_qs));
    // The handler runs as a process of its own, so the click returns before the file exists.
    ASSERT_TRUE(testing::waitFor([&] { return QFileInfo(marker).size() > 0; }));
    QFile written(marker);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Strict parsing makes a wrongly encoded link invalid instead of repairing it, and the checks
    // below then fail.
    const QUrl opened(QString::fromUtf8(written.readAll()), QUrl::StrictMode);
    const QUrlQuery query(opened.query(QUrl::FullyEncoded));
    EXPECT_EQ(opened.path(), u"help@example.com");
    EXPECT_EQ(QUrl::fromPercentEncoding(
                  query.queryItemValue(u"subject"_qs, QUrl::FullyEncoded).toLatin1()),
              u"Tessarine Support \u2014 v"_qs + SupportDiagnostics::versionText());
    EXPECT_EQ(
        QUrl::fromPercentEncoding(query.queryItemValue(u"body"_qs, QUrl::FullyEncoded).toLatin1()),
        u"\n\n---\nDiagnostics:\n"_qs + model->diagnostics());
    qunsetenv("TESSARINE_SUPPORT_EMAIL");
}

// A sound server that hangs (the run's PulseAudio daemon stopped): the page still comes and
// draws, its devices read "Unknown", and once the daemon runs again a new visit names them.
TEST_F(SupportPageTest, AStoppedSoundServerLeavesTheDevicesUnknownAndThePageShown) {
    // The report's first six lines are version, user, OS, hardware model, chip and memory; what
    // remains is the microphone and the speaker.
    const auto devices = [](const QString& report) { return report.split(u'\n').mid(6); };
    LoopbackHttpServer feed;
    // One reply for each of the two visits below.
    feed.scriptReplies(
        {{200, "<rss><version>57</version></rss>"}, {200, "<rss><version>57</version></rss>"}});
    const SupportModel::Options options{QUrl(feed.address() + u"/appcast.xml"_qs),
                                        {},
                                        [] { return std::optional<qint64>(57); },
                                        {}};
    {
        // The block sets the order: the view is destroyed first, then this object continues the
        // daemon, and only after that does the second visit start.
        testing::StoppedSoundServer stopped;
        ASSERT_TRUE(stopped.isStopped()) << "no sound server of this run to stop";
        auto view = open(options, true);
        ASSERT_TRUE(view->root());
        // Drawn while the question to the sound server is still open.
        EXPECT_TRUE(model->diagnostics().isEmpty());
        EXPECT_FALSE(
            view->screenshot(u"settings"_qs, u"support-sound-server-stopped-asking"_qs).isNull());
        EXPECT_TRUE(view->find(u"versionStatusMessage"_qs)->isVisible());
        ASSERT_TRUE(testing::waitFor([&] {
            return model->versionStatus() == SupportModel::VersionStatus::UpToDate;
        })) << "the feed is read while the sound server hangs";
        // A longer limit, as the diagnostics are complete only after the model has given up on the
        // sound server.
        ASSERT_TRUE(testing::waitFor([&] { return !model->diagnostics().isEmpty(); }, 10000));
        EXPECT_EQ(devices(model->diagnostics()),
                  (QStringList{u"Default Microphone: Unknown"_qs, u"Default Speaker: Unknown"_qs}));
        // The rest of the report is kept although the devices could not be read.
        EXPECT_TRUE(model->diagnostics().startsWith(u"Tessarine Version: "_qs));
        view->screenshot(u"settings"_qs, u"support-sound-server-stopped"_qs);
    }
    // Continued: the question left open is answered, and the next visit reads the defaults of
    // the run's server.
    auto again = open(options, true);
    ASSERT_TRUE(testing::waitFor([&] { return !model->diagnostics().isEmpty(); }, 10000));
    // These are the default source and sink that the run's own PulseAudio daemon is set up with,
    // so the test depends on that setup.
    EXPECT_EQ(devices(model->diagnostics()),
              (QStringList{u"Default Microphone: TessarineMicrophone"_qs,
                           u"Default Speaker: TessarineNull"_qs}));
}

}  // namespace
}  // namespace tessarine
