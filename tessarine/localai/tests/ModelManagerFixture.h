#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <memory>

#include "GeneratedModelHub.h"
#include "TestSupport.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "localai/LocalModelCatalog.h"
#include "localai/LocalModelManager.h"
#include "localai/ParakeetTranscriber.h"

namespace tessarine::testing {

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
