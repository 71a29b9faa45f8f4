/*
 * Gives the recogniser's value types their behaviour: trimming of text, frame arithmetic,
 * conversion to and from JSON, figures that depend on the model version, and error texts. Token
 * timings pass through buildWordTimings, which joins pieces into words and cleans them with the
 * trimming helpers. Each toJson and its fromJson share their key names, so a renamed key has to
 * change on both sides. Nothing here keeps state that changes; the only static objects are two
 * constant default configurations.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "HorizontalSpace.hpp"
#include "murmeltide/asr/ASRConfig.hpp"
#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/AsrModels.hpp"

namespace murmeltide {

namespace detail {

namespace {

// Length of the horizontal space character at the start of `s`, or 0.
std::size_t leadingSpace(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || c == '\t') {
        return 1;
    }
    if (c == 0xC2 && s.size() >= 2 && static_cast<unsigned char>(s[1]) == 0xA0) {
        return 2;  // U+00A0
    }
    // Decodes a three-byte UTF-8 sequence by hand. The lead bytes E1 to E3 are enough for the
    // characters listed. For example, E3 80 80 gives 3 << 12 with zeros below, which is 0x3000.
    // Line breaks are not in the list, so they are never trimmed.
    if (s.size() >= 3 && (c == 0xE1 || c == 0xE2 || c == 0xE3)) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        const char32_t cp = ((c & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
            cp == 0x3000) {
            return 3;
        }
    }
    return 0;
}

// Length of the horizontal space character that ends `s`, or 0.
std::size_t trailingSpace(std::string_view s) {
    // Tries the last one, two and three bytes and accepts a length only if one space character
    // fills it exactly. For "a" followed by U+3000 the bytes are 61 E3 80 80: lengths 1 and 2
    // start inside the character and give 0, length 3 gives 3. Without the equality, " a" would
    // pass at length 2, as its first byte is a space.
    for (std::size_t len : {1u, 2u, 3u}) {
        if (s.size() >= len && leadingSpace(s.substr(s.size() - len)) == len) {
            return len;
        }
    }
    return 0;
}

}  // namespace

// Each pass removes one whole character, so a multi-byte space is never cut in two. Text made up
// of spaces is used up by the first loop, and the second then sees an empty view and stops. The
// view only narrows; bytes are copied once, at the return.
std::string trimHorizontalSpace(std::string_view text) {
    while (std::size_t n = leadingSpace(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailingSpace(text)) {
        text.remove_suffix(n);
    }
    return std::string(text);
}

// The plain form: unlike trimHorizontalSpace it leaves Unicode spaces such as U+00A0 alone.
std::string trimBlanksAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Needed for empty or all-blank text, since substr throws when its start is npos.
    if (first == std::string_view::npos) {
        return "";
    }
    // For a tab, a blank, "ab" and a blank, first is 2 and the last kept index is 3, so the length
    // is 3 - 2 + 1 = 2.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string replaceWordBoundaries(std::string_view text) {
    std::string out;
    // Enough for any input: each mark shrinks from three bytes to one and all other bytes are
    // copied as they are.
    out.reserve(text.size());
    constexpr std::string_view mark = "\u2581";
    for (std::size_t i = 0; i < text.size();) {
        // Near the end substr returns fewer bytes and does not throw, so the comparison simply
        // fails there. A mark at the start of the text becomes a leading space, which is left for
        // the caller to trim.
        if (text.substr(i, mark.size()) == mark) {
            out += ' ';
            i += mark.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace detail

// Rounds up, so a partly filled frame counts as one: a single sample past a full frame gives 2,
// and 0 samples give 0. The division is done in double, because an integer division would drop the
// remainder before ceil could see it.
int ASRConstants::calculateEncoderFrames(std::int64_t samples) {
    return static_cast<int>(
        std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

int ASRConstants::minimumRequiredSamples(int rate) {
    return static_cast<int>(static_cast<double>(rate) * minimumAudioDurationSeconds);
}

const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

// Returns a corrected copy and leaves the original alone. A concurrency of 0 or -3 becomes 1;
// values from 1 up are kept.
ASRConfig ASRConfig::normalized() const {
    ASRConfig config = *this;
    config.parallelChunkConcurrency = std::max(1, parallelChunkConcurrency);
    return config;
}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig config;
    return config;
}

// The factories pair a kind with a finished text. Most add the prefix themselves, so callers pass
// just the detail; unsupportedPlatform takes the message as it is.
ASRError ASRError::processingFailed(const std::string& message) {
    return {Kind::processingFailed, "ASR processing failed: " + message};
}
ASRError ASRError::unsupportedPlatform(const std::string& message) {
    return {Kind::unsupportedPlatform, message};
}
ASRError ASRError::streamingConversionFailed(const std::string& underlying) {
    return {Kind::streamingConversionFailed, "Streaming audio conversion failed: " + underlying};
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& file,
                                    const std::string& underlying) {
    return {Kind::fileAccessFailed,
            "Failed to access audio file at " + file.string() + ": " + underlying};
}
ASRError ASRError::encoderInstantiationFailed(const std::string& message) {
    return {Kind::encoderInstantiationFailed, "Encoder model failed to instantiate: " + message};
}
ASRError ASRError::notInitialized() {
    return {Kind::notInitialized, "AsrManager not initialized. Call initialize() first."};
}
ASRError ASRError::invalidAudioData() {
    // The duration and rate in this text are fixed words; they do not follow a change to the
    // constants behind minimumRequiredSamples.
    return {Kind::invalidAudioData,
            "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}
ASRError ASRError::modelLoadFailed() {
    return {Kind::modelLoadFailed, "Failed to load Parakeet TorchScript models."};
}
ASRError ASRError::modelCompilationFailed() {
    return {Kind::modelCompilationFailed,
            "TorchScript model compilation failed after recovery attempts."};
}

// ---- results ----------------------------------------------------------------------------------

nlohmann::json TokenTiming::toJson() const {
    return {{"token", token},
            {"tokenId", tokenId},
            {"startTime", startTime},
            {"endTime", endTime},
            {"confidence", confidence}};
}

// A missing key or a value of the wrong type throws an nlohmann::json exception; unknown keys are
// ignored.
TokenTiming TokenTiming::fromJson(const nlohmann::json& j) {
    // The braces fill the members by position. Swapping startTime and endTime would still compile,
    // both being double, and would quietly exchange the times.
    return {j.at("token").get<std::string>(), j.at("tokenId").get<std::int64_t>(),
            j.at("startTime").get<double>(), j.at("endTime").get<double>(),
            j.at("confidence").get<float>()};
}

nlohmann::json WordTiming::toJson() const {
    return {{"word", word}, {"startTime", startTime}, {"endTime", endTime}};
}

WordTiming WordTiming::fromJson(const nlohmann::json& j) {
    return {j.at("word").get<std::string>(), j.at("startTime").get<double>(),
            j.at("endTime").get<double>()};
}

float ASRResult::rtfx() const {
    // A duration of 10 processed in 2 gives 5; larger is faster. With IEEE floats a processing
    // time of 0 gives infinity, or NaN if the duration is 0 too.
    return static_cast<float>(duration) / static_cast<float>(processingTime);
}

// Only the text and the two term lists change. Token timings and confidence remain those of the
// original text, so they may no longer match the new words. Passing no list clears the old one.
ASRResult ASRResult::withRescoring(std::string newText,
                                   std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

nlohmann::json ASRResult::toJson() const {
    nlohmann::json j = {{"text", text},
                        {"confidence", confidence},
                        {"duration", duration},
                        {"processingTime", processingTime}};
    // An absent optional writes no key at all, while an empty list is written as [], so fromJson
    // can tell the two apart.
    if (tokenTimings) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& t : *tokenTimings) {
            list.push_back(t.toJson());
        }
        j["tokenTimings"] = std::move(list);
    }
    if (performanceMetrics) {
        j["performanceMetrics"] = performanceMetrics->toJson();
    }
    if (ctcDetectedTerms) {
        j["ctcDetectedTerms"] = *ctcDetectedTerms;
    }
    if (ctcAppliedTerms) {
        j["ctcAppliedTerms"] = *ctcAppliedTerms;
    }
    return j;
}

ASRResult ASRResult::fromJson(const nlohmann::json& j) {
    // An optional field written as null is absent, as when its key is missing.
    const auto present = [&](const char* key) -> const nlohmann::json* {
        const auto it = j.find(key);
        return it == j.end() || it->is_null() ? nullptr : &*it;
    };
    ASRResult r;
    r.text = j.at("text").get<std::string>();
    r.confidence = j.at("confidence").get<float>();
    r.duration = j.at("duration").get<double>();
    r.processingTime = j.at("processingTime").get<double>();
    if (const auto* timings = present("tokenTimings")) {
        std::vector<TokenTiming> list;
        // get_ref throws unless the value is an array. Iterating the JSON value directly would
        // also accept an object and walk through its members.
        for (const auto& t : timings->get_ref<const nlohmann::json::array_t&>()) {
            list.push_back(TokenTiming::fromJson(t));
        }
        r.tokenTimings = std::move(list);
    }
    if (const auto* metrics = present("performanceMetrics")) {
        r.performanceMetrics = ASRPerformanceMetrics::fromJson(*metrics);
    }
    if (const auto* detected = present("ctcDetectedTerms")) {
        r.ctcDetectedTerms = detected->get<std::vector<std::string>>();
    }
    if (const auto* applied = present("ctcAppliedTerms")) {
        r.ctcAppliedTerms = applied->get<std::vector<std::string>>();
    }
    return r;
}

// Joins token pieces into words, each running from its first piece's start to the end of its last
// piece that is not mere punctuation. For example, U+2581 + "Hel" (0.0 to 0.2), "lo" (0.2 to 0.4)
// and "." (3.0 to 3.1) give the single word "Hello." from 0.0 to 0.4.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    constexpr std::string_view mark = "\u2581";
    std::vector<WordTiming> words;
    std::string current;
    double start = 0;
    double end = 0;
    auto emit = [&] {
        std::string trimmed = detail::trimHorizontalSpace(current);
        // Drops the empty text of the very first call and of a piece that was only a mark. The
        // text is not cleared here; the caller overwrites it.
        if (!trimmed.empty()) {
            words.push_back({std::move(trimmed), start, end});
        }
    };
    for (const auto& t : tokens) {
        const std::string& piece = t.token;
        // These pieces neither end the current word nor extend its time.
        if (piece.empty() || piece == "<blank>" || piece == "<pad>") {
            continue;
        }
        const bool marked = piece.starts_with(mark);
        const bool blank = piece.front() == ' ';
        // The empty check also covers a lone mark: the next piece then starts the word afresh,
        // with its own start time and not the mark's.
        if (marked || blank || current.empty()) {
            emit();
            // Strips one mark or one blank; any further spaces are left to the trimming in emit.
            current = marked ? piece.substr(mark.size()) : blank ? piece.substr(1) : piece;
            start = t.startTime;
            end = t.endTime;
        } else {
            current += piece;
            // Punctuation has no sound of its own: after a long pause the recogniser may emit a
            // sentence's full stop only at the end of the audio, seconds after its last word.
            const bool punctuation = std::all_of(piece.begin(), piece.end(), [](char c) {
                // The test goes byte by byte, and the cast keeps bytes above 127 from being passed
                // as negative values, which ispunct does not allow. In the default C locale only
                // ASCII punctuation counts, so a piece holding U+3002 does move the end.
                return std::ispunct(static_cast<unsigned char>(c)) != 0;
            });
            if (!punctuation) {
                end = t.endTime;
            }
        }
    }
    // No later piece closes the last word, so it is added here. With no tokens this adds nothing.
    emit();
    return words;
}

// ---- model versions and set errors
// ---------------------------------------------------------------

int decoderLayers(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

int blankId(AsrModelVersion version) noexcept {
    switch (version) {
        case AsrModelVersion::v3:
            return 8192;
        case AsrModelVersion::tdtJa:
            return 3072;
        // Meant for v2 and tdtCtc110m, but a newly added version without a case of its own would
        // get this value too, with no warning.
        default:
            return 1024;
    }
}

int encoderHiddenSize(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

// The same comparison is written out in modelsExist, download and assemble, so a second fused
// version has to be added there as well as here.
bool hasFusedEncoder(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::tdtCtc110m;
}

std::string toString(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2:
            return "v2";
        case AsrModelVersion::v3:
            return "v3";
        case AsrModelVersion::tdtCtc110m:
            return "tdtCtc110m";
        case AsrModelVersion::tdtJa:
            return "tdtJa";
    }
    // Reached only by a value outside the enumeration, and agrees with the fallback in
    // AsrModels::repo.
    return "v3";
}

// As with ASRError, the prefix is added here, so callers pass only the name, place or cause.
AsrModelsError AsrModelsError::modelNotFound(const std::string& name,
                                             const std::filesystem::path& location) {
    return {Kind::modelNotFound, "ASR model '" + name + "' not found at: " + location.string()};
}
AsrModelsError AsrModelsError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "Failed to download ASR models: " + message};
}
AsrModelsError AsrModelsError::loadingFailed(const std::string& message) {
    return {Kind::loadingFailed, "Failed to load ASR models: " + message};
}
AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& message) {
    return {Kind::modelCompilationFailed, "Failed to compile ASR models: " + message +
                                              ". Try deleting the models and re-downloading."};
}

}  // namespace murmeltide
