/*
 * Translates the language, placement and precision enums to their fixed strings, and composes the
 * text of PocketTTSError. Both fromRawValue functions search by calling rawValue, so each spelling
 * is written down once and the two directions cannot drift apart.
 */
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts {

namespace Language {

std::string_view rawValue(PocketTtsLanguage language) noexcept {
    switch (language) {
        case PocketTtsLanguage::english:
            return "english";
        case PocketTtsLanguage::french24L:
            return "french_24l";
        case PocketTtsLanguage::german:
            return "german";
        case PocketTtsLanguage::german24L:
            return "german_24l";
        case PocketTtsLanguage::italian:
            return "italian";
        case PocketTtsLanguage::italian24L:
            return "italian_24l";
        case PocketTtsLanguage::portuguese:
            return "portuguese";
        case PocketTtsLanguage::portuguese24L:
            return "portuguese_24l";
        case PocketTtsLanguage::spanish:
            return "spanish";
        case PocketTtsLanguage::spanish24L:
            return "spanish_24l";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "english";
}

// The match is exact, including case: "german_24l" is found, "German" is not. A language has to be
// in allCases to be found.
std::optional<PocketTtsLanguage> fromRawValue(std::string_view raw) noexcept {
    for (PocketTtsLanguage language : allCases)
        if (rawValue(language) == raw)
            return language;
    return std::nullopt;
}

int layerCount(PocketTtsLanguage language) noexcept {
    switch (language) {
        case PocketTtsLanguage::french24L:
        case PocketTtsLanguage::german24L:
        case PocketTtsLanguage::italian24L:
        case PocketTtsLanguage::portuguese24L:
        case PocketTtsLanguage::spanish24L:
            return 24;
        // A new 24-layer language must be added to the cases above, or it silently gets 6.
        default:
            return 6;
    }
}

std::string repoSubdirectory(PocketTtsLanguage language) {
    // german24L gives "v2.1/german_24l".
    return "v2.1/" + std::string(rawValue(language));
}

}  // namespace Language

namespace Placement {

std::string_view rawValue(PocketTtsModelPlacement placement) noexcept {
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return "gpu";
        case PocketTtsModelPlacement::ane:
            return "ane";
        case PocketTtsModelPlacement::aneState:
            return "ane-state";
    }
    return "gpu";
}

std::optional<PocketTtsModelPlacement> fromRawValue(std::string_view raw) noexcept {
    // The placements are listed by hand, so a new one must be added here as well as in rawValue.
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane,
                           PocketTtsModelPlacement::aneState})
        if (rawValue(placement) == raw)
            return placement;
    return std::nullopt;
}

}  // namespace Placement

std::string_view Precision::name(PocketTtsPrecision precision) noexcept {
    // Every value other than int8 is named "fp16".
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

std::string PocketTTSError::describe(Kind kind, std::string_view payload) {
    std::string p(payload);
    switch (kind) {
        case Kind::downloadFailed:
            return "Download failed: " + p;
        case Kind::corruptedModel:
            return "Model " + p + " is corrupted";
        case Kind::modelNotFound:
            return "Model " + p + " not found";
        case Kind::processingFailed:
            return "Processing failed: " + p;
    }
    return p;
}

// The base class is initialised before the members, so describe reads the payload while it is
// still intact, before the move into payload_.
PocketTTSError::PocketTTSError(Kind kind, std::string payload)
    : MurmeltideError(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

}  // namespace murmeltide::tts::pockettts
