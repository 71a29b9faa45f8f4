#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide::tts {

// The English pronunciation lexicon read once from "us_lexicon_cache.json":
//   {"lower": {word: [token, ...], ...}, "caseSensitive": {Word: [token, ...], ...}}
// Both objects are required; other top-level keys are ignored. Calls on one instance run one
// at a time.
class LexiconAssetCache {
public:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

    static constexpr const char* kFileName = "us_lexicon_cache.json";

    LexiconAssetCache();

    // Reads the file in `folder` unless a load already succeeded with a non-empty
    // case-sensitive map. Every token outside `allowedTokens` is dropped (entries stay, maybe
    // with empty arrays). Throws TTSError (processingFailed): missing file and an empty "lower"
    // object leave the cache as it was; an unreadable or malformed file empties it.
    void loadIfNeeded(const std::filesystem::path& folder,
                      const std::set<std::string>& allowedTokens);

    // Copies of (lower-case lexicon, case-sensitive lexicon).
    std::pair<Lexicon, Lexicon> lexicons() const;

    bool isLoaded() const;

    // Reads the file's text into (lower, caseSensitive); throws FileError (invalidContent) for
    // anything that is not the format above.
    static std::pair<Lexicon, Lexicon> decode(const std::string& text);
    // Writes the two maps in the file's format ("lower" before "caseSensitive").
    static std::string encode(const Lexicon& lower, const Lexicon& caseSensitive);

private:
    mutable std::mutex mutex_;
    Lexicon wordToPhonemes_;
    Lexicon caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
    AppLogger logger_;
};

}  // namespace murmeltide::tts
