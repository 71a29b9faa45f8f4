/*
 * Turns audio into speaker embeddings by chaining two models: one makes feature arrays from a
 * window of samples, the other makes a vector from those features plus a weight per frame. The
 * constructor checks both models' descriptions and settles the input shapes and the sample and
 * frame counts, which the input builders then rely on. A single time span goes through embedSpan,
 * which builds its own mask of ones and zeros. A finished segmentation is instead replayed as a
 * closed stream of chunks into the streaming overload. Failures of the models' setup or output are
 * raised as OfflineDiarizationError.
 */
#include "murmeltide/diarization/offline/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "OfflineArrays.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

namespace murmeltide {

namespace {

using E = OfflineDiarizationError;
using Shape = std::vector<std::int64_t>;
using Constraint = MLFeatureDescription;

// The entry of `desired` standing for template index i: its last entry beyond its end, 1 when
// it is empty; never below 1.
std::int64_t desiredAt(const Shape& desired, std::size_t i) {
    if (desired.empty())
        return 1;
    // With desired {1, 1, 160000}, index 2 and any index past it give 160000.
    return std::max<std::int64_t>(i < desired.size() ? desired[i] : desired.back(), 1);
}

// Flexible dimensions are declared as values below 1, so the search steps back one axis before
// giving up: {1, 589, -1} gives 589, while {589, -1, -1} gives the fallback. A null constraint
// also gives the fallback.
std::int64_t lastDimension(const Constraint* constraint, std::int64_t fallback) {
    if (!constraint || constraint->shape.empty())
        return fallback;
    const Shape& shape = constraint->shape;
    if (shape.back() >= 1)
        return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1)
        return shape[shape.size() - 2];
    return fallback;
}

// Looks at the sources in the same order as resolveShape, so the rank belongs to the shape that
// will be resolved. It is 0 when the constraint declares nothing, which is why callers raise it to
// a minimum of their own.
std::size_t constraintRank(const Constraint& constraint) {
    if (!constraint.enumeratedShapes.empty() && !constraint.enumeratedShapes.front().empty())
        return constraint.enumeratedShapes.front().size();
    if (!constraint.shape.empty())
        return constraint.shape.size();
    return constraint.sizeRanges.size();
}

// Fixed dimensions of the template win and only those below 1 are taken from `desired`. The result
// has the template's rank: {1, -1, 160000} with desired {1, 1, 80000} becomes {1, 1, 160000}.
Shape fillShape(const Shape& shapeTemplate, const Shape& desired) {
    Shape filled(shapeTemplate.size());
    for (std::size_t i = 0; i < shapeTemplate.size(); ++i)
        filled[i] = shapeTemplate[i] > 0 ? shapeTemplate[i] : desiredAt(desired, i);
    return filled;
}

// Picks one concrete shape from the first source that has content: the first enumerated shape,
// then the declared shape, then the size ranges, then `desired` itself. Every entry of the result
// is at least 1.
Shape resolveShape(const Constraint& constraint, const Shape& desired) {
    if (!constraint.enumeratedShapes.empty() && !constraint.enumeratedShapes.front().empty())
        return fillShape(constraint.enumeratedShapes.front(), desired);
    if (!constraint.shape.empty())
        return fillShape(constraint.shape, desired);
    if (!constraint.sizeRanges.empty()) {
        Shape resolved(constraint.sizeRanges.size());
        for (std::size_t i = 0; i < resolved.size(); ++i) {
            // A usable lower bound takes precedence over the desired entry; a bound of 0 or less
            // leaves the choice to `desired`.
            const std::int64_t lower = constraint.sizeRanges[i].lowerBound;
            resolved[i] = lower >= 1 ? lower : desiredAt(desired, i);
        }
        return resolved;
    }
    Shape resolved = desired;
    for (auto& entry : resolved)
        entry = std::max<std::int64_t>(entry, 1);
    return resolved;
}

// A desired shape of `rank` ones ending in `last`.
Shape desiredShape(std::size_t rank, std::int64_t last) {
    // `rank` must be at least 1, because back() on an empty vector is undefined. The constructor
    // passes at least 2 or 3.
    Shape shape(rank, 1);
    shape.back() = last;
    return shape;
}

std::string joinShape(const Shape& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            text += "\u00D7";
        text += std::to_string(shape[i]);
    }
    return text;
}

// A missing name and a feature of another type both give null, so callers need one test. The
// pointer leads into `features` and is valid only as long as that map's entry is.
const MLFeatureDescription* multiArrayFeature(
    const std::map<std::string, MLFeatureDescription>& features, const std::string& name) {
    const auto found = features.find(name);
    if (found == features.end() || found->second.type != MLFeatureType::multiArray)
        return nullptr;
    return &found->second;
}

// A seconds value times the rate as a sample index in [0, limit], halves away from zero.
// Infinities land on the nearer end; a NaN stays NaN for the caller to refuse.
double sampleIndex(double seconds, double rate, double limit) {
    const double position = std::round(seconds * rate);
    if (std::isnan(position))
        return position;
    return std::clamp(position, 0.0, limit);
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(MLModelPtr fbankModel,
                                                     MLModelPtr embeddingModel,
                                                     PLDATransform pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Logs and returns the error rather than throwing it, so the throw stays visible at each
    // check. It can use logger_ because the members are initialised before the body runs.
    const auto fail = [this](const std::string& message) {
        logger_.error(message);
        return E::modelNotLoaded(message);
    };
    if (!fbankModel_ || !embeddingModel_)
        throw fail("Offline embedding models are not loaded");
    const auto& fbank = fbankModel_->modelDescription();
    const auto& embedding = embeddingModel_->modelDescription();

    const auto* audio = multiArrayFeature(fbank.inputDescriptionsByName, fbankInputName);
    if (!audio)
        throw fail(
            "FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const std::int64_t expected = config_.windowSamples();
    // The model's length is used up to the configured window: with a window of 160000 samples, a
    // model length of 80000 stays and 480000 becomes 160000. The inner max keeps the upper bound
    // from falling below 1, which std::clamp requires.
    audioSampleCount_ = std::clamp<std::int64_t>(lastDimension(audio, expected), 1,
                                                 std::max<std::int64_t>(expected, 1));
    // Samples go on the last axis and the axes before it ask for 1. The rank is at least 3, or the
    // model's own if that is higher; dimensions the model fixes still override these wishes.
    fbankInputShape_ = resolveShape(
        *audio, desiredShape(std::max<std::size_t>(3, constraintRank(*audio)), audioSampleCount_));

    if (!multiArrayFeature(fbank.outputDescriptionsByName, fbankOutputName))
        throw fail("FBANK model missing `fbank_features` multiarray output");
    if (!multiArrayFeature(embedding.inputDescriptionsByName, fbankFeatureName))
        throw fail("Embedding model missing `fbank_features` multiarray input");
    const auto* weights = multiArrayFeature(embedding.inputDescriptionsByName, weightInputName);
    if (!weights)
        throw fail("Embedding model missing `weights` multiarray input");
    // The 589 applies only when the model declares no positive size on its last two axes.
    weightFrameCount_ = std::max<std::int64_t>(lastDimension(weights, 589), 1);
    weightInputShape_ = resolveShape(
        *weights,
        desiredShape(std::max<std::size_t>(2, constraintRank(*weights)), weightFrameCount_));

    // A configured batch size of 0 or less becomes 1, and one above the PLDA transform's maximum
    // is cut to it.
    modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1,
                                                std::int64_t(PLDATransform::maxBatchSize));
    // Only the name is tested here; runEmbedding throws if no multi-array can be read under it.
    if (!embedding.outputDescriptionsByName.contains(embeddingOutputName))
        throw fail("Embedding model missing `embedding` multiarray output");

    logger_.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" +
                  joinShape(fbankInputShape_) + "] \u2192 " + fbankOutputName +
                  "; embedding consumes " + fbankFeatureName + " + " + weightInputName + "[" +
                  joinShape(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                  "), maxBatch=" + std::to_string(modelBatchLimit_) +
                  ", output=" + embeddingOutputName);
}

MLMultiArrayPtr OfflineEmbeddingExtractor::makeAudioInput(const float* samples,
                                                          std::int64_t validCount) const {
    auto input =
        memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
    // The smallest of the three limits keeps the copy inside both the array and the caller's valid
    // samples. A negative count must become 0 before the cast to an unsigned size, where it would
    // turn huge. warmUp relies on 0 when it passes a null pointer.
    const std::int64_t n =
        std::max<std::int64_t>(std::min({input->count(), audioSampleCount_, validCount}), 0);
    memoryOptimizer_->copyFloats(samples, std::size_t(n), *input, 0, true);
    return input;
}

MLMultiArrayPtr OfflineEmbeddingExtractor::makeWeightsInput(
    const std::vector<float>& weights) const {
    auto input =
        memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
    // Weights beyond the model's frame count are dropped, and a shorter vector is read only to its
    // own end.
    const std::int64_t n =
        std::min({input->count(), weightFrameCount_, std::int64_t(weights.size())});
    memoryOptimizer_->copyFloats(weights.data(), std::size_t(n), *input, 0, true);
    return input;
}

// On success there is one non-null array per input, in the order the model returned them. One
// missing output fails the whole batch, so callers never receive a partial result.
std::vector<MLMultiArrayPtr> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<MLMultiArrayPtr>& inputs) const {
    if (inputs.empty())
        return {};
    std::vector<std::shared_ptr<const MLFeatureProvider>> providers;
    providers.reserve(inputs.size());
    for (const auto& input : inputs) {
        offline::touch(*input);
        providers.push_back(
            std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
                {fbankInputName, MLFeatureValue::multiArray(input)}}));
    }
    const auto results = fbankModel_->predictions(providers);
    // Results are matched to inputs by position alone, so a different count would leave no way to
    // tell which belongs to which.
    if (results.size() != inputs.size()) {
        throw E::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                  " outputs for " + std::to_string(inputs.size()) + " inputs");
    }
    std::vector<MLMultiArrayPtr> features;
    features.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto array = results[i] ? results[i]->multiArray(fbankOutputName) : nullptr;
        if (!array) {
            throw E::processingFailed("FBANK model missing " + fbankOutputName +
                                      " output at batch index " + std::to_string(i));
        }
        features.push_back(std::move(array));
    }
    return features;
}

// A batch of one. The batch call throws or returns as many arrays as it was given, so the check
// merely guards front().
MLMultiArrayPtr OfflineEmbeddingExtractor::runFbank(const MLMultiArrayPtr& input) const {
    auto features = runFbankBatch({input});
    if (features.empty())
        throw E::processingFailed("FBANK model produced no output");
    return std::move(features.front());
}

std::vector<float> OfflineEmbeddingExtractor::runEmbedding(const MLMultiArrayPtr& features,
                                                           const MLMultiArrayPtr& weights) const {
    offline::touch(*features);
    offline::touch(*weights);
    ZeroCopyDiarizerFeatureProvider provider(
        {{fbankFeatureName, MLFeatureValue::multiArray(features)},
         {weightInputName, MLFeatureValue::multiArray(weights)}});
    const auto output = embeddingModel_->prediction(provider);
    const auto embedding = output->multiArray(embeddingOutputName);
    if (!embedding)
        throw E::processingFailed("Embedding model missing " + embeddingOutputName + " output");
    // Logical order, converted from whatever type the model answers in.
    return embedding->toFloatVector();
}

// Sends one input with no samples copied and all-zero weights through both models and discards the
// vector. A model that cannot run therefore throws here.
void OfflineEmbeddingExtractor::warmUp() const {
    const auto features = runFbank(makeAudioInput(nullptr, 0));
    runEmbedding(features,
                 makeWeightsInput(std::vector<float>(std::size_t(weightFrameCount_), 0.0f)));
}

// Embeds the span from `start` to `end`, in seconds, or just its first window when it is longer.
// At 16000 Hz, 2.0 to 5.0 gives samples 32000 to 80000, so n is 48000.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& source,
                                                        double start, double end) const {
    const double rate = double(config_.segmentation.sampleRate);
    const auto total = double(source.sampleCount());
    // Clamped as doubles before any cast: a time that is not finite or lies far outside the
    // recording lands on its nearer end, or (NaN) makes the span empty.
    const double startSample = sampleIndex(start, rate, total);
    const double endSample = sampleIndex(end, rate, total);
    const std::int64_t window = config_.windowSamples();
    const double length = endSample - startSample;  // NaN when either end is NaN
    // The comparison is false for NaN and for reversed spans, so these give 0 and the cast sees
    // only a finite length. As n never exceeds that length, the copy below ends within the
    // recording.
    const std::int64_t n = length >= 1 ? std::min(std::int64_t(length), window) : 0;
    if (n < 1) {
        throw E::processingFailed("embedSpan: empty span [" + formatDouble(start) + "s, " +
                                  formatDouble(end) + "s)");
    }
    std::vector<float> buffer(std::size_t(window), 0.0f);
    source.copySamples(buffer.data(), std::int64_t(startSample), n);
    const auto features = runFbank(makeAudioInput(buffer.data(), n));
    // The share of the window that holds audio, expressed in weight frames: 48000 of 160000
    // samples with 589 frames is 176.7, so 177 frames are on. A very short span would round to 0;
    // the lower bound of 1 keeps the mask from being all zeros.
    const auto active = std::clamp<std::int64_t>(
        std::int64_t(std::round(double(n) / double(window) * double(weightFrameCount_))), 1,
        weightFrameCount_);
    std::vector<float> weights(std::size_t(weightFrameCount_), 0.0f);
    std::fill_n(weights.begin(), active, 1.0f);
    return runEmbedding(features, makeWeightsInput(weights));
}

// Queues the whole segmentation before handing over to the streaming overload, so both entry
// points share one extraction path.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const std::vector<float>& audio, const SegmentationOutput& segmentation,
    std::stop_token stop) const {
    const ArrayAudioSampleSource source(audio);
    auto channel = std::make_shared<Channel<SegmentationChunk>>();
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto index = std::size_t(i);
        // Chunks without weights are left out, but the others keep their original index: if chunk
        // 1 is empty, 0 and 2 are sent.
        if (index >= segmentation.speakerWeights.size() ||
            segmentation.speakerWeights[index].empty())
            continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        // Without a listed offset, chunks are taken to lie end to end: chunk 3 with 10-second
        // windows starts at 30 seconds.
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : double(i) * config_.segmentation.windowDurationSeconds;
        chunk.frameDuration = segmentation.frameDuration;
        // Missing log probabilities do not drop the chunk; the field just keeps its initial value.
        if (index < segmentation.logProbs.size())
            chunk.logProbs = segmentation.logProbs[index];
        chunk.speakerWeights = segmentation.speakerWeights[index];
        channel->send(std::move(chunk));
    }
    // Closing marks the end of the stream, so it must follow the last send and come before the
    // chunks are consumed.
    channel->close();
    SegmentationChunkStream chunks(channel);
    return extractEmbeddings(source, chunks, std::move(stop));
}

void OfflineEmbeddingExtractor::writeProfilingLine(std::string_view message) {
    offline::writeProfilingLine(message, "OfflineEmbedding");
}

}  // namespace murmeltide
