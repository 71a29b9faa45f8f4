/*
 * Runs a streaming diarization model one chunk at a time and carries its recurrent state between
 * the calls. LSEENDInput owns the feature, mask and state arrays and offers each state array
 * twice, as an input and as the buffer for the matching output, so a prediction leaves the next
 * state where the following one reads it. A caller fills it with update, passes it to
 * LSEENDModel::predict and gets back the probabilities of the frames after the warmup. Shapes come
 * from the metadata stored in the model, which LSEENDModels loads from disk, after a download if
 * need be.
 */
#include "murmeltide/diarization/lseend/LSEENDModel.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"

namespace murmeltide {

namespace {

using E = LSEENDError;

// A state tensor: 64-byte aligned, its buffer a multiple of 64 bytes, and dense. The aligned
// layout's padded rows (a row of 4 values takes 16) make every state a strided tensor to the
// engine, so each step's six states would go back into their arrays through strided copies,
// a good part of a small model's step; the model reads and writes them dense.
MLMultiArrayPtr contiguousAligned(const std::vector<std::int64_t>& shape, bool zeroClear) {
    using Error = ANEMemoryUtils::ANEMemoryError;
    std::size_t bytes = sizeof(float);
    for (const auto d : shape) {
        if (d < 0)
            throw Error(Error::Kind::invalidShape);
        // The cap of 2^40 bytes refuses absurd shapes before the allocator sees them and keeps the
        // rounding below from overflowing. {4, 1, 8, 64, 64} comes to 524288 bytes.
        if (__builtin_mul_overflow(bytes, std::size_t(d), &bytes) || bytes > (std::size_t(1) << 40))
            throw Error(Error::Kind::allocationFailed);
    }
    // Rounds up to whole 64-byte blocks, 260 giving 320, with at least one block, so a shape with
    // a zero extent still gets real memory.
    bytes = std::max<std::size_t>(64, (bytes + 63) / 64 * 64);
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, bytes) != 0 || !memory)
        throw Error(Error::Kind::allocationFailed);
    if (zeroClear)
        std::memset(memory, 0, bytes);
    return MLMultiArray::wrap(memory, shape, MLMultiArrayDataType::float32, {},
                              [](void* p) { std::free(p); });
}

MLMultiArrayPtr zeros(std::vector<std::int64_t> shape) {
    return contiguousAligned(shape, true);
}

MLMultiArrayPtr copyOf(const MLMultiArrayPtr& source) {
    auto copy =
        source->dataType() == MLMultiArrayDataType::float32
            ? contiguousAligned(source->shape(), false)
            : ANEMemoryUtils::createAlignedArray(source->shape(), source->dataType(), false);
    // Copied by stride because the source may have padded rows while a float32 copy is dense.
    ANEMemoryUtils::strideAwareCopy(*source, *copy);
    return copy;
}

// Exactly `values` into the array's logical elements, else invalidInputSize.
void copyInto(std::span<const float> values, MLMultiArray& array) {
    if (std::int64_t(values.size()) != array.count()) {
        throw E::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                  " expected=" + std::to_string(array.count()));
    }
    // The runtime's own arrays are contiguous; an aligned one is copied a padded row at a
    // time. Per element, the index arithmetic costs as much as the model's step.
    float* data = array.data<float>();
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (array.isContiguous()) {
        std::memcpy(data, values.data(), values.size() * sizeof(float));
        return;
    }
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    // Element by element when there is no run of adjacent values to copy. The empty shape is
    // tested first, as back() needs an element.
    if (shape.empty() || strides.back() != 1 || inner < 1) {
        for (std::int64_t i = 0; i < array.count(); ++i)
            data[array.offsetOfLinearIndex(i)] = values[std::size_t(i)];
        return;
    }
    // row * inner is the linear index where a row begins, and offsetOfLinearIndex accounts for the
    // padding: with rows of 10 stored 16 apart, row 2 is read from 20 and written at 32.
    for (std::int64_t row = 0; row * inner < array.count(); ++row)
        std::memcpy(data + array.offsetOfLinearIndex(row * inner), values.data() + row * inner,
                    std::size_t(inner) * sizeof(float));
}

std::string stridesText(const std::vector<std::int64_t>& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i)
        text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

const AppLogger& logger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

}  // namespace

// The encoder's tensors have a second extent of 1, while decRetKv has room for maxNspks slots.
// convDelay may be 0, which makes cnnWindow a tensor without elements.
LSEENDState::LSEENDState(const LSEENDMetadata& m) {
    const std::int64_t h = m.headDim();
    encRetKv = zeros({m.encNLayers, 1, m.nHeads, h, h});
    encRetScale = zeros({m.encNLayers, 1});
    encConvCache = zeros({m.encNLayers, 1, m.convKernelSize, m.nUnits});
    cnnWindow = zeros({1, m.nUnits, 2 * m.convDelay});
    decRetKv = zeros({m.decNLayers, m.maxNspks, m.nHeads, h, h});
    decRetScale = zeros({m.decNLayers, 1});
}

void LSEENDState::zero() {
    for (auto* t : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale})
        (*t)->fill(0);
}

// Assigning an LSEENDState copies its array pointers, so both would advance together; this gives
// the snapshot arrays of its own.
LSEENDState LSEENDState::deepCopy() const {
    LSEENDState copy;
    copy.encRetKv = copyOf(encRetKv);
    copy.encRetScale = copyOf(encRetScale);
    copy.encConvCache = copyOf(encConvCache);
    copy.cnnWindow = copyOf(cnnWindow);
    copy.decRetKv = copyOf(decRetKv);
    copy.decRetScale = copyOf(decRetScale);
    return copy;
}

// Writes into the arrays other already holds, so bindings made to them survive. All six must exist
// there with matching shapes.
void LSEENDState::copy(LSEENDState& other) const {
    ANEMemoryUtils::strideAwareCopy(*encRetKv, *other.encRetKv);
    ANEMemoryUtils::strideAwareCopy(*encRetScale, *other.encRetScale);
    ANEMemoryUtils::strideAwareCopy(*encConvCache, *other.encConvCache);
    ANEMemoryUtils::strideAwareCopy(*cnnWindow, *other.cnnWindow);
    ANEMemoryUtils::strideAwareCopy(*decRetKv, *other.decRetKv);
    ANEMemoryUtils::strideAwareCopy(*decRetScale, *other.decRetScale);
}

// A given state is adopted without copying its arrays, so its shapes have to fit m. The bindings
// come last, because they capture arrays created above.
LSEENDInput::LSEENDInput(const LSEENDMetadata& m, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(m)) {
    melFeatures =
        MLMultiArray::make({1, m.featureFrames(), m.nMels}, MLMultiArrayDataType::float32);
    decoderMask = MLMultiArray::make({m.chunkSize}, MLMultiArrayDataType::float32);
    outputProbs = ANEMemoryUtils::createAlignedArray({1, m.chunkSize, m.maxSpeakers},
                                                     MLMultiArrayDataType::float32, false);
    bindOutputBackings();
}

// The model asks for its inputs by these names, and an unknown one gives nullopt. The state arrays
// returned are the ones the outputs are written to.
std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    const MLMultiArrayPtr* array = nullptr;
    if (name == "features")
        array = &melFeatures;
    else if (name == "enc_kv")
        array = &state_.encRetKv;
    else if (name == "enc_scale")
        array = &state_.encRetScale;
    else if (name == "enc_conv_cache")
        array = &state_.encConvCache;
    else if (name == "cnn_window")
        array = &state_.cnnWindow;
    else if (name == "dec_kv")
        array = &state_.decRetKv;
    else if (name == "dec_scale")
        array = &state_.decRetScale;
    else if (name == "valid_mask")
        array = &decoderMask;
    if (!array)
        return std::nullopt;
    return MLFeatureValue::multiArray(*array);
}

// Rebinding is needed after the move: otherwise the outputs would still go to the old arrays while
// featureValue serves the new ones, and the state would stop advancing.
void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    bindOutputBackings();
}

// Pairs each "_new" output with the array that serves as its input. Must run whenever outputProbs
// or an array in state_ is replaced.
void LSEENDInput::bindOutputBackings() {
    predictionOptions.outputBackings = {
        {"probs", outputProbs},
        {"enc_kv_new", state_.encRetKv},
        {"enc_scale_new", state_.encRetScale},
        {"enc_conv_cache_new", state_.encConvCache},
        {"cnn_window_new", state_.cnnWindow},
        {"dec_kv_new", state_.decRetKv},
        {"dec_scale_new", state_.decRetScale},
    };
}

// Only the recurrent state is cleared; features, mask and warmupFrames keep their values until the
// next update.
void LSEENDInput::resetState() {
    state_.zero();
    bindOutputBackings();
}

void LSEENDInput::update(std::span<const float> features, std::span<const float> mask,
                         std::optional<std::int64_t> warmup) {
    copyInto(mask, *decoderMask);
    copyInto(features, *melFeatures);
    // By default every zero in the mask counts as a warmup frame: 0, 0, 0, 1, 1 gives 3. predict
    // drops that many from the front, so the count assumes that the zeros lead.
    warmupFrames = warmup ? *warmup : std::int64_t(std::count(mask.begin(), mask.end(), 0.0f));
}

LSEENDModel::LSEENDModel(const std::filesystem::path& folder, MLComputeUnits computeUnits) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    model_ = MLModel::load(folder, configuration);
    // The config travels inside the model, so it can be read only after loading; a missing or
    // unusable one throws out of the constructor.
    metadata_ =
        LSEENDMetadata::fromCreatorDefined(model_->modelDescription().creatorDefinedMetadata);
    logger().debug("Loaded LS-EEND model from " + folder.string());
}

namespace {

// The model's place in the repository's folder: the hub's path, kept whole by the folder download.
std::string placeInRepository(ModelNames::LSEEND::Variant variant,
                              ModelNames::LSEEND::StepSize stepSize) {
    const Repo repo = ModelNames::LSEEND::repo(variant);
    return repo::subPath(repo).value_or("") + "/" + ModelNames::LSEEND::fileName(variant, stepSize);
}

}  // namespace

LSEENDModels LSEENDModels::load(const std::filesystem::path& folder,
                                ModelNames::LSEEND::Variant variant,
                                ModelNames::LSEEND::StepSize stepSize,
                                MLComputeUnits computeUnits) {
    return {std::make_shared<const LSEENDModel>(folder / placeInRepository(variant, stepSize),
                                                computeUnits)};
}

LSEENDModels LSEENDModels::downloadAndLoad(
    ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
    const std::optional<std::filesystem::path>& cacheDirectory, MLComputeUnits computeUnits) {
    const std::filesystem::path base =
        cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    createFolders(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const std::filesystem::path repoFolder = base / repo::folderName(repo);
    const std::string hubPath = placeInRepository(variant, stepSize);
    const std::filesystem::path modelFolder = repoFolder / hubPath;
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as absent and
    // leads to a download.
    if (!std::filesystem::exists(modelFolder, error)) {
        logger().info("Models not found in cache at " + modelFolder.string() + "; downloading " +
                      hubPath + "\u2026");
        ModelHub::download(repo, hubPath, repoFolder);
    }
    if (!std::filesystem::exists(modelFolder, error)) {
        throw E::initializationFailed(
            "HF download completed but mlmodelc missing at " + modelFolder.string() + ". " +
            "Expected HF path: " + ModelNames::LSEEND::fileName(variant, stepSize));
    }
    return load(repoFolder, variant, stepSize, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    // Held through the copy at the end, so predictions on one model run one after another. It does
    // not cover update or setState on the same input.
    std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions);
    // With chunkSize 10 and warmup 3, 7 frames are kept. A warmup of chunkSize or more gives an
    // empty result, yet the state has moved on, as the prediction has already run.
    const std::int64_t warmup = std::max<std::int64_t>(input.warmupFrames, 0);
    const std::int64_t kept = metadata_.chunkSize - warmup;
    const std::int64_t speakers = metadata_.maxSpeakers;
    if (kept < 1 || speakers < 1)
        return {};
    const auto& strides = input.outputProbs->strides();
    if (strides.empty() || strides.back() != 1) {
        throw E::inferenceFailed("Probs innermost stride must be 1. The model produced strides: " +
                                 stridesText(strides) + ".");
    }
    // Rows are padded to the alignment: one row of speakers at a time, by the frame stride.
    const std::int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : speakers;
    // For 10 speakers stored 16 apart and warmup 3, reading starts at 48 and goes on at 64, while
    // out is packed at 0, 10, 20.
    const float* source = input.outputProbs->data<float>() + rowStride * warmup;
    std::vector<float> out(std::size_t(kept * speakers));
    for (std::int64_t f = 0; f < kept; ++f)
        std::memcpy(out.data() + f * speakers, source + f * rowStride,
                    std::size_t(speakers) * sizeof(float));
    return out;
}

}  // namespace murmeltide
