/*
 * Builds, copies and advances the per-layer attention caches that the conditioning models take as
 * input and return as output. Each layer has a key/value tensor, joint or split in two, and a
 * one-element position, lined up by index. Conditioning starts from a voice snapshot or from empty
 * caches, then feeds rows of floats, voice before text, in windows through cond_prefill or singly
 * through cond_step. Both routes check the room left, add the caches to the inputs, run the model
 * and store its outputs as the new caches. Each call continues from the position the last one
 * returned, so rows must go in order.
 */
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"

#include <cmath>
#include <cstring>

#include "murmeltide/common/AppLogger.hpp"

#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

namespace {

constexpr std::int64_t kPositions = PocketTtsConstants::kvCacheLength;
constexpr std::int64_t kPerPosition = 16 * 64;
// Floats in one half of a joint tensor, and so the offset at which its values start after its
// keys: 512 positions of 1024 floats.
constexpr std::int64_t kHalf = kPositions * kPerPosition;  // 524288

MLMultiArrayPtr position(float value) {
    auto p = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    p->data<float>()[0] = value;
    return p;
}

MLMultiArrayPtr splitTensor() {
    return MLMultiArray::make({1, kPositions, 16, 64}, MLMultiArrayDataType::float32);
}
// The leading dimension of 2 separates keys from values. kvCacheFromSnapshot relies on the order,
// keys at index 0 and values at index 1, when it copies to the start and to kHalf.
MLMultiArrayPtr jointTensor() {
    return MLMultiArray::make({2, 1, kPositions, 16, 64}, MLMultiArrayDataType::float32);
}

// A new contiguous array with the source's elements, whatever their size.
MLMultiArrayPtr deepCopy(const MLMultiArrayPtr& source) {
    auto copy = MLMultiArray::make(source->shape(), source->dataType());
    const std::size_t size = elementSize(source->dataType());
    if (source->isContiguous()) {
        std::memcpy(copy->dataPointer(), source->dataPointer(),
                    std::size_t(source->count()) * size);
        return copy;
    }
    auto* to = static_cast<std::uint8_t*>(copy->dataPointer());
    const auto* from = static_cast<const std::uint8_t*>(source->dataPointer());
    // A strided source has gaps between its elements, so each one is looked up by its logical
    // index and packed into the next slot of the copy. One memcpy over the whole block would take
    // the gaps along and miss elements at the end.
    for (std::int64_t i = 0; i < source->count(); ++i)
        std::memcpy(to + std::size_t(i) * size,
                    from + std::size_t(source->offsetOfLinearIndex(i)) * size, size);
    return copy;
}

MLMultiArrayPtr arrayOutput(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// No model call may write outside the cache: rows [position, position + rows) must lie in it.
void checkRoom(const KVCacheState& caches, std::int64_t rows) {
    // With no layers there is no position to compare, so the check passes.
    if (caches.positions.empty())
        return;
    // Layer 0 speaks for all layers here; the positions of the others are not compared. At
    // position 500, 12 rows pass because they end exactly at 512, while 13 throw.
    const double at = caches.positions[0]->numberAt(0);
    if (!(at >= 0 && at + double(rows) <= double(kPositions)))
        throw PocketTTSError::processingFailed(
            "conditioning at position " + std::to_string(std::int64_t(at)) + " with " +
            std::to_string(rows) + " rows does not fit the 512-position cache");
}

}  // namespace

// The presence of vCaches, not its size, marks the split layout for addKVInputs and updateKVCache,
// so it is created before the loop and exists even with zero layers. Each layer gets tensors of
// its own and starts at position 0.
KVCacheState emptyKVCache(int layers, bool split) {
    KVCacheState state;
    if (split)
        state.vCaches.emplace();
    for (int i = 0; i < layers; ++i) {
        state.caches.push_back(split ? splitTensor() : jointTensor());
        if (split)
            state.vCaches->push_back(splitTensor());
        state.positions.push_back(position(0));
    }
    return state;
}

// Turns a stored voice into full-length caches. Every size is checked before the first tensor is
// made, because the copies below trust the lengths completely. The snapshot is packed to its own
// length, while the model's tensors have the full capacity, so keys and values are copied as two
// separate blocks.
KVCacheState kvCacheFromSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                 std::int64_t cacheSeqLen, int layerCount, bool split) {
    if (std::int64_t(layers.size()) != layerCount)
        throw PocketTTSError::processingFailed(
            "voice snapshot layer count " + std::to_string(layers.size()) +
            " != model layer count " + std::to_string(layerCount));
    if (cacheSeqLen > kPositions)
        throw PocketTTSError::processingFailed(
            "voice snapshot seqLen " + std::to_string(cacheSeqLen) + " exceeds model capacity " +
            std::to_string(kPositions));
    // A negative length would make every copy below read before the snapshot's data.
    if (cacheSeqLen < 0)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " +
                                               std::to_string(cacheSeqLen) + " is negative");
    // The range checks above keep this product at 524288 or less. A snapshot of 125 positions
    // gives 128000 floats per half, so each layer must hold exactly 256000.
    const std::int64_t half = cacheSeqLen * kPerPosition;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (std::int64_t(layers[i].cache.size()) != 2 * half)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) +
                                                   " has " +
                                                   std::to_string(layers[i].cache.size()) +
                                                   " floats, expected " + std::to_string(2 * half));

    KVCacheState state;
    if (split)
        state.vCaches.emplace();
    for (const auto& layer : layers) {
        const float* keys = layer.cache.data();
        // In the snapshot the values follow directly after the used keys, at half, and not at
        // kHalf as in a joint tensor.
        const float* values = keys + half;
        const std::size_t bytes = std::size_t(half) * sizeof(float);
        if (split) {
            auto k = splitTensor(), v = splitTensor();
            // An empty vector may return a null data pointer, which memcpy does not accept even
            // for zero bytes, so a snapshot of length 0 skips the copies.
            if (bytes)
                std::memcpy(k->dataPointer(), keys, bytes);
            if (bytes)
                std::memcpy(v->dataPointer(), values, bytes);
            state.caches.push_back(k);
            state.vCaches->push_back(v);
        } else {
            auto joint = jointTensor();
            if (bytes)
                std::memcpy(joint->data<float>(), keys, bytes);
            // The values go to the fixed middle of the tensor whatever the snapshot's length.
            // Copying keys and values as one block would put the values of a short snapshot into
            // the key half.
            if (bytes)
                std::memcpy(joint->data<float>() + kHalf, values, bytes);
            state.caches.push_back(joint);
        }
        // The position comes from the layer's own offset and not from cacheSeqLen; checkRoom later
        // measures the free rows from this number.
        state.positions.push_back(position(float(layer.offset)));
    }
    return state;
}

// Copying the struct alone would share the arrays through their pointers. This duplicates the
// data, so a write into one state's arrays cannot show up in the other, and it keeps the split or
// joint layout of the source.
KVCacheState copyKVCache(const KVCacheState& state) {
    KVCacheState copy;
    for (const auto& c : state.caches)
        copy.caches.push_back(deepCopy(c));
    if (state.vCaches) {
        copy.vCaches.emplace();
        for (const auto& v : *state.vCaches)
            copy.vCaches->push_back(deepCopy(v));
    }
    for (const auto& p : state.positions)
        copy.positions.push_back(deepCopy(p));
    return copy;
}

MLMultiArrayPtr conditioningRow(const std::vector<float>& floats, std::int64_t offset,
                                std::int64_t count) {
    // Negative values are refused first, so both casts keep their value and the unsigned sum of
    // two non-negative 64-bit numbers cannot wrap. Offset 1024 with count 1024 needs at least 2048
    // floats.
    if (offset < 0 || count < 0 || std::uint64_t(offset) + std::uint64_t(count) > floats.size())
        throw PocketTTSError::processingFailed(
            "conditioning row [" + std::to_string(offset) + ", " + std::to_string(offset + count) +
            ") outside " + std::to_string(floats.size()) + " floats");
    auto row = MLMultiArray::make({1, 1, count}, MLMultiArrayDataType::float32);
    if (count)
        std::memcpy(row->data<float>(), floats.data() + offset, std::size_t(count) * sizeof(float));
    return row;
}

// Adds the caches under the names the models expect: k_cache0, v_cache0 and position0 for a split
// layer 0, cache0 and position0 for a joint one. A state with more layers than needed is accepted
// and the surplus left out; one with fewer throws before any input is added.
void addKVInputs(std::map<std::string, MLFeatureValue>& inputs, const KVCacheState& caches,
                 int layers) {
    if (std::int64_t(caches.caches.size()) < layers ||
        std::int64_t(caches.positions.size()) < layers ||
        (caches.vCaches && std::int64_t(caches.vCaches->size()) < layers))
        throw PocketTTSError::processingFailed("KV cache holds " +
                                               std::to_string(caches.caches.size()) +
                                               " layers, model needs " + std::to_string(layers));
    for (int i = 0; i < layers; ++i) {
        const std::string n = std::to_string(i);
        if (caches.vCaches) {
            inputs["k_cache" + n] = MLFeatureValue::multiArray(caches.caches[std::size_t(i)]);
            inputs["v_cache" + n] = MLFeatureValue::multiArray((*caches.vCaches)[std::size_t(i)]);
        } else {
            inputs["cache" + n] = MLFeatureValue::multiArray(caches.caches[std::size_t(i)]);
        }
        inputs["position" + n] = MLFeatureValue::multiArray(caches.positions[std::size_t(i)]);
    }
}

// Takes the model's returned arrays as the new state by replacing pointers, so nothing is copied
// and other holders of the old arrays keep them. Entry i of each key list must name the same layer
// i. A throw leaves the layers before the failing one already replaced, so the state then mixes
// two steps.
void updateKVCache(const MLFeatureProvider& outputs, KVCacheState& caches,
                   const PocketTtsLayerKeys& keys, const std::string& label) {
    for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
        if (i >= caches.caches.size() || i >= caches.positions.size())
            throw PocketTTSError::processingFailed(
                "KV cache holds " + std::to_string(caches.caches.size()) + " layers, " + label +
                " returns " + std::to_string(keys.cacheKeys.size()));
        auto cache = arrayOutput(outputs, keys.cacheKeys[i]);
        if (!cache)
            throw PocketTTSError::processingFailed("Missing " + label +
                                                   " cache output: " + keys.cacheKeys[i]);
        // A position list shorter than cacheKeys gives an empty name here, not an index past its
        // end. The conditional yields a temporary string, whose life the const reference extends
        // to the end of the loop body.
        const std::string& positionName =
            i < keys.positionKeys.size() ? keys.positionKeys[i] : std::string();
        auto position = arrayOutput(outputs, positionName);
        if (!position)
            throw PocketTTSError::processingFailed("Missing " + label +
                                                   " position output: " + positionName);
        caches.caches[i] = cache;
        caches.positions[i] = position;
        if (keys.vCacheKeys) {
            const std::string& vName =
                i < keys.vCacheKeys->size() ? (*keys.vCacheKeys)[i] : std::string();
            auto v = arrayOutput(outputs, vName);
            if (!v)
                throw PocketTTSError::processingFailed("Missing " + label +
                                                       " v-cache output: " + vName);
            // A v-cache output named in the keys must exist, but it is stored just when the state
            // is split and has that layer.
            if (caches.vCaches && i < caches.vCaches->size())
                (*caches.vCaches)[i] = v;
        }
    }
}

// Feeds count rows in windows of at most prefillChunkLength. Each window must be finished and its
// caches stored before the next one starts, because the next position comes from the model's
// output.
void runCondPrefill(const std::vector<float>& rows, std::int64_t count, KVCacheState& caches,
                    const MLModel& model, const PocketTtsLayerKeys& keys) {
    constexpr std::int64_t window = PocketTtsConstants::prefillChunkLength;
    constexpr std::int64_t width = PocketTtsConstants::modelDim;
    // One window per generation thread, kept from one synthesis to the next: a new one was a
    // megabyte cleared at every utterance for the few rows a text fills. Only the floats an
    // earlier call wrote past this call's are cleared again. A window a caller still holds (the
    // model never keeps its inputs) is left to it and a new one made.
    thread_local MLMultiArrayPtr kept;
    thread_local std::int64_t keptWritten = 0;
    const auto total = std::int64_t(rows.size());
    for (std::int64_t o = 0; o < count;) {
        const std::int64_t n = std::min(count - o, window);
        // Checked again for each window, since the position has moved on by then. An overflow in a
        // later window throws after the earlier ones have already changed the caches.
        checkRoom(caches, n);
        if (!kept || kept.use_count() > 1) {
            kept = MLMultiArray::make({1, window, width}, MLMultiArrayDataType::float32);
            keptWritten = 0;
        }
        // This second reference ends with the loop body, so the count is back to 1 at the next
        // window's check unless something else still holds the array.
        const MLMultiArrayPtr conditioning = kept;
        // Clamps the copy to the floats that exist. Three rows of 1024 backed by 3000 floats copy
        // 3000 and leave the last 72 at zero; a window wholly past the data copies none.
        const std::int64_t floats =
            std::max<std::int64_t>(0, std::min(total - o * width, n * width));
        float* to = conditioning->data<float>();
        if (floats)
            std::memcpy(to, rows.data() + o * width, std::size_t(floats) * sizeof(float));
        // If the last call wrote 20480 floats and this one 10240, the floats from 10240 to 20479
        // are old rows and are zeroed here.
        if (keptWritten > floats)
            std::memset(to + floats, 0, std::size_t(keptWritten - floats) * sizeof(float));
        // Recorded before the prediction, so that if the model throws, the next call on this
        // thread still knows how much of the window is dirty.
        keptWritten = floats;
        // The array has the full window shape however few rows it holds, so valid_len tells the
        // model how many of them count.
        std::map<std::string, MLFeatureValue> inputs = {
            {"conditioning", MLFeatureValue::multiArray(conditioning)},
            {"valid_len", MLFeatureValue::multiArray(position(float(n)))}};
        addKVInputs(inputs, caches, int(keys.cacheKeys.size()));
        const auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
        updateKVCache(*outputs, caches, keys, "cond_prefill");
        o += n;
    }
}

void runCondStep(const std::vector<float>& row, KVCacheState& caches, const MLModel& model,
                 const PocketTtsLayerKeys& keys) {
    checkRoom(caches, 1);
    std::map<std::string, MLFeatureValue> inputs = {
        {"conditioning",
         MLFeatureValue::multiArray(conditioningRow(row, 0, std::int64_t(row.size())))}};
    addKVInputs(inputs, caches, int(keys.cacheKeys.size()));
    const auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    updateKVCache(*outputs, caches, keys, "cond_step");
}

namespace {

// Rows through cond_prefill in windows (batch mode) or one cond_step call each.
void conditionRows(const std::vector<float>& flat, std::int64_t count, KVCacheState& caches,
                   const MLModel* condStepModel, const PocketTtsLayerKeys& condLayerKeys,
                   const MLModel* condPrefillModel,
                   const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys,
                   bool useCondPrefill) {
    // Window mode needs the flag, the model and its keys together. If one is missing, the rows go
    // through cond_step instead of failing.
    if (useCondPrefill && condPrefillLayerKeys && condPrefillModel) {
        runCondPrefill(flat, count, caches, *condPrefillModel, *condPrefillLayerKeys);
        return;
    }
    if (!condStepModel)
        throw PocketTTSError::modelNotFound("PocketTTS conditioning model not loaded");
    constexpr std::size_t width = PocketTtsConstants::modelDim;
    // Each step copies exactly one row of modelDim floats, so flat must hold count * modelDim of
    // them on this path.
    for (std::int64_t r = 0; r < count; ++r) {
        const auto begin = flat.begin() + std::ptrdiff_t(std::size_t(r) * width);
        runCondStep(std::vector<float>(begin, begin + std::ptrdiff_t(width)), caches,
                    *condStepModel, condLayerKeys);
    }
}

}  // namespace

// Takes the caches by value and swaps pointers inside that copy, so a caller that passes its state
// without moving it keeps its own arrays. Without text rows no model is needed and the caches come
// back unchanged.
KVCacheState prefillText(KVCacheState caches, const std::vector<std::vector<float>>& textRows,
                         const MLModel* condStepModel, const PocketTtsLayerKeys& condLayerKeys,
                         const MLModel* condPrefillModel,
                         const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys,
                         bool useCondPrefill) {
    static const AppLogger logger("PocketTtsSynthesizer");
    if (!textRows.empty()) {
        std::vector<float> flat;
        flat.reserve(textRows.size() * PocketTtsConstants::modelDim);
        // Row boundaries are lost here and found again by multiples of modelDim, so a row of
        // another length would shift all rows after it.
        for (const auto& row : textRows)
            flat.insert(flat.end(), row.begin(), row.end());
        conditionRows(flat, std::int64_t(textRows.size()), caches, condStepModel, condLayerKeys,
                      condPrefillModel, condPrefillLayerKeys, useCondPrefill);
    }
    const double at = caches.positions.empty() ? 0.0 : caches.positions[0]->numberAt(0);
    // Converting a non-finite double to an integer is undefined, hence the test before the cast.
    logger.info("KV cache prefilled to position " +
                (std::isfinite(at) ? std::to_string(std::int64_t(at)) : std::string("unknown")));
    return caches;
}

// Prepares the caches for one text: voice first, then text. The layer count and the split or joint
// layout come from condLayerKeys even when cond_prefill does the work, so both key sets have to
// describe the same layout.
KVCacheState prefillConditioning(
    const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& textRows,
    const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel* condStepModel,
    const PocketTtsLayerKeys& condLayerKeys, const MLModel* condPrefillModel,
    const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys, bool useCondPrefill) {
    const int layers = int(condLayerKeys.cacheKeys.size());
    const bool split = condLayerKeys.vCacheKeys.has_value();
    KVCacheState caches;
    // A snapshot already holds the conditioned voice, so neither bos_before_voice nor the audio
    // prompt is used on this branch.
    if (voice.cacheSnapshot) {
        caches = kvCacheFromSnapshot(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen,
                                     layers, split);
    } else {
        caches = emptyKVCache(layers, split);
        // A voice with no prompt rows leaves the caches empty, and the text then starts at
        // position 0.
        if (voice.promptLength >= 1) {
            if (!bosBeforeVoice)
                throw PocketTTSError::processingFailed(
                    "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. "
                    "Re-download the language pack to get constants_bin/bos_before_voice.bin "
                    "(added in the Murmeltide #592 fix).");
            if (bosBeforeVoice->size() != std::size_t(PocketTtsConstants::modelDim))
                throw PocketTTSError::processingFailed("bos_before_voice has " +
                                                       std::to_string(bosBeforeVoice->size()) +
                                                       " floats, expected 1024");
            // The prompt may hold more floats than promptLength calls for; the surplus is ignored
            // below. Holding fewer is an error, because the insert would read past its end.
            const std::size_t promptFloats =
                std::size_t(voice.promptLength) * PocketTtsConstants::modelDim;
            if (voice.audioPrompt.size() < promptFloats)
                throw PocketTTSError::processingFailed(
                    "voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                    " floats, expected " + std::to_string(promptFloats));
            std::vector<float> sequence(*bosBeforeVoice);
            sequence.insert(sequence.end(), voice.audioPrompt.begin(),
                            voice.audioPrompt.begin() + std::ptrdiff_t(promptFloats));
            // One row more than the prompt, for the bos_before_voice row in front. A prompt of 125
            // rows sends 126, which is 129024 floats.
            conditionRows(sequence, voice.promptLength + 1, caches, condStepModel, condLayerKeys,
                          condPrefillModel, condPrefillLayerKeys, useCondPrefill);
        }
    }
    return prefillText(std::move(caches), textRows, condStepModel, condLayerKeys, condPrefillModel,
                       condPrefillLayerKeys, useCondPrefill);
}

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
