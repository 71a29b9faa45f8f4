/*
 * Gives a recording its microphone and system-audio caption sessions, and prepares their models at
 * launch. Both sessions draw on the one set that ParakeetTranscriber::shared() owns. The session
 * factory and prewarm log a std::exception and carry on, while fetchVoiceActivity lets it reach
 * the caller.
 */
#include "localai/OnDeviceSetup.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <stdexcept>

#include "foundation/Log.h"
#include "localai/OnDeviceEngine.h"
#include "localai/ParakeetTranscriber.h"
#include "localai/VoiceActivityModel.h"
#include "shared/LiveSessions.h"

namespace tessarine::OnDevice {

namespace {

const Logger onDeviceSetupLog{u"OnDevice"};

}  // namespace

void installLiveSessionFactory() {
    LiveSessionFactories::onDevice() =
        []() -> std::pair<std::shared_ptr<LiveTranscriptionSession>,
                          std::shared_ptr<LiveTranscriptionSession>> {
        QString error;
        Engine* engine = OnDevice::engine(&error);
        if (!engine) {
            onDeviceSetupLog(QStringLiteral("live captions off: ") + error);
            return {};
        }
        // Decided at each call, so a model that arrives between two recordings counts from the
        // next one.
        const LiveKind kind =
            voiceActivityModelPresent() ? LiveKind::Utterance : LiveKind::SlidingWindow;
        // Loads nothing yet. Invoking the source queues work to the main thread and blocks for the
        // answer, so it belongs on a worker.
        const ModelSetSource models = ParakeetTranscriber::sharedModelSource();
        // A side without captions still records; its track is transcribed after the stop.
        const auto make = [&](AudioSide side) -> std::shared_ptr<LiveTranscriptionSession> {
            // Caught per side: if only the microphone fails, the pair is {nullptr, system
            // session}.
            try {
                return engine->makeLiveSession(kind, side, models);
            } catch (const std::exception& error) {
                onDeviceSetupLog(QStringLiteral("live captions off: ") +
                                 QString::fromUtf8(error.what()));
                return nullptr;
            }
        };
        return {make(AudioSide::Microphone), make(AudioSide::System)};
    };
}

QCoro::Task<> prewarm() {
    try {
        // Downloads an absent set too, and that path already tries the voice-activity model.
        co_await ParakeetTranscriber::shared().ensureModels();
    } catch (const std::exception& error) {
        onDeviceSetupLog(QStringLiteral("models not prepared: ") + QString::fromUtf8(error.what()));
    }
    co_await QtConcurrent::run([] {
        // Caught on the worker, since QtConcurrent carries only QException types across threads
        // intact.
        try {
            fetchVoiceActivity();
        } catch (const std::exception& error) {
            onDeviceSetupLog(QStringLiteral("voice-activity model not prepared: ") +
                             QString::fromUtf8(error.what()));
        }
    });
}

void fetchVoiceActivity() {
    // Fetched through the hub's module first, so that an offline launch opens the engine (and
    // maps LibTorch) only for a model that is there to load.
    if (!voiceActivityModelPresent()) {
        QString error;
        Downloads* hub = OnDevice::downloads(&error);
        if (!hub)
            throw std::runtime_error(error.toStdString());
        hub->downloadVoiceActivity();
    }
    // Having no engine is no error here: the model stays fetched but not loaded.
    if (Engine* engine = OnDevice::engine())
        engine->prepareVoiceActivity();
}

}  // namespace tessarine::OnDevice
