#pragma once

// Term texts to CTC token ids: a byte-pair-encoding tokenizer read from a model folder's
// "tokenizer.json" (the tokenizers library's format, BPE models only), and the CTC tokenizer
// that finds, loads and wraps it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

class BpeTokenizer {
public:
    class Error : public MurmeltideError {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        static Error fileNotFound(const std::filesystem::path& file);
        static Error invalidJSON(const std::string& message);
        static Error missingField(const std::string& path);
        static Error unsupportedTokenizerType(const std::string& type);
        Kind kind() const noexcept { return kind_; }
        const std::string& payload() const noexcept { return payload_; }

    private:
        Error(Kind kind, std::string payload, const std::string& description);
        Kind kind_;
        std::string payload_;
    };

    // Reads folder/"tokenizer.json". Errors: the four above, read errors and JSON syntax errors
    // unchanged.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

    // Lower-cases, applies NFKC, turns spaces into the word-start mark (one more in front with
    // `wordStart`), merges by rank and maps the symbols to ids. Never fails.
    std::vector<std::int64_t> encode(const std::string& text, bool wordStart) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const noexcept {
        return merges_;
    }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const noexcept {
        return addedTokens_;
    }

    BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                 std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, std::int64_t> addedTokens);

private:
    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // Every text a merge reads or makes, numbered; a pair of numbers' lowest rank and the number
    // of what it makes (the same choice as scanning the list); and each number's token id.
    struct Merge {
        std::size_t rank = 0;
        std::int32_t made = 0;
    };
    std::unordered_map<std::string, std::int32_t> symbolNumbers_;
    // Merges by their pair of numbers (left << 32 | right), open addressing in flat arrays:
    // the encoder's many look-ups are a probe or two in memory close together.
    struct MergeTable {
        std::vector<std::uint64_t> keys;  // kNone where free
        std::vector<Merge> values;
        std::size_t count = 0;
        static constexpr std::uint64_t kNone = ~std::uint64_t{0};
        void reserve(std::size_t merges);
        void tryEmplace(std::uint64_t key, const Merge& merge);  // the first one stays
        const Merge* find(std::uint64_t key) const;
        bool empty() const { return count == 0; }
    };
    MergeTable mergeOfPair_;
    std::vector<std::int64_t> tokenOfSymbol_;
    std::array<std::int32_t, 128> asciiNumbers_{};  // each ASCII character's (space: "▁"), or -1
    std::int64_t unknownId_ = 0;
    std::int64_t tokenOf(const std::string& symbol) const;
};

class CtcTokenizer {
public:
    class Error : public MurmeltideError {
    public:
        enum class Kind {
            tokenizerNotFound,
            missingFile,
            initializationFailed,
            applicationSupportNotFound
        };
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        static Error initializationFailed(const std::exception& underlying);
        static Error applicationSupportNotFound();
        Kind kind() const noexcept { return kind_; }

    private:
        Error(Kind kind, const std::string& description);
        Kind kind_;
    };

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe)
        : bpeTokenizer_(std::move(bpe)) {}

    // $XDG_DATA_HOME/Murmeltide/Models/parakeet-ctc-110m-coreml, for either variant.
    static std::filesystem::path defaultModelDirectory();
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
    static std::shared_ptr<const CtcTokenizer> loadDefault();

    std::vector<std::int64_t> encode(const std::string& text) const;
    std::vector<std::int64_t> encodeWithoutWordStart(const std::string& text) const;
    // With the mark; then without it when the two differ.
    std::vector<std::vector<std::int64_t>> encodeVariants(const std::string& text) const;
    const BpeTokenizer& bpeTokenizer() const noexcept { return *bpeTokenizer_; }

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace murmeltide
