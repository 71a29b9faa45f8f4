/*
 * Gives the rest of the Kokoro engine its shared vocabulary: the language variants, the names of
 * on-disk assets, the numeric limits and a single error type. The variant picks the default voice
 * and travels with the manager, the model store and the downloader. Failures are built by named
 * factories, so a caller can branch on the kind and still print a finished description. Apart from
 * the error objects nothing here holds state, so no call order applies.
 */
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// A new variant also needs its raw value, its entry in the list of cases and its default voice in
// the functions below.
enum class KokoroAneVariant { english, mandarin, japanese };

namespace kokoroAneVariant {
// "english", "mandarin", "japanese".
std::string_view toString(KokoroAneVariant variant) noexcept;
// An exact, case-sensitive raw value; anything else gives nothing.
std::optional<KokoroAneVariant> fromString(std::string_view raw) noexcept;
const std::vector<KokoroAneVariant>& allCases();
// "af_heart", "zf_001", "jf_alpha".
std::string_view defaultVoice(KokoroAneVariant variant) noexcept;
}  // namespace kokoroAneVariant

namespace KokoroAneConstants {
inline constexpr const char* g2pFolder = "g2p";
inline constexpr const char* mandarinAssetsPath = "ANE-zh/assets";
inline constexpr const char* mandarinG2pwPath = "ANE-zh/g2pw";
// The two pinyin dictionaries are required for the Mandarin front end, while the jieba tables and
// the g2pW files are optional and may be absent.
inline constexpr const char* pinyinSingleFile = "pinyin_single.bin";
inline constexpr const char* pinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr const char* jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr const char* jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr const char* jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr const char* g2pwFolder = "g2pw";
inline constexpr const char* g2pwModelFile = "g2pw.mlmodelc";
inline constexpr const char* g2pwVocabFile = "vocab.txt";
inline constexpr const char* polyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr const char* defaultEnglishVoice = "af_heart";
inline constexpr const char* defaultMandarinVoice = "zf_001";
inline constexpr const char* defaultJapaneseVoice = "jf_alpha";
inline constexpr int outputSampleRate = 24000;
// Tied to the voice pack, which has 510 rows picked by phoneme count minus one: 510 phonemes read
// row 509, the last. A higher limit would make longer inputs share that row, because the index is
// clamped.
inline constexpr int maxPhonemeLength = 510;
inline constexpr int maxChunkCharacters = 510;
// Room for 510 phonemes plus one start and one end token, 510 + 2 = 512, so it has to move
// together with the phoneme limit.
inline constexpr int maxTokenCount = 512;
// Width of one voice pack row, two halves of 128 floats. The voice pack class spells 256 out
// itself, so changing this constant alone does not resize it.
inline constexpr int styleDimension = 256;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;
// Start and end share id 0, so only the position in the sequence tells them apart.
inline constexpr int startTokenId = 0;
inline constexpr int endTokenId = 0;
}  // namespace KokoroAneConstants

// The one error of the Kokoro engine and of the Mandarin front end; what() is the fixed
// English description with its payload.
class KokoroAneError : public MurmeltideError {
public:
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(const std::string& name);
    static KokoroAneError downloadFailed(const std::string& message);
    static KokoroAneError vocabMissing(const std::string& path);
    static KokoroAneError vocabParseFailed(const std::string& path, const std::string& reason);
    static KokoroAneError voicePackMissing(const std::string& path);
    static KokoroAneError invalidVoicePack(const std::string& message);
    static KokoroAneError phonemeSequenceTooLong(long long count);
    static KokoroAneError inputProcessingFailed(const std::string& message);
    static KokoroAneError acousticFramesExceedCap(long long frames, long long cap);
    static KokoroAneError predictionFailed(const std::string& stage, const std::string& underlying);
    static KokoroAneError unexpectedOutputShape(const std::string& stage,
                                                const std::string& expected,
                                                const std::string& got);
    static KokoroAneError audioConversionFailed(const std::string& message);

    Kind kind() const noexcept { return kind_; }
    // The case's text payload (the message of inputProcessingFailed and the like).
    const std::string& message() const noexcept { return message_; }

private:
    // Private, so that errors come only from the factories above, which keeps kind, payload and
    // description consistent.
    KokoroAneError(Kind kind, std::string message, const std::string& description)
        : MurmeltideError(description), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace murmeltide::tts
