// The model manager over the shared transcriber and the engine module, downloading generated
// model sets from a loopback model hub into a temporary data root.

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <limits>

#include "ModelManagerFixture.h"
#include "foundation/Paths.h"
#include "murmeltide/hub/CheckpointConverter.hpp"

namespace tessarine::testing {
namespace {

using Kind = LocalModelState::Kind;
using LocalAISettings::TranscriptionModel;
using murmeltide::testing::HubReply;
using murmeltide::testing::HubRequest;
using murmeltide::testing::LoopbackHubServer;
constexpr qint64 gib8 = qint64(1) << 33;

TEST(LocalModelCatalog, AsksTheMachineFirstAndNeedsMemoryAboveTheBound) {
    struct Case {
        const char* machine;
        qint64 memory;
        bool eligible;
    };
    const Case cases[] = {
        {"x86_64", gib8, true},       {"aarch64", gib8, true},      {"x86_64", gib8 - 1, false},
        {"aarch64", gib8 - 1, false}, {"arm64", gib8 * 4, false},   {"i686", gib8 * 4, false},
        {"X86_64", gib8 * 4, false},  {"x86_64 ", gib8 * 4, false},
    };
    for (const Case& c : cases) {
        int memoryAsked = 0;
        LocalModelCatalog::setProbes({[&] { return QString::fromLatin1(c.machine); },
                                      [&] { return ++memoryAsked, c.memory; },
                                      {}});
        EXPECT_EQ(LocalModelCatalog::isEligible(), c.eligible) << c.machine << " " << c.memory;
        const bool supported = LocalModelCatalog::isSupportedMachine();
        EXPECT_EQ(memoryAsked, supported ? 1 : 0)
            << "memory is not asked of an unsupported machine";
    }
    LocalModelCatalog::setProbes({});
}

TEST(LocalModelCatalog, FreeSpaceOfTheDataRootAndTheLargestValueWhenUnreadable) {
    TempDataRoot root;
    QDir().mkpath(Paths::dataRoot());
    const qint64 free = LocalModelCatalog::availableDiskBytes();
    EXPECT_GT(free, 0);
    EXPECT_LT(free, std::numeric_limits<qint64>::max());
    EXPECT_EQ(LocalModelCatalog::modelsDirectory(),
              Paths::dataRoot() + QStringLiteral("/LocalModels"));

    // A data root that does not exist yet cannot be measured: that never blocks.
    Paths::setDataRootOverride(root.path() + QStringLiteral("/not-yet"));
    EXPECT_EQ(LocalModelCatalog::availableDiskBytes(), std::numeric_limits<qint64>::max());
    Paths::setDataRootOverride(root.path() + QStringLiteral("/data"));
    LocalModelCatalog::setProbes({{}, {}, [](const QString&) { return std::optional<qint64>(); }});
    EXPECT_EQ(LocalModelCatalog::availableDiskBytes(), std::numeric_limits<qint64>::max());
    LocalModelCatalog::setProbes({});
}

TEST_F(ModelManagerTest, FirstLaunchSetUp) {
    struct Case {
        const char* name;
        const char* machine;
        qint64 memory;
        std::optional<qint64> free;
        std::optional<QString> stored;
        bool vocabulary;
        // What follows: a download started, the on-device model taken into use, or nothing.
        enum { Nothing, Downloads, TakesIntoUse } outcome;
    };
    const qint64 bound = 10'000'000'000;
    const Case cases[] = {
        {"eligible with room", "x86_64", gib8, bound + 1, {}, false, Case::Downloads},
        {"arm Linux", "aarch64", gib8, bound + 1, {}, false, Case::Downloads},
        {"free space exactly the bound", "x86_64", gib8, bound, {}, false, Case::Nothing},
        {"free space unreadable", "x86_64", gib8, std::nullopt, {}, false, Case::Downloads},
        {"memory one byte short", "x86_64", gib8 - 1, bound + 1, {}, false, Case::Nothing},
        {"unsupported machine", "riscv64", gib8 * 4, bound + 1, {}, false, Case::Nothing},
        {"the user chose the default", "x86_64", gib8, bound + 1, u"appleSpeech"_qs, false,
         Case::Nothing},
        {"any stored text is a choice", "x86_64", gib8, bound + 1, u"other"_qs, true,
         Case::Nothing},
        {"set already on disk", "x86_64", gib8, bound + 1, {}, true, Case::TakesIntoUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        QDir(ParakeetTranscriber::modelFolder()).removeRecursively();
        SetUp();
        // A download that starts holds at the manifests, so each one ends alike: stopped by the
        // teardown's delete.
        hub->serve({.holdManifests = true});
        LocalModelCatalog::setProbes({[&] { return QString::fromLatin1(c.machine); },
                                      [&] { return c.memory; },
                                      [&](const QString&) { return c.free; }});
        if (c.stored)
            UserDefaults::standard().set(LocalAISettings::transcriptionModelKey, *c.stored);
        if (c.vocabulary)
            writeVocabulary();
        manager->refresh();

        manager->autoSetup();
        const bool downloads = c.outcome == Case::Downloads;
        // The set-up is told before its transfer starts, on the next turn.
        EXPECT_EQ(manager->autoSetupRunning(), downloads);
        EXPECT_EQ(traffic->downloads, 0);
        EXPECT_TRUE(hub->server.requests().empty());
        if (downloads)
            ASSERT_TRUE(waitFor([&] { return traffic->downloads == 1; }));
        spin(5);
        EXPECT_EQ(traffic->downloads, downloads ? 1 : 0);
        EXPECT_EQ(eventCount(u"parakeet_auto_setup_started"_qs), downloads ? 1u : 0u);
        EXPECT_EQ(eventCount(u"local_model_download_started"_qs), downloads ? 1u : 0u);
        EXPECT_EQ(kind(), downloads      ? Kind::Downloading
                          : c.vocabulary ? Kind::Downloaded
                                         : Kind::NotDownloaded);
        if (c.outcome == Case::TakesIntoUse) {
            EXPECT_EQ(LocalAISettings::transcriptionModel(), TranscriptionModel::ParakeetV3);
            EXPECT_TRUE(LocalAISettings::parakeetDownloaded());
        } else {
            EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::transcriptionModelKey),
                      c.stored);
        }
    }
}

TEST_F(ModelManagerTest, TheSetUpsDownloadChoosesTheModelWhenItSucceeds) {
    // Long enough for the manager's coalesced progress to show at least once on a quick machine.
    hub->serve({.paddingBytes = 64 << 20});
    LocalModelCatalog::setProbes({[] { return u"x86_64"_qs; }, [] { return gib8; }, {}});
    std::vector<double> fractions;
    QObject::connect(manager.get(), &LocalModelManager::parakeetStateChanged, manager.get(), [&] {
        if (kind() == Kind::Downloading)
            fractions.push_back(manager->progress());
    });
    manager->autoSetup();
    manager->autoSetup();
    ASSERT_TRUE(waitFor([&] { return traffic->downloads == 1; }));
    spin(5);
    EXPECT_EQ(traffic->downloads, 1) << "a running download is left alone";
    ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
    EXPECT_EQ(manager->parakeetState(), LocalModelState::downloaded())
        << manager->message().toStdString();
    EXPECT_TRUE(ParakeetTranscriber::modelsExist());
    EXPECT_TRUE(LocalAISettings::parakeetDownloaded())
        << "set by the transcriber once it built its recogniser";
    EXPECT_EQ(LocalAISettings::transcriptionModel(), TranscriptionModel::ParakeetV3);
    const auto completed = analytics->events(u"local_model_download_completed"_qs);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(*completed[0].properties,
              (QVariantMap{{u"model"_qs, u"parakeet-v3"_qs}, {u"auto_selected"_qs, true}}));
    // The page followed the library's own reports, forward only, though the library counts
    // every model of the set and the load from 0 again.
    ASSERT_FALSE(fractions.empty());
    EXPECT_GT(fractions.back(), 0.0);
    EXPECT_LE(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()))
        << ::testing::PrintToString(fractions);
}

TEST_F(ModelManagerTest, OneDownloadAtATimeAndTheUsersDownloadChoosesNothing) {
    hub->serve({.holdManifests = true});
    manager->download(false);
    manager->download(false);
    EXPECT_EQ(traffic->downloads, 1);
    EXPECT_EQ(eventCount(u"local_model_download_started"_qs), 1u);
    EXPECT_EQ(analytics->events(u"local_model_download_started"_qs)[0].properties,
              (QVariantMap{{u"model"_qs, u"parakeet-v3"_qs}}));
    EXPECT_EQ(manager->parakeetState(), LocalModelState::downloading(0));
    ASSERT_TRUE(hub->gate.waitUntilHeld());
    manager->refresh();
    EXPECT_EQ(kind(), Kind::Downloading) << "a running download owns the state";
    EXPECT_EQ(hub->server.count(GeneratedModelHub::listingPath()), 1u) << "one transfer";

    hub->gate.release();
    ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
    EXPECT_EQ(manager->parakeetState(), LocalModelState::downloaded())
        << manager->message().toStdString();
    EXPECT_FALSE(UserDefaults::standard().contains(LocalAISettings::transcriptionModelKey));
    EXPECT_EQ(analytics->events(u"local_model_download_completed"_qs)[0].properties->value(
                  u"auto_selected"_qs),
              false);
    // The library's last reports hop to this thread beside the outcome: none of them lands after
    // it.
    spin(3 * LocalModelManager::progressFrameMs);
    EXPECT_EQ(kind(), Kind::Downloaded);

    const std::size_t requests = hub->server.requests().size();
    manager->download(false);
    EXPECT_EQ(traffic->downloads, 2) << "the next download starts afresh";
    ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
    EXPECT_EQ(kind(), Kind::Downloaded);
    EXPECT_EQ(hub->server.requests().size(), requests) << "the set on disk is taken as it is";
}

// The library reports from its threads as the bytes come: a burst costs one hop to this thread
// and one change, and the latest report wins.
TEST_F(ModelManagerTest, ABurstOfTheLibrarysReportsCostsOneChangeAndTheLatestWins) {
    hub->serve({.holdManifests = true, .paddingBytes = 8 << 20});
    manager->download(false);
    QSignalSpy changes(manager.get(), &LocalModelManager::parakeetStateChanged);
    // This thread takes no event until the transfer holds at the manifests: every report of the
    // files before them waits for one frame.
    ASSERT_TRUE(hub->gate.waitUntilHeld());
    const int reports = traffic->reports;
    const double latest = traffic->latest;
    EXPECT_GT(reports, 16) << "8 MiB of padding, read a piece at a time, and the other files";
    ASSERT_TRUE(waitFor([&] { return manager->progress() == latest; }));
    spin(3 * LocalModelManager::progressFrameMs);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(manager->parakeetState(), LocalModelState::downloading(latest));
    EXPECT_GT(latest, 0.0);
}

// Hubs that give no usable set: the failure with its message, reported once, and nothing that
// counts as downloaded.
TEST_F(ModelManagerTest, AHubWithoutAUsableSetLeavesTheFailureAndItsMessage) {
    struct Case {
        const char* name;
        std::function<void(GeneratedModelHub&)> serve;
        QString message;  // a part of it
    };
    const Case cases[] = {
        {"a hub that answers 500",
         [](GeneratedModelHub& hub) {
             hub.server.otherwise([](const HubRequest&) {
                 return LoopbackHubServer::json(R"({"error":"down"})", 500);
             });
         },
         u"The model server answered with an error (HTTP 500)."_qs},
        {"a listing with a hostile path",
         [](GeneratedModelHub& hub) {
             hub.server.on(GeneratedModelHub::listingPath(), [](const HubRequest&) {
                 return LoopbackHubServer::json(
                     R"([{"type": "file", "path": "../../escape.json", "size": 4}])");
             });
         },
         u"The model server does not have the files of this model."_qs},
        // The public hub publishes the compiled models for another runtime, without the
        // manifest that this one reads.
        {"compiled models without their manifests",
         [](GeneratedModelHub& hub) {
             hub.serve({.leaveOut = [](const std::string& path) {
                 return path.ends_with("/manifest.json");
             }});
         },
         u"manifest.json"_qs},
        {"the encoder without its manifest",
         [](GeneratedModelHub& hub) {
             hub.serve({.leaveOut = [](const std::string& path) {
                 return path == "Encoder.mlmodelc/manifest.json";
             }});
         },
         u"manifest.json in model: Encoder.mlmodelc"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.serve(*hub);
        manager->download(false);
        ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
        ASSERT_EQ(kind(), Kind::Failed);
        EXPECT_TRUE(manager->message().contains(c.message, Qt::CaseInsensitive))
            << manager->message().toStdString();
        const auto failed = analytics->events(u"local_model_download_failed"_qs);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(*failed[0].properties, (QVariantMap{{u"model"_qs, u"parakeet-v3"_qs},
                                                      {u"error"_qs, manager->message()}}));
        EXPECT_FALSE(ParakeetTranscriber::modelsExist());
        EXPECT_FALSE(LocalAISettings::parakeetDownloaded());
        manager->refresh();
        EXPECT_EQ(manager->parakeetState(), LocalModelState::notDownloaded())
            << "the message is gone";
    }
}

// A transfer cut part-way resumes from its partial file; when the hub answers that resume with a
// web page (a sign-in portal, a proxy's error) the bytes that arrived stay for the next try.
TEST_F(ModelManagerTest, AResumeAnsweredWithAWebPageKeepsWhatArrived) {
    const std::int64_t size = 4 << 20;
    hub->serve({.paddingBytes = size});
    const std::string weights =
        "/" + GeneratedModelHub::repoId + "/resolve/main/Encoder.mlmodelc/weights/weight.bin";
    const std::string body(static_cast<std::size_t>(size), '\x5a');
    std::atomic<bool> portal{true};
    hub->server.on(weights, [&, body](const HubRequest& r) {
        if (r.header("Range") && portal)
            return HubReply{200,
                            {{"Content-Type", "text/html; charset=utf-8"}},
                            "<!DOCTYPE html><html><body>Sign in to the network</body></html>",
                            {},
                            {}};
        HubReply reply = LoopbackHubServer::file(r, body, "\"w1\"");
        if (!r.header("Range"))
            reply.dropAfter = std::size_t(size / 2);
        return reply;
    });
    const QString partial =
        ParakeetTranscriber::modelFolder() + u"/Encoder.mlmodelc/weights/weight.bin.partial"_qs;

    manager->download(false);
    ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
    ASSERT_EQ(kind(), Kind::Failed);
    EXPECT_EQ(manager->message(),
              u"The model server answered with an error. What arrived is kept: the download goes "
              "on from there next time."_qs);
    EXPECT_EQ(QFileInfo(partial).size(), size / 2);

    portal = false;
    manager->download(false);
    ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
    EXPECT_EQ(manager->parakeetState(), LocalModelState::downloaded())
        << manager->message().toStdString();
    const auto requests = hub->server.requests();
    const auto last = std::find_if(requests.rbegin(), requests.rend(),
                                   [&](const HubRequest& r) { return r.path == weights; });
    ASSERT_NE(last, requests.rend());
    EXPECT_EQ(last->header("Range"), "bytes=" + std::to_string(size / 2) + "-");
}

// Quitting while the set downloads (the hub here holding back the rest of a file) stops the
// transfer at once, as the application's own quit, and what arrived stays for the next launch.
TEST_F(ModelManagerTest, QuittingStopsTheDownloadAtOnceAndKeepsWhatArrived) {
    const std::int64_t size = 4 << 20;
    hub->serve({.paddingBytes = size});
    const std::string weights =
        "/" + GeneratedModelHub::repoId + "/resolve/main/Encoder.mlmodelc/weights/weight.bin";
    const std::string body(static_cast<std::size_t>(size), '\x5a');
    struct Stall {
        std::mutex turn;
        std::condition_variable released;
        bool over = false;
        std::atomic<bool> reached{false};
    };
    const auto stall = std::make_shared<Stall>();
    hub->server.on(weights, [stall, body](const HubRequest& r) {
        HubReply reply = LoopbackHubServer::file(r, body, "\"w1\"");
        reply.dropAfter = std::size_t(size / 2);
        reply.afterDrop = [stall] {
            stall->reached = true;
            std::unique_lock lock(stall->turn);
            stall->released.wait_for(lock, std::chrono::seconds(30), [&] { return stall->over; });
        };
        return reply;
    });
    const QString partial =
        ParakeetTranscriber::modelFolder() + u"/Encoder.mlmodelc/weights/weight.bin.partial"_qs;

    manager->download(false);
    ASSERT_TRUE(waitFor(
        [&] { return stall->reached.load() && QFileInfo(partial).size() == size / 2; }, 20000));
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // Ended while the hub still holds back the rest: the quit stopped it, not the hub.
    EXPECT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 10000));
    {
        const std::lock_guard lock(stall->turn);
        stall->over = true;
    }
    stall->released.notify_all();
    EXPECT_EQ(QFileInfo(partial).size(), size / 2);
    EXPECT_TRUE(QFileInfo::exists(partial + u".etag"_qs));
}

// The delete stops a running download and waits for its end before it unloads and removes the
// set: nothing the stopped download gives back shows, and no set stays on disk or in memory.
TEST_F(ModelManagerTest, DeleteStopsTheDownloadWaitsForItAndLeavesNothing) {
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "a download held at its last files" : "a finished download");
        TearDown();
        SetUp();
        hub->serve({.holdManifests = running});
        LocalModelCatalog::setProbes({[] { return u"x86_64"_qs; }, [] { return gib8; }, {}});
        manager->autoSetup();
        // The set-up's transfer starts on the next turn of the event loop.
        if (running)
            ASSERT_TRUE(waitFor([&] { return hub->gate.held() == 1; }, 30000));
        else
            ASSERT_TRUE(waitFor([&] { return kind() == Kind::Downloaded; }, 60000));

        bool deleted = false;
        [](LocalModelManager& m, bool& done) -> QCoro::Task<> {
            co_await m.deleteDownload();
            done = true;
        }(*manager, deleted);
        EXPECT_FALSE(manager->isDownloading());
        if (running) {
            EXPECT_FALSE(deleted) << "the delete waits for the download to end";
            EXPECT_TRUE(QFileInfo::exists(ParakeetTranscriber::modelFolder()))
                << "nothing is removed under a transfer that still runs";
        }
        ASSERT_TRUE(waitFor([&] { return deleted; }, 30000));
        EXPECT_EQ(traffic->ended, 1) << "the download ended before the delete went on";
        if (running) {
            ASSERT_TRUE(waitFor([&] { return !hub->gate.ends().empty(); }));
            EXPECT_EQ(hub->gate.ends(), std::vector{HubGate::End::ClientHungUp})
                << "the stop dropped the transfer";
        }
        EXPECT_EQ(ParakeetTranscriber::shared().unloadModels(), nullptr) << "no set kept in memory";
        EXPECT_FALSE(QFileInfo::exists(ParakeetTranscriber::modelFolder()));
        EXPECT_EQ(manager->parakeetState(), LocalModelState::notDownloaded());
        EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::transcriptionModelKey),
                  u"appleSpeech"_qs);
        EXPECT_FALSE(LocalAISettings::parakeetDownloaded());
        spin(3 * LocalModelManager::progressFrameMs);
        EXPECT_EQ(kind(), Kind::NotDownloaded) << "no late report or outcome changes it";
        EXPECT_EQ(eventCount(u"local_model_download_completed"_qs), running ? 0u : 1u);
        EXPECT_EQ(eventCount(u"local_model_download_failed"_qs), 0u);
    }
}

// A hub that stalls part-way through the checkpoint's weights. Cancel ends the transfer while the
// hub still holds the rest back, keeps the partial and says so; the next download asks only for
// the rest, makes the set and leaves the set alone on this computer, the checkpoint gone.
TEST_F(ModelManagerTest, CancelStopsTheTransferAtOnceAndTheNextDownloadResumesIt) {
    CheckpointHub checkpoint(hub->server);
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
        stall->released.wait_for(lock, std::chrono::seconds(30), [&] { return stall->over; });
    });
    const auto partial = checkpoint.checkpointFolder() / "model.safetensors.partial";

    manager->download(false);
    ASSERT_TRUE(waitFor(
        [&] { return stall->reached.load() && manager->fetchedBytes() == qint64(half) + 26; },
        20000))
        << manager->fetchedBytes();
    EXPECT_EQ(manager->parakeetState().phase, LocalModelState::Phase::Fetching);
    EXPECT_EQ(manager->totalBytes(), qint64(CheckpointHub::weightBytes) + 26)
        << "the listing's sizes of both files";

    manager->cancelDownload();
    EXPECT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 10000));
    EXPECT_FALSE(stall->over) << "ended while the hub still holds back the rest";
    {
        const std::lock_guard lock(stall->turn);
        stall->over = true;
    }
    stall->released.notify_all();
    EXPECT_EQ(manager->parakeetState(),
              LocalModelState::notDownloaded(
                  u"Download stopped. What arrived is kept: the download goes on from there next "
                  "time."_qs));
    EXPECT_EQ(std::filesystem::file_size(partial), half);
    EXPECT_EQ(eventCount(u"local_model_download_failed"_qs), 0u) << "a stop is no failure";

    const std::uint64_t sent = checkpoint.repository.bytesSent("model.safetensors");
    manager->download(false);
    ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
    ASSERT_EQ(manager->parakeetState(), LocalModelState::downloaded())
        << manager->message().toStdString();
    EXPECT_EQ(checkpoint.repository.bytesSent("model.safetensors") - sent,
              CheckpointHub::weightBytes - half)
        << "only the rest is sent";
    EXPECT_FALSE(std::filesystem::exists(checkpoint.checkpointFolder()))
        << "the checkpoint was only the way to the set";
    EXPECT_GT(manager->installedBytes(), 0);
}

// Cancel while the set is being made ends the converter; the checkpoint stays whole for the next
// download, which fetches none of it again. A stop before anything arrived says nothing is kept.
TEST_F(ModelManagerTest, CancelStopsTheMakingOfTheSetAndSaysOnlyWhatIsTrue) {
    {
        CheckpointHub checkpoint(hub->server);
        checkpoint.closeGate();
        manager->download(false);
        ASSERT_TRUE(waitFor(
            [&] { return manager->parakeetState().phase == LocalModelState::Phase::Making; },
            30000));
        manager->cancelDownload();
        ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 10000));
        EXPECT_EQ(manager->message(),
                  u"Download stopped. What arrived is kept: the download goes on from there "
                  "next time."_qs);
        EXPECT_FALSE(ParakeetTranscriber::modelsExist());
        EXPECT_TRUE(
            std::filesystem::is_regular_file(checkpoint.checkpointFolder() / "model.safetensors"));

        checkpoint.openGate();
        const std::size_t weights = hub->server.count(CheckpointHub::weightsPath());
        manager->download(false);
        ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 60000));
        EXPECT_EQ(kind(), Kind::Downloaded) << manager->message().toStdString();
        EXPECT_EQ(hub->server.count(CheckpointHub::weightsPath()), weights);
    }

    // Stopped while the hub holds back the set's listing: nothing arrived, and the sentence
    // says so.
    awaitTask(manager->deleteDownload());
    hub->server.on(GeneratedModelHub::listingPath(), [this](const HubRequest& r) {
        hub->gate.hold(r);
        return LoopbackHubServer::json("[]", 404);
    });
    manager->download(false);
    ASSERT_TRUE(hub->gate.waitUntilHeld());
    manager->cancelDownload();
    ASSERT_TRUE(waitFor([&] { return !manager->isDownloading(); }, 10000));
    EXPECT_EQ(manager->parakeetState(),
              LocalModelState::notDownloaded(u"Download stopped. Nothing was kept."_qs));
}

// Delete Download removes the set and what the download fetched into the checkpoint cache (the
// checked files, their note, a partial with its validator), and nothing else there: a file the
// user put there, a link and what it points at stay.
TEST_F(ModelManagerTest, DeleteRemovesTheSetAndTheFetchedCheckpointAndNothingElse) {
    namespace fs = std::filesystem;
    CheckpointHub checkpoint(hub->server);
    checkpoint.repository.add("tokenizer.json", std::string(100000, 't'));
    checkpoint.repository.cutTransfers("model.safetensors", 1000, 8);
    const murmeltide::CheckpointSource& source =
        *murmeltide::CheckpointConverter::source(CheckpointHub::repoId);
    EXPECT_ANY_THROW(murmeltide::CheckpointConverter::fetchCheckpoint(
        source, {"config.json", "tokenizer.json", "model.safetensors"}));
    const fs::path folder = checkpoint.checkpointFolder();
    ASSERT_TRUE(fs::is_regular_file(folder / "config.json"));
    ASSERT_TRUE(fs::is_regular_file(folder / "model.safetensors.partial"));
    ASSERT_TRUE(fs::is_regular_file(folder / ".murmeltide-checked.json"));

    const fs::path outside = fs::path(checkpoint.cache.path) / "outside.bin";
    fs::create_directories(folder / "mine");
    for (const fs::path& own : {folder / "notes.txt", folder / "mine/a.bin", outside}) {
        std::ofstream(own) << "the user's";
    }
    fs::create_symlink(outside, folder / "linked.partial");
    std::ofstream(folder / "linked.partial.etag") << "\"e\"";
    fs::create_directory_symlink(fs::path(checkpoint.cache.path), folder / "up");
    writeVocabulary();
    manager->refresh();

    awaitTask(manager->deleteDownload());
    EXPECT_FALSE(fs::exists(ParakeetTranscriber::modelFolder().toStdString()));
    for (const char* gone : {"config.json", "tokenizer.json", "model.safetensors.partial",
                             "model.safetensors.partial.etag", ".murmeltide-checked.json"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / gone))) << gone;
    for (const char* kept : {"notes.txt", "mine/a.bin", "linked.partial", "linked.partial.etag"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / kept))) << kept;
    EXPECT_TRUE(fs::is_symlink(folder / "up"));
    EXPECT_TRUE(fs::is_regular_file(outside));
    EXPECT_TRUE(fs::is_regular_file(fs::path(checkpoint.cache.path) / "convert.py"));
    EXPECT_EQ(manager->parakeetState(), LocalModelState::notDownloaded());
}

}  // namespace
}  // namespace tessarine::testing
