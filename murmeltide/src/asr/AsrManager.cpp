/*
 * Turns audio into text with token timings and a confidence, from samples in memory, a PCM buffer
 * or a file. Samples that fit one model window go through transcribeSingleWindow; longer audio,
 * and files read from disk, go through a ChunkProcessor that is handed this manager.
 * executeInference runs one window: preprocessor, separate encoder if there is one, then the
 * window decoder, whose tokens, frames and confidences feed the result. The models, vocabulary and
 * window decoder are shared under stateMutex_; a window copies the pointers and works without the
 * lock. loadModels must come before a transcription, which otherwise throws notInitialized.
 */
#include "murmeltide/asr/AsrManager.hpp"

#include "AsrWindowDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "HorizontalSpace.hpp"
#include "TdtModelSet.hpp"
#include "audio/FfmpegAudio.hpp"
#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/MLArrayCache.hpp"

namespace murmeltide {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a processing time cannot come out
// negative.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives the window's audio array back to the shared cache however the run ends.
struct ReturnToCache {
    // May be null, in which case nothing is given back.
    MLMultiArrayPtr array;
    ~ReturnToCache() {
        if (array) {
            MLArrayCache::shared().returnArray(array);
        }
    }
};

}  // namespace

AsrManager::AsrManager(ASRConfig config)
    : logger_("ASR"), config_(config.normalized()), audioConverter_(std::nullopt, false) {
    // Done at once rather than on a detached job: the arrays of one window are ready for the
    // first call, and no job outlives the process-wide cache at exit. The cache is shared and
    // windows give their arrays back, so once it holds window arrays a further recogniser (the
    // workers of a long recording) does not allocate and clear megabytes of them again.
    if (MLArrayCache::shared().cachedCount({1, ASRConstants::maxModelSamples},
                                           MLMultiArrayDataType::float32) < 1) {
        // The test above looks at the window audio shape alone and lets it stand for all three:
        // when that one is missing, the length and decoder state arrays are prewarmed with it.
        MLArrayCache::shared().prewarm(
            {{{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
             {{1}, MLMultiArrayDataType::int32},
             {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    }
    progressEmitter_.ensureStream();
}

// Replaces the whole model set. It may be called while windows run: they keep the set they took in
// their snapshot, and the next snapshot sees the new one.
void AsrManager::loadModels(AsrModels models) {
    logger_.info("Loading AsrManager with provided models");
    // Made outside the lock so running windows are not held up by the copy.
    auto vocabulary = std::make_shared<const Vocabulary>(models.vocabulary);
    // The version is read here, and the vocabulary copied above, before the next line moves
    // `models` away.
    auto windowDecoder = AsrWindowDecoder::make(models.version, config_, logger_);
    auto shared = std::make_shared<const AsrModels>(std::move(models));
    {
        // One lock covers every assignment, so no snapshot can pair, say, the old encoder with the
        // new joint.
        std::lock_guard lock(stateMutex_);
        asrModels_ = shared;
        windowDecoder_ = std::move(windowDecoder);
        preprocessorModel_ = shared->preprocessor;
        encoderModel_ = shared->encoder;
        decoderModel_ = shared->decoder;
        jointModel_ = shared->joint;
        vocabulary_ = std::move(vocabulary);
    }
    logger_.info("AsrManager loaded successfully with provided models");
}

// Copies the shared pointers under the lock. The copies keep the models alive for as long as the
// caller holds them, even if cleanup or loadModels drops the members meanwhile.
AsrManager::Snapshot AsrManager::snapshot() const {
    std::lock_guard lock(stateMutex_);
    return {asrModels_,  preprocessorModel_, encoderModel_, decoderModel_,
            jointModel_, vocabulary_,        windowDecoder_};
}

// Hands out the pointer rather than the map, so a lookup neither copies the vocabulary nor holds
// the lock.
std::shared_ptr<const Vocabulary> AsrManager::sharedVocabulary() const {
    std::lock_guard lock(stateMutex_);
    return vocabulary_;
}

bool AsrManager::isAvailable(const Snapshot& s) const {
    if (!s.decoder || !s.joint || !s.preprocessor) {
        return false;
    }
    // A tdtCtc110m set counts as complete without a separate encoder, because executeInference
    // then passes the preprocessor's output straight to the decoder. For a known set of another
    // version the encoder must be there too.
    if (!s.models || s.models->version == AsrModelVersion::tdtCtc110m) {
        return true;
    }
    return s.encoder != nullptr;
}

bool AsrManager::isAvailable() const {
    return isAvailable(snapshot());
}

// Callers size a TdtDecoderState with this, so it has to match the loaded version. With no models
// loaded it answers 2.
int AsrManager::decoderLayerCount() const {
    std::lock_guard lock(stateMutex_);
    return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() {
    return progressEmitter_.ensureStream();
}

// The lock covers only the pointer copy; the AsrModels value is copied after it is released, while
// the local pointer keeps the set alive.
std::optional<AsrModels> AsrManager::asrModels() const {
    std::shared_ptr<const AsrModels> models;
    {
        std::lock_guard lock(stateMutex_);
        models = asrModels_;
    }
    if (!models) {
        return std::nullopt;
    }
    return *models;
}
MLModelPtr AsrManager::preprocessorModel() const {
    return snapshot().preprocessor;
}
MLModelPtr AsrManager::encoderModel() const {
    return snapshot().encoder;
}
MLModelPtr AsrManager::decoderModel() const {
    return snapshot().decoder;
}
MLModelPtr AsrManager::jointModel() const {
    return snapshot().joint;
}
Vocabulary AsrManager::vocabulary() const {
    return *sharedVocabulary();
}

// Drops the models, after which transcriptions throw notInitialized until loadModels is called
// again. A window already running finishes on its snapshot. The vocabulary is kept, so token ids
// can still be turned into text.
void AsrManager::cleanup() {
    {
        std::lock_guard lock(stateMutex_);
        asrModels_.reset();
        windowDecoder_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
    }
    // The cache belongs to the whole process, so other recognisers lose their idle arrays as well
    // and have to allocate again.
    MLArrayCache::shared().clear();
    logger_.info("AsrManager resources cleaned up");
}

// Empties the shared array cache only. The loaded models stay, and the decoder state belongs to
// the caller and is not touched.
void AsrManager::reset() {
    MLArrayCache::shared().clear();
}

// ---- transcription routes ----------------------------------------------------------------------

ASRResult AsrManager::runChunked(std::shared_ptr<const AudioSampleSource> source,
                                 std::int64_t total, Clock::time_point start,
                                 std::optional<Language> language, std::stop_token stop) {
    // The processor is made afresh for each recording and calls back into this manager for its
    // windows. The caller's decoder state is not passed on to it.
    ChunkProcessor processor;
    processor.sampleSource = std::move(source);
    processor.totalSamples = total;
    // The handler runs while this call is on the stack, so the recogniser outlives it.
    ProgressEmitter* emitter = &progressEmitter_;
    return processor.process(
        *this, start, [emitter](double p) { emitter->report(p); }, language, std::move(stop));
}

// Chooses the route by length: up to and including maxModelSamples one window is decoded with the
// caller's decoder state, and one sample more makes it a chunked run, which leaves that state
// alone.
ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const auto n = static_cast<std::int64_t>(samples.size());
    const bool chunked = n > ASRConstants::maxModelSamples;
    if (chunked) {
        // Opened before the checks below, so that a listener also learns of a missing model: the
        // catch block reports the failure on this stream.
        progressEmitter_.ensureStream();
    }
    try {
        if (!isAvailable()) {
            throw ASRError::notInitialized();
        }
        // Too short a clip is refused here, before a model is run on it.
        if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
            throw ASRError::invalidAudioData();
        }
        const auto start = Clock::now();
        if (!chunked) {
            // This route opened no stream, so it neither finishes nor fails one.
            return transcribeSingleWindow(samples, decoderState, language, start, stop);
        }
        ASRResult result =
            runChunked(std::make_shared<ArrayAudioSampleSource>(samples), n, start, language, stop);
        // Reached only when every window has succeeded; an exception ends the stream through fail
        // instead, and is still thrown on to the caller.
        progressEmitter_.finish();
        return result;
    } catch (...) {
        if (chunked) {
            progressEmitter_.fail(std::current_exception());
        }
        throw;
    }
}

ASRResult AsrManager::transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language,
                      std::move(stop));
}

// Each file starts from a new decoder state sized for the loaded models, so nothing carries over
// from one file to the next.
std::string AsrManager::transcribeFile(const std::filesystem::path& file) {
    TdtDecoderState state(decoderLayerCount());
    return transcribe(file, state).text;
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // Without streaming the file is always converted in memory, whatever its length.
    if (config_.streamingEnabled) {
        // A container without a known length may hold hours of audio, so it never goes into
        // memory whole.
        bool diskBacked = true;
        {
            // The reader lives only in this block and is gone before the file is opened again for
            // the conversion.
            detail::AudioFileReader file(url);
            if (const std::int64_t frames = file.estimatedFrames(); frames > 0) {
                // Scales the file's frames to the configured rate, rounding up: 441000 frames at
                // 44100 Hz come to 160000 samples at 16000 Hz. Only an estimate strictly above
                // streamingThreshold goes to disk; an estimate of zero or fewer frames leaves
                // diskBacked true.
                const double estimate =
                    std::ceil(static_cast<double>(config_.sampleRate) /
                              file.processingFormat().sampleRate * static_cast<double>(frames));
                diskBacked = estimate > static_cast<double>(config_.streamingThreshold);
            }
        }
        if (diskBacked) {
            return transcribeDiskBacked(url, decoderState, language, stop);
        }
    }
    return transcribe(audioConverter_.resampleAudioFile(url), decoderState, language, stop);
}

// Converts the file into a source on disk and lets the ChunkProcessor read from it. The decoder
// state is unnamed because this route does not use it.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState&,
                                           std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) {
        throw ASRError::notInitialized();
    }
    const auto start = Clock::now();
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(url, config_.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
    const std::int64_t n = source->sampleCount();
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
        // This throw happens before the try block below, so the source has to be cleaned up here.
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    // Even audio that fits one window is run through the processor here, since the samples are not
    // in memory; the length only decides whether progress is reported.
    const bool chunked = n > ASRConstants::maxModelSamples;
    if (chunked) {
        progressEmitter_.ensureStream();
    }
    try {
        ASRResult result = runChunked(source, n, start, language, stop);
        source->cleanup();
        if (chunked) {
            progressEmitter_.finish();
        }
        return result;
    } catch (...) {
        // Every way out of the run, by result or by exception, cleans up the source before control
        // leaves.
        source->cleanup();
        if (chunked) {
            progressEmitter_.fail(std::current_exception());
        }
        throw;
    }
}

// Packs one window as the preprocessor's two inputs: the audio, and the number of samples that
// count. With a padded window actualLength is smaller than samples.size(); without it the whole
// vector counts.
MLFeatureProviderPtr AsrManager::preparePreprocessorInput(const std::vector<float>& samples,
                                                          std::optional<int> actualLength) {
    const auto n = static_cast<std::int64_t>(samples.size());
    auto signal = MLArrayCache::shared().getArray({1, n}, MLMultiArrayDataType::float32);
    // Writes all n elements, so nothing an earlier window left in a reused array can remain.
    std::copy(samples.begin(), samples.end(), signal->data<float>());
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->data<std::int32_t>()[0] = actualLength.value_or(static_cast<int>(n));
    return TdtModelSet::preprocessorInput(std::move(signal), std::move(length));
}

// Joins the pieces first and replaces the word boundaries afterwards, over the whole text. Ids the
// vocabulary does not know are left out silently, whereas buildTokenTimings gives them a
// placeholder name.
std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) const {
    if (tokenIds.empty()) {
        return "";
    }
    const auto shared = sharedVocabulary();
    const Vocabulary& vocab = *shared;
    std::string joined;
    for (int id : tokenIds) {
        auto it = vocab.find(id);
        if (it != vocab.end()) {
            joined += it->second;
        }
    }
    return detail::trimHorizontalSpace(detail::replaceWordBoundaries(joined));
}

// ---- token timings, confidence and window joins -------------------------------------------------

namespace {

// A decimal integer with an optional leading sign and nothing else.
std::optional<int> parsedFrames(std::string_view text) {
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        i = 1;
    }
    // Nine digits at most, so the number always fits an int and std::stoi cannot throw. "+12"
    // gives 12 and "-3" gives -3, while "", "-" and "1.5" give nothing.
    if (i == text.size() || text.size() - i > 9) {
        return std::nullopt;
    }
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return std::nullopt;
        }
    }
    const int magnitude = std::stoi(std::string(text.substr(i)));
    return text[0] == '-' ? -magnitude : magnitude;
}

// The variable wins; without it, the delay the set's joint names for itself. The sets this
// computer converts from the publisher's checkpoint emit a token in the frame its sound begins
// (they name 0); a set that names none keeps the one-frame default.
int emissionDelayFrames(const MLModelPtr& joint) {
    if (const char* raw = std::getenv("TDT_EMISSION_DELAY_FRAMES")) {
        // A value that does not parse is passed over, and the search goes on with the joint's
        // metadata as if the variable were unset.
        if (const auto d = parsedFrames(raw)) {
            return *d;
        }
    }
    if (joint) {
        const auto& metadata = joint->modelDescription().creatorDefinedMetadata;
        if (metadata) {
            if (const auto it = metadata->find("emission_delay_frames"); it != metadata->end()) {
                if (const auto d = parsedFrames(it->second)) {
                    return *d;
                }
            }
        }
    }
    return 1;
}

}  // namespace

// Turns encoder frames into seconds, in order of frame. With a delay of 1, a token at frame 5
// starts at 4 steps; a duration of 3 ends it at 7 steps, and with no duration a next token at
// frame 9 ends it at 8. Arrays that do not match the ids in length yield no timings.
std::vector<TokenTiming> AsrManager::buildTokenTimings(const std::vector<int>& ids,
                                                       const std::vector<int>& frames,
                                                       const std::vector<float>& confidences,
                                                       const std::vector<int>& durations) const {
    if (ids.empty() || frames.size() != ids.size() || confidences.size() != ids.size()) {
        return {};
    }
    const bool haveDurations = !durations.empty();
    const std::vector<int> zeros(ids.size(), 0);
    const std::vector<int>& us = haveDurations ? durations : zeros;
    struct Item {
        int id, frame;
        float confidence;
        int duration;
    };
    std::vector<Item> items;
    const std::size_t n = std::min(ids.size(), us.size());
    for (std::size_t i = 0; i < n; ++i) {
        items.push_back({ids[i], frames[i], confidences[i], us[i]});
    }
    // A stable sort keeps tokens of the same frame in the order they were decoded, which is their
    // order in the text.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.frame < b.frame; });
    const int d = emissionDelayFrames(snapshot().joint);
    const auto shared = sharedVocabulary();
    const Vocabulary& vocab = *shared;
    constexpr double step = ASRConstants::secondsPerEncoderFrame;
    std::vector<TokenTiming> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& t = items[i];
        // Clamped at zero so that a token in the first frames does not start before the audio. A
        // negative delay moves tokens later.
        const double s = std::max(0, t.frame - d) * step;
        double e;
        if (haveDurations && t.duration > 0) {
            e = s + std::max(step, t.duration * step);
        } else if (i + 1 < items.size()) {
            // Without a duration the token lasts until the next one starts, but at least one step,
            // so two tokens in the same frame overlap rather than having no length.
            e = std::max(s + step, std::max(0, items[i + 1].frame - d) * step);
        } else {
            e = s + step;
        }
        if (e <= s + 0.001) {
            e = s + 0.001;
        }
        auto it = vocab.find(t.id);
        std::string text = it != vocab.end() ? it->second : "token_" + std::to_string(t.id);
        out.push_back({detail::replaceWordBoundaries(text), t.id, s, e, t.confidence});
    }
    return out;
}

// The mean of the token confidences, held between minConfidence and maxConfidence. Empty text gets
// the minimum, and a count that does not match the tokens gets 0.5 with a warning.
float AsrManager::calculateConfidence(int tokenCount, bool isEmpty,
                                      const std::vector<float>& confidences) const {
    if (isEmpty) {
        return ASRConstants::minConfidence;
    }
    if (confidences.empty() || static_cast<int>(confidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float c : confidences) {
        sum += c;
    }
    const float mean = std::min(sum / static_cast<float>(tokenCount), ASRConstants::maxConfidence);
    // Written with >= so that a mean that is not a number fails the comparison and becomes
    // minConfidence.
    return mean >= ASRConstants::minConfidence ? mean : ASRConstants::minConfidence;
}

// Removes from the start of `current` what `previous` already said, and returns the rest with the
// number of tokens dropped. It tries a repeated punctuation token first, then an exact suffix and
// prefix match, then a looser search near the join.
std::pair<std::vector<int>, int> AsrManager::mergeOverlappingTokens(
    const std::vector<int>& previous, std::vector<int> current, int maxOverlap) const {
    int removed = 0;
    if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
        std::find(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end(),
                  current.front()) != ASRConstants::punctuationTokens.end()) {
        current.erase(current.begin());
        removed = 1;
    }
    const int P = static_cast<int>(previous.size());
    const int C = static_cast<int>(current.size());
    const int m = std::min({P, C, maxOverlap});
    // Longest first, so the whole repetition goes. {5, 8, 9} followed by {8, 9, 4} matches at k =
    // 2 and leaves {4} with 2 removed. One equal token is no proof of a repetition, so k stops at
    // 2.
    for (int k = m; k >= 2; --k) {
        if (std::equal(previous.end() - k, previous.end(), current.begin())) {
            logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(k));
            return {std::vector<int>(current.begin() + k, current.end()), removed + k};
        }
    }
    if (P >= 2 && C >= 2) {
        const int w = std::min(P, 15);
        const int B = config_.tdtConfig.boundarySearchFrames;
        // The run may now end before the end of `previous` and begin up to B - 1 tokens into
        // `current`. {1, 2, 3, 9} and {7, 2, 3, 4} share {2, 3} at c = 1 when B is at least 2;
        // everything up to the end of the run goes, the 7 included, leaving {4} with 3 removed.
        // Only the last 15 tokens of `previous` are searched, and maxOverlap plays no part.
        for (int L = std::min(C, w); L >= 2; --L) {
            for (int p = std::max(0, P - w); p <= P - L; ++p) {
                for (int c = 0; c < std::min(C - L + 1, B); ++c) {
                    if (std::equal(previous.begin() + p, previous.begin() + p + L,
                                   current.begin() + c)) {
                        logger_.debug("Found duplicate sequence length=" + std::to_string(L) +
                                      " at currStart=" + std::to_string(c) +
                                      " (boundarySearch=" + std::to_string(B) + ")");
                        return {std::vector<int>(current.begin() + c + L, current.end()),
                                removed + c + L};
                    }
                }
            }
        }
    }
    return {std::move(current), removed};
}

std::pair<std::vector<float>, int> AsrManager::padToEncoderFrames(std::vector<float> samples,
                                                                  bool enabled) const {
    const auto n = static_cast<int>(samples.size());
    const int frame = ASRConstants::samplesPerEncoderFrame;
    // Rounds up to whole encoder frames: with a frame of 10 samples, 23 become 30 and 30 stay 30.
    const int r = (n + frame - 1) / frame * frame;
    // When rounding up would pass the model's window, the samples are returned as they are with
    // their own count.
    if (enabled && n < r && r <= ASRConstants::maxModelSamples) {
        samples.resize(static_cast<std::size_t>(r), 0.0f);
        return {std::move(samples), r};
    }
    return {std::move(samples), n};
}

// ---- one model window ---------------------------------------------------------------------------

// Inside one window too a sentence after a pause can go unheard (the decoder keeps choosing
// blank after a sentence's end), and it is looked at again as a long recording's is.
void AsrManager::recoverUnheardSpeech(const std::vector<float>& samples, TdtHypothesis& hypothesis,
                                      std::optional<Language> language,
                                      const std::stop_token& stop) {
    const std::size_t n = hypothesis.ySequence.size();
    // The arrays are read side by side by index, so a hypothesis whose arrays differ in length is
    // left as it is.
    if (hypothesis.timestamps.size() != n || hypothesis.tokenConfidences.size() != n) {
        return;
    }
    // Durations may be missing, but the zip below needs one per token. Zeros mean unknown, and
    // buildTokenTimings then ends a token at the next one's start, as it does with no durations.
    if (hypothesis.tokenDurations.size() != n) {
        hypothesis.tokenDurations.assign(n, 0);
    }
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(samples);
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    const std::vector<DecodedToken> recovered = processor.recoverUnheardSpeech(
        *this, decoderLayerCount(), processor.measureSpeechLevels(),
        ChunkProcessor::zipTokenArrays(hypothesis.ySequence, hypothesis.timestamps,
                                       hypothesis.tokenConfidences, hypothesis.tokenDurations),
        language, stop);
    // An unchanged token count is taken to mean that nothing was recovered, and the decoder's own
    // hypothesis stands.
    if (recovered.size() == n) {
        return;
    }
    // All four arrays are rebuilt together from the merged list, so they stay equal in length and
    // in the same order.
    hypothesis.ySequence.clear();
    hypothesis.timestamps.clear();
    hypothesis.tokenConfidences.clear();
    hypothesis.tokenDurations.clear();
    for (const DecodedToken& t : recovered) {
        hypothesis.ySequence.push_back(t.token);
        hypothesis.timestamps.push_back(t.timestamp);
        hypothesis.tokenConfidences.push_back(t.confidence);
        hypothesis.tokenDurations.push_back(t.duration);
    }
}

ASRResult AsrManager::transcribeSingleWindow(const std::vector<float>& samples,
                                             TdtDecoderState& decoderState,
                                             std::optional<Language> language,
                                             Clock::time_point start, std::stop_token stop) {
    const auto n = static_cast<int>(samples.size());
    // A clip of one window is decoded whole, even a silent one: the speech levels of a few
    // seconds (a quiet microphone, a capture that began late, an utterance the live captions cut
    // out) are too few to judge speech by. Long recordings skip their windows without speech.
    TdtHypothesis hypothesis;
    {
        // Padding comes in two steps. L counts the samples rounded up to whole frames and is what
        // the models are told is real; the resize then adds the silence needed to reach the fixed
        // input size.
        auto [window, L] = padToEncoderFrames(samples, true);
        window.resize(ASRConstants::maxModelSamples, 0.0f);
        hypothesis =
            executeInference(
                window, decoderState,
                {.actualSampleCount = L, .isLastChunk = true, .language = language, .stop = stop})
                .first;
        // Gets the clip without its padding, so the silence added above does not enter the speech
        // levels.
        recoverUnheardSpeech(samples, hypothesis, language, stop);
    }

    ASRResult result;
    result.processingTime = secondsSince(start);
    result.text = convertTokensToText(hypothesis.ySequence);
    result.tokenTimings = buildTokenTimings(hypothesis.ySequence, hypothesis.timestamps,
                                            hypothesis.tokenConfidences, hypothesis.tokenDurations);
    // Text of white space alone counts as empty, so it gets the lowest confidence even if tokens
    // were decoded.
    const bool empty = result.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    result.confidence = calculateConfidence(static_cast<int>(hypothesis.ySequence.size()), empty,
                                            hypothesis.tokenConfidences);
    // Uses the clip's own length n, not the padded one.
    result.duration = static_cast<double>(n) / static_cast<double>(config_.sampleRate);
    return result;
}

// Builds the encoder's input by name. If the preprocessor's output has every wanted feature it is
// passed on as it is; otherwise each feature is taken from that output first and from the
// preprocessor's own input second.
MLFeatureProviderPtr AsrManager::prepareEncoderInput(const MLModel& encoder,
                                                     const MLFeatureProviderPtr& output,
                                                     const MLFeatureProvider& input) const {
    const auto& wanted = encoder.modelDescription().inputDescriptionsByName;
    const auto outputNames = output->featureNames();
    bool allThere = true;
    for (const auto& entry : wanted) {
        allThere = allThere && outputNames.count(entry.first) > 0;
    }
    if (allThere) {
        return output;
    }
    std::map<std::string, MLFeatureValue> features;
    for (const auto& [name, description] : wanted) {
        if (auto v = output->featureValue(name)) {
            features[name] = *v;
        } else if (auto fallback = input.featureValue(name)) {
            features[name] = *fallback;
        } else {
            auto join = [](const std::set<std::string>& names) {
                std::string text;
                for (const auto& n : names) {
                    text += (text.empty() ? "" : ", ") + n;
                }
                return text;
            };
            // Lists the names on both sides, so a mismatched pair of models can be told from the
            // message.
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + join(outputNames) + ", " +
                                             "fallback inputs: " + join(input.featureNames()));
        }
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

// Runs one window through the models and returns the hypothesis with the encoder's frame count.
// The decoder state is handed to the window decoder.
std::pair<TdtHypothesis, int> AsrManager::executeInference(const std::vector<float>& paddedAudio,
                                                           TdtDecoderState& decoderState,
                                                           const AsrWindowOptions& options) {
    const std::stop_token& stop = options.stop;
    auto input = preparePreprocessorInput(paddedAudio, options.actualSampleCount);
    // Held until the function ends, so the array is not reused while a model may still read it,
    // and it goes back on an exception or cancellation too.
    ReturnToCache giveBack{input->multiArray(TdtModelSet::Preprocessor::audioSignal)};

    const Snapshot s = snapshot();
    if (!s.preprocessor) {
        throw ASRError::notInitialized();
    }
    // A stop is looked for before the preprocessor and again before the encoder, so a request made
    // during one model's run keeps the next from starting.
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    auto preprocessed = s.preprocessor->prediction(*input, predictionOptions_);
    // Stands as the encoded audio when the set has no separate encoder.
    MLFeatureProviderPtr encoded = preprocessed;
    if (s.encoder) {
        auto encoderInput = prepareEncoderInput(*s.encoder, preprocessed, *input);
        if (stop.stop_requested()) {
            throw CancellationError();
        }
        encoded = s.encoder->prediction(*encoderInput, predictionOptions_);
    }
    const TdtModelSet::EncodedWindow window = TdtModelSet::encodedWindow(*encoded);
    const int E = window.length;
    // E is how many frames the encoder gave, A how many of them hold audio. The caller's own frame
    // count wins; without it A is worked out from the sample count, or from the whole window if
    // that is missing too.
    const int A = options.actualAudioFrames.value_or(ASRConstants::calculateEncoderFrames(
        options.actualSampleCount.value_or(static_cast<int>(paddedAudio.size()))));

    if (!s.models || !s.decoder || !s.joint || !s.windowDecoder) {
        throw ASRError::notInitialized();
    }
    // The models and vocabulary are passed as plain references and a raw pointer; the snapshot `s`
    // owns them until decode returns.
    TdtHypothesis hypothesis = s.windowDecoder->decode(
        {window.frames, E, A, *s.decoder, *s.joint, s.vocabulary.get(), options}, decoderState);
    return {std::move(hypothesis), E};
}

}  // namespace murmeltide
