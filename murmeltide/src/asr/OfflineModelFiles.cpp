/*
 * Turns a model folder on disk into loaded models and a vocabulary, and moves numbers between
 * multi-arrays and plain float buffers. A folder is first settled by ensureModelFolder, then its
 * models are opened by name, and a missing one ends in an ASRError. The row and scalar helpers
 * keep no state of their own: buffers, slots and dirty counts belong to the caller, who passes the
 * same ones again from call to call.
 */
#include "OfflineModelFiles.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "VocabularyFile.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "streaming/StreamingTensors.hpp"

namespace fs = std::filesystem;

namespace murmeltide::detail {

const MLModel& loadedModel(const MLModelPtr& model) {
    if (!model) {
        throw ASRError::notInitialized();
    }
    return *model;
}

MLModelPtr loadCompiledOrPackage(const fs::path& folder, const std::string& name,
                                 const MLModelConfiguration& configuration,
                                 std::string_view family) {
    // With an error code, exists() does not throw on a file system error but returns false, so an
    // unreadable path counts as absent and the search goes on to the package or the final error.
    std::error_code ignored;
    const fs::path compiled = folder / (name + std::string(ModelNames::compiledExtension));
    if (fs::exists(compiled, ignored)) {
        return MLModel::load(compiled, configuration);
    }
    const fs::path package = folder / (name + ".mlpackage");
    if (fs::exists(package, ignored)) {
        return MLModel::loadPackage(package, configuration);
    }
    throw ASRError::processingFailed(std::string(family) + " model not found: " + name);
}

Vocabulary parseVocabularyDocument(const std::string& text) {
    std::optional<Vocabulary> parsed;
    // Parsing can fail in two ways, by an empty result or by a FileError; both are brought to the
    // same empty state so that callers see one error.
    try {
        parsed = parseVocabulary(text);
    } catch (const FileError&) {
        parsed.reset();
    }
    if (!parsed) {
        throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    }
    return std::move(*parsed);
}

void readFloats(const MLMultiArray& array, std::int64_t count, float* out) {
    // Asking for more than the array holds is cut down: with count 10 and 6 elements, out[6] to
    // out[9] keep what they held. The block copy needs contiguous storage, since only there does
    // memory order equal logical order.
    count = std::min(count, array.count());
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(out, array.data<float>(), static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        out[i] = streaming::floatAt(array, array.offsetOfLinearIndex(i));
    }
}

}  // namespace murmeltide::detail

namespace murmeltide::detail {

std::int64_t firstArgmax(const float* row, std::int64_t count) noexcept {
    // Each block's largest value comes from a loop the compiler vectorises; the first block
    // holding the largest one is then searched for where it stands.
    constexpr std::int64_t kBlock = 64;
    float bestValue = -std::numeric_limits<float>::infinity();
    std::int64_t bestBlock = -1;
    for (std::int64_t b = 0; b < count; b += kBlock) {
        const std::int64_t end = std::min(count, b + kBlock);
        float blockMax = -std::numeric_limits<float>::infinity();
        for (std::int64_t i = b; i < end; ++i) {
            // A comparison with NaN is false, so the running maximum stays. A row of nothing but
            // NaN or minus infinity never beats the start value and leaves bestBlock at -1.
            blockMax = row[i] > blockMax ? row[i] : blockMax;
        }
        // Strictly greater, so an equal maximum in a later block does not replace the earlier one.
        // With 130 values and equal maxima at 70 and 128, block 64 is kept and the scan below
        // stops at 70.
        if (blockMax > bestValue) {
            bestValue = blockMax;
            bestBlock = b;
        }
    }
    if (bestBlock < 0) {
        return 0;
    }
    std::int64_t best = bestBlock;
    // Needs no bound: bestValue was read from this very block, so the scan meets it before the
    // block ends.
    while (!(row[best] == bestValue)) {
        ++best;
    }
    return best;
}

}  // namespace murmeltide::detail

namespace murmeltide::detail {

fs::path ensureModelFolder(Repo repo, const fs::path& root, bool force, std::string_view family,
                           const std::function<bool(const fs::path&)>& complete,
                           const std::optional<std::string>& variant,
                           const ModelHub::ProgressHandler& progressHandler,
                           const AppLogger& logger) {
    const fs::path folder = root / repo::folderName(repo);
    const std::string name(family);
    if (!force && complete(folder)) {
        logger.info(name + " models already present at: " + folder.string());
        return folder;
    }
    logger.info("Downloading " + name + " models from HuggingFace...");
    // Forced, what the downloads brought comes again, each file swapped in once whole.
    if (force) {
        ModelHub::fetchAgain(repo, root, variant, {}, progressHandler);
    } else {
        ModelHub::download(repo, root, variant, {}, progressHandler);
    }
    logger.info("Successfully downloaded " + name + " models");
    return folder;
}

void forEachFloatRow(const MLMultiArray& logits, std::int64_t rows, std::int64_t width,
                     const std::function<void(std::int64_t, const float*)>& each) {
    const bool direct = logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous();
    std::vector<float> converted;
    if (!direct) {
        converted.resize(static_cast<std::size_t>(std::max<std::int64_t>(width, 0)));
    }
    // Row r starts at element r * width, so row 2 of width 5 starts at 10. A converted row is
    // overwritten by the next one, so `each` must use or copy the values before it returns.
    for (std::int64_t r = 0; r < rows; ++r) {
        if (direct) {
            each(r, logits.data<float>() + r * width);
            continue;
        }
        for (std::int64_t i = 0; i < width; ++i) {
            converted[static_cast<std::size_t>(i)] =
                streaming::floatAt(logits, logits.offsetOfLinearIndex(r * width + i));
        }
        each(r, converted.data());
    }
}

}  // namespace murmeltide::detail

namespace murmeltide::detail {

// `dirty` belongs to one array and must cover its nonzero rows on entry. With width 4, dirty 5 and
// used 3, 12 floats are copied, the 8 from index 12 are zeroed, and dirty becomes 3. The raw
// writes need contiguous storage with room for `used` rows.
void fillRows(MLMultiArray& array, const float* source, std::int64_t used, std::int64_t width,
              std::int64_t& dirty) {
    float* d = array.data<float>();
    if (used > 0 && source != nullptr) {
        std::memcpy(d, source, static_cast<std::size_t>(used * width) * sizeof(float));
    }
    if (dirty > used) {
        std::memset(d + used * width, 0,
                    static_cast<std::size_t>((dirty - used) * width) * sizeof(float));
    }
    dirty = used;
}

// The returned reference is the slot itself, so a later call with the same slot changes the value
// seen through it; two inputs of one model call need two slots. The value must fit in 32 bits.
const MLMultiArrayPtr& int32Scalar(MLMultiArrayPtr& slot, std::int64_t value) {
    streaming::reusable(slot, {1}, MLMultiArrayDataType::int32).data<std::int32_t>()[0] =
        static_cast<std::int32_t>(value);
    return slot;
}

}  // namespace murmeltide::detail
