#pragma once

// A word bigram language model read from an ARPA file: unigrams and bigrams in natural
// logarithms, scored with back-off. Orders above two are read past and dropped.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace murmeltide {

class ARPAError : public std::runtime_error {
public:
    enum class Kind { cannotOpen };
    static ARPAError cannotOpen(const std::string& path) {
        return ARPAError(Kind::cannotOpen, "Cannot open ARPA file: " + path);
    }
    Kind kind() const noexcept { return kind_; }

private:
    ARPAError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr float oovLogProb = -23.026f;
    static float ln10();  // 2.3025851

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // Streams the file in 64 KiB reads. A path that is not a readable regular file (missing,
    // a folder, a FIFO) throws ARPAError::cannotOpen; a read error mid-file throws
    // std::system_error rather than returning a cut model. A line that is not UTF-8 ends the
    // load quietly with the lines before it; "\end\" ends it too.
    static ARPALanguageModel load(const std::filesystem::path& file);

    // The bigram's probability, else the previous word's back-off plus the word's unigram
    // (oovLogProb for a word without one).
    float score(const std::string& word, const std::optional<std::string>& previous) const;
};

}  // namespace murmeltide
