/*
 * Drives the transcription settings page and the set-up notice in a real QML view, over a model
 * manager that downloads from a local test hub. Clicks go in through the view, the manager changes
 * its state, and the tests read the result back from item texts, visibility, the stored choice and
 * the analytics events. Transfers run in the background, so the tests hold the hub at a known
 * point before they compare progress, and use waitFor where a change comes later. An assertion
 * without a wait states that the change happens within the call itself.
 */
#include <QQuickItem>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ModelManagerFixture.h"
#include "QmlView.h"
#include "design/Palette.h"
#include "localai/TranscriptionSettingsModel.h"

namespace tessarine::testing {
namespace {

using LocalAISettings::TranscriptionModel;

TEST(TranscriptionSettingsText, PercentagesAreTruncatedAndSizesDecimal) {
    // The fraction is cut, not rounded: 0.4567 gives 45.67 and shows 45%, and 0.999 stays at 99%,
    // so an unfinished download does not claim to be complete.
    EXPECT_EQ(TranscriptionSettingsModel::percentText(0.4567), u"45%");
    EXPECT_EQ(TranscriptionSettingsModel::percentText(0.999), u"99%");
    EXPECT_EQ(TranscriptionSettingsModel::percentText(0), u"0%");
    EXPECT_EQ(TranscriptionSettingsModel::percentText(1), u"100%");
    // Not a number has no defined conversion to an integer, so it must be caught and read as
    // nothing done.
    EXPECT_EQ(TranscriptionSettingsModel::percentText(std::nan("")), u"0%");
    // A megabyte is 1,000,000 bytes here. Counted in units of 1,048,576 the same size would read
    // 472 MB.
    EXPECT_EQ(TranscriptionSettingsModel::fileSizeText(495'000'000), u"495 MB");
}

// Adds to the model manager fixture a page bound to its manager, and helpers that find the page's
// items by name. The tests then speak of rows, badges and buttons and leave the QML structure
// alone.
class TranscriptionSettingsPageTest : public ModelManagerTest {
protected:
    // At the default width of 640 the page is 584 wide, with 28 on either side. The view gets the
    // fixture's manager as a plain pointer and does not own it, so the view has to be gone before
    // the fixture is torn down.
    std::unique_ptr<QmlView> open(QSize size = {640, 330}) {
        auto view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/test/TranscriptionPage.qml"_qs),
                            "import QtQuick\nimport Tessarine\n"
                            "Item { id: scene; required property LocalModelManager manager\n"
                            "  property alias page: page\n"
                            "  TranscriptionSettingsPage { id: page; x: 28; y: 24;\n"
                            "    width: scene.width - 56\n"
                            "    manager: scene.manager } }\n",
                            {{u"manager"_qs, QVariant::fromValue(manager.get())}}},
            size, design::Palette::paperSunken());
        spin(20);
        return view;
    }
    static TranscriptionSettingsModel* pageModel(QmlView& view) {
        return view.root()
            ->property("page")
            .value<QQuickItem*>()
            ->property("model")
            .value<TranscriptionSettingsModel*>();
    }
    // Asks for visible items. A text can also be read from a hidden item, so text() alone does not
    // prove that a line is on screen.
    static bool shown(QmlView& view, const char* name) {
        return !view.shown(QString::fromLatin1(name)).isEmpty();
    }
    static QString text(QmlView& view, const char* name) {
        return view.find(QString::fromLatin1(name))->property("text").toString();
    }
    // The visible "Active" badges, by row.
    static QStringList badges(QmlView& view) {
        // Both rows are looked at, so two badges at once give a list of two and fail a comparison
        // with one name. The order is fixed: parakeet first, then cloud.
        QStringList rows;
        if (shown(view, "parakeetRowBadge"))
            rows.append(u"parakeet"_qs);
        if (shown(view, "cloudRowBadge"))
            rows.append(u"cloud"_qs);
        return rows;
    }
    static void shoot(QmlView& view, const char* name) {
        spin(20);
        view.screenshot(u"localai"_qs, QString::fromLatin1(name));
    }
};

TEST_F(TranscriptionSettingsPageTest, AFreshInstallationOffersTheDownloadAndShowsItsProgress) {
    // Nothing is chosen and nothing is on disk, so the cloud row is the active one. That is why it
    // has the badge and no Use button.
    auto view = open();
    EXPECT_EQ(text(*view, "parakeetRowTitle"), u"Parakeet v3");
    EXPECT_EQ(text(*view, "parakeetSize"),
              u"Fetches about 495 MB and keeps about 495 MB on this computer");
    EXPECT_TRUE(shown(*view, "parakeetDownloadButton"));
    EXPECT_FALSE(shown(*view, "parakeetMenuButton"));
    EXPECT_EQ(badges(*view), QStringList{u"cloud"_qs});
    EXPECT_FALSE(shown(*view, "cloudUseButton"));
    EXPECT_EQ(text(*view, "cloudDescription"),
              u"Recordings are sent to Tessarine servers for transcription.");
    shoot(*view, "TranscriptionSettings-fresh");

    // Held at the manifests: the bar shows the library's last report of the files before them.
    hub->serve({.holdManifests = true});
    view->click(view->find(u"parakeetDownloadButton"_qs));
    // Checked without a wait: the click itself has to start the download.
    ASSERT_EQ(traffic->downloads, 1);
    // Once the hub holds the request the transfer stands still, so the numbers below can be
    // compared without racing against new bytes.
    ASSERT_TRUE(waitFor([&] { return hub->gate.held() == 1; }));
    ASSERT_TRUE(waitFor([&] { return manager->progress() == traffic->latest.load(); }));
    // Without this the comparisons below could pass with zero on both sides.
    ASSERT_GT(manager->progress(), 0.0);
    // Compared with the manager's own fraction and not with a fixed number, because the share
    // depends on the sizes of the files that came before the held request.
    ASSERT_TRUE(waitFor([&] {
        return text(*view, "parakeetPercent") ==
               TranscriptionSettingsModel::percentText(manager->progress());
    }));
    EXPECT_DOUBLE_EQ(view->find(u"parakeetProgressBar"_qs)->property("value").toDouble(),
                     manager->progress());
    EXPECT_EQ(view->find(u"parakeetProgressBar"_qs)->width(), 80);
    EXPECT_FALSE(shown(*view, "parakeetDownloadButton"));
    shoot(*view, "TranscriptionSettings-downloading");
}

// The public hub serves no set in this build's format: the download brings NVIDIA's checkpoint
// of some 2.5 GB and converts it into the compact set of some 690 MB, which the estimates name
// before anything is measured. A hub that serves ready-made sets (the local one of the tests and
// of `make run`) fetches and keeps the ready-made set.
TEST_F(TranscriptionSettingsPageTest, TheEstimateBeforeTheDownloadIsWhatTheHubWillFetchAndLeave) {
    {
        // Unsets the variable that names the local hub until the end of this block. The view is
        // declared after it and so is destroyed first, before the old value comes back for the
        // second half of the test.
        const murmeltide::testing::ScopedEnv registry{"REGISTRY_URL", std::nullopt};
        auto view = open();
        EXPECT_EQ(text(*view, "parakeetSize"),
                  u"Fetches about 2.5 GB, makes the model on this computer and keeps about 690 MB "
                  "there");
    }
    auto view = open();
    EXPECT_EQ(text(*view, "parakeetSize"),
              u"Fetches about 495 MB and keeps about 495 MB on this computer");
}

// While the checkpoint arrives the row says how much of how much is fetched (the hub's listing)
// and what stays, then that the model is being made on this computer; Cancel stops that at once
// and the row is back to Download, saying what was kept and how much, with Delete Download beside
// it. That removes what the download wrote (a file of the user's in the checkpoint's folder
// stays), and the estimate after it is the one this hub's download showed to be true. At the
// default width and at 716 px.
TEST_F(TranscriptionSettingsPageTest, TheDownloadSaysWhatItDoesAndCancelStopsIt) {
    // Runs the whole course once for either width, with the width in the trace so that a failure
    // says which one it was.
    for (const int width : {640, 716}) {
        SCOPED_TRACE(width);
        // Rebuilds the fixture by hand, so the second width does not start with the kept files and
        // the stored choice of the first. Tearing down first keeps the calls in pairs with the
        // ones the test framework makes around the test. What a pass creates is local to it and is
        // gone before the next TearDown.
        TearDown();
        SetUp();
        // Built after SetUp, because it works on the server of the hub that SetUp has just made.
        CheckpointHub checkpoint(hub->server);
        checkpoint.closeGate();
        // What the test and the hub's callback share while the transfer is paused. The callback
        // holds its own shared pointer, so an assertion that leaves the test early does not pull
        // the lock away from under a callback that still waits.
        struct Stall {
            std::mutex turn;
            std::condition_variable released;
            bool over = false;
            std::atomic<bool> reached{false};
        };
        const auto stall = std::make_shared<Stall>();
        const std::size_t half = CheckpointHub::weightBytes / 2;
        checkpoint.repository.cutTransfers("model.safetensors", half, 1, [stall] {
            stall->reached = true;
            std::unique_lock lock(stall->turn);
            // The condition is tested under the lock, so a release that comes before the wait is
            // seen and a spurious wake-up is ignored. The limit of 30 seconds keeps a failed test
            // from blocking the callback for good.
            stall->released.wait_for(lock, std::chrono::seconds(30), [&] { return stall->over; });
        });
        const QString suffix = u"-"_qs + QString::number(width);
        auto view = open({width, 330});
        view->click(view->find(u"parakeetDownloadButton"_qs));
        // The same 26 bytes are added to both sums: with N bytes of weights the line reads N / 2 +
        // 26 of N + 26 while the transfer is paused.
        const qint64 total = qint64(CheckpointHub::weightBytes) + 26;
        const QString fetched = TranscriptionSettingsModel::fileSizeText(qint64(half) + 26) +
                                u" of "_qs + TranscriptionSettingsModel::fileSizeText(total) +
                                u" fetched; about 690 MB stays on this computer"_qs;
        // The pause keeps this text in place long enough to be seen. Without it the count could
        // run past the half between two looks.
        ASSERT_TRUE(waitFor([&] { return text(*view, "parakeetSize") == fetched; }, 20000))
            << text(*view, "parakeetSize").toStdString();
        EXPECT_TRUE(shown(*view, "parakeetCancelButton"));
        EXPECT_TRUE(shown(*view, "parakeetProgressBar"));
        EXPECT_FALSE(shown(*view, "parakeetDownloadButton"));
        shoot(*view, qPrintable(u"TranscriptionSettings-fetching"_qs + suffix));

        {
            // The flag changes under the lock and the notification follows. Without the lock the
            // callback could test the flag, miss the notification and sleep until its limit.
            const std::lock_guard lock(stall->turn);
            stall->over = true;
        }
        stall->released.notify_all();
        // Reached once the rest of the weights has arrived: the size line changes from counting
        // bytes to naming the work, and Cancel stays on offer.
        ASSERT_TRUE(waitFor(
            [&] {
                return text(*view, "parakeetSize") ==
                       u"Making the model on this computer; about 690 MB stays there";
            },
            30000))
            << text(*view, "parakeetSize").toStdString();
        EXPECT_TRUE(shown(*view, "parakeetCancelButton"));
        shoot(*view, qPrintable(u"TranscriptionSettings-making"_qs + suffix));

        view->click(view->find(u"parakeetCancelButton"_qs));
        // The click asks for the stop, and the manager reports its end later, so the buttons are
        // checked after this wait.
        ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 10000));
        spin(20);
        EXPECT_TRUE(shown(*view, "parakeetDownloadButton"));
        EXPECT_FALSE(shown(*view, "parakeetCancelButton"));
        EXPECT_EQ(text(*view, "parakeetStoppedNote"),
                  u"Download stopped. What arrived is kept: the download goes on from there next "
                  "time.");
        EXPECT_FALSE(shown(*view, "parakeetFailure")) << "a stop is no failure";
        // More than half must be kept: what came after the pause counts too, and the stop has
        // thrown nothing of it away.
        ASSERT_GT(manager->keptBytes(), qint64(half));
        EXPECT_EQ(text(*view, "parakeetSize"),
                  TranscriptionSettingsModel::fileSizeText(manager->keptBytes()) +
                      u" of an unfinished download is kept on this computer"_qs);
        // An unfinished download must not be offered for use, although it takes space on the disk
        // and has a menu to delete it.
        EXPECT_FALSE(shown(*view, "parakeetUseButton"));
        shoot(*view, qPrintable(u"TranscriptionSettings-stopped"_qs + suffix));

        // Put in the folder after the stop and before the deletion. Deleting has to go by the
        // files the download wrote, since removing the whole folder would take this one along.
        const std::filesystem::path theirs = checkpoint.checkpointFolder() / "notes.txt";
        std::ofstream(theirs) << "mine";
        ASSERT_TRUE(shown(*view, "parakeetMenuButton"));
        view->click(view->find(u"parakeetMenuButton"_qs));
        // Searched from the window's content item, because Qt Quick shows a popup in the window's
        // overlay and not below the item that opened it.
        QQuickItem* item = QmlView::findIn(view->window().contentItem(), u"deleteDownloadItem"_qs);
        ASSERT_TRUE(item && item->isVisible());
        view->click(item);
        ASSERT_TRUE(waitFor([&] { return manager->keptBytes() == 0; }));
        spin(20);
        EXPECT_FALSE(shown(*view, "parakeetMenuButton"));
        EXPECT_TRUE(shown(*view, "parakeetDownloadButton"));
        EXPECT_FALSE(QFileInfo::exists(ParakeetTranscriber::modelFolder()));
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::exists(theirs, ec)) << "not the download's";
        // Looked for under the finished name and under the partial one, as a stopped transfer may
        // have left either.
        EXPECT_FALSE(
            std::filesystem::exists(checkpoint.checkpointFolder() / "model.safetensors", ec));
        EXPECT_FALSE(std::filesystem::exists(
            checkpoint.checkpointFolder() / "model.safetensors.partial", ec));
        // The fixture's hub was first taken for one with ready-made sets, about 495 MB. The
        // stopped download showed otherwise, and the estimate keeps that knowledge after its files
        // are gone.
        EXPECT_EQ(text(*view, "parakeetSize"),
                  u"Fetches about 2.5 GB, makes the model on this computer and keeps about 690 MB "
                  "there");
        // The raw text "appleSpeech" is what the cloud choice is stored as. The stopped download
        // must not leave Parakeet as the choice.
        EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::transcriptionModelKey),
                  u"appleSpeech"_qs);
    }
}

// The first launch's set-up on an eligible computer: the notice names what is fetched and kept
// before the hub is asked for anything, and its Stop ends the transfer and stores the default
// choice, so the set-up does not start again unasked.
TEST_F(TranscriptionSettingsPageTest, TheFirstLaunchSetUpIsToldWithItsSizeAndCanBeStopped) {
    for (const int width : {640, 716}) {
        SCOPED_TRACE(width);
        TearDown();
        SetUp();
        // Holds the transfer at the manifests, so the set-up is still running when Stop is
        // pressed.
        hub->serve({.holdManifests = true});
        // Replaces what would be read from the computer, so being eligible does not depend on the
        // machine that runs the test. The shift is done in 64 bits, because 1 << 33 does not fit
        // an int.
        LocalModelCatalog::setProbes(
            {[] { return u"x86_64"_qs; }, [] { return qint64(1) << 33; }, {}});
        QmlView view(
            QmlView::Source{QUrl(u"qrc:/test/SetUpNotice.qml"_qs),
                            "import QtQuick\nimport Tessarine\n"
                            "Item { id: scene; required property LocalModelManager manager\n"
                            "  OnDeviceSetupNotice { x: 16; y: 16; width: scene.width - 32\n"
                            "    height: implicitHeight; manager: scene.manager } }\n",
                            {{u"manager"_qs, QVariant::fromValue(manager.get())}}},
            {width, 120}, design::Palette::paperSunken());
        spin(20);
        EXPECT_FALSE(shown(view, "onDeviceSetupNotice")) << "nothing runs";

        manager->autoSetup();
        // No events are processed between the call and these checks. The notice has to be up
        // already, while the transfer and the first request to the hub come later.
        ASSERT_TRUE(shown(view, "onDeviceSetupNotice"));
        EXPECT_EQ(traffic->downloads, 0) << "told before the transfer starts";
        EXPECT_TRUE(hub->server.requests().empty());
        EXPECT_EQ(text(view, "onDeviceSetupNoticeTitle"),
                  u"Setting up transcription on this computer");
        EXPECT_EQ(text(view, "onDeviceSetupNoticeDetail"),
                  u"Fetching about 495 MB; about 495 MB stays on this computer");
        EXPECT_TRUE(shown(view, "onDeviceSetupStopButton"));
        ASSERT_TRUE(waitFor([&] { return hub->gate.held() == 1; }, 30000));
        view.screenshot(u"localai"_qs, u"OnDeviceSetupNotice-"_qs + QString::number(width));

        view.click(view.find(u"onDeviceSetupStopButton"_qs));
        ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 10000));
        EXPECT_FALSE(shown(view, "onDeviceSetupNotice"));
        // The default is written out as a choice. With the key left empty a later launch could not
        // tell a stop from a first start.
        EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::transcriptionModelKey),
                  u"appleSpeech"_qs);
        EXPECT_EQ(kind(), LocalModelState::Kind::NotDownloaded);
        // Stands for the next launch: the model is still not on disk, so what holds the set-up
        // back is the stored choice.
        manager->autoSetup();
        EXPECT_FALSE(manager->isDownloading()) << "the stop was the user's choice";
    }
}

TEST_F(TranscriptionSettingsPageTest, UseMovesTheBadgeAndIsRecordedOnce) {
    // Writes two bytes of vocabulary, which is enough here for the set to count as downloaded and
    // to bring up Use and the menu.
    writeVocabulary();
    auto view = open();
    EXPECT_TRUE(shown(*view, "parakeetUseButton"));
    EXPECT_TRUE(shown(*view, "parakeetMenuButton"));
    // The set on disk shows its own size (here the two bytes of its vocabulary), not the
    // download's estimate.
    EXPECT_EQ(text(*view, "parakeetSize"),
              TranscriptionSettingsModel::fileSizeText(2) + u" on this computer"_qs);
    // Having the set on disk does not choose it: the cloud stays active until Use is pressed.
    EXPECT_EQ(badges(*view), QStringList{u"cloud"_qs});
    shoot(*view, "TranscriptionSettings-downloaded");

    view->click(view->find(u"parakeetUseButton"_qs));
    EXPECT_EQ(LocalAISettings::transcriptionModel(), TranscriptionModel::ParakeetV3);
    EXPECT_EQ(badges(*view), QStringList{u"parakeet"_qs});
    EXPECT_FALSE(shown(*view, "parakeetUseButton"));
    EXPECT_TRUE(shown(*view, "parakeetMenuButton"));
    EXPECT_TRUE(shown(*view, "cloudUseButton"));
    // Read after one click, so exactly one event is expected, with the model's name as its sole
    // property.
    const auto selected = analytics->events(u"local_model_selected"_qs);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(*selected[0].properties, (QVariantMap{{u"model"_qs, u"parakeet-v3"_qs}}));
    shoot(*view, "TranscriptionSettings-chosen");

    view->click(view->find(u"cloudUseButton"_qs));
    EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::transcriptionModelKey),
              u"appleSpeech"_qs);
    EXPECT_EQ(badges(*view), QStringList{u"cloud"_qs});
    // The count covers the test so far, so 1 is still the event of the first choice.
    EXPECT_EQ(eventCount(u"local_model_selected"_qs), 1u) << "the cloud choice sends nothing";
}

TEST_F(TranscriptionSettingsPageTest, PrivateModeGreysTheCloudRowWhateverTheChoice) {
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    // Nothing is on disk in this loop, so neither choice can give an active row: the cloud is
    // ruled out by the mode and Parakeet by its missing files.
    for (TranscriptionModel model :
         {TranscriptionModel::AppleSpeech, TranscriptionModel::ParakeetV3}) {
        LocalAISettings::setTranscriptionModel(model);
        auto view = open();
        // Compared by name, which gives the colour as readable hex text in a failure message and
        // leaves the opacity out.
        EXPECT_EQ(view->find(u"cloudRowTitle"_qs)->property("color").value<QColor>().name(),
                  design::Palette::inkSubtle().name());
        EXPECT_EQ(
            text(*view, "cloudDescription"),
            u"Not available while meetings are processed on this computer. Turn that off under "
            u"Models & AI to use it.");
        EXPECT_FALSE(shown(*view, "cloudUseButton"));
        EXPECT_TRUE(badges(*view).isEmpty()) << "the chosen on-device model is not on disk either";
        EXPECT_TRUE(shown(*view, "parakeetDownloadButton"))
            << "downloads stay offered in private mode";
        // One picture will do, as the checks above expect the same page for both choices.
        if (model == TranscriptionModel::AppleSpeech)
            shoot(*view, "TranscriptionSettings-private");
    }

    // With the set on disk Private Mode transcribes with it, whatever was chosen for the cloud:
    // its row is the active one, with nothing to press.
    writeVocabulary();
    // Chooses the cloud on purpose. If the page went by the stored choice alone, the badge would
    // be missing here.
    LocalAISettings::setTranscriptionModel(TranscriptionModel::AppleSpeech);
    auto view = open();
    EXPECT_EQ(badges(*view), QStringList{u"parakeet"_qs});
    EXPECT_FALSE(shown(*view, "parakeetUseButton"));
    EXPECT_TRUE(shown(*view, "parakeetMenuButton"));
}

TEST_F(TranscriptionSettingsPageTest, AFailedDownloadShowsItsMessageAndOffersItAgain) {
    // Answers the hub's requests with status 500, so the download cannot get past its first steps.
    hub->server.otherwise([](const murmeltide::testing::HubRequest&) {
        return murmeltide::testing::LoopbackHubServer::json(R"({"error":"down"})", 500);
    });
    auto view = open();
    view->click(view->find(u"parakeetDownloadButton"_qs));
    ASSERT_TRUE(waitFor([&] { return shown(*view, "parakeetFailure"); }, 60000));
    ASSERT_EQ(manager->parakeetState().kind, LocalModelState::Kind::Failed);
    // Checked first, because two empty strings would also be equal in the next comparison.
    EXPECT_FALSE(manager->message().isEmpty());
    EXPECT_EQ(text(*view, "parakeetFailure"), manager->message());
    EXPECT_EQ(view->find(u"parakeetFailure"_qs)->property("color").value<QColor>().name(),
              design::Palette::critical().name());
    EXPECT_TRUE(shown(*view, "parakeetDownloadButton"));
    shoot(*view, "TranscriptionSettings-failed");
}

TEST_F(TranscriptionSettingsPageTest, DeleteDownloadGoesBackToTheCloudWithoutAsking) {
    writeVocabulary();
    // Parakeet is the choice before the deletion, so the test sees both effects: the files go, and
    // the choice falls back to the cloud.
    LocalAISettings::setTranscriptionModel(TranscriptionModel::ParakeetV3);
    auto view = open();
    EXPECT_EQ(badges(*view), QStringList{u"parakeet"_qs});
    EXPECT_TRUE(shown(*view, "cloudUseButton"));

    view->click(view->find(u"parakeetMenuButton"_qs));
    QQuickItem* item = QmlView::findIn(view->window().contentItem(), u"deleteDownloadItem"_qs);
    ASSERT_TRUE(item && item->isVisible());
    EXPECT_EQ(item->property("text").toString(), u"Delete Download");
    shoot(*view, "TranscriptionSettings-menu");
    view->click(item);
    // Nothing is pressed between the menu item and this wait, which is how the test shows that no
    // question is asked.
    ASSERT_TRUE(waitFor([&] { return shown(*view, "parakeetDownloadButton"); }));
    spin(20);
    EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::transcriptionModelKey),
              u"appleSpeech"_qs);
    EXPECT_FALSE(QFileInfo::exists(ParakeetTranscriber::modelFolder()));
    EXPECT_EQ(badges(*view), QStringList{u"cloud"_qs});
    EXPECT_FALSE(shown(*view, "cloudUseButton"));
    shoot(*view, "TranscriptionSettings-deleted");
}

// The "…" menu opens under its button and grows to the left, into the card, so it stays inside
// the sheet that holds the page (here the page's own 584 of a wider window, so that the window's
// edge does not push it back), on the rounded, raised surface the app's menus share.
TEST_F(TranscriptionSettingsPageTest, TheDownloadMenuOpensInsideThePageInTheMenusLook) {
    writeVocabulary();
    auto view = open({900, 330});
    QQuickItem* page = view->root()->property("page").value<QQuickItem*>();
    QQuickItem* button = view->find(u"parakeetMenuButton"_qs);
    view->click(button);
    QQuickItem* item = QmlView::findIn(view->window().contentItem(), u"deleteDownloadItem"_qs);
    ASSERT_TRUE(item && item->isVisible());
    // A menu is not an item in the scene, so it is held as a plain object and its visible surface
    // is taken from its background property.
    auto* menu = item->property("menu").value<QObject*>();
    ASSERT_TRUE(menu);
    auto* surface = menu->property("background").value<QQuickItem*>();
    ASSERT_TRUE(surface);
    // The menu lies in the window's overlay and the page in the scene's own tree, so their
    // positions can be compared in scene coordinates but not as they stand.
    const auto sceneBox = [](QQuickItem* i) {
        return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
    };
    const QRectF box = sceneBox(surface);
    const QRectF pageBox = sceneBox(page);
    const QRectF buttonBox = sceneBox(button);
    EXPECT_LE(box.right(), pageBox.right()) << "past the page by " << box.right() - pageBox.right();
    EXPECT_GE(box.left(), pageBox.left());
    // Half a pixel of tolerance lets the alignment pass when the positions are fractions.
    EXPECT_NEAR(box.right(), buttonBox.right(), 0.5) << "its right edge on the button's";
    EXPECT_GE(box.top(), buttonBox.bottom()) << "under the button";
    EXPECT_TRUE(sceneBox(item).intersects(box)) << "the item lies on the surface";
    EXPECT_EQ(surface->property("radius").toReal(), 10);
    EXPECT_EQ(surface->property("color").value<QColor>().name(),
              design::Palette::paperRaised().name());
    // The border is a grouped property, an object of its own, so its colour takes two steps to
    // read.
    EXPECT_EQ(
        surface->property("border").value<QObject*>()->property("color").value<QColor>().name(),
        design::Palette::hairline().name());
    shoot(*view, "TranscriptionSettings-menu-wide");
}

}  // namespace
}  // namespace tessarine::testing
