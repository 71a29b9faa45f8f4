#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// One token per character over the g2pW model's "vocab.txt", in fixed-length model inputs.
class MandarinBertTokenizer {
public:
    struct LoadError : MurmeltideError {
        enum class Kind { missingSpecialToken, emptyVocab, notUtf8, tooManyLines };
        LoadError(Kind kind, const std::string& description)
            : MurmeltideError(description), kind(kind) {}
        Kind kind;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<std::int64_t> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    // Throws LoadError (missingSpecialToken) for the first of [CLS] [SEP] [PAD] [UNK] absent.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);

    // One token per line (a final CR dropped, the empty piece after the last LF ignored, a
    // later duplicate wins). Read errors are FileError; LoadError for an empty file, a missing
    // special token, text that is not UTF-8 and more lines than 32-bit ids hold.
    static MandarinBertTokenizer loadVocabulary(const std::filesystem::path& file);
    static std::unordered_map<std::string, std::int32_t> parseVocabulary(std::string_view text);

    // [CLS], the first maxLength - 2 characters, [SEP], then [PAD] up to maxLength. Throws
    // std::invalid_argument for a maxLength below 2.
    Encoded encode(const std::vector<std::string>& characters, std::int64_t maxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const noexcept { return vocab_; }
    std::int32_t clsId, sepId, padId, unkId;

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
};

}  // namespace murmeltide::tts
