/*
 * Loads a JSON lexicon of words and their phoneme tokens, keeps it in memory and hands out copies.
 * loadIfNeeded reads the file, has decode turn it into a lower and a case-sensitive map, filters
 * the tokens of both against the allowed set, and then replaces the cached maps. encode writes the
 * two-key layout that decode reads. The cached maps and the loaded flag are used under the mutex.
 */
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"

#include <nlohmann/json.hpp>
#include <tuple>

#include "common/JsonDocument.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"

namespace murmeltide::tts {

namespace {

using nlohmann::json;

[[noreturn]] void malformed(const std::string& reason) {
    throw FileError::invalidContent(LexiconAssetCache::kFileName, reason);
}

// Strict: one value of the wrong type fails the whole lexicon instead of being skipped. Empty
// objects and empty token arrays are accepted.
LexiconAssetCache::Lexicon decodeLexicon(const json& doc, const char* key) {
    const auto found = doc.find(key);
    if (found == doc.end()) {
        malformed(std::string("the key \"") + key + "\" is missing");
    }
    if (!found->is_object()) {
        malformed(std::string("\"") + key + "\" is not an object");
    }
    LexiconAssetCache::Lexicon out;
    out.reserve(found->size());
    for (const auto& [word, tokens] : found->items()) {
        if (!tokens.is_array()) {
            malformed("the value of \"" + word + "\" in \"" + key +
                      "\" is not an array of strings");
        }
        std::vector<std::string> list;
        list.reserve(tokens.size());
        for (const json& token : tokens) {
            if (!token.is_string()) {
                malformed("the value of \"" + word + "\" in \"" + key +
                          "\" is not an array of strings");
            }
            list.push_back(token.get<std::string>());
        }
        out.emplace(word, std::move(list));
    }
    return out;
}

// Removes tokens, not words: with only "a" allowed, ["a", "q"] becomes ["a"], and a word that
// loses all its tokens stays with an empty list.
void keepAllowed(LexiconAssetCache::Lexicon& lexicon, const std::set<std::string>& allowed) {
    for (auto& [word, tokens] : lexicon) {
        std::erase_if(tokens, [&](const std::string& t) { return !allowed.contains(t); });
    }
}

}  // namespace

LexiconAssetCache::LexiconAssetCache() : logger_("LexiconAssetCache") {}

void LexiconAssetCache::loadIfNeeded(const std::filesystem::path& folder,
                                     const std::set<std::string>& allowedTokens) {
    // Held for the whole load, so a second caller waits for the result instead of reading the file
    // at the same time.
    std::lock_guard lock(mutex_);
    // Once loaded, a later call with another folder or token set changes nothing. An empty
    // case-sensitive map does not count as loaded, so the file is then read again.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) {
        return;
    }
    const std::filesystem::path path = folder / kFileName;
    std::error_code ec;
    // With the error code overload, a failed lookup counts as a missing file instead of throwing a
    // filesystem error.
    if (!std::filesystem::exists(path, ec)) {
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    }
    Lexicon lower;
    Lexicon caseSensitive;
    try {
        std::tie(lower, caseSensitive) = decode(readWholeFile(path));
    } catch (const TTSError&) {
        throw;
    } catch (const std::exception& e) {
        // Unlike a TTSError, which passes through with the cache untouched, any other standard
        // exception empties the cache before it is wrapped.
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + e.what());
    }
    // Filtering works on the local maps, so the cached ones are not changed until the checks are
    // over.
    keepAllowed(lower, allowedTokens);
    keepAllowed(caseSensitive, allowedTokens);
    if (lower.empty()) {
        throw TTSError::processingFailed(
            "us_lexicon_cache.json had no entries within the allowed token set");
    }
    // Counted before the move, after which the size of `lower` can no longer be relied on.
    const std::size_t count = lower.size();
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    logger_.info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

std::pair<LexiconAssetCache::Lexicon, LexiconAssetCache::Lexicon> LexiconAssetCache::decode(
    const std::string& text) {
    const json doc = detail::parseJsonDocument(text, kFileName);
    if (!doc.is_object()) {
        malformed("the document is not a JSON object");
    }
    return {decodeLexicon(doc, "lower"), decodeLexicon(doc, "caseSensitive")};
}

std::pair<LexiconAssetCache::Lexicon, LexiconAssetCache::Lexicon> LexiconAssetCache::lexicons()
    const {
    std::lock_guard lock(mutex_);
    // Both maps are copied under one lock, so the pair comes from the same load and can be used
    // without the mutex.
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

std::string LexiconAssetCache::encode(const Lexicon& lower, const Lexicon& caseSensitive) {
    // ordered_json keeps "lower" first.
    nlohmann::ordered_json doc;
    // Both keys are created even for empty maps, because decode rejects a document that lacks
    // either.
    doc["lower"] = nlohmann::ordered_json::object();
    doc["caseSensitive"] = nlohmann::ordered_json::object();
    for (const auto& [word, tokens] : lower) {
        doc["lower"][word] = tokens;
    }
    for (const auto& [word, tokens] : caseSensitive) {
        doc["caseSensitive"][word] = tokens;
    }
    return doc.dump();
}

}  // namespace murmeltide::tts
