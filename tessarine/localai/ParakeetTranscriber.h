#pragma once

// The on-device recogniser of finished recordings and the one owner of its model set
// ("parakeet-tdt-0.6b-v3" under the data root's LocalModels): it downloads the set, loads it
// once for the whole run and lends it to the live sessions. A track is cut into readable
// segments from the recogniser's word timings; words inside muted ranges are left out.
//
// An actor on the main thread: its members are touched there only, and the blocking work
// (download, load, recognition) runs on worker threads while other calls go on.

#include <QCoroTask>
#include <QList>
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
    // Before anything is measured: what the download will leave on disk, the converted set's
    // size when the hub serves only the publisher's checkpoint (opens the hub's module, not the
    // recogniser's).
    static qint64 approximateSetBytes();
    // Before anything is listed: what the download will fetch, the checkpoint or the set.
    static qint64 approximateFetchBytes();
    // Whether the set will be made on this computer from the publisher's checkpoint.
    static bool makesSetHere();

    // The loaded set (loading it, or downloading it when absent, first); ParakeetError when a
    // wait left none.
    QCoro::Task<OnDevice::ModelSetPtr> ensureModels();
    // Downloads and loads the set into the model folder and takes it into use. `progress` gets
    // one fraction for the whole set that only grows (the transfer up to 0.9) with what the
    // download does, on the library's threads. A stop request ends the work with CancelledError
    // and replaces nothing.
    QCoro::Task<> downloadModels(OnDevice::DownloadProgress progress, std::stop_token stop = {});
    // Forgets the recogniser and hands back the set it held.
    OnDevice::ModelSetPtr unloadModels();
    // The recogniser, loading the set on first use; concurrent first callers share one load.
    QCoro::Task<std::shared_ptr<OnDevice::Recogniser>> loadedManager();

    QCoro::Task<QString> transcribe(QString path, CancellationToken token = {}) override;
    QCoro::Task<QList<TranscriptSegment>> transcribeSegments(QString path, Speaker speaker,
                                                             CancellationToken token = {}) override;
    QCoro::Task<QList<TranscriptSegment>> transcribeSegmentsWithTerms(
        QString path, Speaker speaker, QList<TimeRange> muted,
        CancellationToken token = {}) override;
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
    ParakeetTranscriber() = default;
    struct LoadState;

    std::shared_ptr<OnDevice::Recogniser> manager_;
    OnDevice::ModelSetPtr loadedModels_;
    std::shared_ptr<LoadState> loadTask_;
    int lastMutedWordCount_ = 0;
};

}  // namespace tessarine
