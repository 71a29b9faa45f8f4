#pragma once

// What the set's download and its load share about the set's files.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "murmeltide/asr/AsrModels.hpp"

namespace murmeltide::detail {

// The hub variant of a version's files: the encoder precision for v3, none for the others.
std::optional<std::string> asrVariantOf(AsrModelVersion version,
                                        ParakeetEncoderPrecision precision);
std::string asrPreprocessorFileName();

}  // namespace murmeltide::detail
