#pragma once

// The host configuration of a generated per-language set; beside TinyModels.hpp, which the
// application's tests include too, because it names the speech library's own types.

#include <optional>
#include <string>

#include "murmeltide/hub/Repo.hpp"

namespace murmeltide::testing {

// How a host configures the per-language set tdtFixtureFor("parakeet-ja") writes: the Japanese
// repository with its own file names.
struct JapaneseSet {
    static constexpr int blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr bool supportsInt8Encoder = true;
    static std::string displayName() { return "Japanese"; }
    static std::string loggerCategory() { return "JapaneseModels"; }
    static std::string preprocessorFileName() { return "Preprocessor.mlmodelc"; }
    static std::string encoderFileName() { return "Encoder.mlmodelc"; }
    static std::string decoderFileName() { return "Decoderv2.mlmodelc"; }
    static std::string vocabularyFileName() { return "vocab.json"; }
    static std::optional<std::string> jointFileName() { return std::nullopt; }
    static std::optional<std::string> fullPrecisionEncoderFileName() { return std::nullopt; }
};

}  // namespace murmeltide::testing
