/*
 * Chooses and creates the cache folder for speech synthesis, and converts compute-unit presets to
 * and from their names. The name lookups share one table ordered like the enum, while parse has
 * its own, wider list of spellings.
 */
#include "murmeltide/tts/frontend/TtsSettings.hpp"

#include <cstdlib>

#include "murmeltide/common/FileAccess.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts {

std::filesystem::path TtsCacheDirectory::baseDirectory() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG convention asks, and HOME is used instead.
    if (xdg && std::filesystem::path(xdg).is_absolute()) {
        base = std::filesystem::path(xdg) / "murmeltide";
    } else {
        const char* home = std::getenv("HOME");
        // An empty HOME counts as unset; otherwise the cache path would be relative to the working
        // directory.
        if (!home || !*home) {
            throw TTSError::processingFailed(
                "no home folder for the speech-synthesis cache (HOME and XDG_CACHE_HOME unset)");
        }
        base = std::filesystem::path(home) / ".cache" / "murmeltide";
    }
    createFolders(base);
    return base;
}

namespace {
using P = TtsComputeUnitPreset;
// `raw` is the spelling fromRawValue matches, `option` the one optionName gives out.
struct Row {
    P preset;
    const char* raw;
    const char* option;
};
// Indexed by the enum's numeric value, so rows must keep the order of the enumerators. A new
// preset needs a row at its own position and an entry in allCases.
constexpr Row kRows[] = {{P::defaultPreset, "default", "default"},
                         {P::allAne, "allAne", "all-ane"},
                         {P::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu"},
                         {P::cpuOnly, "cpuOnly", "cpu-only"},
                         {P::aneTailGpu, "aneTailGpu", "ane-tail-gpu"}};
}  // namespace

std::string_view ttsComputeUnitPreset::rawValue(P preset) noexcept {
    // There is no bounds check, so `preset` must be one of the enumerators.
    return kRows[static_cast<int>(preset)].raw;
}

// The match is exact and case-sensitive: "cpuOnly" is found, "cpuonly" is not.
std::optional<P> ttsComputeUnitPreset::fromRawValue(std::string_view raw) noexcept {
    for (const Row& r : kRows)
        if (raw == r.raw)
            return r.preset;
    return std::nullopt;
}

const std::vector<P>& ttsComputeUnitPreset::allCases() {
    static const std::vector<P> cases = {P::defaultPreset, P::allAne, P::cpuAndGpu, P::cpuOnly,
                                         P::aneTailGpu};
    return cases;
}

std::string_view ttsComputeUnitPreset::optionName(P preset) noexcept {
    return kRows[static_cast<int>(preset)].option;
}

// Ignores case and takes several spellings for one preset, so "GPU" gives cpuAndGpu. Spaces are
// not trimmed: " gpu" gives nullopt.
std::optional<P> ttsComputeUnitPreset::parse(std::string_view text) {
    icu::UnicodeString lower = unicode::fromUtf8(text);
    lower.toLower(icu::Locale::getRoot());
    const std::string t = unicode::toUtf8(lower);
    struct Alias {
        const char* form;
        P preset;
    };
    static constexpr Alias kAliases[] = {{"default", P::defaultPreset},
                                         {"all-ane", P::allAne},
                                         {"ane", P::allAne},
                                         {"neural-engine", P::allAne},
                                         {"cpu-and-gpu", P::cpuAndGpu},
                                         {"cpuandgpu", P::cpuAndGpu},
                                         {"gpu", P::cpuAndGpu},
                                         {"cpu-only", P::cpuOnly},
                                         {"cpu", P::cpuOnly},
                                         {"cpuonly", P::cpuOnly},
                                         {"ane-tail-gpu", P::aneTailGpu},
                                         {"anetailgpu", P::aneTailGpu},
                                         {"m5", P::aneTailGpu}};
    for (const Alias& a : kAliases)
        if (t == a.form)
            return a.preset;
    return std::nullopt;
}

std::optional<MLComputeUnits> ttsComputeUnitPreset::uniformComputeUnits(P preset) noexcept {
    switch (preset) {
        case P::allAne:
            return MLComputeUnits::cpuAndNeuralEngine;
        case P::cpuAndGpu:
            return MLComputeUnits::cpuAndGPU;
        case P::cpuOnly:
            return MLComputeUnits::cpuOnly;
        // The default preset and aneTailGpu name no single setting, so the caller must handle
        // nullopt. A preset added to the enum also lands here until it gets a case.
        default:
            return std::nullopt;
    }
}

}  // namespace murmeltide::tts
