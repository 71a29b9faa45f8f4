/*
 * Turns one chunk of audio samples into tokens, text, timings and a detected language, and carries
 * the model state on to the next chunk. A chunk passes a voice gate, takes its encoder output from
 * the previous chunk's look-ahead or computes it itself, and is then decoded frame by frame or by
 * the speculative path. Meanwhile a worker may encode the following chunk from its own copy of the
 * inputs. Decoder state travels in a ChunkWork and reaches the shared state only after decoding;
 * the encoder caches must first hold this chunk's result before the look-ahead copies them. Writes
 * to the shared state take the mutex, while its reads rely on the caller holding the turn.
 */
#include <cmath>
#include <numeric>

#include "../streaming/StreamingTensors.hpp"
#include "MultilingualRecogniser.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/common/TaskGroup.hpp"

namespace murmeltide {

namespace names = MultilingualModelSet;
using Manager = StreamingNemotronMultilingualAsrManager;
using multilingual::ChunkWork;
using multilingual::Prefetched;
using multilingual::StepResult;

namespace {

// Bounds the decode steps on one frame: without it, a model that kept answering non-blank would
// hold the loop on that frame without end. After the tenth token, decoding moves to the next frame
// with its state kept.
constexpr int kMaxSymbolsPerFrame = 10;
// This and the sample count below describe the same frame: 1280 samples in 0.08 s are 16000
// samples a second. Changing one alone would make the times of skipped audio disagree with those
// of decoded audio.
constexpr double kFrameSeconds = 0.08;
constexpr std::int64_t kSamplesPerFrame = 1280;
// Filled by position, so the order must follow StepRules. The two flags at the end mean stored
// options for the bare models and reused token arrays; decodeChunkFrames sets the second anew for
// each frame.
constexpr multilingual::StepRules kFrameRules{
    "B3+B1 fused decoder_joint_noencproj failed",
    "Triple-fused decoder_joint_argmax failed",
    "Fused decoder_joint failed",
    "Decoder failed",
    "Joint failed",
    "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint",
    true,
    false};

// Needs at least one sample: an empty span would give 0/0, a NaN that compares as neither quiet
// nor loud. Both callers rule out empty input first. The squares are summed in double, so a long
// chunk loses little precision.
float rootMeanSquare(std::span<const float> samples) {
    double sum = 0;
    for (const float x : samples) {
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// What the look-ahead is given: values only, taken when it starts (the samples a view of what
// nothing writes to until the streaming call returns, which waits for the look-ahead first).
struct PrefetchInputs {
    // Carried whole, not just as its view: when the view points into `copy`, this member keeps
    // those samples alive while the worker reads them.
    multilingual::ChunkSamples next;
    // Set when the encoder runs with an MLState. The look-ahead feeds its caches as arrays and has
    // no such state to pass, so it is not attempted.
    bool stateful = false;
    MLMultiArrayPtr cacheChannel, cacheTime, cacheLen;
    std::optional<NemotronMelExtractor> extractor;
    MLMultiArrayPtr melCache;
    std::int32_t prompt = 0;
    std::int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
    MLModelPtr encoder;
};

// Whether the look-ahead would give up before any work: then it is not handed to the worker at
// all, as the hand-off would cost more than the answer.
bool lookAheadGivesUpAtOnce(const PrefetchInputs& in) {
    return multilingual::environmentHas("MURMELTIDE_DISABLE_TRIPLE_STAGE") ||
           in.next.view.empty() || in.stateful || !in.cacheChannel || !in.cacheTime ||
           !in.cacheLen || !in.extractor || !in.encoder;
}

// The next chunk's mel and encoder run, beside this chunk's decoding. The encoder runs with
// default options, so that what it returns is never written over by a later run.
std::optional<Prefetched> prefetchNextChunk(const PrefetchInputs& in, std::stop_token stop) {
    // Repeated on the worker, so that the dereferences below hold whoever calls this.
    if (lookAheadGivesUpAtOnce(in)) {
        return std::nullopt;
    }
    // Must be the same test as the voice gate in processChunk. A chunk the gate skips returns
    // before taking any prefetched output, so output made for it here would be picked up by the
    // chunk after it. A quiet chunk that still decodes during the hangover simply encodes for
    // itself.
    const float threshold = Manager::vadRmsThreshold();
    if (threshold > 0 && rootMeanSquare(in.next.view) < threshold) {
        return std::nullopt;
    }
    const MLMultiArrayPtr mel = in.extractor->extract(in.next.view);
    // The one point at which a stop takes effect: once the encoder run has begun, whoever stops
    // the look-ahead waits for that run to end.
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    const MLMultiArrayPtr input = streaming::buildEncoderMelInput(
        in.melCache.get(), *mel, in.totalMelFrames, in.melFeatures, in.preEncodeCache);
    const auto out = in.encoder->prediction(MLDictionaryFeatureProvider(
        {{names::mel, MLFeatureValue::multiArray(input)},
         {names::melLength, MLFeatureValue::multiArray(multilingual::int32Array(
                                {1}, static_cast<std::int32_t>(in.totalMelFrames)))},
         {names::promptId, MLFeatureValue::multiArray(multilingual::int32Array({1}, in.prompt))},
         {names::cacheChannel, MLFeatureValue::multiArray(in.cacheChannel)},
         {names::cacheTime, MLFeatureValue::multiArray(in.cacheTime)},
         {names::cacheLen, MLFeatureValue::multiArray(in.cacheLen)}}));
    Prefetched result{out->multiArray(names::encoded),         out->multiArray(names::encoderProj),
                      out->multiArray(names::cacheChannelOut), out->multiArray(names::cacheTimeOut),
                      out->multiArray(names::cacheLenOut),     nullptr};
    // All or nothing: encoder output adopted without its caches would leave the following chunk
    // starting from the wrong context. The projection may be missing, as decoding can go on
    // without it.
    if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) {
        return std::nullopt;
    }
    // Built from this mel after the encoder input has used the older cache; the chunk after the
    // one encoded here needs it.
    result.melCache = streaming::buildMelCache(*mel, in.melFeatures, in.preEncodeCache);
    return result;
}

using PrefetchGroup = TaskGroup<std::optional<Prefetched>>;

// A chunk's stages can be as short as a sleeping thread takes to wake up, and the two sides hand
// over twice a chunk: each keeps looking for a while instead. Long enough to bridge the gap from
// one call's chunks to the next call's (a worker that slept comes back on a cold core, which
// costs a tenth of a stage), short enough to cost little: the worker spins once at the end of a
// run of chunks, and the chunk step at most this long a chunk while a long encoder runs.
constexpr std::chrono::microseconds kLookAheadSpin{5000};

}  // namespace

// ---- tensors and tokens ---------------------------------------------------------------------

MLMultiArrayPtr Manager::Impl::encoderFrame(const MLMultiArray& encoded, std::int64_t t) {
    const std::int64_t channels = encoded.shape()[1];
    // The step buffer fits only if all its elements lie along the channel axis: for 512 channels
    // [1, 512, 1] passes, while [1, 1, 512] has the right count but is refused. The next call may
    // overwrite the returned frame, so it must be used up before then.
    MLMultiArrayPtr frame =
        s.encoderStepBuf && s.encoderStepBuf->count() == channels &&
                s.encoderStepBuf->shape()[1] == channels
            ? s.encoderStepBuf
            : MLMultiArray::make({1, channels, 1}, MLMultiArrayDataType::float32);
    streaming::copyFrame(encoded, t, frame->data<float>());
    return frame;
}

MLMultiArrayPtr Manager::Impl::projectionFrame(const MLMultiArray& projection, std::int64_t t) {
    // Reads the third dimension unchecked; processChunk has already dropped any projection that is
    // not of rank 3. As with encoderFrame, the result lasts only until the next call.
    const std::int64_t width = projection.shape()[2];
    MLMultiArrayPtr frame = s.encoderProjStepBuf && s.encoderProjStepBuf->count() == width
                                ? s.encoderProjStepBuf
                                : MLMultiArray::make({1, 1, width}, MLMultiArrayDataType::float32);
    streaming::copyTimeMajorFrame(projection, t, frame->data<float>());
    return frame;
}

MLMultiArrayPtr Manager::Impl::tokenInput(std::int32_t token, bool fresh) {
    if (fresh || !s.tokenInputBuf) {
        return multilingual::int32Array({1, 1}, token);
    }
    // Overwrites the token of the previous step in place, which works because each step's
    // prediction returns before the next one asks for its input.
    s.tokenInputBuf->data<std::int32_t>()[0] = token;
    return s.tokenInputBuf;
}

MLMultiArrayPtr Manager::Impl::tokenLength(bool fresh) {
    // The stored array is handed out without being written, so it must already hold 1, as the new
    // one does.
    return fresh || !s.tokenLenBuf ? multilingual::int32Array({1}, 1) : s.tokenLenBuf;
}

std::optional<std::string> Manager::Impl::tokenText(
    std::int64_t token, const NemotronMultilingualTokenizer& tokenizer) {
    const NemotronMultilingualDecoded decoded = tokenizer.decode({token});
    if (decoded.detectedLanguage) {
        return "<" + *decoded.detectedLanguage + ">";
    }
    if (!decoded.text.empty()) {
        return decoded.text;
    }
    return std::nullopt;
}

void Manager::Impl::recordTokenTiming(std::int64_t token, std::int64_t frame) {
    // Language tags get no timing, so the list of timings can be shorter than the list of token
    // ids and the two must not be paired by index.
    if (s.config.langTagTokenIds.contains(token)) {
        return;
    }
    TokenTiming timing;
    timing.token = s.tokenizer ? s.tokenizer->tokenString(token).value_or("") : "";
    timing.tokenId = token;
    // absoluteFrameBase counts the frames before this chunk and stays put while it decodes. With a
    // base of 100, frame 5 runs from 105 * 0.08 = 8.4 s to 8.48 s.
    timing.startTime = static_cast<double>(frame + s.absoluteFrameBase) * kFrameSeconds;
    timing.endTime = timing.startTime + kFrameSeconds;
    // A fixed value, not a score taken from the model.
    timing.confidence = 1.0f;
    std::lock_guard lock(mutex);
    s.accumulatedTokenTimings.push_back(std::move(timing));
}

void Manager::Impl::emit(std::int64_t token, std::int64_t frame, ChunkWork& work, MLMultiArrayPtr h,
                         MLMultiArrayPtr c) {
    work.chunkTokens.push_back(token);
    {
        // Held for the append alone: recordTokenTiming locks the same non-recursive mutex, so
        // calling it from inside this block would deadlock.
        std::lock_guard lock(mutex);
        s.accumulatedTokenIds.push_back(token);
    }
    recordTokenTiming(token, frame);
    // These three are the input of the next decode step. They advance for language tags too, and
    // only processChunk copies them to the shared state.
    work.token = static_cast<std::int32_t>(token);
    work.h = std::move(h);
    work.c = std::move(c);
    if (!s.config.langTagTokenIds.contains(token) || !s.tokenizer) {
        return;
    }
    std::optional<std::string> text = tokenText(token, *s.tokenizer);
    if (!text) {
        return;
    }
    // Takes off the brackets tokenText puts round a language: "de" arrives as "<de>" and is stored
    // as "de".
    if (text->size() >= 2 && text->front() == '<' && text->back() == '>') {
        *text = text->substr(1, text->size() - 2);
    }
    std::lock_guard lock(mutex);
    // The first language stays; later tags are still recorded as tokens but do not change it.
    if (!s.firstDetectedLanguage) {
        s.firstDetectedLanguage = std::move(*text);
    }
}

// ---- one decode step ------------------------------------------------------------------------

StepResult Manager::Impl::runDecodeStep(std::int32_t token, const MLMultiArrayPtr& h,
                                        const MLMultiArrayPtr& c, const MLMultiArrayPtr& frame,
                                        const MLMultiArrayPtr& projection,
                                        const multilingual::StepRules& rules,
                                        const MLModelPtr& bareDecoder) {
    const bool preallocDisabled = rules.freshTokenArrays;
    // One call for the three fused models, which differ in the feature that carries the frame, in
    // their options and in the answer: either a ready token id or logits whose largest entry is
    // the token.
    const auto fused = [&](const MLModelPtr& model, const multilingual::Options& options,
                           const char* frameName, const MLMultiArrayPtr& frameValue,
                           bool answersTokenId, const char* failure) {
        const auto out = model->prediction(
            MLDictionaryFeatureProvider(
                {{names::token, MLFeatureValue::multiArray(tokenInput(token, preallocDisabled))},
                 {names::tokenLength, MLFeatureValue::multiArray(tokenLength(preallocDisabled))},
                 {names::hIn, MLFeatureValue::multiArray(h)},
                 {names::cIn, MLFeatureValue::multiArray(c)},
                 {frameName, MLFeatureValue::multiArray(frameValue)}}),
            multilingual::optionsOr(options));
        const MLMultiArrayPtr answer =
            out->multiArray(answersTokenId ? names::tokenId : names::logits);
        MLMultiArrayPtr hOut = out->multiArray(names::hOut);
        MLMultiArrayPtr cOut = out->multiArray(names::cOut);
        // A missing state must fail here, as it would otherwise become the null input of the next
        // step.
        if (!answer || !hOut || !cOut) {
            throw ASRError::processingFailed(failure);
        }
        const std::int64_t id =
            answersTokenId ? streaming::tokenAt0(*answer, failure) : streaming::argmax(*answer);
        return StepResult{id, std::move(hOut), std::move(cOut)};
    };
    // Needs the projected frame as well as the model; a chunk without a usable projection falls
    // through to the models that read the plain encoder frame.
    if (s.decoderJointNoEncProj && projection) {
        return fused(s.decoderJointNoEncProj, s.decoderJointNoEncProjOptions, names::encoderProj,
                     projection, false, rules.fusedNoEncProjFailed);
    }
    if (s.decoderJointArgmax) {
        return fused(s.decoderJointArgmax, s.decoderJointArgmaxOptions, names::encoder, frame, true,
                     rules.fusedArgmaxFailed);
    }
    if (s.decoderJoint) {
        return fused(s.decoderJoint, s.decoderJointOptions, names::encoder, frame, false,
                     rules.fusedFailed);
    }
    if (!bareDecoder || !s.joint) {
        throw ASRError::processingFailed(rules.noPath);
    }
    // Built once. Both branches of the conditionals below then yield a reference, so no step
    // copies options.
    static const MLPredictionOptions defaults;
    const auto decoded = bareDecoder->prediction(
        MLDictionaryFeatureProvider(
            {{names::token, MLFeatureValue::multiArray(tokenInput(token, preallocDisabled))},
             {names::tokenLength, MLFeatureValue::multiArray(tokenLength(preallocDisabled))},
             {names::hIn, MLFeatureValue::multiArray(h)},
             {names::cIn, MLFeatureValue::multiArray(c)}}),
        rules.storedBareOptions ? multilingual::optionsOr(s.decoderOptions) : defaults);
    const MLMultiArrayPtr decoderOut = decoded->multiArray(names::decoderOut);
    MLMultiArrayPtr hOut = decoded->multiArray(names::hOut);
    MLMultiArrayPtr cOut = decoded->multiArray(names::cOut);
    if (!decoderOut || !hOut || !cOut) {
        throw ASRError::processingFailed(rules.decoderFailed);
    }
    const auto layout = streaming::frameLayout(*decoderOut, rules.decoderFailed);
    if (layout.frames < 1) {
        throw ASRError::processingFailed(rules.decoderFailed);  // no step 0 to read
    }
    // The joint takes a single decoder step, [1, H, 1], so only step 0 is copied even if the
    // decoder returned several.
    auto first = MLMultiArray::make({1, layout.channels, 1}, MLMultiArrayDataType::float32);
    streaming::copyStep(*decoderOut, 0, first->data<float>());
    const auto joint = s.joint->prediction(
        MLDictionaryFeatureProvider({{names::encoder, MLFeatureValue::multiArray(frame)},
                                     {names::decoder, MLFeatureValue::multiArray(first)}}),
        rules.storedBareOptions ? multilingual::optionsOr(s.jointOptions) : defaults);
    const MLMultiArrayPtr logits = joint->multiArray(names::logits);
    if (!logits) {
        throw ASRError::processingFailed(rules.jointFailed);
    }
    // The state comes back for a blank as well; the caller decides whether to keep it.
    return {streaming::argmax(*logits), std::move(hOut), std::move(cOut)};
}

void Manager::Impl::decodeChunkFrames(const MLMultiArray& encoded,
                                      const MLMultiArrayPtr& projection, std::int64_t frames,
                                      ChunkWork& work) {
    // Frames are projected only if the model that reads them is loaded. Otherwise a null
    // projection sends runDecodeStep to its other arrangements.
    const bool withProjection = projection && s.decoderJointNoEncProj;
    for (std::int64_t t = 0; t < frames; ++t) {
        const MLMultiArrayPtr frame = encoderFrame(encoded, t);
        const MLMultiArrayPtr projected =
            withProjection ? projectionFrame(*projection, t) : nullptr;
        multilingual::StepRules rules = kFrameRules;
        rules.freshTokenArrays = multilingual::environmentHas("MURMELTIDE_DISABLE_TOKEN_PREALLOC");
        // A token keeps the loop on the same frame with the new state, and a blank moves it on. If
        // a frame answers 41, 7, blank, that takes three steps, both tokens get the time of frame
        // t, and the next frame starts from token 7 with the state that came with it.
        for (int symbols = 0; symbols < kMaxSymbolsPerFrame; ++symbols) {
            StepResult step =
                runDecodeStep(work.token, work.h, work.c, frame, projected, rules, s.decoder);
            if (step.token == s.config.blankIdx) {
                break;  // the step's state is dropped
            }
            emit(step.token, t, work, std::move(step.h), std::move(step.c));
        }
    }
}

// ---- the chunk step -------------------------------------------------------------------------

void Manager::Impl::processChunk(std::span<const float> samples, multilingual::ChunkSamples next,
                                 const std::function<void()>& whileAhead) {
    // Checked before anything is counted or changed. The cache arrays are required even when the
    // encoder keeps an MLState.
    if (!s.melExtractor || !s.encoder || !s.cacheChannel || !s.cacheTime || !s.cacheLen ||
        !s.hState || !s.cState || !s.tokenizer) {
        throw ASRError::notInitialized();
    }
    const NemotronMultilingualStreamingConfig& config = s.config;
    // If decoding throws, this copy is lost and the last token and decoder state remain those of
    // the previous chunk.
    ChunkWork work{s.lastToken, s.hState, s.cState, {}};
    {
        std::lock_guard lock(mutex);
        // Counts chunks that are skipped or fail too, unlike processedChunks, which rises only at
        // the very end.
        ++s.chunkCount;
    }

    // The voice gate: a quiet chunk still decodes while the hangover lasts, then is skipped
    // (its frames still counted, so later times stay right).
    if (const float threshold = vadRmsThreshold(); threshold > 0) {
        // The empty test must come first, as rootMeanSquare cannot take an empty span.
        const bool quiet = samples.empty() || threshold > rootMeanSquare(samples);
        std::lock_guard lock(mutex);
        // With a hangover of 3, the first two quiet chunks in a row still decode, and the third
        // and later ones are skipped until a loud chunk sets the count back to zero.
        if (!quiet) {
            s.vadConsecutiveLowChunks = 0;
        } else if (++s.vadConsecutiveLowChunks >= vadHangoverChunks()) {
            ++s.vadSkipCount;
            // Whole frames only: 17920 samples advance the base by 14, and a remainder below 1280
            // is dropped by the division.
            s.absoluteFrameBase += static_cast<std::int64_t>(samples.size()) / kSamplesPerFrame;
            return;
        }
    }

    // The chunk's encoder output: computed ahead while the previous chunk decoded, or now.
    const std::uint64_t prepStart = multilingual::nowNanos();
    MLMultiArrayPtr encoded, projection;
    // Nothing here checks which chunk the output belongs to: the caller must pass as `samples` the
    // same chunk it passed as `next` last time. The caches were already moved on when the output
    // was stored, so they are not touched in this branch.
    if (s.prefetchedEncoded) {
        std::lock_guard lock(mutex);
        encoded = std::move(s.prefetchedEncoded);
        projection = std::move(s.prefetchedEncoderProj);
        s.prefetchedEncoded.reset();
        s.prefetchedEncoderProj.reset();
        s.prepNanos += multilingual::nowNanos() - prepStart;
    } else {
        const MLMultiArrayPtr mel = s.melExtractor->extract(samples);
        const std::uint64_t encStart = multilingual::nowNanos();
        {
            std::lock_guard lock(mutex);
            s.prepNanos += encStart - prepStart;
        }
        // Uses the mel cache left by the previous chunk, so it must run before the cache is
        // replaced further down.
        const MLMultiArrayPtr input =
            streaming::buildEncoderMelInput(s.melCache.get(), *mel, config.totalMelFrames,
                                            config.melFeatures, config.preEncodeCache);
        std::map<std::string, MLFeatureValue> inputs = {
            {names::mel, MLFeatureValue::multiArray(input)},
            {names::melLength, MLFeatureValue::multiArray(multilingual::int32Array(
                                   {1}, static_cast<std::int32_t>(config.totalMelFrames)))},
            {names::cacheLen, MLFeatureValue::multiArray(s.cacheLen)},
            {names::promptId,
             MLFeatureValue::multiArray(multilingual::int32Array({1}, s.currentPromptId))}};
        MLFeatureProviderPtr out;
        // With an MLState the channel and time caches are neither passed in nor read back; only
        // the cache length still travels as an array.
        if (s.encoderState) {
            out = s.encoder->prediction(MLDictionaryFeatureProvider(std::move(inputs)),
                                        *s.encoderState, multilingual::optionsOr(s.encoderOptions));
        } else {
            inputs.emplace(names::cacheChannel, MLFeatureValue::multiArray(s.cacheChannel));
            inputs.emplace(names::cacheTime, MLFeatureValue::multiArray(s.cacheTime));
            out = s.encoder->prediction(MLDictionaryFeatureProvider(std::move(inputs)),
                                        multilingual::optionsOr(s.encoderOptions));
        }
        {
            std::lock_guard lock(mutex);
            if (!s.encoderState) {
                // An output the model does not return leaves the old cache in place.
                if (auto a = out->multiArray(names::cacheChannelOut)) {
                    s.cacheChannel = std::move(a);
                }
                if (auto a = out->multiArray(names::cacheTimeOut)) {
                    s.cacheTime = std::move(a);
                }
            }
            if (auto a = out->multiArray(names::cacheLenOut)) {
                s.cacheLen = std::move(a);
            }
        }
        encoded = out->multiArray(names::encoded);
        if (!encoded) {
            throw ASRError::processingFailed("Encoder failed to produce output");
        }
        projection = out->multiArray(names::encoderProj);
        {
            std::lock_guard lock(mutex);
            s.encNanos += multilingual::nowNanos() - encStart;
        }
        auto melCache = streaming::buildMelCache(*mel, config.melFeatures, config.preEncodeCache);
        std::lock_guard lock(mutex);
        s.melCache = std::move(melCache);
    }
    // The encoder output alone sets the frame count; a projection with more frames is accepted and
    // its surplus never read.
    const std::int64_t frames =
        streaming::frameLayout(*encoded, "Encoder failed to produce output").frames;
    // A projection is read as [1, T, P]; one of another form counts as absent rather than being
    // read past its end.
    if (projection && (projection->shape().size() != 3 || projection->shape()[0] != 1 ||
                       projection->shape()[1] < frames)) {
        projection.reset();
    }

    // The next chunk encodes beside this one's decoding. Leaving this scope in any way other
    // than through the await below stops the look-ahead and waits for it; its result is dropped.
    struct StopUnlessAwaited {
        std::unique_ptr<PrefetchGroup>& worker;
        bool armed = false;
        ~StopUnlessAwaited() {
            // Armed only while a task is unclaimed, so an ordinary exit keeps the worker for the
            // next chunk.
            if (armed) {
                worker.reset();
            }
        }
    } lookAhead{lookAheadWorker};
    // Filled by position, and only now that the shared caches include this chunk. Taken any
    // earlier, they would have the next chunk encoded as if this one had not been heard.
    PrefetchInputs in{std::move(next),
                      s.encoderState != nullptr,
                      s.cacheChannel,
                      s.cacheTime,
                      s.cacheLen,
                      s.prefetchMelExtractor,
                      s.melCache,
                      s.currentPromptId,
                      config.totalMelFrames,
                      config.melFeatures,
                      config.preEncodeCache,
                      s.encoder};
    if (!lookAheadGivesUpAtOnce(in)) {
        if (!lookAheadWorker) {
            lookAheadWorker = std::make_unique<PrefetchGroup>(1, std::stop_token{}, kLookAheadSpin);
        }
        lookAheadWorker->add(
            [in = std::move(in)](std::stop_token stop) { return prefetchNextChunk(in, stop); });
        // Set before whileAhead runs, so that an exception from it also stops the look-ahead.
        lookAhead.armed = true;
        if (whileAhead) {
            whileAhead();
        }
    }
    releasedAfterHandOff.clear();
    const std::uint64_t decodeStart = multilingual::nowNanos();

    // A chunk without frames skips decoding but still goes through the write-back, the look-ahead
    // and the counters below.
    if (frames > 0) {
        // Speculation needs the bare decoder, the batched joint and a projection of fitting shape;
        // if any is lacking, the chunk takes the frame loop.
        if (multilingual::smartSpeculativeEnabled() && s.jointNoEncProjBatched && s.decoder &&
            projection && speculativeFits(*projection)) {
            decodeSpeculatively(*encoded, *projection, frames, s.decoder, s.jointNoEncProjBatched,
                                work);
        } else {
            decodeChunkFrames(*encoded, projection, frames, work);
        }
    }

    // The chunk is decoded: the state goes back as one, the caller hears the whole text.
    StreamingTextCallback partial;
    std::string text;
    {
        std::lock_guard lock(mutex);
        s.decNanos += multilingual::nowNanos() - decodeStart;
        s.lastToken = work.token;
        s.hState = work.h;
        s.cState = work.c;
        if (!work.chunkTokens.empty() && s.partialCallback) {
            // Copied under the lock and called after it is released, so the callback can use what
            // locks the mutex. The text is decoded from all tokens so far, not just this chunk's.
            // The turn is still held during the call, so the callback must not wait for it.
            partial = s.partialCallback;
            text = s.tokenizer->decode(s.accumulatedTokenIds).text;
        }
    }
    if (partial) {
        partial(text);
    }
    if (lookAhead.armed) {
        // A failed look-ahead leaves the worker to be made afresh, like a cancelled one.
        const std::optional<Prefetched> ahead = lookAheadWorker->next();
        lookAhead.armed = false;
        // Without a result the caches stay as this chunk left them and the next chunk encodes for
        // itself.
        if (ahead) {
            const auto replace = [this](MLMultiArrayPtr& slot, MLMultiArrayPtr value) {
                releasedAfterHandOff.push_back(std::exchange(slot, std::move(value)));
            };
            // From here the caches are one chunk ahead of the decoder state. They belong together
            // with the prefetched output, so all of it changes under one lock.
            std::lock_guard lock(mutex);
            s.prefetchedEncoded = ahead->encoded;
            s.prefetchedEncoderProj = ahead->encoderProj;
            replace(s.cacheChannel, ahead->cacheChannel);
            replace(s.cacheTime, ahead->cacheTime);
            replace(s.cacheLen, ahead->cacheLen);
            replace(s.melCache, ahead->melCache);
        }
    }
    releasedAfterHandOff.push_back(std::move(encoded));
    releasedAfterHandOff.push_back(std::move(projection));
    std::lock_guard lock(mutex);
    // Comes after decoding because recordTokenTiming adds the base to each frame index. After a
    // first chunk of 14 frames, frame 0 of the next starts at 14 * 0.08 = 1.12 s.
    s.absoluteFrameBase += frames;
    ++s.processedChunks;
}

}  // namespace murmeltide
