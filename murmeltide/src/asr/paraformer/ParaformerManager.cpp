/*
 * Turns Chinese speech audio into text with four Core ML models and a vocabulary that are found,
 * downloaded and loaded here as one set. Samples go through the preprocessor to features, the
 * encoder to frames, and the CIF model to one weight per frame; the weights decide where frames
 * are summed into token embeddings, and the decoder scores those embeddings for a lookup in the
 * vocabulary. The models and the reused input arrays are shared state guarded by `turn_`: the
 * public stage methods take the lock and call an unlocked helper, while `transcribe` holds it once
 * across the whole chain. Models must be loaded before a stage is run.
 */
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "../HorizontalSpace.hpp"
#include "../OfflineModelFiles.hpp"
#include "../VocabularyFile.hpp"
#include "../streaming/StreamingTensors.hpp"
#include "ParaformerModelSet.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelNames.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace names = ParaformerModelSet;
namespace files = ModelNames::ParaformerZh;

namespace {

// The logger is built on first use, and C++ makes that initialisation thread-safe, so it does not
// depend on the order in which global objects are constructed.
const AppLogger& managerLogger() {
    static const AppLogger logger("ParaformerManager");
    return logger;
}

const AppLogger& modelsLogger() {
    static const AppLogger logger("ParaformerModels");
    return logger;
}

// Gives the base name without the compiled extension: `loadModel` takes it like this, while
// `modelsExist` appends the extension itself. Any value other than int8 selects the default
// encoder.
std::string encoderName(ParaformerPrecision p) {
    return std::string(p == ParaformerPrecision::int8 ? files::encoderInt8 : files::encoder);
}

std::string decoderName(ParaformerPrecision p) {
    return std::string(p == ParaformerPrecision::int8 ? files::decoderInt8 : files::decoder);
}

using detail::readFloats;

using detail::int32Scalar;

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. The two spellings are
// the ones `paraformerPrecisionFromString` accepts, so a value survives the round trip.
std::string_view toString(ParaformerPrecision precision) noexcept {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

// The match is exact and case-sensitive: "int8" is accepted, while "INT8", " int8" and an empty
// string give nullopt, which leaves the choice of a default to the caller.
std::optional<ParaformerPrecision> paraformerPrecisionFromString(std::string_view raw) noexcept {
    if (raw == "fp16") {
        return ParaformerPrecision::fp16;
    }
    if (raw == "int8") {
        return ParaformerPrecision::int8;
    }
    return std::nullopt;
}

// Takes the first bucket that holds the frames, so the list has to be in ascending order for this
// to be the tightest fit. With buckets of 100 and 200, 100 frames would give 100, 101 would give
// 200, and 250 would also give 200; a caller must therefore cut the frames to the largest bucket
// itself, as `transcribe` does with `maxFrames`.
std::int64_t ParaformerConfig::bucket(std::int64_t frames) noexcept {
    for (std::int64_t b : lengthBuckets) {
        if (b >= frames) {
            return b;
        }
    }
    return lengthBuckets.back();
}

// ---- the set --------------------------------------------------------------------------------

fs::path ParaformerModels::defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

// Checks just the files of the requested precision, so a folder that holds a full fp16 set still
// counts as incomplete for int8. It tests presence alone and does not open the files.
bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    const std::string compiled(ModelNames::compiledExtension);
    for (const std::string& name :
         {std::string(files::preprocessorFile), encoderName(precision) + compiled,
          std::string(files::cifAlphasFile), decoderName(precision) + compiled,
          std::string(files::vocabularyFile)}) {
        // With an error code `exists` does not throw; a path that cannot be examined is reported
        // as absent, and the set then counts as incomplete.
        std::error_code ignored;
        if (!fs::exists(folder / name, ignored)) {
            return false;
        }
    }
    return true;
}

MLModelPtr ParaformerModels::loadModel(const std::string& name, const fs::path& folder,
                                       const MLModelConfiguration& configuration) {
    return detail::loadCompiledOrPackage(folder, name, configuration, "Paraformer");
}

std::map<std::int64_t, std::string> ParaformerModels::parseVocabulary(const std::string& text) {
    const Vocabulary parsed = detail::parseVocabularyDocument(text);
    return {parsed.begin(), parsed.end()};
}

std::map<std::int64_t, std::string> ParaformerModels::loadVocabulary(const fs::path& folder) {
    return parseVocabulary(readWholeFile(folder / std::string(files::vocabularyFile)));
}

// Precision changes the encoder and the decoder only; the preprocessor, the CIF model and the
// vocabulary are common to both. The set is built in a local object, so an exception part way
// leaves the caller without a half-filled set.
ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    // The preprocessor runs on the CPU alone; the other three models may also use the Neural
    // Engine.
    MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration neural;
    neural.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    ParaformerModels models;
    models.preprocessor = loadModel(std::string(files::preprocessor), folder, cpu);
    models.encoder = loadModel(encoderName(precision), folder, neural);
    models.cifAlphas = loadModel(std::string(files::cifAlphas), folder, neural);
    models.decoder = loadModel(decoderName(precision), folder, neural);
    models.vocabulary = loadVocabulary(folder);
    modelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(toString(precision)) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const std::optional<fs::path>& modelsDirectory,
                                                   const ProgressHandler& progressHandler,
                                                   bool force) {
    // The completeness test handed over here captures the requested precision, so the folder is
    // judged by the same file names that `load` opens next. The default directory is worked out
    // even when the caller passes one, because `value_or` evaluates its argument first.
    const fs::path folder = detail::ensureModelFolder(
        Repo::paraformerLargeZh, modelsDirectory.value_or(defaultCacheDirectory()), force,
        "Paraformer", [&](const fs::path& set) { return modelsExist(set, precision); },
        std::nullopt, progressHandler, modelsLogger());
    return load(folder, precision);
}

// ---- the manager ----------------------------------------------------------------------------

void ParaformerManager::loadModels(ParaformerModels models) {
    // Waiting for the lock keeps a set from being swapped in the middle of a transcription, where
    // the encoder of one set could otherwise meet the decoder or vocabulary of another.
    std::lock_guard turn(turn_);
    models_ = std::move(models);
}

// Reading and resampling happen before `transcribe` takes the lock, so a long file being converted
// does not hold up other callers.
std::string ParaformerManager::transcribeFile(const fs::path& file) {
    const AudioConverter converter;
    return transcribe(converter.resampleAudioFile(file));
}

namespace {

// Integrate-and-fire over `count` frames of `dim` values (`frameAt(t)` gives frame t), calling
// `fire(accumulator)` for each embedding: one each time the integrated weight reaches the
// threshold (a frame fires at most once, whatever its weight), and after the last frame one more
// step with the tail weight over a zero frame.
// The accumulator's two row operations are common/RowKernels.hpp's, in the widest lanes the
// processor has (the 512-wide rows of every frame are most of the integrate-and-fire's time);
// every path gives the same embeddings.
using detail::addScaledRow;
using detail::setScaledRow;

template <class FrameAt, class Fire>
void integrateAndFire(std::size_t count, std::size_t dim, std::span<const float> weights,
                      const FrameAt& frameAt, const Fire& fire) {
    // Running weighted sum of the frames that belong to the token being built. It lives across
    // steps, and its content changes again as soon as `fire` returns, so the callback has to copy
    // what it wants to keep.
    std::vector<float> accumulator(dim, 0.0f);
    float integrated = 0.0f;
    const auto step = [&](float a, const float* frame) {
        integrated += a;
        // Below the threshold the whole frame belongs to the current token and nothing is emitted.
        // A weight that lands exactly on the threshold takes the other path, with a remainder of
        // 0.
        if (integrated < ParaformerConfig::cifThreshold) {
            addScaledRow(accumulator.data(), a, frame, dim);
            return;
        }
        // The threshold is reached (or passed): the frame's share up to it completes this token,
        // the rest starts the next one.
        const float remainder = integrated - ParaformerConfig::cifThreshold;
        // Example: with 0.2 still to go and a weight of 0.5, the sum passes the threshold by 0.3.
        // The remainder is 0.3 and the used part 0.2, so this token gets 0.2 of the frame and the
        // next one starts with 0.3 of it.
        const float used = a - remainder;
        addScaledRow(accumulator.data(), used, frame, dim);
        fire(accumulator.data());
        // This overwrites the accumulator instead of adding to it, which also clears the finished
        // token. It must come after `fire`, which reads the same buffer.
        setScaledRow(accumulator.data(), remainder, frame, dim);
        integrated = remainder;
    };
    // Stops at the shorter of the two inputs, so surplus frames or surplus weights are ignored.
    for (std::size_t t = 0; t < std::min(count, weights.size()); ++t) {
        step(weights[t], frameAt(t));
    }
    // The zero frame adds nothing to the embedding; it only raises the integrated weight. A last
    // token that is nearly complete is thereby emitted, while one whose weight plus the tail
    // weight stays under the threshold is discarded. This step also runs when there are no frames.
    const std::vector<float> silence(dim, 0.0f);
    step(ParaformerConfig::tailThreshold, silence.data());
}

using detail::fillRows;

}  // namespace

// Gives the slot's array the shape [1, rowCount, width]. The slots outlive a call, which is why
// the members that count filled rows must be kept in step with what is written into them.
MLMultiArray& ParaformerManager::Inputs::rows(MLMultiArrayPtr& slot, std::int64_t rowCount,
                                              std::int64_t width) {
    return streaming::reusable(slot, {1, rowCount, width});
}

MLMultiArrayPtr ParaformerManager::runPreprocessor(std::span<const float> samples) {
    std::lock_guard turn(turn_);
    return preprocess(samples);
}

// Expects `turn_` to be held, since it writes the shared waveform input. That input is as long as
// the audio, unlike the encoder's, which is padded to a bucket.
MLMultiArrayPtr ParaformerManager::preprocess(std::span<const float> samples) {
    MLMultiArray& waveform =
        streaming::reusable(inputs_.waveform, {1, static_cast<std::int64_t>(samples.size())});
    // The scaled values are written straight into the model's input, so the caller's samples stay
    // unchanged.
    detail::scaleInto(samples.data(), samples.size(), ParaformerConfig::audioScale,
                      waveform.data<float>());
    const auto out =
        detail::loadedModel(models_.preprocessor)
            .prediction(MLDictionaryFeatureProvider(
                {{names::Preprocessor::waveform, MLFeatureValue::multiArray(inputs_.waveform)}}));
    MLMultiArrayPtr features = out->multiArray(names::Preprocessor::features);
    if (!features) {
        throw ASRError::processingFailed("Paraformer preprocessor produced no `features`");
    }
    // The check makes later steps possible: `transcribe` reads the frame count from `shape[1]`,
    // and `encode` copies rows of exactly `featureDim` values.
    const auto& shape = features->shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != ParaformerConfig::featureDim) {
        throw ASRError::processingFailed("Paraformer preprocessor features have shape " +
                                         shapeDescription(shape) + ", expected [1, frames, 560]");
    }
    return features;
}

MLMultiArrayPtr ParaformerManager::runEncoder(const MLMultiArray& features, std::int64_t frames,
                                              std::int64_t bucket) {
    std::lock_guard turn(turn_);
    return encode(features, frames, bucket);
}

// Copies the first `frames` feature rows into an input of `bucket` rows and passes the true count
// beside it, so the model can tell speech from padding. Expects `turn_` to be held and `frames` to
// fit the bucket.
MLMultiArrayPtr ParaformerManager::encode(const MLMultiArray& features, std::int64_t frames,
                                          std::int64_t bucket) {
    constexpr std::int64_t width = ParaformerConfig::featureDim;
    // Each bucket has its own input array and its own count of filled rows. Sharing one count
    // between buckets would describe the wrong array after a change of length.
    MLMultiArrayPtr& speech = inputs_.speech[bucket];
    MLMultiArray& input = Inputs::rows(speech, bucket, width);
    std::int64_t& dirty = inputs_.speechRows[bucket];
    // Contiguous float32 data can be read in place. Other types or strided layouts are first
    // converted into a dense buffer, because `fillRows` is given a plain float pointer.
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        fillRows(input, features.data<float>(), frames, width, dirty);
    } else {
        std::vector<float> values(static_cast<std::size_t>(frames * width));
        readFloats(features, frames * width, values.data());
        fillRows(input, values.data(), frames, width, dirty);
    }
    const auto out =
        detail::loadedModel(models_.encoder)
            .prediction(MLDictionaryFeatureProvider(
                {{names::Encoder::speech, MLFeatureValue::multiArray(speech)},
                 {names::Encoder::speechLengths,
                  MLFeatureValue::multiArray(int32Scalar(inputs_.speechLength, frames))}}));
    MLMultiArrayPtr encoded = out->multiArray(names::Encoder::output);
    if (!encoded) {
        throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");
    }
    return encoded;
}

std::vector<float> ParaformerManager::runCifAlphas(const MLMultiArrayPtr& encoderOutput,
                                                   std::int64_t frames) {
    std::lock_guard turn(turn_);
    return cifWeights(encoderOutput, frames);
}

// Returns one weight per real frame. The model sees the whole padded output, so it may give more
// values than `frames`; the surplus is left out so that padding cannot fire tokens, and too few
// values are an error.
std::vector<float> ParaformerManager::cifWeights(const MLMultiArrayPtr& encoderOutput,
                                                 std::int64_t frames) {
    const auto out =
        detail::loadedModel(models_.cifAlphas)
            .prediction(MLDictionaryFeatureProvider(
                {{names::CifAlphas::input, MLFeatureValue::multiArray(encoderOutput)}}));
    const MLMultiArrayPtr alphas = out->multiArray(names::CifAlphas::alphas);
    if (!alphas || alphas->count() < frames) {
        throw ASRError::processingFailed("Paraformer CifAlphas produced no `alphas`");
    }
    std::vector<float> weights(static_cast<std::size_t>(frames));
    readFloats(*alphas, frames, weights.data());
    return weights;
}

MLMultiArrayPtr ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encoderFrames,
                                              std::int64_t frames,
                                              const std::vector<std::vector<float>>& embeddings,
                                              std::int64_t tokens) {
    std::lock_guard turn(turn_);
    constexpr std::int64_t width = ParaformerConfig::encoderDim;
    // Packs the rows one after another at a fixed width: longer rows are cut, and short or absent
    // rows keep the zeros of the buffer. With a width of 512, row 2 starts at index 1024.
    const auto flatten = [&](const std::vector<std::vector<float>>& rows, std::int64_t count) {
        std::vector<float> flat(static_cast<std::size_t>(count * width), 0.0f);
        for (std::int64_t r = 0;
             r < std::min<std::int64_t>(count, static_cast<std::int64_t>(rows.size())); ++r) {
            const auto& row = rows[static_cast<std::size_t>(r)];
            std::copy_n(row.begin(), std::min<std::size_t>(row.size(), width),
                        flat.begin() + r * width);
        }
        return flat;
    };
    const std::int64_t usedFrames = std::min(frames, ParaformerConfig::maxFrames);
    const std::int64_t usedTokens = std::min(tokens, ParaformerConfig::maxTokens);
    // The temporary vector made by `flatten` lives until the end of this full statement, so its
    // `data()` pointer is valid during the call but must not be stored.
    fillRows(Inputs::rows(inputs_.enc, ParaformerConfig::maxFrames, width),
             flatten(encoderFrames, usedFrames).data(), usedFrames, width, inputs_.encRows);
    fillRows(Inputs::rows(inputs_.ac, ParaformerConfig::maxTokens, width),
             flatten(embeddings, usedTokens).data(), usedTokens, width, inputs_.acRows);
    return decode(frames, tokens);
}

// Takes no arrays because it reads `inputs_.enc` and `inputs_.ac`; both must be filled first,
// under the same hold of `turn_`. The two counts tell the model how many rows of these fixed-size
// inputs are real.
MLMultiArrayPtr ParaformerManager::decode(std::int64_t frames, std::int64_t tokens) {
    const auto out =
        detail::loadedModel(models_.decoder)
            .prediction(MLDictionaryFeatureProvider(
                {{names::Decoder::encoder, MLFeatureValue::multiArray(inputs_.enc)},
                 {names::Decoder::encoderLength,
                  MLFeatureValue::multiArray(int32Scalar(inputs_.encLength, frames))},
                 {names::Decoder::embeddings, MLFeatureValue::multiArray(inputs_.ac)},
                 {names::Decoder::tokenCount,
                  MLFeatureValue::multiArray(int32Scalar(inputs_.tokenCount, tokens))}}));
    MLMultiArrayPtr logits = out->multiArray(names::Decoder::logits);
    if (!logits) {
        throw ASRError::processingFailed("Paraformer decoder produced no `logits`");
    }
    return logits;
}

// Splits the output into separate rows, using its last dimension as the row width. The size is
// checked before reading: 3 frames of width 4 need at least 12 values, and frame 1 is then values
// 4 to 7. It uses neither the models nor the shared inputs, so it takes no lock.
std::vector<std::vector<float>> ParaformerManager::extractEncoderFrames(
    const MLMultiArray& encoderOutput, std::int64_t frames) {
    const auto& shape = encoderOutput.shape();
    const std::int64_t width = shape.empty() ? 0 : shape.back();
    if (width <= 0 || encoderOutput.count() < frames * width) {
        throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");
    }
    std::vector<float> all(static_cast<std::size_t>(frames * width));
    readFloats(encoderOutput, frames * width, all.data());
    std::vector<std::vector<float>> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) {
        out.emplace_back(all.begin() + t * width, all.begin() + (t + 1) * width);
    }
    return out;
}

// Runs the same accumulation as `transcribe`, but on separate rows and with no cap on the number
// of embeddings. The first frame sets the width: longer frames are read only up to it. With no
// frames, `encoderDim` is used.
std::vector<std::vector<float>> ParaformerManager::continuousIntegrateAndFire(
    const std::vector<std::vector<float>>& frames, std::span<const float> weights) {
    const std::size_t dim = frames.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim)
                                           : frames.front().size();
    // One buffer serves all short frames. That works because a step is done with its frame before
    // the next one is requested.
    std::vector<float> padded(dim, 0.0f);
    std::vector<std::vector<float>> fired;
    integrateAndFire(
        frames.size(), dim, weights,
        [&](std::size_t t) -> const float* {
            if (frames[t].size() >= dim) {
                return frames[t].data();
            }
            // A shorter frame counts its missing values as 0.
            std::fill(padded.begin(), padded.end(), 0.0f);
            std::copy(frames[t].begin(), frames[t].end(), padded.begin());
            return padded.data();
        },
        [&](const float* embedding) { fired.emplace_back(embedding, embedding + dim); });
    return fired;
}

// Takes the lock because the lookup reads `models_.vocabulary`, which `loadModels` can replace.
std::string ParaformerManager::decodeTokens(const MLMultiArray& logits, std::int64_t tokens) const {
    std::lock_guard turn(turn_);
    return decodeTokensLocked(logits, tokens);
}

std::string ParaformerManager::decodeTokensLocked(const MLMultiArray& logits,
                                                  std::int64_t tokens) const {
    const auto& shape = logits.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Paraformer decoder logits have shape " +
                                         shapeDescription(shape) + ", expected [1, rows, tokens]");
    }
    const std::int64_t v = shape[2];
    // The logits may have more rows than there are tokens; rows past the token count come from
    // padding and are not read.
    const std::int64_t rows = std::min(tokens, shape[1]);
    // The views point into the strings of `models_.vocabulary`, so the lock has to stay held until
    // the pieces have been joined.
    std::vector<std::string_view> pieces;
    detail::forEachFloatRow(logits, rows, v, [&](std::int64_t, const float* row) {
        const std::int64_t best = detail::firstArgmax(row, v);
        if (std::find(ParaformerConfig::specialTokenIds.begin(),
                      ParaformerConfig::specialTokenIds.end(),
                      best) != ParaformerConfig::specialTokenIds.end()) {
            // Leaves only this row's callback: a special token adds no text but does not end the
            // decoding, and later rows are still read. An id that is not in the vocabulary is
            // passed over in the same way.
            return;
        }
        if (const auto it = models_.vocabulary.find(best); it != models_.vocabulary.end()) {
            pieces.push_back(it->second);
        }
    });
    return detail::trimBlanksAndTabs(Tokenizer::joinPieces(pieces));
}

// One hold of the lock covers all stages, because they pass data through the shared inputs and a
// second call in between would overwrite them. The unlocked helpers are used for that reason.
std::string ParaformerManager::transcribe(std::span<const float> samples) {
    std::lock_guard turn(turn_);
    const MLMultiArrayPtr features = preprocess(samples);
    std::int64_t frames = features->shape()[1];
    if (frames > ParaformerConfig::maxFrames) {
        managerLogger().warning("audio too long (" + std::to_string(frames) +
                                " frames); truncating to " +
                                std::to_string(ParaformerConfig::maxFrames));
        // Only the count is reduced; the features keep their full length, and the later steps read
        // just the first `frames` rows. The text then covers the start of the audio.
        frames = ParaformerConfig::maxFrames;
    }
    const std::int64_t bucket = ParaformerConfig::bucket(frames);
    const MLMultiArrayPtr encoded = encode(*features, frames, bucket);
    const std::vector<float> weights = cifWeights(encoded, frames);

    // The encoder frames go straight into the decoder's input, and each fired embedding into
    // its row of the token input: no copies of either in between.
    constexpr std::int64_t width = ParaformerConfig::encoderDim;
    // The row width is taken from the output itself, and the size check comes before the raw
    // pointer reads below, which have no bounds check of their own.
    const std::int64_t encodedWidth = encoded->shape().empty() ? 0 : encoded->shape().back();
    if (encodedWidth <= 0 || encoded->count() < frames * encodedWidth) {
        throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");
    }
    std::vector<float> converted;
    // Points either into `encoded` or into `converted`, so both must stay alive and unchanged
    // until the decoder's encoder input has been filled.
    const float* encodedRows = nullptr;
    if (encoded->dataType() == MLMultiArrayDataType::float32 && encoded->isContiguous()) {
        encodedRows = encoded->data<float>();
    } else {
        converted.resize(static_cast<std::size_t>(frames * encodedWidth));
        readFloats(*encoded, frames * encodedWidth, converted.data());
        encodedRows = converted.data();
    }
    MLMultiArray& ac = Inputs::rows(inputs_.ac, ParaformerConfig::maxTokens, width);
    std::int64_t fired = 0;
    const auto dim = static_cast<std::size_t>(encodedWidth);
    integrateAndFire(
        static_cast<std::size_t>(frames), dim, weights,
        [&](std::size_t t) { return encodedRows + t * dim; },
        [&](const float* embedding) {
            if (fired < ParaformerConfig::maxTokens) {  // later embeddings are dropped
                std::memcpy(ac.data<float>() + fired * width, embedding,
                            std::min<std::size_t>(dim, width) * sizeof(float));
            }
            // Counts dropped embeddings too, so the value can exceed `maxTokens` and is cut to it
            // before use.
            ++fired;
        });
    // No token means no text, so the decoder is skipped. No row of `ac` was written in this case,
    // so the stored row count still describes the array.
    if (fired == 0) {
        return "";
    }
    const std::int64_t count = std::min(fired, ParaformerConfig::maxTokens);
    // The rows written above stand; only rows left from a longer call are cleared.
    std::int64_t acRows = inputs_.acRows;
    fillRows(ac, nullptr, count, width, acRows);
    inputs_.acRows = count;
    MLMultiArray& enc = Inputs::rows(inputs_.enc, ParaformerConfig::maxFrames, width);
    if (encodedWidth == width) {
        fillRows(enc, encodedRows, frames, width, inputs_.encRows);
    } else {
        // When the widths differ, each row is copied on its own: a wider row loses its last
        // values, and a narrower one is filled up with zeros to the decoder's width.
        std::vector<float> rows(static_cast<std::size_t>(frames * width), 0.0f);
        for (std::int64_t t = 0; t < frames; ++t) {
            std::copy_n(encodedRows + t * encodedWidth, std::min(encodedWidth, width),
                        rows.begin() + t * width);
        }
        fillRows(enc, rows.data(), frames, width, inputs_.encRows);
    }
    const MLMultiArrayPtr logits = decode(frames, count);
    // The capped count is used for decoding the logits as well, so the text has at most one piece
    // per embedding given to the decoder.
    return decodeTokensLocked(*logits, count);
}

}  // namespace murmeltide
