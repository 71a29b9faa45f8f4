/*
 * Turns audio samples into token ids and text with an encoder and a decoder model. Both public
 * routes, transcribe for one window and transcribeLong for a series of overlapping ones, hold
 * turn_ for the whole run and send each piece through window. There the samples become mel
 * features padded or cut to maxMelFrames, encode turns them into hidden states with a valid
 * length, and decode picks tokens greedily, one model call per step. The decoder's key and value
 * caches travel in and out of the model as tensors, so decode owns them and no decoding state
 * outlasts a call. LoadedModels::load has to run first, because the models are arguments and not
 * members.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "../OfflineModelFiles.hpp"
#include "../streaming/StreamingTensors.hpp"
#include "murmeltide/asr/cohere/CohereAsr.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelNames.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace files = ModelNames::CohereTranscribe;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

const AppLogger& logger() {
    static const AppLogger l("CoherePipeline");
    return l;
}

// Marks the positions attention must ignore, while open positions hold zero. The value still fits
// a half-precision float, whose largest magnitude is 65504; something like -1e9 would become
// infinite there.
constexpr float kMasked = -10000.0f;
constexpr std::int64_t kLayers = CohereAsrConfig::decoderLayers;

// `count` elements from `first` of a zeroed array set to `value` in its own element type.
void fillWith(MLMultiArray& a, std::int64_t first, std::int64_t count, float value) {
    if (count <= 0)
        return;
    // The half-precision case writes raw 16-bit patterns, so the value is converted once before
    // the fill. Types without a direct case go element by element through setNumber.
    switch (a.dataType()) {
        case MLMultiArrayDataType::float16:
            std::fill_n(a.data<std::uint16_t>() + first, count, floatToHalf(value));
            return;
        case MLMultiArrayDataType::float32:
            std::fill_n(a.data<float>() + first, count, value);
            return;
        default:
            for (std::int64_t i = first; i < first + count; ++i)
                a.setNumber(i, value);
    }
}

// All-zero bytes mean zero for integers and IEEE floats alike, so one memset serves each element
// type. The masks and caches rely on this start value.
MLMultiArrayPtr zeroed(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    auto a = MLMultiArray::make(std::move(shape), type);
    std::memset(a->dataPointer(), 0, static_cast<std::size_t>(a->count()) * elementSize(type));
    return a;
}

}  // namespace

std::string_view CoherePipeline::decoderFile(DecoderVariant variant) noexcept {
    return variant == DecoderVariant::v2 ? files::decoderCacheExternalV2CompiledFile
                                         : files::decoderCacheExternalCompiledFile;
}

CoherePipeline::CoherePipeline(CohereMelSpectrogram::Config melConfig)
    : melExtractor_(std::make_shared<const CohereMelSpectrogram>(melConfig)) {}

CoherePipeline::LoadedModels CoherePipeline::LoadedModels::load(const fs::path& folder,
                                                                DecoderVariant variant,
                                                                MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    const fs::path encoderPath = folder / std::string(files::encoderCompiledFile);
    const fs::path decoderPath = folder / std::string(decoderFile(variant));
    std::error_code ignored;
    // The decoder is checked before either model loads, so a missing variant fails before the work
    // of loading the encoder. With the error_code overload a path that cannot be examined counts
    // as missing instead of throwing a filesystem error.
    if (!fs::exists(decoderPath, ignored)) {
        throw CohereAsrError::modelNotFound(
            "Decoder not found at " + decoderPath.string() +
            " (variant: " + (variant == DecoderVariant::v2 ? "v2" : "v1") + ").");
    }
    LoadedModels models;
    logger().info("Loading encoder from " + encoderPath.string());
    models.encoder = MLModel::load(encoderPath, configuration);
    logger().info("Loading decoder from " + decoderPath.string());
    models.decoder = MLModel::load(decoderPath, configuration);
    // decode passes the caches by name at each step, so a decoder without k_cache_0 cannot work
    // with it. Checking here reports that at load time and not in the middle of a transcription.
    if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    }
    models.vocabulary = loadVocabulary(folder);
    // Kept with the models because window chooses the form of the self-attention mask from it.
    models.decoderVariant = variant;
    return models;
}

// Scales the valid mel frames by maxEncoder / maxMel and rounds up, so a partly filled encoder
// frame still counts. With maxMel 1000 and maxEncoder 125, 401 mel frames give 50.125 and
// therefore 51. The result is capped at encoderFrames, and the lower bound of 1 is applied last,
// so it holds even for zero frames.
std::int64_t CoherePipeline::encodedLength(std::int64_t melFrames, std::int64_t encoderFrames,
                                           std::int64_t maxMel, std::int64_t maxEncoder) {
    const double scaled = std::ceil(static_cast<double>(melFrames) *
                                    static_cast<double>(maxEncoder) / static_cast<double>(maxMel));
    return static_cast<std::int64_t>(
        std::max(1.0, std::min(static_cast<double>(encoderFrames), scaled)));
}

// Opens the first `length` encoder frames and masks the padding after them: 5 frames with length 3
// give 0, 0, 0, -10000, -10000. A negative length masks every frame, and one at or above `frames`
// masks none.
MLMultiArrayPtr CoherePipeline::crossAttentionMask(std::int64_t frames, std::int64_t length,
                                                   MLMultiArrayDataType type) {
    auto mask = zeroed({1, 1, 1, frames}, type);
    if (length < frames) {
        const std::int64_t from = std::max<std::int64_t>(0, length);
        fillWith(*mask, from, frames - from, kMasked);
    }
    return mask;
}

// Lets step `step` attend to positions 0 to step. The short form has just those step + 1 entries,
// all open, so its shape grows with each step. The full form always has cacheLength entries and
// masks the later ones: at step 2 the indexes 0, 1 and 2 are open. At the last cache position
// nothing is left to mask.
MLMultiArrayPtr CoherePipeline::selfAttentionMask(std::int64_t step, bool fullLength,
                                                  MLMultiArrayDataType type) {
    constexpr std::int64_t limit = CohereAsrConfig::cacheLength;
    if (!fullLength) {
        return zeroed({1, 1, 1, step + 1}, type);
    }
    auto mask = zeroed({1, 1, 1, limit}, type);
    if (step < limit - 1)
        fillWith(*mask, step + 1, limit - step - 1, kMasked);
    return mask;
}

std::pair<MLMultiArrayPtr, std::int64_t> CoherePipeline::encode(
    const std::vector<std::vector<float>>& mel, std::int64_t validFrames, const MLModel& encoder) {
    constexpr std::int64_t bands = CohereAsrConfig::MelSpec::nMels;
    // The copy below indexes one row per band, so too few rows are refused here. Rows beyond the
    // band count are ignored.
    if (static_cast<std::int64_t>(mel.size()) < bands) {
        throw CohereAsrError::invalidInput("the encoder needs 128 mel rows, got " +
                                           std::to_string(mel.size()));
    }
    // The tensor starts at zero, so a row shorter than maxMelFrames is padded with silence values
    // of 0 and a longer one is cut. Each band takes maxMelFrames consecutive floats, hence the
    // offset b * maxMelFrames.
    auto features = zeroed({1, bands, maxMelFrames}, MLMultiArrayDataType::float32);
    for (std::int64_t b = 0; b < bands; ++b) {
        const auto& row = mel[b];
        std::copy_n(row.begin(), std::min<std::size_t>(row.size(), maxMelFrames),
                    features->data<float>() + b * maxMelFrames);
    }
    // feature_length tells the encoder how many of the fixed number of frames are real, since the
    // padded shape no longer shows it.
    const auto out = encoder.prediction(MLDictionaryFeatureProvider(
        {{"input_features", MLFeatureValue::multiArray(features)},
         {"feature_length", MLFeatureValue::multiArray(streaming::int32Filled(
                                {1}, static_cast<std::int32_t>(validFrames)))}}));
    MLMultiArrayPtr hidden = out->multiArray("hidden_states");
    if (!hidden) {
        throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    }
    // The second dimension is read as the frame count just below, so a lower rank has to be
    // refused first.
    if (hidden->shape().size() < 2) {
        throw CohereAsrError::invalidInput("hidden_states has shape " +
                                           shapeDescription(hidden->shape()));
    }
    return {hidden, encodedLength(validFrames, hidden->shape()[1], maxMelFrames, maxEncoderFrames)};
}

// Changes the scores in place, first with the repetition penalty and then with the n-gram ban, so
// a banned score is final. A penalty of 1 and an n below 1 each switch their part off, and ids
// outside the scores are skipped.
void CoherePipeline::applyPenalties(std::vector<float>& scores,
                                    const std::vector<std::int64_t>& history, float penalty,
                                    std::int64_t n) {
    const auto valid = [&](std::int64_t id) {
        return id >= 0 && id < static_cast<std::int64_t>(scores.size());
    };
    if (penalty != 1.0f) {
        // Duplicates are removed so that a token is penalized once, however often it occurs.
        std::vector<std::int64_t> seen(history);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (const std::int64_t id : seen) {
            if (!valid(id))
                continue;
            float& s = scores[id];
            // The sign decides the operation, so that a penalty above 1 lowers the score either
            // way: with 1.25, a score of 2.0 becomes 1.6 and -2.0 becomes -2.5. Dividing a
            // negative score would raise it.
            s = s >= 0 ? s / penalty : s * penalty;
        }
    }
    if (n < 1)
        return;
    // With n of 1 the key below would be empty, and the rule becomes a ban on each token in the
    // history.
    if (n == 1) {
        for (const std::int64_t id : history) {
            if (valid(id))
                scores[id] = -1e9f;
        }
        return;
    }
    const auto size = static_cast<std::int64_t>(history.size());
    if (size < n - 1)
        return;
    // The last n - 1 tokens are the key, and whatever followed the same run earlier is banned.
    // With n = 3 and history 5 6 7 5 6 the key is 5 6; it matches at i = 0, so 7 is banned. The
    // bound i + n <= size leaves out the key's own place, which has no follower yet.
    const auto key = history.end() - (n - 1);
    for (std::int64_t i = 0; i + n <= size; ++i) {
        if (std::equal(key, history.end(), history.begin() + i)) {
            const std::int64_t banned = history[i + n - 1];
            if (valid(banned))
                scores[banned] = -1e9f;
        }
    }
}

// Feeds the prompt one token per step and then feeds back the model's own best token. The result
// holds neither the prompt nor the end-of-text token.
std::vector<std::int64_t> CoherePipeline::decode(const MLMultiArrayPtr& hidden, std::int64_t length,
                                                 CohereAsrConfig::Language language,
                                                 std::int64_t maxNewTokens, float penalty,
                                                 std::int64_t ngram, const MLModel& decoder,
                                                 bool fullLengthMask) {
    const auto prompt = CohereAsrConfig::promptTokenIds(language);
    const auto p = static_cast<std::int64_t>(prompt.size());
    // The lower bound keeps p + maxNewTokens from going negative, and the upper bound keeps the
    // sum far from integer overflow.
    if (maxNewTokens < -p || maxNewTokens > (std::int64_t{1} << 40)) {
        throw CohereAsrError::invalidInput("maxNewTokens " + std::to_string(maxNewTokens) +
                                           " is out of range");
    }
    if (p + maxNewTokens == 0)
        return {};
    if (hidden->shape().size() < 2) {
        throw CohereAsrError::invalidInput("hidden_states has shape " +
                                           shapeDescription(hidden->shape()));
    }
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto k0 = inputs.find("k_cache_0");
    // Caches and both attention masks use the element type the model declares for k_cache_0, with
    // half precision as the fallback when no such tensor input is described.
    const MLMultiArrayDataType cacheType =
        k0 != inputs.end() && k0->second.type == MLFeatureType::multiArray
            ? k0->second.dataType
            : MLMultiArrayDataType::float16;
    const std::vector<std::int64_t> cacheShape = {
        1, CohereAsrConfig::cacheHeads, CohereAsrConfig::cacheLength, CohereAsrConfig::headSize};
    std::vector<MLMultiArrayPtr> keys, values;
    for (std::int64_t i = 0; i < kLayers; ++i) {
        keys.push_back(zeroed(cacheShape, cacheType));
        values.push_back(zeroed(cacheShape, cacheType));
    }
    // The encoder frames stay the same during decoding, so this mask is built once, while the
    // self-attention mask is rebuilt at each step.
    const MLMultiArrayPtr cross = crossAttentionMask(hidden->shape()[1], length, cacheType);
    // Counts steps, prompt included. Each step takes one cache position, so cacheLength bounds it
    // whatever the caller asks for.
    const std::int64_t limit =
        std::min<std::int64_t>(p + maxNewTokens, CohereAsrConfig::cacheLength);
    std::vector<std::int64_t> generated, history;
    std::vector<float> scores;
    std::int64_t token = prompt[0];
    for (std::int64_t step = 0;; ++step) {
        std::vector<std::pair<std::string, MLFeatureValue>> features = {
            {"input_id", MLFeatureValue::multiArray(
                             streaming::int32Filled({1, 1}, static_cast<std::int32_t>(token)))},
            {"position_id", MLFeatureValue::multiArray(
                                streaming::int32Filled({1, 1}, static_cast<std::int32_t>(step)))},
            {"encoder_hidden_states", MLFeatureValue::multiArray(hidden)},
            {"cross_attention_mask", MLFeatureValue::multiArray(cross)},
            {"attention_mask",
             MLFeatureValue::multiArray(selfAttentionMask(step, fullLengthMask, cacheType))}};
        for (std::int64_t i = 0; i < kLayers; ++i) {
            features.emplace_back("k_cache_" + std::to_string(i),
                                  MLFeatureValue::multiArray(keys[i]));
            features.emplace_back("v_cache_" + std::to_string(i),
                                  MLFeatureValue::multiArray(values[i]));
        }
        const auto out = decoder.prediction(MLDictionaryFeatureProvider(
            std::map<std::string, MLFeatureValue>(features.begin(), features.end())));
        const MLMultiArrayPtr logits = out->multiArray("logits");
        if (!logits) {
            throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        }
        // The logits may have another element type, so they are read into a float buffer that is
        // reused between steps.
        scores.resize(static_cast<std::size_t>(logits->count()));
        detail::readFloats(*logits, logits->count(), scores.data());
        applyPenalties(scores, history, penalty, ngram);
        const std::int64_t best =
            detail::firstArgmax(scores.data(), static_cast<std::int64_t>(scores.size()));
        history.push_back(token);
        // While prompt tokens remain, the model's choice is dropped and the call serves just to
        // fill the caches. With 10 prompt tokens, steps 0 to 8 set the next prompt token and step
        // 9 gives the first token that is kept.
        if (step < p - 1) {
            token = prompt[step + 1];
        } else {
            if (best == CohereAsrConfig::SpecialTokens::endOfText)
                return generated;
            generated.push_back(best);
            token = best;
        }
        // The returned caches become the inputs of the next step; without this exchange the
        // decoder would forget the tokens already fed. Only the pointers move, and a missing
        // tensor ends the run with an error.
        for (std::int64_t i = 0; i < kLayers; ++i) {
            MLMultiArrayPtr k = out->multiArray("k_cache_" + std::to_string(i) + "_out");
            MLMultiArrayPtr v = out->multiArray("v_cache_" + std::to_string(i) + "_out");
            if (!k || !v) {
                throw CohereAsrError::decodingFailed("Missing updated cache for layer " +
                                                     std::to_string(i));
            }
            keys[i] = std::move(k);
            values[i] = std::move(v);
        }
        if (step + 1 >= limit)
            return generated;
    }
}

// Takes no lock, because both callers already hold turn_. It leaves the text and total time to
// them, and the mel computation counts in neither of the two model times.
CoherePipeline::TranscriptionResult CoherePipeline::window(std::span<const float> samples,
                                                           const LoadedModels& models,
                                                           CohereAsrConfig::Language language,
                                                           std::int64_t maxNewTokens, float penalty,
                                                           std::int64_t ngram) {
    const auto computed = melExtractor_->compute(samples);
    const auto mel =
        CohereMelSpectrogram::padOrTrim(computed.mel, computed.validFrames, maxMelFrames);
    if (mel.validFrames < 1) {
        throw CohereAsrError::invalidInput("Audio too short to extract mel features");
    }
    TranscriptionResult r;
    auto t0 = Clock::now();
    const auto [hidden, length] = encode(mel.mel, mel.validFrames, *models.encoder);
    r.encoderSeconds = since(t0);
    t0 = Clock::now();
    r.tokenIds = decode(hidden, length, language, maxNewTokens, penalty, ngram, *models.decoder,
                        usesFullLengthMask(models.decoderVariant));
    r.decoderSeconds = since(t0);
    return r;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> samples,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               std::int64_t maxNewTokens,
                                                               float penalty, std::int64_t ngram) {
    // Held until the result is ready, so calls on one pipeline run one after another.
    std::lock_guard turn(turn_);
    const auto t0 = Clock::now();
    TranscriptionResult r = window(samples, models, language, maxNewTokens, penalty, ngram);
    r.text = detokenize(r.tokenIds, models.vocabulary);
    r.totalSeconds = since(t0);
    return r;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(
    std::span<const float> samples, const LoadedModels& models, CohereAsrConfig::Language language,
    std::int64_t maxNewTokens, float penalty, std::int64_t ngram) {
    constexpr std::size_t windowSamples = CohereAsrConfig::windowSamples;
    // Distance between window starts. What a window covers beyond it is heard again by the next
    // one, which gives mergeTokens common tokens to align on.
    constexpr std::size_t stride = 480000;
    std::lock_guard turn(turn_);
    const auto t0 = Clock::now();
    TranscriptionResult total;
    // The end test comes after the work, so input shorter than one window is still processed once.
    // An error in one window ends the whole call without a partial result.
    for (std::size_t s = 0;; s += stride) {
        const std::size_t end = std::min(samples.size(), s + windowSamples);
        const TranscriptionResult w =
            window(samples.subspan(s, end - s), models, language, maxNewTokens, penalty, ngram);
        total.encoderSeconds += w.encoderSeconds;
        total.decoderSeconds += w.decoderSeconds;
        // Looks for the overlap in 32 tokens on each side and accepts it from 4 equal tokens in a
        // row, so a chance match of a few tokens cuts nothing.
        total.tokenIds = mergeTokens(total.tokenIds, w.tokenIds, 32, 4);
        if (s + windowSamples >= samples.size())
            break;
    }
    // The text is built once from the merged ids, since the text of single windows would repeat
    // the overlap.
    total.text = detokenize(total.tokenIds, models.vocabulary);
    total.totalSeconds = since(t0);
    return total;
}

// Finds the longest run of tokens common to the end of `earlier` and the start of `next`, keeps
// `earlier` whole and appends what follows the run in `next`. For 1 2 3 4 5 6 and 9 3 4 5 6 7 with
// minimumRun 4, the run 3 4 5 6 ends after five tokens of `next`, so just 7 is added.
std::vector<std::int64_t> CoherePipeline::mergeTokens(const std::vector<std::int64_t>& earlier,
                                                      const std::vector<std::int64_t>& next,
                                                      std::size_t window, std::size_t minimumRun) {
    if (earlier.empty())
        return next;
    if (next.empty())
        return earlier;
    const std::size_t tailStart = earlier.size() > window ? earlier.size() - window : 0;
    const std::span<const std::int64_t> tail(earlier.data() + tailStart,
                                             earlier.size() - tailStart);
    const std::span<const std::int64_t> head(next.data(), std::min(window, next.size()));
    // current[j] is the length of the common run ending at tail[i] and head[j - 1], one more than
    // the diagonal neighbour in the row before. Two rows are therefore enough, and column 0 stays
    // zero as the border.
    std::vector<std::size_t> previous(head.size() + 1, 0), current(head.size() + 1, 0);
    std::size_t best = 0, bestEnd = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        for (std::size_t j = 1; j <= head.size(); ++j) {
            current[j] = tail[i] == head[j - 1] ? previous[j - 1] + 1 : 0;
            if (current[j] > best) {  // on equal lengths the first found stays
                best = current[j];
                bestEnd = j;
            }
        }
        std::swap(previous, current);
    }
    std::vector<std::int64_t> merged(earlier);
    // A run below the minimum counts as no overlap, and `next` is then appended from its first
    // token.
    merged.insert(merged.end(),
                  next.begin() + static_cast<std::ptrdiff_t>(best < minimumRun ? 0 : bestEnd),
                  next.end());
    return merged;
}

}  // namespace murmeltide
