/*
 * Finds, loads and runs a Core ML speaker diarization model one chunk at a time, and reads its
 * configuration from the model's metadata. Both loading routes resolve a bundle name from the
 * configuration, choose compute units and hand the model to the constructor, which allocates the
 * input arrays and wraps them in a reusable feature provider. A step then rewrites the contents of
 * those arrays, runs the prediction and returns views of its outputs; runMainModel turns the views
 * into owned vectors. The arrays and cache views are shared mutable state even though stepping is
 * const, so steps on one instance must not overlap, and the in-place arguments only make sense
 * relative to the step before.
 */
#include "murmeltide/diarization/sortformer/SortformerModels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace murmeltide {

namespace {

using E = SortformerError;
using Clock = std::chrono::steady_clock;

const AppLogger& logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

// Measured on the steady clock, so a change of the system time during a long load cannot distort
// the result.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A leading sign and digits only; blanks, other characters and overflow are refused.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // Refuses an empty text and a lone sign alike, since no digit is left to read.
    if (at == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Accumulated negatively so that the most negative value still fits.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return std::nullopt;
        // At the limit: from -922337203685477580 a digit 8 passes the check and gives exactly the
        // smallest 64-bit value, while a digit 9 moves the bound to -922337203685477579 and is
        // refused before this multiplication could overflow.
        value = value * 10 - digit;
    }
    // The smallest value has no positive counterpart, so 9223372036854775808 is accepted with a
    // minus sign and refused without one.
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

// Fills the whole array: 6 values into an array of 8 leave 2 trailing zeros, so nothing from an
// earlier step remains. A source longer than the array is cut off at its end. The array is written
// as one dense run of floats, whatever its shape.
void copyPadded(std::span<const float> source, MLMultiArray& array) {
    float* data = array.data<float>();
    const std::size_t n = std::min<std::size_t>(source.size(), std::size_t(array.count()));
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n)
        std::memcpy(data, source.data(), n * sizeof(float));
    std::fill(data + n, data + array.count(), 0.0f);
}

// The caller provides the holder because the returned pointer leads to the array held by the value
// inside it; the pointer may be used only while the holder lives and is not reassigned. A missing
// output, another feature type and a null array all come back as null.
const MLMultiArrayPtr* outputOf(const MLFeatureProvider& result, const std::string& name,
                                std::optional<MLFeatureValue>& holder) {
    holder = result.featureValue(name);
    if (!holder || holder->type() != MLFeatureType::multiArray || !holder->multiArrayValue())
        return nullptr;
    return &holder->multiArrayValue();
}

// Reads the first element through the array's own offset, so a strided layout works too. An output
// of another element type counts as absent, which lets step go on to its alternative name.
std::optional<std::int64_t> firstInt32(const MLFeatureProvider& result, const std::string& name) {
    std::optional<MLFeatureValue> holder;
    const auto* array = outputOf(result, name, holder);
    if (!array || (*array)->dataType() != MLMultiArrayDataType::int32 || (*array)->count() < 1)
        return std::nullopt;
    return (*array)->data<std::int32_t>()[(*array)->offsetOfLinearIndex(0)];
}

std::string caseName(SortformerConfig::Variant variant) {
    using V = SortformerConfig::Variant;
    switch (variant) {
        case V::fastV2:
            return "fastV2";
        case V::fastV2_1:
            return "fastV2_1";
        case V::balancedV2:
            return "balancedV2";
        case V::balancedV2_1:
            return "balancedV2_1";
        case V::highContextV2:
            return "highContextV2";
        case V::highContextV2_1:
            return "highContextV2_1";
        case V::efficientV2_1:
            return "efficientV2_1";
    }
    // Reached only by a value outside the enumerators above; the result serves a log message, so
    // an empty name is enough.
    return {};
}

}  // namespace

// Keeps ready-made inputs that read the speaker cache directly from the caller's memory. A view is
// found by address, not by contents, and does not own the memory, so the caller's buffer must stay
// alive through the prediction. Rows rewritten in the same buffer need no new view.
struct SortformerModels::CacheViews {
    struct View {
        const float* data = nullptr;
        std::shared_ptr<const MLDictionaryFeatureProvider> input;
    };
    View views[2];
    std::size_t next = 0;
    // True while spkcacheArray holds the cache copied by the latest step; a step that reads the
    // caller's memory instead clears it.
    bool arrayCurrent = false;

    // The step's inputs with the cache array replaced by one over `cache` (rows x dims, dense).
    const MLFeatureProvider& over(const SortformerModels& models, const float* cache) {
        for (const View& view : views)
            if (view.data == cache)
                return *view.input;
        View& view = views[next];
        // Slots are replaced in turn: two alternating buffers keep hitting their views, and a
        // third address evicts the slot filled longest ago.
        next = (next + 1) % std::size(views);
        // The model only reads its inputs, so the array may stand over memory it cannot change.
        auto array = MLMultiArray::wrap(const_cast<float*>(cache), models.spkcacheArray->shape(),
                                        MLMultiArrayDataType::float32);
        // The other inputs are the same arrays that mainInput refers to, so values step writes
        // into them after this call still reach the model.
        view.input = std::make_shared<const MLDictionaryFeatureProvider>(
            std::map<std::string, MLFeatureValue>{
                {"chunk", MLFeatureValue::multiArray(models.chunkArray)},
                {"chunk_lengths", MLFeatureValue::multiArray(models.chunkLengthArray)},
                {"spkcache", MLFeatureValue::multiArray(std::move(array))},
                {"spkcache_lengths", MLFeatureValue::multiArray(models.spkcacheLengthArray)},
                {"fifo", MLFeatureValue::multiArray(models.fifoArray)},
                {"fifo_lengths", MLFeatureValue::multiArray(models.fifoLengthArray)},
            });
        // The address is recorded after the input is built, so an exception while building cannot
        // pair the new address with the old input.
        view.data = cache;
        return *view.input;
    }
};

SortformerModels::SortformerModels(const SortformerConfig& config, MLModelPtr model,
                                   double duration)
    : mainModel(std::move(model)),
      compilationDuration(duration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    chunkArray =
        memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, f32);
    fifoArray =
        memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, f32);
    spkcacheArray =
        memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims}, f32);
    chunkLengthArray = memoryOptimizer->createAlignedArray({1}, i32);
    fifoLengthArray = memoryOptimizer->createAlignedArray({1}, i32);
    spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, i32);
    // Built last because it captures the arrays created above. Steps change the contents of these
    // arrays and never the pointers; replacing an array later would leave this provider feeding
    // the old one.
    mainInput =
        std::make_shared<const MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"chunk", MLFeatureValue::multiArray(chunkArray)},
            {"chunk_lengths", MLFeatureValue::multiArray(chunkLengthArray)},
            {"spkcache", MLFeatureValue::multiArray(spkcacheArray)},
            {"spkcache_lengths", MLFeatureValue::multiArray(spkcacheLengthArray)},
            {"fifo", MLFeatureValue::multiArray(fifoArray)},
            {"fifo_lengths", MLFeatureValue::multiArray(fifoLengthArray)},
        });
    cacheViews_ = std::make_shared<CacheViews>();
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    using V = SortformerConfig::Variant;
    // An unset variant compares unequal to both names and so returns here, which is why the
    // variant can be dereferenced for the warning below.
    if (config.modelVariant != V::highContextV2 && config.modelVariant != V::highContextV2_1)
        return MLComputeUnits::all;
    if (config.precision != SortformerConfig::ModelPrecision::fp16)
        return MLComputeUnits::all;
    // Counted in units of 2^30 bytes: 8589934592 bytes give exactly 8.0 and keep all compute
    // units, while 7.5 falls through to the CPU.
    const double gib = double(SystemInfo::physicalMemoryBytes()) / double(1ull << 30);
    if (gib >= 8.0)
        return MLComputeUnits::all;
    logger().warning(
        "Loading large fp16 " + caseName(*config.modelVariant) + " head on a " +
        formatFixed(gib, 1) +
        "GB computer with cpuOnly compute units, which keep the large head's load short. Use "
        "SortformerConfig precision palettized for the smaller ~330MB set, or pass "
        "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

MLModelConfiguration SortformerModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // Only the presence of the variable counts, so CI=0 also selects the CPU and Neural Engine.
    configuration.computeUnits =
        std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

SortformerModels SortformerModels::downloadAndLoad(
    const SortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    std::optional<MLComputeUnits> computeUnits, const ModelHub::ProgressHandler& progressHandler,
    std::stop_token stop) {
    logger().info("Loading Sortformer models from HuggingFace...");
    // Started before the download, so the duration stored in the model covers fetching as well as
    // loading; load measures only the local work.
    const auto start = Clock::now();
    const std::filesystem::path target =
        cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const auto path = ModelNames::Sortformer::bundle(config);
    if (!path)
        throw E::modelLoadFailed("Unsupported Sortformer configuration");
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + *path + "...");
    // An explicit choice wins, and then the recommendation is not evaluated, so its low-memory
    // warning is not logged either.
    const MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    SystemInfo::logOnce(logger());
    // The hub loader holds the one re-download rule (offline and cancelled loads keep the cache).
    auto models = ModelHub::loadModels(Repo::sortformer, {*path}, target, units, *path,
                                       progressHandler, stop);
    // The result is keyed by bundle path; a missing entry and a null model are the same failure.
    const auto found = models.find(*path);
    if (found == models.end() || !found->second)
        throw E::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double duration = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + formatFixed(duration, 2) + "s");
    return SortformerModels(config, found->second, duration);
}

SortformerModels SortformerModels::load(const std::filesystem::path& folder,
                                        const SortformerConfig& config,
                                        std::optional<MLComputeUnits> computeUnits) {
    const auto bundle = ModelNames::Sortformer::bundle(config);
    if (!bundle)
        throw E::modelLoadFailed("Unsupported Sortformer configuration");
    const std::filesystem::path mainModelPath = ModelHub::compiledOrPackage(folder / *bundle);
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = Clock::now();
    logger().info("Compiling main model...");
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    // A package is compiled (and its temporary copy removed once loaded); a compiled folder
    // already is what compilation yields.
    MLModelPtr model = mainModelPath.extension() == ".mlpackage"
                           ? MLModel::loadPackage(mainModelPath, configuration)
                           : MLModel::load(mainModelPath, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(int(configuration.computeUnits)) + ")");
    const double duration = secondsSince(start);
    logger().info("Models loaded in " + formatFixed(duration, 2) + "s");
    return SortformerModels(config, std::move(model), duration);
}

// Runs one prediction and returns spans rather than copies. They point into the result provider or
// into the copied vectors, both kept in the returned step, so the step must outlive any use of its
// spans.
SortformerModels::MainModelStep SortformerModels::step(
    std::span<const float> chunk, std::int64_t chunkLength, std::span<const float> spkcache,
    std::int64_t spkcacheLength, std::span<const float> fifo, std::int64_t fifoLength,
    bool spkcacheInPlace, std::int64_t fifoRowsInPlace) const {
    copyPadded(chunk, *chunkArray);
    // The rows past the FIFO's end are still zero: a FIFO that only grew covers more of them.
    const auto kept = std::size_t(std::max<std::int64_t>(fifoRowsInPlace, 0)) *
                      std::size_t(SortformerConfig::preEncoderDims);
    // The caller vouches that this many leading FIFO rows are unchanged in the array since the
    // last step. With 100 rows in place and 106 passed, only the last 6 are copied. No kept rows,
    // a FIFO shorter than the kept part or one larger than the array takes the full padded copy,
    // which also clears stale rows after the FIFO has shrunk.
    if (kept > 0 && kept <= fifo.size() && fifo.size() <= std::size_t(fifoArray->count()))
        std::memcpy(fifoArray->data<float>() + kept, fifo.data() + kept,
                    (fifo.size() - kept) * sizeof(float));
    else
        copyPadded(fifo, *fifoArray);
    // A full cache needs no padding, so the model reads it where it lies: after each compression
    // the cache would otherwise be copied whole (hundreds of kilobytes) into the cache array.
    const bool full = spkcacheArray->isContiguous() &&
                      std::int64_t(spkcache.size()) == spkcacheArray->count() &&
                      spkcacheLength == spkcacheArray->shape()[1];
    const MLFeatureProvider* input = mainInput.get();
    if (full) {
        input = &cacheViews_->over(*this, spkcache.data());
        // This step bypasses the array, which may now hold an older cache. Clearing the flag makes
        // the next partial cache be copied even if the caller reports it as in place.
        cacheViews_->arrayCurrent = false;
    } else if (!spkcacheInPlace || !cacheViews_->arrayCurrent) {
        copyPadded(spkcache, *spkcacheArray);
        cacheViews_->arrayCurrent = true;
    }
    // The lengths tell the model how many leading rows are valid, the padding being plain zeros.
    // They must be written before the prediction, and either choice of input sees them.
    chunkLengthArray->data<std::int32_t>()[0] = std::int32_t(chunkLength);
    fifoLengthArray->data<std::int32_t>()[0] = std::int32_t(fifoLength);
    spkcacheLengthArray->data<std::int32_t>()[0] = std::int32_t(spkcacheLength);
    MainModelStep out;
    out.result = mainModel->prediction(*input);
    const MLFeatureProvider& result = *out.result;

    // Tries the suffixed name first, then the plain one, passing over an int32 array as if it were
    // missing. A contiguous float32 output is returned without copying; other layouts and types
    // are converted into the given vector.
    const auto floats = [&](const char* name, const char* plain,
                            std::vector<float>& copy) -> std::optional<std::span<const float>> {
        for (const char* each : {name, plain}) {
            std::optional<MLFeatureValue> holder;
            const auto* array = outputOf(result, each, holder);
            if (!array || (*array)->dataType() == MLMultiArrayDataType::int32)
                continue;
            // The provider keeps the array, and with it the memory, alive.
            if ((*array)->dataType() == MLMultiArrayDataType::float32 && (*array)->isContiguous())
                return std::span<const float>((*array)->data<float>(),
                                              std::size_t((*array)->count()));
            // The converted values need an owner that outlives this lambda, hence a vector
            // belonging to the returned step.
            copy = (*array)->toFloatVector();
            return std::span<const float>(copy);
        }
        return std::nullopt;
    };
    const auto predictions = floats("speaker_preds_out", "speaker_preds", out.copied[0]);
    if (!predictions)
        throw E::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    auto length = firstInt32(result, "chunk_pre_encoder_lengths_out");
    if (!length)
        length = firstInt32(result, "chunk_pre_encoder_lengths");
    if (!length)
        throw E::inferenceFailed(
            "Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    // Uses its own copy slot; sharing the first would overwrite the memory the predictions span
    // may refer to.
    const auto embeddings =
        floats("chunk_pre_encoder_embs_out", "chunk_pre_encoder_embs", out.copied[1]);
    if (!embeddings)
        throw E::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    out.predictions = *predictions;
    out.chunkEmbeddings = *embeddings;
    out.chunkLength = *length;
    return out;
}

// Same prediction as step, but the values are copied out before the step and its provider are
// released, so the output can be kept freely.
SortformerModels::MainModelOutput SortformerModels::runMainModel(
    std::span<const float> chunk, std::int64_t chunkLength, std::span<const float> spkcache,
    std::int64_t spkcacheLength, std::span<const float> fifo, std::int64_t fifoLength,
    bool spkcacheInPlace, std::int64_t fifoRowsInPlace) const {
    const MainModelStep done = step(chunk, chunkLength, spkcache, spkcacheLength, fifo, fifoLength,
                                    spkcacheInPlace, fifoRowsInPlace);
    MainModelOutput output;
    output.predictions.assign(done.predictions.begin(), done.predictions.end());
    output.chunkEmbeddings.assign(done.chunkEmbeddings.begin(), done.chunkEmbeddings.end());
    output.chunkLength = done.chunkLength;
    return output;
}

// All or nothing: one missing key or unparsable value discards the whole result. "+6" reads as 6,
// while "6 " or "6.0" yields nothing. Ranges are not checked, so a negative number passes through.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::parseEmbeddedConfig(
    const std::map<std::string, std::string>& metadata) {
    std::int64_t values[5];
    // The order here must match the field order of EmbeddedConfig, which is filled by position at
    // the end.
    const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len",
                           "spkcache_len"};
    for (int k = 0; k < 5; ++k) {
        const auto found = metadata.find(keys[k]);
        if (found == metadata.end())
            return std::nullopt;
        const auto value = parseDecimal(found->second);
        if (!value)
            return std::nullopt;
        values[k] = *value;
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    // A model without creator metadata gives the same empty result as one whose metadata lacks a
    // key.
    const auto& metadata = mainModel->modelDescription().creatorDefinedMetadata;
    if (!metadata)
        return std::nullopt;
    return parseEmbeddedConfig(*metadata);
}

}  // namespace murmeltide
