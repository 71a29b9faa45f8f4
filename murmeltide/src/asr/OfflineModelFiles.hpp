#pragma once

// What the offline recognisers of one pass (Paraformer, SenseVoice) share about their folders:
// a model found compiled or as a package, the "vocab.json" reader and the float reads of their
// outputs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/RowKernels.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::detail {

// folder/name.mlmodelc, else folder/name.mlpackage compiled first; else ASRError
// processingFailed `family` + " model not found: " + name.
MLModelPtr loadCompiledOrPackage(const std::filesystem::path& folder, const std::string& name,
                                 const MLModelConfiguration& configuration,
                                 std::string_view family);

// The model a step runs; ASRError::notInitialized while the recogniser has no set.
const MLModel& loadedModel(const MLModelPtr& model);

// "vocab.json" as an array of pieces or an object of decimal ids; anything else (invalid JSON
// included) is ASRError processingFailed "Failed to parse vocab.json (expected array or dict)".
Vocabulary parseVocabularyDocument(const std::string& text);

// The first `count` values of an array in logical order as floats: Float32 storage copied as
// one block, other element types converted one at a time.
void readFloats(const MLMultiArray& array, std::int64_t count, float* out);

}  // namespace murmeltide::detail

namespace murmeltide::detail {

// The index of the largest of `count` values, the first of equal maxima; NaN never wins, and
// a row without a comparable value gives 0.
std::int64_t firstArgmax(const float* row, std::int64_t count) noexcept;

}  // namespace murmeltide::detail

namespace murmeltide::detail {

// The folder of `repo` under `root`, downloaded unless `complete` says it is there already (a
// forced download fetches each file again beside the old one and keeps the old one until the new
// one is whole); `family` names the set in the log lines.
std::filesystem::path ensureModelFolder(
    Repo repo, const std::filesystem::path& root, bool force, std::string_view family,
    const std::function<bool(const std::filesystem::path&)>& complete,
    const std::optional<std::string>& variant, const ModelHub::ProgressHandler& progressHandler,
    const AppLogger& logger);

// Calls `each(r, values)` for rows 0 ..< rows of [1, R, width] logits with the row's values as
// floats: Float32 rows in place, others converted into one reused buffer.
void forEachFloatRow(const MLMultiArray& logits, std::int64_t rows, std::int64_t width,
                     const std::function<void(std::int64_t, const float*)>& each);

}  // namespace murmeltide::detail

namespace murmeltide::detail {

// Rows 0 ..< used of a [1, rows, width] Float32 array from `source` (nullptr: left as they
// are), every later row zero. Only the rows the last call wrote (`dirty`) are cleared again: the
// array is made once and most of it stays zero from call to call.
void fillRows(MLMultiArray& array, const float* source, std::int64_t used, std::int64_t width,
              std::int64_t& dirty);

}  // namespace murmeltide::detail

namespace murmeltide::detail {

// `slot` (made on first use) holding the one Int32 `value`: a length or an option handed to a
// model on every call, whose array and engine tensor are made once.
const MLMultiArrayPtr& int32Scalar(MLMultiArrayPtr& slot, std::int64_t value);

}  // namespace murmeltide::detail
