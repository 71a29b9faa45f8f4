#pragma once

// What the set's download and its load share about the set's files: the download's steps, with
// the way each model is brought in left to the caller (loaded and dropped, or only fetched and
// checked, which needs the hub client alone).

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "murmeltide/asr/AsrModels.hpp"

namespace murmeltide::detail {

// The hub variant of a version's files: the encoder precision for v3, none for the others.
std::optional<std::string> asrVariantOf(AsrModelVersion version,
                                        ParakeetEncoderPrecision precision);
std::string asrPreprocessorFileName();

// Brings one model of the set into the models root, given the compute units the download list
// names for it.
using AsrModelFetch = std::function<void(const std::filesystem::path& root,
                                         const std::string& fileName, MLComputeUnits units)>;

// The download's steps: the version folder (logged), the forced removal or the presence check,
// each model of the list through `fetch`, then the vocabulary. Returns the version folder.
std::filesystem::path downloadAsrModelSet(const std::optional<std::filesystem::path>& directory,
                                          bool force, AsrModelVersion version,
                                          ParakeetEncoderPrecision precision,
                                          const AsrModelFetch& fetch, std::stop_token stop);

}  // namespace murmeltide::detail
