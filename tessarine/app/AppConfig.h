#pragma once

// The engines that turn a meeting's transcript into a summary and a title, one chain per
// processing mode (the mode's own engine first, a fallback after it), wrappers that follow the
// processing-mode setting at every call, and the choice of the whole-file transcriber.

#include <functional>
#include <memory>

#include "foundation/LocalAISettings.h"
#include "recording/RecordingTranscription.h"
#include "shared/Summarizer.h"

namespace tessarine {

class BackendClient;
class SegmentedTranscriptionService;
struct Meeting;

class AppConfig {
public:
    // What the chains are built from. Absent engines take the application's own: the hosted
    // engines on the one backend client, and for private mode the title and notes engines of the
    // model the user chose (a failure of either lets its chain fall back).
    struct Engines {
        BackendClient* client = nullptr;
        std::shared_ptr<Summarizer> remoteSummarizer;
        std::shared_ptr<Summarizer> localSummarizer;
        std::shared_ptr<TitleGenerator> remoteTitleGenerator;
        std::shared_ptr<TitleGenerator> localTitleGenerator;
        // The on-device whole-file transcriber; absent: the application's one ParakeetTranscriber.
        std::function<std::shared_ptr<SegmentedTranscriptionService>()> onDeviceFileTranscriber;
    };

    // The application's one configuration, built on first use (safe from any thread) and never
    // replaced.
    static AppConfig& shared();
    AppConfig();
    explicit AppConfig(Engines engines);

    // The chains: the mode's engine, then the fallback both chains of a kind share.
    const std::shared_ptr<Summarizer> cloudSummarizer;
    const std::shared_ptr<Summarizer> privateSummarizer;
    const std::shared_ptr<TitleGenerator> cloudTitleGenerator;
    const std::shared_ptr<TitleGenerator> privateTitleGenerator;
    // Over the very chain objects above, following LocalAISettings::isPrivateMode at every call:
    // a change of the setting applies to the next call, never to one in progress.
    const std::shared_ptr<Summarizer> summarizer;  // also a streaming summarizer
    const std::shared_ptr<TitleGenerator> titleGenerator;

    // Where the meeting is kept decides, not the current setting: the private chain for a
    // meeting of this computer's archive, else the cloud chain.
    Summarizer& summarizerFor(const Meeting& meeting) const;
    TitleGenerator& titleGeneratorFor(AIProcessingMode mode) const;
    // The mode's own title engine, without the chain's dated fallback: for a meeting that has a
    // title already and keeps it when the engine fails.
    TitleGenerator& titleEngineFor(AIProcessingMode mode) const;

    // The on-device transcriber whenever it is chosen and present, whatever the mode; else the
    // server's in cloud mode; private mode without it throws FileTranscriptionError.
    std::shared_ptr<TranscriptionService> makeFileTranscriber(AIProcessingMode mode) const;
    FileTranscriberFactory fileTranscriberFactory() const;

private:
    AppConfig(Engines engines, std::shared_ptr<Summarizer> fallbackSummarizer,
              std::shared_ptr<TitleGenerator> fallbackTitleGenerator);

    BackendClient* client_;
    std::shared_ptr<TitleGenerator> remoteTitleGenerator_;
    std::shared_ptr<TitleGenerator> localTitleGenerator_;
    std::function<std::shared_ptr<SegmentedTranscriptionService>()> onDeviceFileTranscriber_;
};

}  // namespace tessarine
