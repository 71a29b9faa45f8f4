#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide {

// Inverse text normalisation ("twenty five percent" -> "25%") through a native library with
// "nemo_" functions that the host process has already loaded, found by symbol lookup at
// construction. Without one every operation returns its input. Never throws.
class TextNormalizer {
public:
    TextNormalizer();
    static TextNormalizer& shared();

    bool isNativeAvailable() const noexcept { return isNativeAvailable_; }

    std::string normalize(const std::string& text) const;
    std::string normalizeSentence(const std::string& text) const;
    std::string normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const;
    // The result with its text normalised; a changed text drops the performance metrics.
    ASRResult normalize(const ASRResult& result) const;

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    int ruleCount() const;
    std::optional<std::string> version() const;

    // Collapses spaces when the text holds one of the spoken symbol words ("dash", "percent", ...)
    // so that the native grammar sees them as separate tokens; otherwise returns the text as is.
    static std::string prePass(const std::string& text);

private:
    using TextFn = char* (*)(const char*);
    using SpanFn = char* (*)(const char*, std::int32_t);
    using FreeFn = void (*)(char*);
    using AddRuleFn = void (*)(const char*, const char*);
    using RemoveRuleFn = std::int32_t (*)(const char*);
    using ClearFn = void (*)();
    using CountFn = std::int32_t (*)();
    using VersionFn = const char* (*)();

    // The native result as a string, its buffer given back to the library; nothing for null.
    std::optional<std::string> takeNative(char* out) const;
    std::optional<std::string> callNative(TextFn fn, const std::string& text) const;
    std::string sentenceOf(const std::string& prePassed) const;

    AppLogger logger_;
    bool isNativeAvailable_ = false;
    TextFn nemoNormalize_ = nullptr;
    TextFn nemoNormalizeSentence_ = nullptr;
    SpanFn nemoNormalizeSentenceMaxSpan_ = nullptr;
    FreeFn nemoFreeString_ = nullptr;
    AddRuleFn nemoAddRule_ = nullptr;
    RemoveRuleFn nemoRemoveRule_ = nullptr;
    ClearFn nemoClearRules_ = nullptr;
    CountFn nemoRuleCount_ = nullptr;
    VersionFn nemoVersion_ = nullptr;
};

}  // namespace murmeltide
