/*
 * Maps the model variants to their names and default voices, and words the errors of the KokoroAne
 * pipeline. The variant functions work from one list of cases and one name switch, so parsing and
 * printing agree. The error factories build values without throwing; the caller does that. Each
 * passes a kind, one raw detail and a complete message.
 */
#include "murmeltide/tts/kokoro/KokoroAne.hpp"

namespace murmeltide::tts {

// The switch has no default label; a value outside the enumerators falls through to "english", as
// it does to the English voice in defaultVoice.
std::string_view kokoroAneVariant::toString(KokoroAneVariant v) noexcept {
    switch (v) {
        case KokoroAneVariant::english:
            return "english";
        case KokoroAneVariant::mandarin:
            return "mandarin";
        case KokoroAneVariant::japanese:
            return "japanese";
    }
    return "english";
}

// Compares against toString, so the match is exact and case-sensitive.
std::optional<KokoroAneVariant> kokoroAneVariant::fromString(std::string_view raw) noexcept {
    for (KokoroAneVariant v : allCases())
        if (toString(v) == raw)
            return v;
    return std::nullopt;
}

// fromString searches this list, so a variant that is not in it cannot be parsed even if toString
// knows its name.
const std::vector<KokoroAneVariant>& kokoroAneVariant::allCases() {
    static const std::vector<KokoroAneVariant> cases = {
        KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese};
    return cases;
}

std::string_view kokoroAneVariant::defaultVoice(KokoroAneVariant v) noexcept {
    switch (v) {
        case KokoroAneVariant::english:
            return KokoroAneConstants::defaultEnglishVoice;
        case KokoroAneVariant::mandarin:
            return KokoroAneConstants::defaultMandarinVoice;
        case KokoroAneVariant::japanese:
            return KokoroAneConstants::defaultJapaneseVoice;
    }
    return KokoroAneConstants::defaultEnglishVoice;
}

// The second value is the bare name, so code that handles the error need not take the message
// apart.
KokoroAneError KokoroAneError::modelNotLoaded(const std::string& name) {
    return {Kind::modelNotLoaded, name,
            "KokoroAne model '" + name + "' not loaded. Call initialize() first."};
}
KokoroAneError KokoroAneError::downloadFailed(const std::string& m) {
    return {Kind::downloadFailed, m, "KokoroAne download failed: " + m};
}
KokoroAneError KokoroAneError::vocabMissing(const std::string& path) {
    return {Kind::vocabMissing, path, "KokoroAne vocab.json not found at " + path + "."};
}
// The detail is the reason; the path appears in the message alone.
KokoroAneError KokoroAneError::vocabParseFailed(const std::string& path,
                                                const std::string& reason) {
    return {Kind::vocabParseFailed, reason,
            "KokoroAne vocab.json at " + path + " is malformed: " + reason};
}
KokoroAneError KokoroAneError::voicePackMissing(const std::string& path) {
    return {Kind::voicePackMissing, path, "KokoroAne voice pack not found at " + path + "."};
}
KokoroAneError KokoroAneError::invalidVoicePack(const std::string& m) {
    return {Kind::invalidVoicePack, m, "KokoroAne voice pack is invalid: " + m};
}
// The detail is the count as decimal text, so 600 gives "600". The limit is quoted from
// KokoroAneConstants and not compared with the count here.
KokoroAneError KokoroAneError::phonemeSequenceTooLong(long long count) {
    return {Kind::phonemeSequenceTooLong, std::to_string(count),
            "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max " +
                std::to_string(KokoroAneConstants::maxPhonemeLength) + ")."};
}
KokoroAneError KokoroAneError::inputProcessingFailed(const std::string& m) {
    return {Kind::inputProcessingFailed, m, "KokoroAne input processing failed: " + m};
}
// The detail is the frame count; the cap appears in the message alone.
KokoroAneError KokoroAneError::acousticFramesExceedCap(long long frames, long long cap) {
    return {Kind::acousticFramesExceedCap, std::to_string(frames),
            "KokoroAne PostAlbert produced T_a=" + std::to_string(frames) +
                " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input."};
}
// The detail is the underlying error text; the stage is found in the message alone.
KokoroAneError KokoroAneError::predictionFailed(const std::string& stage,
                                                const std::string& underlying) {
    return {Kind::predictionFailed, underlying,
            "KokoroAne stage '" + stage + "' failed: " + underlying};
}
// The detail is the shape that was received; the stage and the expected shape go into the message.
KokoroAneError KokoroAneError::unexpectedOutputShape(const std::string& stage,
                                                     const std::string& expected,
                                                     const std::string& got) {
    return {Kind::unexpectedOutputShape, got,
            "KokoroAne stage '" + stage + "' returned unexpected shape (expected " + expected +
                ", got " + got + ")."};
}
KokoroAneError KokoroAneError::audioConversionFailed(const std::string& m) {
    return {Kind::audioConversionFailed, m, "KokoroAne audio conversion failed: " + m};
}

}  // namespace murmeltide::tts
