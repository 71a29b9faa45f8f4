#include "localai/ondevice/ParakeetLiveTranscriptionSession.h"

#include <mutex>

#include "localai/ondevice/LibraryAudio.h"
#include "localai/ondevice/LiveSessionWorker.h"
#include "localai/ondevice/ParakeetModelSet.h"
#include "localai/ondevice/SlidingWindowCaptions.h"
#include "murmeltide/asr/SlidingWindowAsrManager.hpp"

namespace tessarine::OnDevice {

using murmeltide::SlidingWindowAsrManager;

// The recogniser is made with the session, so that audio queues in its input from the first
// buffer while the models load; append reaches it under the lock, and the worker takes it out
// before it ends, so that it goes on the worker's thread (its destructor waits for its
// recognition task).
struct ParakeetLiveTranscriptionSession::Worker final : LiveSessionWorker {
    Worker(std::weak_ptr<LiveTranscriptionSession> session, AudioSide side, ModelSetSource source)
        : LiveSessionWorker(std::move(session)),
          source(side == AudioSide::System ? murmeltide::AudioSource::system
                                           : murmeltide::AudioSource::microphone),
          models(std::move(source)),
          recogniser(std::make_shared<SlidingWindowAsrManager>(
              murmeltide::SlidingWindowAsrConfig::streaming())) {}

    void append(const AudioPCMBuffer& buffer) {
        auto converted = libraryBuffer(buffer);
        if (!converted)
            return;
        std::lock_guard guard(lock);
        if (inputEnded || !recogniser)
            return;
        captions.addAudio(converted->frameLength() / converted->format().sampleRate);
        recogniser->streamAudio(*converted);
    }

    void endInput() override {
        {
            std::lock_guard guard(lock);
            inputEnded = true;
        }
        inputEnd.request_stop();
    }

    Outcome run() override {
        std::shared_ptr<SlidingWindowAsrManager> manager;
        {
            std::lock_guard guard(lock);
            manager = recogniser;
        }
        // Asked for before the start, so that no window's update is missed.
        auto updates = manager->transcriptionUpdates();
        // Held for the whole run: while it lives, the transcriber takes this set back for the
        // batch pass instead of loading a second copy.
        ModelSetPtr set;
        try {
            set = models(cancellation());
            manager->loadModels(asrModelsOf(set));
            manager->startStreaming(source);
        } catch (...) {
            reportCaptionsOff(u"ParakeetLive");
            retire(std::move(manager));
            return {};
        }
        while (updates.next(inputEnd.get_token())) {
            // The update itself only says that the texts changed.
            const QString confirmed = QString::fromStdString(manager->confirmedTranscript());
            const QString tentative = QString::fromStdString(manager->volatileTranscript());
            LiveTranscriptionOutput output;
            {
                std::lock_guard guard(lock);
                output = captions.makeOutput(confirmed, tentative);
            }
            deliver(output);
        }
        if (cancelled()) {
            // Told after the caller has gone on: it does not wait for the window in progress.
            manager->cancel();
            retire(std::move(manager));
            return {};
        }
        Outcome outcome;
        try {
            const QString text = QString::fromStdString(manager->finish());
            LiveTranscriptionOutput output;
            {
                std::lock_guard guard(lock);
                output = captions.makeOutput(text, {});
                // Stranded pieces are captions of the moment, not part of the result.
                outcome.output = {text, captions.confirmedChunks(), std::nullopt};
            }
            deliver(output);
        } catch (const std::exception& error) {
            outcome.error = std::make_exception_ptr(std::runtime_error(error.what()));
        }
        retire(std::move(manager));
        return outcome;
    }

    // Drops the recogniser here, on the worker's thread, after append can no longer reach it.
    void retire(std::shared_ptr<SlidingWindowAsrManager> manager) {
        {
            std::lock_guard guard(lock);
            recogniser.reset();
        }
        manager.reset();
    }

    const murmeltide::AudioSource source;
    const ModelSetSource models;
    std::stop_source inputEnd;  // wakes the update loop at finish and cancel

    std::mutex lock;  // guards the members below
    SlidingWindowCaptions captions;
    std::shared_ptr<SlidingWindowAsrManager> recogniser;
    bool inputEnded = false;
};

std::shared_ptr<ParakeetLiveTranscriptionSession> ParakeetLiveTranscriptionSession::start(
    AudioSide side, ModelSetSource models) {
    std::shared_ptr<ParakeetLiveTranscriptionSession> session(
        new ParakeetLiveTranscriptionSession());
    session->worker_ = std::make_shared<Worker>(session, side, std::move(models));
    session->startWorker(session->worker_);
    return session;
}

void ParakeetLiveTranscriptionSession::append(const AudioPCMBuffer& buffer) {
    worker_->append(buffer);
}

}  // namespace tessarine::OnDevice
