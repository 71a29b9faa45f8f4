#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "GeneratedModelHub.h"
#include "TestSupport.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "localai/LocalModelCatalog.h"
#include "localai/LocalModelManager.h"
#include "localai/ParakeetTranscriber.h"

namespace tessarine::testing {

// The public hub's way: no ready-made set, NVIDIA's checkpoint instead (a small file and large
// weights, listed with their sha256 and sizes), fetched into a checkpoint cache of the test's own
// and made into the set by a stand-in of the converter that speaks its protocol: it names the
// files, reports one step, then waits at a pipe (when asked to) before it writes the generated
// set. Killing it (a stop) ends that wait.
class CheckpointHub {
public:
    explicit CheckpointHub(murmeltide::testing::LoopbackHubServer& server)
        : repository(server, repoId) {
        repository.add("config.json", R"({"model_type": "parakeet"})");
        repository.addLarge("model.safetensors", std::string(weightBytes, '\x5c'));
        const QString script = QDir(QString::fromStdString(cache.path)).filePath(u"convert.py"_qs);
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write(R"(import os, shutil, sys
if sys.argv[1] == "files":
    print("config.json")
    print("model.safetensors")
    sys.exit(0)
repo, checkpoint, folder = sys.argv[2:5]
print("progress 0.5 writing the encoder", flush=True)
gate = os.environ.get("STAND_IN_CONVERTER_GATE")
if gate:
    open(gate).read()
shutil.copytree(os.environ["STAND_IN_CONVERTER_SET"], folder, dirs_exist_ok=True)
print("done " + folder, flush=True)
)");
        file.close();
        converter_.emplace("MURMELTIDE_CONVERTER", script.toStdString());
    }
    ~CheckpointHub() { openGate(); }

    // From now on the stand-in waits at its pipe until openGate().
    void closeGate() {
        gatePath = QDir(QString::fromStdString(cache.path)).filePath(u"gate"_qs).toStdString();
        ::mkfifo(gatePath.c_str(), 0600);
        gate_.emplace("STAND_IN_CONVERTER_GATE", gatePath);
    }
    // Lets a waiting stand-in go on; a stand-in that is not waiting (gone, or not there yet)
    // finds nothing to wait for.
    void openGate() {
        if (gatePath.empty())
            return;
        gate_.reset();
        const int fd = ::open(gatePath.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        ::unlink(gatePath.c_str());
        gatePath.clear();
    }
    std::filesystem::path checkpointFolder() const {
        return std::filesystem::path(cache.path) / "murmeltide/checkpoints" / repoId;
    }
    static std::string weightsPath() {
        return "/" + std::string(repoId) + "/resolve/main/model.safetensors";
    }

    static constexpr const char* repoId = "nvidia/parakeet-tdt-0.6b-v3";
    static constexpr std::size_t weightBytes = 4 << 20;

    struct Cache {
        QTemporaryDir dir;
        std::string path = dir.path().toStdString();
    } cache;
    murmeltide::testing::HubRepository repository;
    std::string gatePath;

private:
    murmeltide::testing::ScopedEnv cacheHome_{"XDG_CACHE_HOME", cache.path};
    murmeltide::testing::ScopedEnv set_{"STAND_IN_CONVERTER_SET",
                                        GeneratedModelHub::setFolder().string()};
    std::optional<murmeltide::testing::ScopedEnv> converter_;
    std::optional<murmeltide::testing::ScopedEnv> gate_;
};

// A manager over the shared transcriber and the engine module, a loopback hub that serves
// nothing until the test says what (hub->serve), a temporary data root, nothing stored and
// analytics recorded.
class ModelManagerTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    // What passes between the manager and the shared transcriber: the downloads asked for and
    // ended, and the library's reports as they come, on its threads.
    struct Traffic {
        std::atomic<int> downloads{0};
        std::atomic<int> ended{0};
        std::atomic<int> reports{0};
        std::atomic<double> latest{0};
    };

    void SetUp() override {
        clearSettings();
        startRecordingAnalytics();
        hub = std::make_unique<GeneratedModelHub>();
        traffic = std::make_shared<Traffic>();
        manager = std::make_unique<LocalModelManager>(observedTranscriber(traffic));
    }
    void TearDown() override {
        // The delete stops a running download and waits for its end: nothing of it runs on
        // into the next test's folders.
        if (manager->isDownloading())
            awaitTask(manager->deleteDownload());
        manager.reset();
        hub.reset();
        ParakeetTranscriber::shared().unloadModels();
        spin(20);
        stopRecordingAnalytics();
        LocalModelCatalog::setProbes({});
        clearSettings();
    }
    static void clearSettings() {
        for (QLatin1String key :
             {LocalAISettings::processingModeKey, LocalAISettings::transcriptionModelKey,
              LocalAISettings::parakeetDownloadedKey})
            UserDefaults::standard().remove(key);
    }
    static LocalModelManager::Transcriber observedTranscriber(std::shared_ptr<Traffic> traffic) {
        LocalModelManager::Transcriber transcriber = LocalModelManager::Transcriber::parakeet();
        transcriber.downloadModels = [traffic, download = transcriber.downloadModels](
                                         OnDevice::DownloadProgress progress,
                                         std::stop_token stop) {
            return observedDownload(traffic, download, std::move(progress), std::move(stop));
        };
        return transcriber;
    }
    // Parameters, not captures: the frame keeps what it needs while it waits.
    static QCoro::Task<> observedDownload(
        std::shared_ptr<Traffic> traffic,
        std::function<QCoro::Task<>(OnDevice::DownloadProgress, std::stop_token)> download,
        OnDevice::DownloadProgress progress, std::stop_token stop) {
        ++traffic->downloads;
        // However the download ends.
        const std::shared_ptr<void> ended(nullptr, [traffic](void*) { ++traffic->ended; });
        co_await download(
            [traffic, progress](const OnDevice::DownloadReport& report) {
                ++traffic->reports;
                traffic->latest.store(report.fraction);
                progress(report);
            },
            std::move(stop));
    }
    // The file that marks the set present, as a finished download leaves it.
    static void writeVocabulary() {
        QDir().mkpath(ParakeetTranscriber::modelFolder());
        QFile file(ParakeetTranscriber::modelFolder() + QStringLiteral("/parakeet_vocab.json"));
        file.open(QIODevice::WriteOnly);
        file.write("{}");
    }
    LocalModelState::Kind kind() const { return manager->parakeetState().kind; }

    TempDataRoot root;
    std::unique_ptr<GeneratedModelHub> hub;
    std::shared_ptr<Traffic> traffic;
    std::unique_ptr<LocalModelManager> manager;
};

}  // namespace tessarine::testing
