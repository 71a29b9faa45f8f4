#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// The chunk lengths of the English Nemotron model set, in milliseconds; each selects one
// repository variant. A chunk of N ms carries N / 10 new mel frames (N x 16 samples).
enum class NemotronChunkSize : int { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace nemotronChunkSize {
// ms2240, ms1120, ms560.
const std::array<NemotronChunkSize, 3>& allCases();
// Exactly 560, 1120 or 2240; any other count gives none.
std::optional<NemotronChunkSize> fromMilliseconds(std::int64_t milliseconds);
Repo repo(NemotronChunkSize size) noexcept;
// "nemotron_coreml_" + the milliseconds + "ms".
std::string subfolder(NemotronChunkSize size);
}  // namespace nemotronChunkSize

// The geometry of an English Nemotron model set, from its "metadata.json".
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // chunkMelFrames x 160.
    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }

    // Reads a metadata.json. A key that is absent or of another type takes the reader's
    // fallback (not always the default above: chunkMelFrames 112, chunkMs 1120,
    // totalMelFrames 121, blankIdx 1024 whatever "vocab_size" says). An unreadable file throws
    // FileError (readFailed), invalid JSON FileError (invalidContent), JSON other than an object
    // ASRError::processingFailed("Invalid metadata.json format").
    static NemotronStreamingConfig load(const std::filesystem::path& file);
    static NemotronStreamingConfig fromJson(const std::string& text);
};

// The multilingual set's geometry: the same fields, then its prompts and language tags.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }

    // As the English reader, with its own fallbacks (chunkMs = chunkMelFrames x 10,
    // totalMelFrames = chunkMelFrames + 9, blankIdx = "vocab_size" when that is whole) and
    // "Invalid multilingual metadata.json format". One value of "prompt_dictionary" that is not
    // a whole number drops the whole dictionary to its fallback.
    static NemotronMultilingualStreamingConfig load(const std::filesystem::path& file);
    static NemotronMultilingualStreamingConfig fromJson(const std::string& text);

    // The prompt of a language code: the code as it stands, then with "_" as "-", then
    // "xx-YY", then "xx"; else (and for no or an empty code) the default prompt.
    std::int64_t promptId(const std::optional<std::string>& languageCode) const;
};

// The log-mel front end of the Nemotron sets.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    int nMels = 128;
    int hopLength = 160;

    // The usual front end: 16 kHz, FFT 512, hop 160, window 400 (symmetric Hann), `melBins`
    // bands of 0-8000 Hz, pre-emphasis 0.97, log floor 2^-24 added.
    static NemotronMelExtractor make(int melBins);
    // [1, nMels, frames] Float32 of the samples with centre padding and no carried-over sample;
    // fails only when the array cannot be made.
    MLMultiArrayPtr extract(std::span<const float> samples) const;
};

struct NemotronMultilingualDecoded {
    std::string text;
    // The first language tag with a known piece ("<de>" gives "de"); none without one.
    std::optional<std::string> detectedLanguage;
};

// The multilingual set's vocabulary with the ids that are language tags. Immutable.
class NemotronMultilingualTokenizer {
public:
    // Fails as Tokenizer does.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabularyFile,
                                  std::set<std::int64_t> langTagTokenIds);
    NemotronMultilingualTokenizer(std::shared_ptr<const Tokenizer> base,
                                  std::set<std::int64_t> langTagTokenIds);

    // The text without the tags (runs of blanks collapsed) and the first tag's language.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    std::optional<std::string> tokenString(std::int64_t id) const;
    // The tag id whose piece is "<" + code + ">", in ascending id order; none without one.
    std::optional<std::int64_t> langTagTokenId(const std::string& code) const;

    const Tokenizer& base() const noexcept { return *base_; }
    const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

private:
    std::shared_ptr<const Tokenizer> base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace murmeltide
