/*
 * Turns lines of text, each a word followed by its pronunciations, into a checked table and finds
 * the longest entry that starts at a given character. Data runs from load through parse and
 * validate to the constructor, which measures the longest key so that lookups know where to begin.
 * A single bad line or token throws and rejects the whole lexicon, so a lexicon that comes out of
 * validate holds only tokens that passed parseToken.
 */
#include "murmeltide/tts/mandarin/MandarinCustomLexicon.hpp"

#include <algorithm>
#include <set>

#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/mandarin/MandarinBopomofo.hpp"
#include "tts/frontend/UnicodeText.hpp"
#include "tts/mandarin/BinaryAsset.hpp"

namespace murmeltide::tts {
namespace {

namespace uni = unicode;
constexpr const char* kPrefix = "MandarinCustomLexicon: ";

[[noreturn]] void fail(const std::string& message) {
    throw KokoroAneError::inputProcessingFailed(kPrefix + message);
}

// Built once on first use. Members are compared as whole strings, so parseToken has to look up one
// grapheme cluster at a time.
const std::set<std::string>& vocabCharacters() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s(MandarinBopomofoMap::symbols().begin(),
                                MandarinBopomofoMap::symbols().end());
        for (const char* d : {"1", "2", "3", "4", "5"})
            s.insert(d);
        s.insert(MandarinBopomofoMap::punctuation().begin(),
                 MandarinBopomofoMap::punctuation().end());
        return s;
    }();
    return set;
}

// Fields of a line split at runs of white space (line breaks included).
std::vector<std::string> fields(const icu::UnicodeString& line) {
    std::vector<std::string> out;
    int32_t i = 0;
    const int32_t n = line.length();
    while (i < n) {
        while (i < n && uni::isWhiteSpace(line.char32At(i)))
            i = line.moveIndex32(i, 1);
        const int32_t start = i;
        while (i < n && !uni::isWhiteSpace(line.char32At(i)))
            i = line.moveIndex32(i, 1);
        if (i > start)
            out.push_back(uni::toUtf8(icu::UnicodeString(line, start, i - start)));
    }
    return out;
}

}  // namespace

// Keys are measured in grapheme clusters, not bytes, because longestMatch counts elements of a
// character vector. The key 你好 is six bytes of UTF-8 but counts as 2.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    for (const auto& [word, tokens] : entries_)
        maxKeyCharCount_ =
            std::max(maxKeyCharCount_, static_cast<std::int64_t>(graphemeClusters(word).size()));
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

// A leading '@' marks literal bopomofo, stored without the '@'; anything else has to be numbered
// pinyin. Both forms are checked here so that a bad token stops loading instead of surfacing
// during synthesis.
MandarinCustomLexicon::Token MandarinCustomLexicon::parseToken(const std::string& word,
                                                               const std::string& raw) {
    if (raw.empty())
        fail("'" + word + "' has an empty token");
    if (raw[0] == '@') {
        const std::string rest = raw.substr(1);
        if (rest.empty())
            fail("'" + word + "' has a bare '@' token");
        for (const std::string& c : graphemeClusters(rest))
            if (!vocabCharacters().count(c))
                fail("'" + word + "' bopomofo token contains char '" + c +
                     "' that is not in the v1.1-zh vocab");
        return Bopomofo{rest};
    }
    auto syllable = MandarinPinyinNormalizer::parseNumbered(raw);
    if (!syllable)
        fail("'" + word + "' has invalid pinyin token '" + raw +
             "' (expected base+tone-digit, e.g. 'zi4')");
    // A token can have the right form and still have no spelling. Without this test, MandarinG2P
    // would drop such a syllable with no more than a log warning.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        fail("'" + word + "' token '" + raw + "' parsed but MandarinBopomofoMap can't encode it");
    return *syllable;
}

// The map is walked in key order, so with several bad words the one reported is the first by key,
// not the first in the file.
MandarinCustomLexicon MandarinCustomLexicon::validate(
    const std::map<std::string, std::vector<std::string>>& raw) {
    Entries entries;
    entries.reserve(raw.size());
    for (const auto& [word, tokens] : raw) {
        if (word.empty())
            fail("empty word");
        if (tokens.empty())
            fail("'" + word + "' has no tokens");
        std::vector<Token> parsed;
        parsed.reserve(tokens.size());
        for (const std::string& t : tokens)
            parsed.push_back(parseToken(word, t));
        entries.emplace(word, std::move(parsed));
    }
    return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::map<std::string, std::vector<std::string>> raw;
    std::map<std::string, std::size_t> lineOf;
    std::size_t from = 0, number = 0;
    // The bound is inclusive so that text ending in a line break yields one last empty piece,
    // which is skipped below. Text without a final break leaves the loop because from becomes size
    // + 1.
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        // Blank and comment lines are counted too, so the number in an error matches the line in
        // the file.
        ++number;
        std::string_view piece = text.substr(from, end - from);
        // A CRLF file reads like its LF twin.
        if (!piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
        from = end + 1;
        const icu::UnicodeString line = uni::trimHorizontalWhitespace(uni::fromUtf8(piece));
        // '#' opens a comment only as the first character after trimming; later in a line it is
        // read as part of a token.
        if (line.isEmpty() || line.charAt(0) == u'#')
            continue;
        std::vector<std::string> f = fields(line);
        if (f.size() < 2)
            fail("line " + std::to_string(number) + " has no tokens: '" + uni::toUtf8(line) + "'");
        // Assigning to the map would silently replace the earlier entry, so a repeated word is
        // refused first.
        if (raw.count(f[0]))
            fail("duplicate word '" + f[0] + "' on line " + std::to_string(number));
        raw[f[0]] = std::vector<std::string>(f.begin() + 1, f.end());
    }
    return validate(raw);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const std::string bytes = readWholeFile(file);
    if (!binary::validUtf8(bytes))
        fail("file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

// On a shared word the other lexicon's tokens replace this one's whole list. Going through the
// constructor measures the longest key again for the merged set.
MandarinCustomLexicon MandarinCustomLexicon::merging(const MandarinCustomLexicon& other) const {
    Entries merged = entries_;
    for (const auto& [word, tokens] : other.entries_)
        merged[word] = tokens;
    return MandarinCustomLexicon(std::move(merged));
}

// The returned match points into entries_, so it may be used only while this lexicon lives and is
// unchanged. Its length counts characters, which is how far the caller should advance.
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& characters, std::size_t start) const {
    if (entries_.empty() || start >= characters.size())
        return std::nullopt;
    // Capped by both the longest key and the characters left: with a longest key of 4 and 2
    // characters remaining, the search starts at 2.
    const std::size_t longest =
        std::min(static_cast<std::size_t>(maxKeyCharCount_), characters.size() - start);
    for (std::size_t length = longest; length >= 1; --length) {
        std::string key;
        for (std::size_t k = 0; k < length; ++k)
            key += characters[start + k];
        auto hit = entries_.find(key);
        if (hit != entries_.end())
            return Match{length, &hit->second};
    }
    return std::nullopt;
}

}  // namespace murmeltide::tts
