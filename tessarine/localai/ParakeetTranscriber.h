#pragma once

// The on-device recogniser of finished recordings and the one owner of its model set
// ("parakeet-tdt-0.6b-v3" under the data root's LocalModels): it downloads the set, loads it
// when it is first needed and lends it to the live sessions. A track is cut into readable
// segments from the recogniser's word timings; words inside muted ranges are left out.
//
// One set is in memory at most (some gigabytes of weights): the live sessions and the batch pass
// share it, and a load while a set is still lent out takes that one back instead of reading a
// second copy. It stays loaded while on-device transcription is on, and goes once it is turned
// off and nothing uses it.
//
// An actor on the main thread: its members are touched there only, and the blocking work
// (download, load, recognition) runs on worker threads while other calls go on.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "localai/OnDeviceEngine.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

enum class ParakeetErrorKind { ModelsNotLoaded };

class ParakeetError : public KindError<ParakeetErrorKind> {
public:
    static ParakeetError modelsNotLoaded() {
        return ParakeetError(
            ParakeetErrorKind::ModelsNotLoaded,
            QStringLiteral("The Parakeet transcription models are not loaded. Download them in "
                           "Settings under Transcription."));
    }

private:
    using KindError::KindError;
};

class ParakeetTranscriber final : public SegmentedTranscriptionService {
public:
    using Speaker = TranscriptSegment::Speaker;

    // The one instance, made on first use (main thread).
    static ParakeetTranscriber& shared();

    // Paths::localModels() + "/parakeet-tdt-0.6b-v3".
    static QString modelFolder();
    // The vocabulary file "parakeet_vocab.json" is in the model folder; nothing else is looked at.
    static bool modelsExist();
    static constexpr qint64 approximateDownloadBytes = 495'000'000;
    // NVIDIA's checkpoint as the public hub lists it (its weights and three small files).
    static constexpr qint64 approximateCheckpointBytes = 2'510'000'000;
    // The compact (8-bit) set the converter makes on this computer from NVIDIA's checkpoint, as
    // it lands on disk; the checkpoint is removed once the set is made.
    static constexpr qint64 approximateConvertedBytes = 690'000'000;
    // Whether the set will be made on this computer from the publisher's checkpoint, as far as
    // the hub's address tells (opens the hub's module, not the recogniser's).
    static bool makesSetHere();

    // The loaded set (loading it, or downloading it when absent, first); ParakeetError when a
    // wait left none.
    QCoro::Task<OnDevice::ModelSetPtr> ensureModels();
    // Downloads and loads the set into the model folder and takes it into use. `progress` gets
    // one fraction for the whole set that only grows (the transfer up to 0.9) with what the
    // download does, on the library's threads. A stop request ends the work with CancelledError
    // and replaces nothing.
    QCoro::Task<> downloadModels(OnDevice::DownloadProgress progress, std::stop_token stop = {});
    // Forgets the recogniser and hands back the set it held; a set still lent out is not taken
    // back by a later load (its files are about to go).
    OnDevice::ModelSetPtr unloadModels();
    // Drops the recogniser and the set when on-device transcription is off and no call of this
    // transcriber runs; the memory goes once the live sessions that borrowed the set end too.
    // Follows every write of the processing settings by itself; exposed for its tests.
    void releaseIfOff();
    // The recogniser, loading the set on first use; concurrent first callers share one load.
    QCoro::Task<std::shared_ptr<OnDevice::Recogniser>> loadedManager();

    QCoro::Task<QString> transcribe(QString path, CancellationToken token = {}) override;
    QCoro::Task<QList<TranscriptSegment>> transcribeSegments(QString path, Speaker speaker,
                                                             CancellationToken token = {}) override;
    QCoro::Task<QList<TranscriptSegment>> transcribeSegmentsWithTerms(
        QString path, Speaker speaker, QList<TimeRange> muted,
        CancellationToken token = {}) override;
    // The track's segments where its live session settled `settled`: its words are taken as
    // they are and only the stretches it leaves are recognised from the file; the muted ranges
    // and the segment rules are those of transcribeSegmentsWithTerms.
    QCoro::Task<QList<TranscriptSegment>> transcribeSegmentsAfterLive(
        QString path, Speaker speaker, QList<TimeRange> muted, LiveSettledWords settled,
        CancellationToken token = {}) override;
    // Seconds of audio the last call of transcribeSegmentsAfterLive gave the recogniser.
    double lastRecognisedSeconds() const { return lastRecognisedSeconds_; }
    // Words the last call with muted ranges left out. Each call's own count is what this reads
    // right after that call returns to its caller (the count is set on the main thread as the
    // call completes, whatever other calls do meanwhile).
    int lastMutedWordCount() const { return lastMutedWordCount_; }

    // The segment rules: a pause of more than 1.25 s, or a group past 350 counted characters,
    // starts a new segment.
    static QList<TranscriptSegment> buildSegments(const std::vector<OnDevice::Word>& words,
                                                  Speaker speaker);

    // For the live sessions' workers: blocks until the set is loaded by the shared transcriber.
    static OnDevice::ModelSetSource sharedModelSource();

private:
    ParakeetTranscriber();
    // The segments of `words` without those whose midpoint lies in a muted range (counted).
    QList<TranscriptSegment> keptSegments(const std::vector<OnDevice::Word>& words, Speaker speaker,
                                          const QList<TimeRange>& muted);
    struct LoadState;
    struct RunningCall;
    // The end of a call: the last one running releases the set when on-device transcription
    // went off meanwhile, and gives the memory its recognition freed back to the system.
    void callEnded();
    // Lets go of the recogniser and the set when on-device transcription is off and no call
    // runs; whether it did.
    bool dropIfOff();

    std::shared_ptr<OnDevice::Recogniser> manager_;
    OnDevice::ModelSetPtr loadedModels_;
    // The set last held, while anything (a live session) still holds it.
    std::weak_ptr<const OnDevice::ModelSet> lentModels_;
    std::shared_ptr<LoadState> loadTask_;
    int lastMutedWordCount_ = 0;
    int runningCalls_ = 0;
    // The context of the settings observer, on the main thread.
    QObject settingsContext_;
    double lastRecognisedSeconds_ = 0;
};

}  // namespace tessarine
