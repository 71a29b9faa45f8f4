#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmeltide {

// The model repositories of the hub. The raw value is the hub repository id, variant
// sub-folder included ("Kestrelhaven/ls-eend-coreml/optimized/ch").
enum class Repo {
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    styletts2,
    supertonic3,
    // The on-device language models, made by the converter from their publishers' checkpoints
    // into one folder per precision below the repository's.
    smolLM3_3B,
    smolLM2_1_7B,
    smolLM2_360M,
    smolLM2_135M,
};

namespace repo {

inline constexpr std::string_view organisation = "Kestrelhaven";

// Every repository, in declaration order.
const std::array<Repo, 36>& allCases();

// The hub repository id ("Kestrelhaven/" + name()).
std::string rawValue(Repo repo);
// Exact, case-sensitive match against the 36 ids; anything else gives none.
std::optional<Repo> fromRawValue(std::string_view raw);

// The repository path without the organisation.
std::string name(Repo repo);
// The cache folder relative to the models directory.
std::string folderName(Repo repo);
// The hub repository id to list and download from.
std::string remotePath(Repo repo);
// The variant's sub-folder inside remotePath(), when the repository is one variant of a larger one.
std::optional<std::string> subPath(Repo repo);

}  // namespace repo
}  // namespace murmeltide
