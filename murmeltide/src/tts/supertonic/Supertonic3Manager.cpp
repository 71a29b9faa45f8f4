/*
 * Owns the lifetime of one speech engine and turns whole texts into audio. loadModels builds a
 * model store, a text processor and a synthesizer off to the side, then publishes store and
 * synthesizer together under mutex_. synthesize takes its own pointer to the synthesizer, splits
 * the text into chunks, runs them one after another and joins the audio with silence in between.
 * speak adds request defaults, the voice style and WAV encoding on top. A successful loadModels
 * has to come before synthesize, and cleanup takes the engine down again.
 */
#include "murmeltide/tts/supertonic/Supertonic3Manager.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;

namespace {

// A read failure becomes unicodeIndexerLoadFailed here. decodeIndexer runs outside the try block,
// so its own errors reach the caller unchanged.
std::vector<std::int64_t> readIndexer(const fs::path& file) {
    std::string text;
    try {
        text = readWholeFile(file);
    } catch (const FileError& e) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(e.what());
    }
    return Supertonic3UnicodeProcessor::decodeIndexer(text);
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(Supertonic3EngineConfig config)
    : directory_(std::move(config.directory)),
      computeUnits_(config.computeUnits),
      vectorEstimatorOption_(config.vectorEstimator) {}

// True only after a load has fully succeeded, because synthesizer_ is set at the end of loadModels
// in the same locked block as store_.
bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

// Null before a load and after cleanup. A pointer taken earlier keeps the store object alive past
// cleanup, though its models have been unloaded by then.
std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

void Supertonic3Manager::loadModels() {
    {
        std::unique_lock lock(mutex_);
        // One load runs at a time. A second caller waits here and then looks at synthesizer_
        // again: after a success it returns, after a failure it finds null and does the load
        // itself.
        initializeDone_.wait(lock, [&] { return !initializing_; });
        if (synthesizer_)
            return;
        initializing_ = true;
    }
    // Clears the flag on every way out, exceptions included; otherwise one failed load would leave
    // later callers waiting forever. It is declared after the early return, so only the thread
    // that set the flag clears it.
    struct Finish {
        Supertonic3Manager& self;
        ~Finish() {
            std::lock_guard lock(self.mutex_);
            self.initializing_ = false;
            self.initializeDone_.notify_all();
        }
    } finish{*this};

    // A failure drops the new store: the manager stays as it was.
    auto store =
        std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->load();
    if (!store->repoDirectory())
        throw Supertonic3Error::notInitialized();
    auto processor = std::make_shared<const Supertonic3UnicodeProcessor>(
        readIndexer(store->unicodeIndexerURL()));
    auto synthesizer = std::make_shared<Supertonic3Synthesizer>();
    synthesizer->store = store;
    synthesizer->processor = std::move(processor);
    {
        // The slow loading above runs without the lock. Both pointers change in one locked step,
        // so no reader sees a synthesizer without its store.
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info(std::string("Supertonic-3 ready (compute units: ") + toString(computeUnits_) +
                 ")");
}

Supertonic3SynthesisResult Supertonic3Manager::synthesize(
    const std::string& text, const std::string& language, const Supertonic3VoiceStyle& voiceStyle,
    int totalSteps, float speed, float silenceDuration, std::stop_token stop) const {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        // This copy keeps the synthesizer, and through it the store, alive for the whole call even
        // if cleanup runs meanwhile. The lock covers just the copy, so several syntheses can
        // overlap.
        synthesizer = synthesizer_;
    }
    if (!synthesizer)
        throw Supertonic3Error::notInitialized();
    if (totalSteps < 0)
        throw std::invalid_argument("the number of denoising steps must be 0 or more, not " +
                                    std::to_string(totalSteps));
    const Supertonic3Config config = synthesizer->store->config();
    const float silenceSamples = static_cast<float>(config.ae.sampleRate) * silenceDuration;
    // Must come before the cast to an integer below, since converting NaN or infinity to an
    // integer is undefined. The comparison is negated so that a NaN product is refused too.
    if (!std::isfinite(silenceDuration) ||
        !(silenceSamples <= static_cast<float>(std::numeric_limits<std::int32_t>::max())))
        throw std::invalid_argument(
            "the silence between chunks must be a finite number of seconds "
            "that fits a 32-bit sample count, not " +
            std::to_string(silenceDuration));

    const std::int64_t limit = Supertonic3Constants::isShortChunkLanguage(language)
                                   ? Supertonic3Constants::maxChunkLengthKoJa
                                   : Supertonic3Constants::maxChunkLength;
    const std::vector<std::string> chunks = Supertonic3UnicodeProcessor::chunkText(text, limit);
    if (chunks.empty())
        throw Supertonic3Error::emptyText();
    // The fraction of a sample is dropped: 0.5 s at a rate of 24000 gives 12000 zeros between two
    // chunks.
    const auto silence = static_cast<std::int64_t>(silenceSamples);

    Supertonic3SynthesisResult result;
    result.sampleRate = config.ae.sampleRate;
    result.chunks = chunks.size();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (stop.stop_requested())
            throw CancellationError();
        Supertonic3ChunkResult chunk =
            synthesizer->synthesizeChunk(chunks[i], language, voiceStyle, totalSteps, speed, stop);
        result.timings += chunk.timings;
        if (i == 0) {
            // The first chunk's buffer is moved in, not copied, and gets no silence in front of
            // it.
            result.samples = std::move(chunk.samples);
            result.duration = chunk.duration;
            continue;
        }
        if (silence > 0)
            result.samples.insert(result.samples.end(), static_cast<std::size_t>(silence), 0.0f);
        result.samples.insert(result.samples.end(), chunk.samples.begin(), chunk.samples.end());
        // Counts the pause along with the speech: chunks of 2.0 s and 3.0 s with a pause of 0.5 s
        // add up to 5.5 s.
        result.duration += silenceDuration + chunk.duration;
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // Moved to a local so that unload, which takes the store's own mutex, runs after this one
        // is released. The two mutexes are thus not nested.
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    // A synthesis still running holds its synthesizer and the store; its next model fails.
    if (store)
        store->unload();
}

SynthesizedSpeech Supertonic3Manager::speak(const std::string& text,
                                            const SynthesisRequest& request) {
    const std::string voiceName = request.voice.value_or("M1");
    const auto voice = supertonic3Voice::fromName(voiceName);
    if (!voice)
        throw Supertonic3Error::voiceStyleLoadFailed(voiceName,
                                                     "no such voice (F1 to F5, M1 to M5)");
    const int steps = request.steps.value_or(8);
    const Supertonic3SynthesisResult result =
        synthesize(text, request.language.value_or("en"),
                   Supertonic3ResourceDownloader::loadVoiceStyle(*voice, directory_), steps,
                   request.speed, request.pause.value_or(0.05f));
    const Supertonic3StageTimings& t = result.timings;
    const int rate = static_cast<int>(result.sampleRate);
    return {.samples = result.samples,
            .sampleRate = rate,
            .wav = AudioWAV::data(result.samples, static_cast<double>(rate), false),
            .stageMilliseconds = {{"duration", t.durationPredictor},
                                  {"text encoder", t.textEncoder},
                                  {"vector estimator", t.vectorEstimator},
                                  {"vocoder", t.vocoder}},
            .figures = std::to_string(result.chunks) + " chunks, voice " +
                       std::string(supertonic3Voice::rawValue(*voice)) + ", " +
                       std::to_string(steps) + " steps"};
}

}  // namespace murmeltide::tts
