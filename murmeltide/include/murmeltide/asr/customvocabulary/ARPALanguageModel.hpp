#pragma once

// A word bigram language model read from an ARPA file: unigrams and bigrams in natural
// logarithms, scored with back-off. Orders above two are read past and dropped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

class ARPAError : public MurmeltideError {
public:
    enum class Kind { cannotOpen, readFailed, tooManyWords };
    static ARPAError cannotOpen(const std::string& path) {
        return ARPAError(Kind::cannotOpen, "Cannot open ARPA file: " + path);
    }
    // `reason`: the system's.
    static ARPAError readFailed(const std::string& path, const std::string& reason) {
        return ARPAError(Kind::readFailed, "Reading the ARPA file " + path + " failed: " + reason);
    }
    // More words than 32-bit ids can number.
    static ARPAError tooManyWords() {
        return ARPAError(Kind::tooManyWords, "Too many words in the ARPA file");
    }
    Kind kind() const noexcept { return kind_; }

private:
    ARPAError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    // The bigrams, looked up like a map from first word to a map from second word to entry,
    // but held flat: every word's text once, and each bigram one slot of an open-addressing
    // table keyed by the two words' numbers. A model of a million bigrams then costs a few
    // arrays instead of a node (and a string) per bigram.
    class BigramMap {
    public:
        // The bigrams of one first word; valid while the map lives unchanged.
        class Followers {
        public:
            std::size_t size() const;
            bool empty() const { return size() == 0; }
            const Entry* find(std::string_view second) const;  // null when absent
            const Entry& at(std::string_view second) const;    // std::out_of_range when absent
            std::size_t count(std::string_view second) const { return find(second) ? 1 : 0; }

        private:
            friend class BigramMap;
            Followers(const BigramMap* map, std::uint32_t first) : map_(map), first_(first) {}
            const BigramMap* map_;
            std::uint32_t first_;
        };

        // Over the first words that have bigrams, as (word, followers), in no set order.
        class const_iterator {
        public:
            using value_type = std::pair<std::string_view, Followers>;
            using difference_type = std::ptrdiff_t;
            value_type operator*() const;
            const_iterator& operator++();
            bool operator==(const const_iterator& other) const { return word_ == other.word_; }

        private:
            friend class BigramMap;
            const_iterator(const BigramMap* map, std::uint32_t word);
            void skipToFirstWord();
            const BigramMap* map_;
            std::uint32_t word_;
        };

        std::size_t size() const { return firstWords_; }  // first words with bigrams
        bool empty() const { return firstWords_ == 0; }
        std::size_t entryCount() const { return entries_; }
        std::size_t count(std::string_view first) const;
        Followers at(std::string_view first) const;  // std::out_of_range when absent
        const Entry* find(std::string_view first, std::string_view second) const;
        void insert_or_assign(std::string_view first, std::string_view second, const Entry& entry);
        const_iterator begin() const { return {this, 0}; }
        const_iterator end() const { return {this, static_cast<std::uint32_t>(wordCount())}; }

    private:
        static constexpr std::uint32_t kNoWord = 0xFFFFFFFFu;
        static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
        std::size_t wordCount() const { return wordEnd_.size(); }
        std::string_view word(std::uint32_t id) const;
        std::uint32_t wordId(std::string_view text) const;  // kNoWord when unknown
        std::uint32_t intern(std::string_view text);
        std::size_t entrySlot(std::uint64_t key) const;  // its slot, or the empty slot to use
        void growWords();
        void growEntries();

        std::string text_;                      // every word's bytes, one after another
        std::vector<std::size_t> wordEnd_;      // per word: where its bytes end in text_
        std::vector<std::size_t> wordHash_;     // per word: the hash of its text
        std::vector<std::uint32_t> followers_;  // per word: its bigrams as the first word
        std::vector<std::uint32_t> wordSlots_;  // open addressing over word numbers
        std::vector<std::uint64_t> keys_;       // open addressing: first << 32 | second
        std::vector<Entry> values_;
        std::size_t entries_ = 0;
        std::size_t firstWords_ = 0;
    };

    static constexpr float oovLogProb = -23.026f;
    static float ln10();  // 2.3025851

    std::unordered_map<std::string, Entry> unigrams;
    BigramMap bigrams;

    // Streams the file in 64 KiB reads. A path that is not a readable regular file (missing,
    // a folder, a FIFO) throws ARPAError::cannotOpen; a read error mid-file throws
    // ARPAError::readFailed rather than returning a cut model. A line that is not UTF-8 ends the
    // load quietly with the lines before it; "\end\" ends it too.
    static ARPALanguageModel load(const std::filesystem::path& file);

    // The bigram's probability, else the previous word's back-off plus the word's unigram
    // (oovLogProb for a word without one).
    float score(const std::string& word, const std::optional<std::string>& previous) const;
};

}  // namespace murmeltide
