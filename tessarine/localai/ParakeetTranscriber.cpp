#include "localai/ParakeetTranscriber.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <limits>
#include <vector>

#include "foundation/HeapTrim.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "localai/OnDeviceSetup.h"
#include "shared/AudioFile.h"
#include "shared/ProcessingStages.h"

namespace tessarine {

namespace {

const Logger transcriberLog{u"Parakeet"};

constexpr double gapLimitSeconds = 1.25;
constexpr qsizetype lengthLimit = 350;

OnDevice::Downloads& requireDownloads() {
    QString error;
    if (OnDevice::Downloads* downloads = OnDevice::downloads(&error))
        return *downloads;
    throw Error(error);
}

OnDevice::Engine& requireEngine() {
    QString error;
    if (OnDevice::Engine* engine = OnDevice::engine(&error))
        return *engine;
    throw Error(error);
}

std::filesystem::path folderPath() {
    return ParakeetTranscriber::modelFolder().toStdString();
}

// The muted ranges, asked whether a time falls in one of them. A long recording has thousands of
// ranges and words: sorted by start with the running end, each question is a binary search.
// A reversed or NaN range holds nothing, and a NaN time is in none.
class MutedSpans {
public:
    explicit MutedSpans(const QList<TimeRange>& ranges) {
        for (const TimeRange& range : ranges)
            if (range.lower <= range.upper)
                spans_.push_back(range);
        std::sort(spans_.begin(), spans_.end(),
                  [](const TimeRange& a, const TimeRange& b) { return a.lower < b.lower; });
        double reach = -std::numeric_limits<double>::infinity();
        for (const TimeRange& span : spans_)
            reach_.push_back(reach = std::max(reach, span.upper));
    }
    bool contains(double time) const {
        // The spans that start at or before `time`; the time is in one when the furthest of
        // their ends reaches it.
        const auto after =
            std::upper_bound(spans_.begin(), spans_.end(), time,
                             [](double t, const TimeRange& span) { return t < span.lower; });
        if (after == spans_.begin())
            return false;
        return time <= reach_[std::size_t(after - spans_.begin()) - 1];
    }

private:
    std::vector<TimeRange> spans_;
    std::vector<double> reach_;
};

// The vocabulary file is what marks the set present. A download or load that failed part-way (no
// space, a hub that serves another runtime's files) may have left it: without it the set does not
// count as downloaded, and the next download resumes what is there.
void forgetIncompleteSet() {
    std::error_code ignored;
    std::filesystem::remove(folderPath() / "parakeet_vocab.json", ignored);
}

// The library reports each model of the set from 0 to 1 in turn, and the load again: one bar that
// only moves forward, the transfer up to 90 %, the load the rest. What the download does (its
// phase, its bytes) goes with each report as it is.
struct SetProgress {
    OnDevice::DownloadProgress report;
    std::shared_ptr<std::atomic<double>> shown = std::make_shared<std::atomic<double>>(0);

    OnDevice::DownloadProgress phase(double from, double to) const {
        if (!report)
            return {};
        return [report = report, shown = shown, from, to](OnDevice::DownloadReport said) {
            if (!(said.fraction >= 0))
                return;  // NaN too
            const double overall = from + (to - from) * std::min(said.fraction, 1.0);
            double previous = shown->load();
            while (overall > previous && !shown->compare_exchange_weak(previous, overall)) {
            }
            said.fraction = std::max(overall, previous);
            report(said);
        };
    }
    OnDevice::Progress loading(double from, double to) const {
        if (!report)
            return {};
        return [step = phase(from, to)](double fraction) {
            step({fraction, OnDevice::DownloadReport::Phase::Loading});
        };
    }
};

// The voice-activity model with the recogniser's download: the first recording after it then
// captions one utterance at a time instead of in sliding windows. Its failure costs only that:
// the recogniser is there, and the next launch tries again.
void fetchVoiceActivityBeside(const SetProgress& overall, std::stop_token stop) {
    if (stop.stop_requested())
        return;
    const auto report = overall.phase(0.88, 0.9);
    if (report)
        report({0, OnDevice::DownloadReport::Phase::Fetching});
    try {
        OnDevice::fetchVoiceActivity();
    } catch (const std::exception& error) {
        transcriberLog(QStringLiteral("voice-activity model not fetched, live captions use the "
                                      "sliding window: ") +
                       QString::fromUtf8(error.what()));
    }
    if (report)
        report({1, OnDevice::DownloadReport::Phase::Fetching});
}

// The set from its folder, fetched first when asked (the voice-activity model with it): the
// transfer through the hub's module and only then the load through the engine's, so that a
// set-up whose download fails never maps LibTorch. A set that failed either step is left not
// counted as present.
OnDevice::ModelSetPtr fetchAndLoad(const std::filesystem::path& folder, bool fetch,
                                   const SetProgress& overall, std::stop_token stop) {
    if (fetch) {
        OnDevice::Downloads& hub = requireDownloads();
        try {
            hub.downloadRecogniser(folder, overall.phase(0, 0.88), stop);
            if (stop.stop_requested())
                throw CancelledError();
        } catch (...) {
            forgetIncompleteSet();
            throw;
        }
        fetchVoiceActivityBeside(overall, stop);
    }
    OnDevice::Engine& engine = requireEngine();
    try {
        return engine.load(folder, overall.loading(0.9, 1.0));
    } catch (...) {
        // A set that does not load is not on this computer either: the library's own repair
        // may have fetched the vocabulary again from a hub that cannot give the rest.
        forgetIncompleteSet();
        throw;
    }
}

}  // namespace

// The one load in progress, joined by every caller that arrives meanwhile: a future, since a
// task has one awaiter. QtConcurrent carries only QException across threads, so the error travels
// beside the value.
struct ParakeetTranscriber::LoadState {
    struct Outcome {
        OnDevice::ModelSetPtr models;
        std::exception_ptr error;
    };
    QFuture<Outcome> result;
};

ParakeetTranscriber& ParakeetTranscriber::shared() {
    // Never destroyed: workers may still hold it while the process ends.
    static ParakeetTranscriber* instance = new ParakeetTranscriber;
    return *instance;
}

ParakeetTranscriber::ParakeetTranscriber() {
    // Looked at once the writes in progress are done: the first-launch set-up chooses the model
    // right after the download that loaded it, and the set is not dropped in between.
    NotificationHub::instance().observe(
        LocalAISettings::changedNotification, &settingsContext_, [this](const QVariantMap&) {
            QMetaObject::invokeMethod(
                &settingsContext_, [this] { releaseIfOff(); }, Qt::QueuedConnection);
        });
}

// A recognition call of this transcriber, from its start to its end however it ends, on the
// main thread.
struct ParakeetTranscriber::RunningCall {
    ParakeetTranscriber* self;
    explicit RunningCall(ParakeetTranscriber* t) : self(t) { ++self->runningCalls_; }
    ~RunningCall() { self->callEnded(); }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;
};

bool ParakeetTranscriber::dropIfOff() {
    if (runningCalls_ > 0 || (!manager_ && !loadedModels_) || LocalAISettings::usesParakeet())
        return false;
    manager_.reset();
    loadedModels_.reset();
    return true;
}

void ParakeetTranscriber::releaseIfOff() {
    // What the set's last holder freed goes back at once: the weights alone are gigabytes.
    if (dropIfOff())
        (void)QtConcurrent::run(&HeapTrim::releaseFreedMemory);
}

void ParakeetTranscriber::callEnded() {
    if (--runningCalls_ > 0)
        return;
    dropIfOff();
    // The recognition's buffers, freed on its worker and LibTorch's helpers, would otherwise stay
    // with those threads' arenas, and the next meeting's land on others.
    (void)QtConcurrent::run(&HeapTrim::releaseFreedMemory);
}

bool ParakeetTranscriber::makesSetHere() {
    const OnDevice::Downloads* downloads = OnDevice::downloads();
    return downloads && downloads->convertsRecogniser();
}

QString ParakeetTranscriber::modelFolder() {
    return Paths::localModels() + QStringLiteral("/parakeet-tdt-0.6b-v3");
}

bool ParakeetTranscriber::modelsExist() {
    return QFileInfo(modelFolder() + QStringLiteral("/parakeet_vocab.json")).isFile();
}

QCoro::Task<std::shared_ptr<OnDevice::Recogniser>> ParakeetTranscriber::loadedManager() {
    // Copies: QCoro's task moves from the lvalue a co_return names, which would empty the member.
    if (manager_)
        co_return std::shared_ptr(manager_);
    // A set released while a live session still held it is that set: taken back, not read again.
    if (OnDevice::ModelSetPtr lent = lentModels_.lock()) {
        manager_ = requireEngine().makeRecogniser(lent);
        loadedModels_ = std::move(lent);
        co_return std::shared_ptr(manager_);
    }
    if (!loadTask_) {
        auto state = std::make_shared<LoadState>();
        const std::filesystem::path folder = folderPath();
        const bool present = modelsExist();
        // Opening the modules maps their libraries: off the main thread, like the load.
        state->result = QtConcurrent::run([folder, present]() -> LoadState::Outcome {
            try {
                return {fetchAndLoad(folder, !present, {}, {}), nullptr};
            } catch (...) {
                return {nullptr, std::current_exception()};
            }
        });
        loadTask_ = state;
    }
    const std::shared_ptr<LoadState> task = loadTask_;
    const LoadState::Outcome outcome = co_await task->result;
    if (loadTask_ == task)
        loadTask_.reset();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (!manager_) {
        manager_ = requireEngine().makeRecogniser(outcome.models);
        loadedModels_ = outcome.models;
        lentModels_ = loadedModels_;
        // After the members: the write tells observers, who may run other calls meanwhile.
        LocalAISettings::setParakeetDownloaded(true);
    }
    co_return std::shared_ptr(manager_);
}

QCoro::Task<OnDevice::ModelSetPtr> ParakeetTranscriber::ensureModels() {
    if (!loadedModels_)
        co_await loadedManager();
    if (!loadedModels_)
        throw ParakeetError::modelsNotLoaded();
    co_return OnDevice::ModelSetPtr(loadedModels_);
}

QCoro::Task<> ParakeetTranscriber::downloadModels(OnDevice::DownloadProgress progress,
                                                  std::stop_token stop) {
    const std::filesystem::path folder = folderPath();
    const SetProgress overall{std::move(progress)};
    OnDevice::ModelSetPtr models;
    try {
        models = co_await ProcessingStages::onWorker(
            {}, [folder, overall, stop](const CancellationToken&) {
                return fetchAndLoad(folder, true, overall, stop);
            });
    } catch (...) {
        if (stop.stop_requested())
            throw CancelledError();
        throw;
    }
    // A download stopped by a delete replaces nothing, even when its last file arrived.
    if (stop.stop_requested())
        throw CancelledError();
    manager_ = requireEngine().makeRecogniser(models);
    loadedModels_ = models;
    lentModels_ = loadedModels_;
    LocalAISettings::setParakeetDownloaded(true);
}

OnDevice::ModelSetPtr ParakeetTranscriber::unloadModels() {
    manager_.reset();
    lentModels_.reset();
    return std::exchange(loadedModels_, nullptr);
}

QCoro::Task<QString> ParakeetTranscriber::transcribe(QString path, CancellationToken token) {
    const QList<TranscriptSegment> segments = co_await transcribeSegments(path, Speaker::Me, token);
    QStringList texts;
    for (const TranscriptSegment& segment : segments)
        texts.append(segment.text);
    co_return texts.join(u' ');
}

QCoro::Task<QList<TranscriptSegment>> ParakeetTranscriber::transcribeSegments(
    QString path, Speaker speaker, CancellationToken token) {
    co_return co_await transcribeSegmentsWithTerms(path, speaker, {}, token);
}

QCoro::Task<QList<TranscriptSegment>> ParakeetTranscriber::transcribeSegmentsWithTerms(
    QString path, Speaker speaker, QList<TimeRange> muted, CancellationToken token) {
    const bool muting = !muted.isEmpty();
    if (muting)
        lastMutedWordCount_ = 0;
    const RunningCall running(this);
    const std::shared_ptr<OnDevice::Recogniser> recogniser = co_await loadedManager();

    // The pipeline's cancellation (a side past its time limit) stops the recogniser too, so a
    // side given up on does not keep it busy.
    std::stop_source stop;
    const CancellationSubscription subscription =
        token.onCancelled([stop]() mutable { stop.request_stop(); });
    OnDevice::Recognition recognition;
    try {
        recognition = co_await ProcessingStages::onWorker(
            token, [recogniser, path, stopToken = stop.get_token()](const CancellationToken&) {
                return recogniser->transcribeFile(path, stopToken);
            });
    } catch (...) {
        token.throwIfCancelled();  // the recogniser's own stop error reads as the cancellation
        throw;
    }
    token.throwIfCancelled();

    const std::vector<OnDevice::Word>& words = recognition.words;
    if (words.empty()) {
        if (muting)
            co_return {};
        const QString text = recognition.text.trimmed();
        if (text.isEmpty())
            co_return {};
        co_return QList<TranscriptSegment>{TranscriptSegment::make(speaker, text, 0, 0)};
    }
    co_return keptSegments(words, speaker, muted);
}

QCoro::Task<QList<TranscriptSegment>> ParakeetTranscriber::transcribeSegmentsAfterLive(
    QString path, Speaker speaker, QList<TimeRange> muted, LiveSettledWords settled,
    CancellationToken token) {
    const RunningCall running(this);
    const bool muting = !muted.isEmpty();
    if (muting)
        lastMutedWordCount_ = 0;
    lastRecognisedSeconds_ = 0;
    // What the live session left: the stretches it could not recognise and the recording past
    // the audio it received (the capture's last buffers may reach the file only). A stretch
    // with less than a tenth of a second of the file holds no word.
    const double fileSeconds =
        co_await ProcessingStages::onWorker(token, [path](const CancellationToken&) {
            const auto reader = AudioFileReader::open(path);
            return double(reader->length()) / reader->sampleRate();
        });
    std::vector<OnDevice::Stretch> stretches;
    const auto leave = [&](double from, double to) {
        from = std::max(0.0, from);
        to = std::min(fileSeconds, to);
        if (to - from >= 0.1)
            stretches.push_back({from, to});
    };
    for (const TimeRange& range : settled.unsettled)
        leave(range.lower, range.upper);
    leave(settled.settledSeconds, fileSeconds);

    OnDevice::StretchRecognition recognition;
    if (!stretches.empty()) {
        const std::shared_ptr<OnDevice::Recogniser> recogniser = co_await loadedManager();
        std::stop_source stop;
        const CancellationSubscription subscription =
            token.onCancelled([stop]() mutable { stop.request_stop(); });
        try {
            recognition = co_await ProcessingStages::onWorker(
                token, [recogniser, path, stretches,
                        stopToken = stop.get_token()](const CancellationToken&) {
                    return recogniser->transcribeStretches(path, stretches, stopToken);
                });
        } catch (...) {
            token.throwIfCancelled();
            throw;
        }
        token.throwIfCancelled();
    }
    lastRecognisedSeconds_ = recognition.recognisedSeconds;

    std::vector<OnDevice::Word> words;
    words.reserve(std::size_t(settled.words.size()) + recognition.words.size());
    for (const TimedWord& word : settled.words)
        words.push_back({word.text, word.start, word.end});
    words.insert(words.end(), recognition.words.begin(), recognition.words.end());
    std::stable_sort(
        words.begin(), words.end(),
        [](const OnDevice::Word& a, const OnDevice::Word& b) { return a.start < b.start; });
    if (words.empty())
        co_return {};
    co_return keptSegments(words, speaker, muted);
}

QList<TranscriptSegment> ParakeetTranscriber::keptSegments(const std::vector<OnDevice::Word>& words,
                                                           Speaker speaker,
                                                           const QList<TimeRange>& muted) {
    if (muted.isEmpty())
        return buildSegments(words, speaker);
    // A word belongs to the range its midpoint falls in.
    const MutedSpans spans(muted);
    std::vector<OnDevice::Word> kept;
    kept.reserve(words.size());
    for (const OnDevice::Word& word : words)
        if (!spans.contains((word.start + word.end) * 0.5))
            kept.push_back(word);
    // Set as the call completes on this thread, so its caller reads its own count.
    lastMutedWordCount_ = int(words.size() - kept.size());
    if (kept.empty())
        return {};
    return buildSegments(kept, speaker);
}

QList<TranscriptSegment> ParakeetTranscriber::buildSegments(
    const std::vector<OnDevice::Word>& words, Speaker speaker) {
    QList<TranscriptSegment> segments;
    std::vector<const OnDevice::Word*> group;
    qsizetype counted = 0;
    const auto flush = [&] {
        if (group.empty())
            return;
        // The segment's text is its words joined by blanks, so that a tapped word is found by
        // its place in the text; a word of blanks only adds nothing to either.
        QStringList texts;
        QList<TranscriptSegment::Word> timed;
        for (const OnDevice::Word* word : group) {
            const QString text = word->text.trimmed();
            if (text.isEmpty())
                continue;
            texts.append(text);
            timed.append({text, word->start, word->end});
        }
        if (!texts.isEmpty()) {
            TranscriptSegment segment = TranscriptSegment::make(
                speaker, texts.join(u' '), group.front()->start, group.back()->end);
            segment.words = std::move(timed);
            segments.append(std::move(segment));
        }
        group.clear();
        counted = 0;
    };
    for (const OnDevice::Word& word : words) {
        // A pause that is not a number compares false and never cuts.
        if (!group.empty() &&
            (word.start - group.back()->end > gapLimitSeconds || counted > lengthLimit))
            flush();
        group.push_back(&word);
        counted += graphemeCount(word.text) + 1;
    }
    flush();
    return segments;
}

namespace {

QCoro::Task<> deliverModels(std::shared_ptr<std::promise<OnDevice::ModelSetPtr>> promise) {
    try {
        promise->set_value(co_await ParakeetTranscriber::shared().ensureModels());
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

}  // namespace

OnDevice::ModelSetSource ParakeetTranscriber::sharedModelSource() {
    return [](std::stop_token stop) -> OnDevice::ModelSetPtr {
        auto promise = std::make_shared<std::promise<OnDevice::ModelSetPtr>>();
        std::future<OnDevice::ModelSetPtr> future = promise->get_future();
        // The transcriber is the main thread's: the worker asks there and waits for the answer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [promise] { deliverModels(promise); },
            Qt::QueuedConnection);
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (stop.stop_requested())
                throw CancelledError();
        return future.get();
    };
}

}  // namespace tessarine
