/*
 * Supplies tuning values for context biasing, some chosen by vocabulary size and others read from
 * environment variables. The environment readers return nothing for unset or unparsable text, and
 * each accessor then falls back to its default. Variables are read again on every call, so nothing
 * is cached here.
 */
#include "murmeltide/asr/customvocabulary/ContextBiasingConstants.hpp"

#include <charconv>
#include <cstdlib>

#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide::ContextBiasingConstants {

VocabSizeConfig vocabSizeConfig(std::int64_t termCount) noexcept {
    // Comparisons are strict, so a count equal to a threshold falls through to the next case.
    if (termCount > veryLargeVocabularyThreshold) {
        return {0.60f, 4.5f};
    }
    if (termCount > largeVocabularyThreshold) {
        return {0.55f, 4.5f};
    }
    return {0.50f, 4.5f};
}

namespace {
std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) {
        return std::nullopt;
    }
    // Copied because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
}
}  // namespace

std::optional<std::int64_t> environmentInt(const std::string& name) {
    const auto text = variable(name);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);  // from_chars takes "-" itself but not "+"
        // Without this check "+-5" would parse as -5 once the plus is removed.
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    if (digits.empty() || digits == "-") {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed, so "12ms" is rejected, as is a value that overflows 64
    // bits.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<float> environmentFloat(const std::string& name) {
    const auto text = variable(name);
    return text ? parseFloatC(*text) : std::nullopt;
}

std::optional<bool> environmentBool(const std::string& name) {
    const auto text = variable(name);
    if (!text) {
        return std::nullopt;
    }
    const std::string lower = StringUtils::lowercased(*text);
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") {
        return true;
    }
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") {
        return false;
    }
    // An unrecognised word counts as unset rather than false, so "maybe" leaves
    // spotterRescueEnabled at true.
    return std::nullopt;
}

std::int64_t shortTermCbwTaperPivot() {
    return environmentInt("MURMELTIDE_CBW_TAPER_PIVOT").value_or(defaultCbwTaperPivot);
}
float shortTermCbwTaperExponent() {
    return environmentFloat("MURMELTIDE_CBW_TAPER_EXP").value_or(2.0f);
}
float spotterRescueMinSimilarity() {
    return environmentFloat("MURMELTIDE_SPOTTER_MIN_SIM").value_or(0.0f);
}
float spotterRescueMultiWordMinSimilarity() {
    return environmentFloat("MURMELTIDE_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}
bool spotterRescueEnabled() {
    return environmentBool("MURMELTIDE_SPOTTER_RESCUE").value_or(true);
}

}  // namespace murmeltide::ContextBiasingConstants
