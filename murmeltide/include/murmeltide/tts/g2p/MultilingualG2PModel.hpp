#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {
class MLModel;
}

namespace murmeltide::tts {

enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese
};

namespace multilingualG2PLanguage {
// "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string_view rawValue(MultilingualG2PLanguage language) noexcept;
std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view raw) noexcept;
const std::vector<MultilingualG2PLanguage>& allCases();
// "<" + raw value + ">: "
std::string promptPrefix(MultilingualG2PLanguage language);
// By the voice name's first two characters: af/am eng-us, bf/bm eng-uk, ..., zf/zm cmn.
std::optional<MultilingualG2PLanguage> fromVoice(std::string_view voice) noexcept;
}  // namespace multilingualG2PLanguage

class MultilingualG2PError : public MurmeltideError {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    static MultilingualG2PError modelLoadFailed(const std::string& message);
    static MultilingualG2PError encoderPredictionFailed();
    static MultilingualG2PError decoderPredictionFailed();
    Kind kind() const noexcept { return kind_; }

private:
    MultilingualG2PError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind_;
};

// A word of nine languages to phoneme characters with a byte-level encoder-decoder; the
// models live in <synthesis cache>/Models/kokoro. Calls take turns.
class MultilingualG2PModel {
public:
    static constexpr int maxDecodeSteps = 128;

    static MultilingualG2PModel& shared();
    explicit MultilingualG2PModel(std::optional<std::filesystem::path> folder = std::nullopt);
    ~MultilingualG2PModel();

    void loadModels() { ensureModelsLoaded(); }
    void ensureModelsLoaded();
    // One phoneme character per element, white space dropped; nothing when the output is empty
    // or no valid UTF-8. With "CI" set a load failure is logged and gives nothing.
    std::optional<std::vector<std::string>> phonemize(const std::string& word,
                                                      MultilingualG2PLanguage language);

private:
    void ensureModelsLoadedLocked();

    std::mutex turn_;
    AppLogger logger_;
    std::optional<std::filesystem::path> folder_;
    std::shared_ptr<MLModel> encoder_, decoder_;
};

}  // namespace murmeltide::tts
