/*
 * Drives a prefill model and a generate model that work on one shared state object holding a key
 * and a value cache per layer. position_ is the next cache row to write, and it must always match
 * what the caches hold. A usual run sets both through restore() or reset(), feeds conditioning
 * rows through prefill(), then calls generate() once per frame. Snapshots carry the caches as raw
 * half-float buffers in row-major order, whatever strides the model's own tensors use, and
 * makeFp16Snapshot() builds one from a voice's float caches.
 */
#include "murmeltide/tts/pockettts/PocketTtsStateEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts {

namespace {

constexpr std::int64_t kWidth = PocketTtsConstants::modelDim;
constexpr std::int64_t kPositions = PocketTtsConstants::kvCacheLength;

MLMultiArrayPtr scalar(float value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    array->data<float>()[0] = value;
    return array;
}

// Contiguous in the row-major sense with as many strides as dimensions.
bool rowMajor(const MLMultiArray& tensor) {
    // Each stride must equal the next stride times the next dimension. Shape {2, 3, 4} passes with
    // strides {12, 4, 1}, since 4 = 1 * 4 and 12 = 4 * 3; rows padded to 8 give {24, 8, 1} and
    // fail because 8 is not 1 * 4.
    const auto& d = tensor.shape();
    const auto& t = tensor.strides();
    if (d.size() != t.size())
        return false;
    if (d.empty())
        return true;
    if (t.back() != 1)
        return false;
    for (std::size_t k = 0; k + 1 < d.size(); ++k)
        if (t[k] != t[k + 1] * d[k + 1])
            return false;
    return true;
}

// Storage offsets of the elements in row-major order of a four-dimensional tensor.
template <typename Visit>
void visit4(const MLMultiArray& tensor, Visit&& visit) {
    const auto& d = tensor.shape();
    const auto& t = tensor.strides();
    std::int64_t k = 0;
    // k counts elements as if they were packed, while the second argument follows the strides.
    // With shape {1, 2, 2, 3} and strides {16, 8, 4, 1}, element (0, 1, 0, 2) is visited with k =
    // 8 and storage offset 10.
    for (std::int64_t a = 0; a < d[0]; ++a)
        for (std::int64_t b = 0; b < d[1]; ++b)
            for (std::int64_t c = 0; c < d[2]; ++c)
                for (std::int64_t e = 0; e < d[3]; ++e)
                    visit(k++, a * t[0] + b * t[1] + c * t[2] + e * t[3]);
}

// Formats a float position for error text, dropping any fraction. The finite test comes first
// because converting NaN or infinity to an integer is undefined; both print as "NaN".
std::string integer(float value) {
    return std::isfinite(value) ? std::to_string(std::int64_t(value)) : std::string("NaN");
}

}  // namespace

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(
    const std::string& name, std::int64_t expected, std::int64_t actual) {
    return {Kind::stateBufferMismatch, name,
            "State buffer mismatch for " + name + ": expected " + std::to_string(expected) +
                ", got " + std::to_string(actual)};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(
    const std::string& name) {
    return {Kind::unsupportedStateLayout, name, "Unsupported state layout for " + name};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(
    const std::string& name) {
    return {Kind::missingOutput, name, "Missing output: " + name};
}

// Members initialise in the order the class declares them, so models_ has to be declared before
// state_, and the three input arrays before generateInputs_. The provider is built once around
// those arrays, and generate() refills them in place for each step.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)),
      state_(models_.generate->makeState()),
      layers_(layers),
      sequence_(MLMultiArray::make({1, 1, 32}, MLMultiArrayDataType::float32)),
      noise_(MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32)),
      stepPosition_(scalar(0)),
      generateInputs_(
          std::make_unique<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
              {"sequence", MLFeatureValue::multiArray(sequence_)},
              {"latent_init", MLFeatureValue::multiArray(noise_)},
              {"position", MLFeatureValue::multiArray(stepPosition_)}})) {}

float PocketTtsStateEngine::position() const {
    return position_;
}

// Both copy directions fetch their tensor here, so the type and layout checks hold for each cache
// access.
MLMultiArray& PocketTtsStateEngine::stateTensor(const std::string& name) const {
    const MLMultiArrayPtr tensor = state_->stateArray(name);
    // A state the model does not declare cannot hold the cache it is asked for.
    if (!tensor)
        throw StateError::stateBufferMismatch(name, stateCapacity, 0);
    // The copies move 16-bit patterns without converting them, so another element type would be
    // misread.
    if (tensor->dataType() != MLMultiArrayDataType::float16)
        throw StateError::unsupportedStateLayout(name);
    // A packed tensor may have any rank because it is copied as one block. One with gaps is walked
    // by visit4(), which indexes exactly four dimensions.
    if (!rowMajor(*tensor) && tensor->shape().size() != 4)
        throw StateError::unsupportedStateLayout(name);
    return *tensor;
}

// Takes the buffer in packed row-major order. The size is compared before the first write, so a
// mismatch leaves this tensor as it was.
void PocketTtsStateEngine::copyIn(const std::string& name,
                                  const std::vector<std::uint16_t>& buffer) {
    MLMultiArray& tensor = stateTensor(name);
    if (tensor.count() != std::int64_t(buffer.size()))
        throw StateError::stateBufferMismatch(name, std::int64_t(buffer.size()), tensor.count());
    auto* storage = tensor.data<std::uint16_t>();
    if (rowMajor(tensor)) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!buffer.empty())
            std::memcpy(storage, buffer.data(), buffer.size() * sizeof(std::uint16_t));
        return;
    }
    // Only the elements are written; padding between rows keeps its old content.
    visit4(tensor, [&](std::int64_t k, std::int64_t at) { storage[at] = buffer[std::size_t(k)]; });
}

// The inverse of copyIn(): the result has no padding, so it can be written back whether or not the
// tensor is packed.
std::vector<std::uint16_t> PocketTtsStateEngine::copyOut(const std::string& name) const {
    const MLMultiArray& tensor = stateTensor(name);
    std::vector<std::uint16_t> buffer(std::size_t(tensor.count()));
    const auto* storage = tensor.data<std::uint16_t>();
    if (rowMajor(tensor)) {
        if (!buffer.empty())
            std::memcpy(buffer.data(), storage, buffer.size() * sizeof(std::uint16_t));
        return buffer;
    }
    visit4(tensor, [&](std::int64_t k, std::int64_t at) { buffer[std::size_t(k)] = storage[at]; });
    return buffer;
}

// A snapshot may hold more layers than the engine, and the extra ones are ignored. position_
// changes last, once each layer has been accepted.
void PocketTtsStateEngine::restore(const Fp16Snapshot& snapshot) {
    if (std::int64_t(snapshot.kBuffers.size()) < layers_ ||
        std::int64_t(snapshot.vBuffers.size()) < layers_)
        throw PocketTTSError::processingFailed("state snapshot holds " +
                                               std::to_string(snapshot.kBuffers.size()) +
                                               " layers, model needs " + std::to_string(layers_));
    for (int i = 0; i < layers_; ++i) {
        copyIn("k_cache" + std::to_string(i), snapshot.kBuffers[std::size_t(i)]);
        copyIn("v_cache" + std::to_string(i), snapshot.vBuffers[std::size_t(i)]);
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::reset() {
    // One zero buffer serves all the caches. copyIn() demands an exact size, so this also requires
    // each state tensor to hold stateCapacity elements.
    const std::vector<std::uint16_t> zeros(std::size_t(stateCapacity), 0);
    for (int i = 0; i < layers_; ++i) {
        copyIn("k_cache" + std::to_string(i), zeros);
        copyIn("v_cache" + std::to_string(i), zeros);
    }
    position_ = 0;
}

// Copies whole caches, including rows past position_, into buffers of its own. Later steps do not
// alter them, so one snapshot can be restored repeatedly.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::snapshot() const {
    Fp16Snapshot snapshot;
    for (int i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(copyOut("k_cache" + std::to_string(i)));
        snapshot.vBuffers.push_back(copyOut("v_cache" + std::to_string(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

// Feeds count rows of kWidth floats in blocks of at most one window; with a window of 64, 150 rows
// would run as 64, 64 and 22. A count below 1 does nothing. The range test is written as a
// negation so that a NaN position, for which each comparison is false, is refused too. Rows ending
// exactly at kPositions are accepted.
void PocketTtsStateEngine::prefill(const std::vector<float>& conditioning, std::int64_t count) {
    if (count < 1)
        return;
    // The model writes rows at [position, position + count): outside the cache it would write
    // past its state.
    if (!(position_ >= 0 && double(position_) + double(count) <= double(kPositions)))
        throw PocketTTSError::processingFailed("state prefill at position " + integer(position_) +
                                               " with " + std::to_string(count) +
                                               " rows does not fit the 512-position cache");
    constexpr std::int64_t window = PocketTtsConstants::prefillChunkLength;
    const auto total = std::int64_t(conditioning.size());
    for (std::int64_t a = 0; a < count;) {
        const std::int64_t m = std::min(count - a, window);
        // Allocated on the first block and then reused by later blocks and later calls.
        if (!conditioning_)
            conditioning_ = MLMultiArray::make({1, window, kWidth}, MLMultiArrayDataType::float32);
        float* input = conditioning_->data<float>();
        // What the block does not fill is zeros, as in a new array.
        const std::int64_t w = std::max<std::int64_t>(0, std::min(total - a * kWidth, m * kWidth));
        if (w > 0)
            std::memcpy(input, conditioning.data() + a * kWidth, std::size_t(w) * sizeof(float));
        // Only the part the previous block filled beyond this one needs clearing. If that block
        // held 64 rows and this one holds 22, rows 22 to 63 are zeroed. Without this, old
        // conditioning would remain behind the new rows.
        if (conditioningWritten_ > w)
            std::fill(input + w, input + conditioningWritten_, 0.0f);
        conditioningWritten_ = w;
        // valid_len is the block's row count m, not the number of rows copied, so rows missing
        // from a short conditioning vector still count, as zeros.
        const MLDictionaryFeatureProvider inputs(
            {{"conditioning", MLFeatureValue::multiArray(conditioning_)},
             {"valid_len", MLFeatureValue::multiArray(scalar(float(m)))},
             {"position", MLFeatureValue::multiArray(scalar(position_))}});
        const auto outputs = models_.prefill->prediction(inputs, *state_);
        const MLMultiArrayPtr next = outputs->multiArray("new_position");
        // The position reported by the model takes precedence; the row count is added only when
        // that output is absent.
        position_ = next ? float(next->numberAt(0)) : position_ + float(m);
        a += m;
    }
}

std::pair<std::vector<float>, float> PocketTtsStateEngine::generate(
    const std::vector<float>& latent, const std::vector<float>& noise) {
    // Values a short latent or noise leaves out are zeros, as in a new array.
    const auto write = [](const MLMultiArrayPtr& to, const std::vector<float>& values) {
        // Values past 32 are ignored. With 20 values, 20 are copied and the last 12 become zero,
        // which also wipes what the previous step left there.
        const std::size_t n = std::min<std::size_t>(values.size(), 32);
        if (n)
            std::memcpy(to->data<float>(), values.data(), n * sizeof(float));
        std::fill(to->data<float>() + n, to->data<float>() + 32, 0.0f);
    };
    write(sequence_, latent);
    write(noise_, noise);
    // prefill(), restore() and reset() change position_ without touching this array, so it is
    // refreshed before each prediction.
    stepPosition_->data<float>()[0] = position_;
    const auto outputs = models_.generate->prediction(*generateInputs_, *state_);
    const MLMultiArrayPtr next = outputs->multiArray("latent_final");
    if (!next)
        throw StateError::missingOutput("latent_final");
    const MLMultiArrayPtr eos = outputs->multiArray("is_eos");
    if (!eos)
        throw StateError::missingOutput("is_eos");
    // The outputs are checked before position_ advances and before the loop below reads 32 values,
    // so a rejected result does not move the position.
    if (next->count() < 32 || eos->count() < 1)
        throw PocketTTSError::processingFailed(
            "generate returned " + std::to_string(next->count()) + " latent values and " +
            std::to_string(eos->count()) + " logits, expected 32 and 1");
    position_ += 1;
    std::vector<float> values(32);
    for (std::int64_t i = 0; i < 32; ++i)
        values[std::size_t(i)] = float(next->numberAt(i));
    return {std::move(values), float(eos->numberAt(0))};
}

// Each layer's cache is one flat array with all keys first and all values after them. For
// cacheSeqLen 3, floats 0 to 3 * kWidth - 1 are keys and the next 3 * kWidth are values.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::makeFp16Snapshot(
    const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers, std::int64_t cacheSeqLen,
    int layerCount) {
    if (std::int64_t(layers.size()) != layerCount)
        throw PocketTTSError::processingFailed(
            "voice snapshot layer count " + std::to_string(layers.size()) +
            " != model layer count " + std::to_string(layerCount));
    // The copy loop below has no bound of its own and relies on this limit to stay inside the
    // buffers.
    if (cacheSeqLen > kPositions)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " +
                                               std::to_string(cacheSeqLen) + " exceeds capacity " +
                                               std::to_string(kPositions));
    // A negative length would read before the snapshot's data.
    if (cacheSeqLen < 0)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " +
                                               std::to_string(cacheSeqLen) + " is negative");
    const std::size_t half = std::size_t(cacheSeqLen * kWidth);
    Fp16Snapshot snapshot;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto& cache = layers[i].cache;
        if (cache.size() != 2 * half)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) +
                                                   " has " + std::to_string(cache.size()) +
                                                   " floats, expected " + std::to_string(2 * half));
        // Buffers have full capacity because copyIn() accepts no shorter one; rows past
        // cacheSeqLen stay zero.
        std::vector<std::uint16_t> k(std::size_t(stateCapacity), 0),
            v(std::size_t(stateCapacity), 0);
        for (std::size_t j = 0; j < half; ++j) {
            k[j] = floatToHalf(cache[j]);
            v[j] = floatToHalf(cache[half + j]);
        }
        snapshot.kBuffers.push_back(std::move(k));
        snapshot.vBuffers.push_back(std::move(v));
    }
    // The start position comes from the first layer's offset, not from cacheSeqLen, and the other
    // layers' offsets are not consulted.
    snapshot.position = layers.empty() ? 0.0f : float(layers.front().offset);
    return snapshot;
}

}  // namespace murmeltide::tts::pockettts
