#include "localai/ondevice/ParakeetUtteranceTranscriptionSession.h"

#include <mutex>

#include "localai/ondevice/LibraryAudio.h"
#include "localai/ondevice/LiveSessionWorker.h"
#include "localai/ondevice/ParakeetModelSet.h"
#include "localai/ondevice/UtteranceCaptions.h"
#include "localai/ondevice/UtteranceSegmenter.h"
#include "murmeltide/common/Channel.hpp"

namespace tessarine::OnDevice {

// The detector and the recogniser are made by the worker and end with it, on its thread.
struct ParakeetUtteranceTranscriptionSession::Worker final : LiveSessionWorker {
    Worker(std::weak_ptr<LiveTranscriptionSession> session, ModelSetSource source)
        : LiveSessionWorker(std::move(session)), models(std::move(source)) {}

    Outcome run() override {
        // Held for the whole run, and past the recogniser made of it: while it lives, the
        // transcriber takes this set back for the batch pass instead of loading a second copy.
        ModelSetPtr set;
        std::unique_ptr<murmeltide::AsrManager> recogniser;
        std::unique_ptr<murmeltide::VadManager> detector;
        try {
            set = models(cancellation());
            recogniser =
                std::make_unique<murmeltide::AsrManager>(murmeltide::ASRConfig::defaultConfig());
            recogniser->loadModels(asrModelsOf(set));
            detector =
                std::make_unique<murmeltide::VadManager>(murmeltide::VadConfig::defaultConfig());
            detector->loadModels(murmeltide::VadModels::downloadAndLoad());
        } catch (...) {
            reportCaptionsOff(u"ParakeetUtterance");
            buffers.close();  // later buffers are dropped as they come
            return {};
        }
        UtteranceSegmenter segmenter(*detector, *recogniser, cancellation(),
                                     [this](const UtteranceSegmenter::Caption& c) { show(c); });
        const murmeltide::AudioConverter converter;
        const auto take = [&](const murmeltide::AudioPCMBuffer& buffer) {
            std::vector<float> samples;
            try {
                samples = converter.resampleBuffer(buffer);
            } catch (const std::exception&) {
                return;  // a buffer that cannot be converted adds no time
            }
            segmenter.append(samples);
        };
        while (auto buffer = buffers.receive(cancellation())) {
            take(*buffer);
            // Everything that queued meanwhile (while a caption was recognised) is detected
            // with it: the detector then knows how far behind the audio it is.
            while (auto queued = buffers.tryReceive())
                take(*queued);
            segmenter.detect();
        }
        if (cancelled())
            return {};
        segmenter.finish();
        LiveSettledWords settled;
        settled.words = std::move(settledWords);
        settled.unsettled = std::move(unsettled);
        settled.settledSeconds =
            static_cast<double>(segmenter.received()) / UtteranceSegmenter::sampleRate;
        std::lock_guard guard(lock);
        LiveTranscriptionOutput output = captions.output(false);
        output.settled = std::move(settled);
        return {std::move(output), nullptr};
    }

    void endInput() override { buffers.close(); }

    void show(const UtteranceSegmenter::Caption& c) {
        const double start = static_cast<double>(c.start) / UtteranceSegmenter::sampleRate;
        const double duration =
            static_cast<double>(c.end - c.start) / UtteranceSegmenter::sampleRate;
        if (c.isFinal) {
            // Kept for the transcript of the recording: the words with their times, or the
            // stretch itself when its recognition failed, for the pass after the stop to do.
            for (const auto& word : c.words)
                settledWords.append({word.text, word.start, word.end});
            if (c.failed)
                unsettled.append({start, start + duration});
        }
        LiveTranscriptionOutput output;
        {
            std::lock_guard guard(lock);
            if (c.isFinal) {
                // Sent even without text, so that a tentative caption shown before goes.
                captions.addFinal(c.text, start, duration);
            } else if (!captions.setTentative(c.text, start, duration)) {
                return;
            }
            output = captions.output(true);
        }
        deliver(output);
    }

    const ModelSetSource models;
    murmeltide::Channel<murmeltide::AudioPCMBuffer> buffers;

    std::mutex lock;  // guards the captions
    UtteranceCaptions captions;
    // The worker's own: what the finals settled.
    QList<TimedWord> settledWords;
    QList<TimeRange> unsettled;
};

std::shared_ptr<ParakeetUtteranceTranscriptionSession> ParakeetUtteranceTranscriptionSession::start(
    ModelSetSource models) {
    std::shared_ptr<ParakeetUtteranceTranscriptionSession> session(
        new ParakeetUtteranceTranscriptionSession());
    session->worker_ = std::make_shared<Worker>(session, std::move(models));
    session->startWorker(session->worker_);
    return session;
}

void ParakeetUtteranceTranscriptionSession::append(const AudioPCMBuffer& buffer) {
    if (auto converted = libraryBuffer(buffer))
        worker_->buffers.send(std::move(*converted));
}

}  // namespace tessarine::OnDevice
