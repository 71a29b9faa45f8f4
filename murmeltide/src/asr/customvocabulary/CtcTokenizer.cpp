// The BPE tokenizer of a CTC model folder and the CTC tokenizer around it.
#include "murmeltide/asr/customvocabulary/CtcTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "../VocabularyFile.hpp"
#include "TermText.hpp"
#include "murmeltide/common/StringUtils.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace murmeltide {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Stands for a space and for the start of a word in the symbols. The code below reads
// tokenizer.json into lookup tables and turns text into token ids by byte-pair merging.
// BpeTokenizer::load() checks the file and hands pieces, merges and added tokens to the
// constructor, which numbers the symbols so that encode() compares integers instead of strings.
// encode() splits the text into symbols, applies the lowest-ranked merge until none fits, then
// maps what is left to ids. CtcTokenizer wraps one such tokenizer, adds the word start mark and
// reports failures under its own error kinds.
constexpr std::string_view kWordStart = "\u2581";

std::optional<std::int64_t> integerId(const json& v) {
    // Tested first because the library also calls an unsigned number an integer; reading a value
    // above the signed maximum as signed would turn it negative. Fractional numbers fall through
    // and give no id.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    return std::nullopt;
}

// At the first space after a non-empty first part; the second part keeps any further spaces.
std::optional<std::pair<std::string, std::string>> splitMerge(std::string_view s) {
    // Leading spaces are skipped: "  a b c" gives "a" and "b c".
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    s.remove_prefix(first);
    const auto space = s.find(' ');
    // With no space, or with nothing after it, there is no pair: "ab" and "ab " both give none.
    if (space == std::string_view::npos || space + 1 >= s.size()) {
        return std::nullopt;
    }
    return std::pair{std::string(s.substr(0, space)), std::string(s.substr(space + 1))};
}
}  // namespace

BpeTokenizer::Error::Error(Kind kind, std::string payload, const std::string& description)
    : MurmeltideError(description), kind_(kind), payload_(std::move(payload)) {}
BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
    return {Kind::fileNotFound, file.string(), "tokenizer.json not found at " + file.string()};
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& message) {
    return {Kind::invalidJSON, message, "Invalid JSON: " + message};
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& path) {
    return {Kind::missingField, path, "Missing required field: " + path};
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return {Kind::unsupportedTokenizerType, type,
            "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."};
}

// Gives each symbol that occurs in a merge, as a part or as a product, a dense number in order of
// first sight. The merges "a b" and "ab c" give a=0, b=1, ab=2, c=3, abc=4, and the table then
// holds (0,1) with rank 0 making 2, and (2,3) with rank 1 making 4.
BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, std::int64_t> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
    // An added token wins over a vocabulary piece of the same text, as in tokenOf(). This has to
    // be settled before tokenOfSymbol_ is filled below, since symbols without a token take this
    // id.
    if (auto it = addedTokens_.find("<unk>"); it != addedTokens_.end()) {
        unknownId_ = it->second;
    } else if (auto v = vocab_.find("<unk>"); v != vocab_.end()) {
        unknownId_ = v->second;
    }
    std::vector<const std::string*> texts;
    const auto number = [&](const std::string& text) {
        const auto [it, fresh] =
            symbolNumbers_.try_emplace(text, static_cast<std::int32_t>(symbolNumbers_.size()));
        if (fresh) {
            // The map's keys stay where they are when it grows, so these pointers remain valid
            // while more symbols are numbered.
            texts.push_back(&it->first);
        }
        return it->second;
    };
    mergeOfPair_.reserve(merges_.size());
    for (std::size_t r = 0; r < merges_.size(); ++r) {
        const auto& [left, right] = merges_[r];
        const auto l = static_cast<std::uint32_t>(number(left));
        const auto rr = static_cast<std::uint32_t>(number(right));
        const std::int32_t made = number(left + right);
        // Left number in the upper 32 bits, right number in the lower, so (a,b) and (b,a) are
        // different keys. The rank is the merge's place in the list; lower is applied first.
        mergeOfPair_.tryEmplace((std::uint64_t{l} << 32) | rr, Merge{r, made});  // first rank wins
    }
    // The space slot holds the number of the word start mark, because encode() keeps the mark as a
    // plain space in ASCII text. -1 means that no merge uses the character.
    for (int c = 0; c < 128; ++c) {
        const auto it = symbolNumbers_.find(c == ' ' ? std::string(kWordStart)
                                                     : std::string(1, static_cast<char>(c)));
        asciiNumbers_[static_cast<std::size_t>(c)] = it != symbolNumbers_.end() ? it->second : -1;
    }
    // Resolved once here, so encode() finds the id of a numbered symbol by index instead of
    // hashing its text.
    tokenOfSymbol_.resize(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        tokenOfSymbol_[i] = tokenOf(*texts[i]);
    }
}

// Search order is added tokens, then vocabulary, then the unknown id, so a symbol without an entry
// still yields an id.
std::int64_t BpeTokenizer::tokenOf(const std::string& symbol) const {
    if (auto a = addedTokens_.find(symbol); a != addedTokens_.end()) {
        return a->second;
    }
    if (auto v = vocab_.find(symbol); v != vocab_.end()) {
        return v->second;
    }
    return unknownId_;
}

// Checks the structure step by step and names the first field that is absent or of the wrong type.
// Vocabulary and merges are required; added tokens are optional.
std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)) && !fs::exists(file, ec)) {
        throw Error::fileNotFound(file);
    }
    const json root = detail::parseJsonDocument(readWholeFile(file), file.string());
    if (!root.is_object()) {
        throw Error::invalidJSON("Root is not a dictionary");
    }
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) {
        throw Error::missingField("model");
    }
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) {
        throw Error::missingField("model.type");
    }
    if (type->get<std::string>() != "BPE") {
        throw Error::unsupportedTokenizerType(type->get<std::string>());
    }
    const auto vocabJson = model->find("vocab");
    if (vocabJson == model->end() || !vocabJson->is_object()) {
        throw Error::missingField("model.vocab");
    }
    std::unordered_map<std::string, std::int64_t> vocab;
    vocab.reserve(vocabJson->size());
    for (const auto& [piece, id] : vocabJson->items()) {
        // One id that is not a whole number in the signed 64-bit range refuses the whole file; the
        // piece is not merely dropped.
        const auto value = integerId(id);
        if (!value) {
            throw Error::missingField("model.vocab");
        }
        vocab[piece] = *value;
    }
    const auto mergesJson = model->find("merges");
    if (mergesJson == model->end() || !mergesJson->is_array()) {
        throw Error::missingField("model.merges");
    }
    std::vector<std::pair<std::string, std::string>> merges;
    merges.reserve(mergesJson->size());
    for (const auto& m : *mergesJson) {
        if (!m.is_string()) {
            throw Error::missingField("model.merges");
        }
        // A string that does not split into two parts is left out, and later merges move up: ranks
        // count the kept merges, not the lines of the file.
        if (auto pair = splitMerge(m.get_ref<const std::string&>())) {
            merges.push_back(std::move(*pair));
        }
    }
    std::unordered_map<std::string, std::int64_t> added;
    const auto addedJson = root.find("added_tokens");
    // If the list holds anything but objects, it is ignored as a whole. Within a list of objects,
    // an entry without a text content or a usable id is skipped alone.
    if (addedJson != root.end() && addedJson->is_array() &&
        std::all_of(addedJson->begin(), addedJson->end(),
                    [](const json& e) { return e.is_object(); })) {
        for (const auto& entry : *addedJson) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end()) {
                continue;
            }
            if (const auto value = integerId(*id)) {
                added[content->get<std::string>()] = *value;
            }
        }
    }
    return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges),
                                                std::move(added));
}

namespace {

// The slot comes from the low bits of the key, which hold only the right symbol's number. The
// shifts and the product mix the left number into them; otherwise pairs with the same right symbol
// would crowd into one slot. Using the mask needs a table size that is a power of two.
std::size_t mergeSlot(std::uint64_t key, std::size_t mask) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & mask;
}

}  // namespace

// Picks the smallest power of two, at least 16, that holds twice the given count: 8 merges get 16
// slots, 9 get 32. It empties the table, so entries worth keeping must be moved out first, as
// tryEmplace() does.
void BpeTokenizer::MergeTable::reserve(std::size_t merges) {
    std::size_t capacity = 16;
    while (capacity < 2 * merges) {
        capacity *= 2;
    }
    keys.assign(capacity, kNone);
    values.assign(capacity, Merge{});
    count = 0;
}

// Keeps the first merge stored under a key and ignores later ones. Collisions move on to the next
// slot, wrapping around at the end.
void BpeTokenizer::MergeTable::tryEmplace(std::uint64_t key, const Merge& merge) {
    // At most half of the slots are filled, so both probe loops meet an empty slot and end. With
    // 16 slots the ninth entry would need 18, and the table grows to 32. A table never reserved
    // has no slots and gets its first 16 here.
    if (2 * (count + 1) > keys.size()) {
        std::vector<std::uint64_t> oldKeys = std::move(keys);
        std::vector<Merge> oldValues = std::move(values);
        reserve(oldKeys.size());
        // reserve() has set the count to 0, and inserting again counts the entries anew. The new
        // table has room for all of them, so these nested calls do not grow it again.
        for (std::size_t i = 0; i < oldKeys.size(); ++i) {
            if (oldKeys[i] != kNone) {
                tryEmplace(oldKeys[i], oldValues[i]);
            }
        }
    }
    const std::size_t mask = keys.size() - 1;
    for (std::size_t slot = mergeSlot(key, mask);; slot = (slot + 1) & mask) {
        if (keys[slot] == key) {
            return;
        }
        if (keys[slot] == kNone) {
            keys[slot] = key;
            values[slot] = merge;
            ++count;
            return;
        }
    }
}

const BpeTokenizer::Merge* BpeTokenizer::MergeTable::find(std::uint64_t key) const {
    // An empty table may have no slots at all, and the mask would then be computed from size 0.
    if (count == 0) {
        return nullptr;
    }
    const std::size_t mask = keys.size() - 1;
    for (std::size_t slot = mergeSlot(key, mask);; slot = (slot + 1) & mask) {
        if (keys[slot] == key) {
            return &values[slot];
        }
        // Entries are never removed, so the first empty slot proves that the key is absent. A
        // pointer returned from here holds only until the table is next changed.
        if (keys[slot] == kNone) {
            return nullptr;
        }
    }
}

// Repeats the lowest-ranked merge until no adjacent pair has one. With the merges "a b" and "ab c"
// numbered as in the constructor, "abc" without a word start goes from [0,1,3] to [2,3] to [4],
// and the id of "abc" is returned. Empty text gives no ids without the mark, and the id of the
// mark alone with it.
std::vector<std::int64_t> BpeTokenizer::encode(const std::string& text, bool wordStart) const {
    // ASCII text other than CR LF (one character of two bytes) is its own NFKC form and its
    // characters are its bytes, so it skips ICU.
    const bool plainAscii =
        std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        text.find("\r\n") == std::string::npos;
    // Symbols as numbers; one no merge knows gets a negative number of its own (-1 - its place)
    // and its text is looked up at the end.
    // The working buffers are kept per thread: encoding a vocabulary is many short texts, and
    // their allocations would cost more than the merges.
    std::vector<std::string> symbols;       // other than ASCII text
    thread_local std::string asciiSymbols;  // ASCII text: lower-cased, a space for the mark
    thread_local std::vector<std::int32_t> numbers;
    asciiSymbols.clear();
    numbers.clear();
    if (plainAscii) {
        asciiSymbols.reserve(text.size() + 1);
        if (wordStart) {
            asciiSymbols.push_back(' ');
        }
        for (char c : text) {
            asciiSymbols.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        numbers.resize(asciiSymbols.size());
        for (std::size_t i = 0; i < asciiSymbols.size(); ++i) {
            const std::int32_t n = asciiNumbers_[static_cast<unsigned char>(asciiSymbols[i])];
            // Place 0 becomes -1 and place 3 becomes -4; -1 - n leads back to the place at the
            // end. Being negative, such a symbol can take no part in a merge.
            numbers[i] = n >= 0 ? n : -1 - static_cast<std::int32_t>(i);
        }
    } else {
        std::string prepared = termtext::nfkc(StringUtils::lowercased(text));
        std::string marked;
        marked.reserve(prepared.size() + 3);
        if (wordStart) {
            marked.append(kWordStart);
        }
        // Done after NFKC because that turns some other spaces, such as the no-break space, into
        // plain ones, which then become the mark too.
        for (char c : prepared) {
            if (c == ' ') {
                marked.append(kWordStart);
            } else {
                marked.push_back(c);
            }
        }
        symbols = StringUtils::characters(marked);
        numbers.resize(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const auto it = symbolNumbers_.find(symbols[i]);
            numbers[i] =
                it != symbolNumbers_.end() ? it->second : -1 - static_cast<std::int32_t>(i);
        }
    }
    if (numbers.empty()) {
        return {};
    }
    // Each adjacent pair's merge, looked up once: after a merge only the pairs next to a merged
    // symbol are new, the others keep theirs (a word of n symbols costs n lookups, not n^2).
    // The merge's rank and product are copied into the pair, so the search for the lowest rank
    // reads one small array.
    struct Pair {
        std::size_t rank;  // kNoMerge: no merge of this pair
        std::int32_t made;
        std::uint32_t from;  // this symbol's place before the last merge
        bool madeByLastMerge;
    };
    constexpr std::size_t kNoMerge = static_cast<std::size_t>(-1);
    const auto mergeAt = [&](std::size_t i, Pair& pair) {
        const Merge* m =
            numbers[i] < 0 || numbers[i + 1] < 0
                ? nullptr
                : mergeOfPair_.find((std::uint64_t{static_cast<std::uint32_t>(numbers[i])} << 32) |
                                    static_cast<std::uint32_t>(numbers[i + 1]));
        pair.rank = m ? m->rank : kNoMerge;
        pair.made = m ? m->made : 0;
    };
    thread_local std::vector<Pair> pairs;
    pairs.clear();
    if (numbers.size() >= 2 && !mergeOfPair_.empty()) {
        // One entry per symbol, not per pair: the last has no right neighbour and its rank is not
        // read, but the compaction below needs its place and flag.
        pairs.resize(numbers.size());
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
            mergeAt(i, pairs[i]);
        }
    }
    while (numbers.size() >= 2 && !mergeOfPair_.empty()) {
        std::size_t bestRank = kNoMerge;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
            if (pairs[i].rank < bestRank) {
                bestRank = pairs[i].rank;
                bestAt = i;
            }
        }
        if (bestRank == kNoMerge) {
            break;
        }
        // Copied out first, because the loop below overwrites both arrays while it compares
        // against these values.
        const std::int32_t made = pairs[bestAt].made;
        const std::int32_t left = numbers[bestAt];
        const std::int32_t right = numbers[bestAt + 1];
        // Left to right, every occurrence of the pair in place.
        std::size_t w = 0;
        // Writing never overtakes reading, since w stays at or below k. Stepping over both parts
        // keeps occurrences from overlapping: three equal symbols a a a with a merge of (a,a)
        // become aa a.
        for (std::size_t k = 0; k < numbers.size();) {
            if (k + 1 < numbers.size() && numbers[k] == left && numbers[k + 1] == right) {
                numbers[w] = made;
                pairs[w].madeByLastMerge = true;
                k += 2;
            } else {
                numbers[w] = numbers[k];
                pairs[w].from = static_cast<std::uint32_t>(k);
                pairs[w].madeByLastMerge = false;
                ++k;
            }
            ++w;
        }
        numbers.resize(w);
        // A pair of two untouched symbols was adjacent before and keeps its merge; its old place
        // is at or after its new one, so the table is rewritten in place from the left.
        for (std::size_t j = 0; j + 1 < w; ++j) {
            if (!pairs[j].madeByLastMerge && !pairs[j + 1].madeByLastMerge) {
                const Pair& before = pairs[pairs[j].from];
                pairs[j].rank = before.rank;
                pairs[j].made = before.made;
            } else {
                mergeAt(j, pairs[j]);
            }
        }
    }
    std::vector<std::int64_t> ids;
    ids.reserve(numbers.size());
    // numbers has shrunk, but the symbol texts still stand at their original places, which is what
    // the negative numbers refer to.
    for (std::int32_t n : numbers) {
        if (n >= 0) {
            ids.push_back(tokenOfSymbol_[static_cast<std::size_t>(n)]);
        } else if (plainAscii) {
            const char c = asciiSymbols[static_cast<std::size_t>(-1 - n)];
            ids.push_back(tokenOf(c == ' ' ? std::string(kWordStart) : std::string(1, c)));
        } else {
            ids.push_back(tokenOf(symbols[static_cast<std::size_t>(-1 - n)]));
        }
    }
    return ids;
}

CtcTokenizer::Error::Error(Kind kind, const std::string& description)
    : MurmeltideError(description), kind_(kind) {}
CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return {Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name,
                                                     const fs::path& folder) {
    return {Kind::missingFile, "Missing required file '" + name + "' in " + folder.string()};
}
// Keeps only the message of the underlying exception; its type is lost to the caller.
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::exception& underlying) {
    return {Kind::initializationFailed,
            std::string("Failed to initialize HuggingFace tokenizer: ") + underlying.what()};
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return {Kind::applicationSupportNotFound, "Application Support directory not found"};
}

// Names the 110M folder whatever variant is in use. For another variant, pass its folder to
// load().
fs::path CtcTokenizer::defaultModelDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-ctc-110m-coreml";
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    std::error_code ec;
    // Checked ahead of the tokenizer so that a missing file is reported as tokenizerNotFound.
    // Everything thrown after this point, including a malformed file, arrives as
    // initializationFailed.
    if (!fs::exists(fs::symlink_status(folder / "tokenizer.json", ec))) {
        throw Error::tokenizerNotFound(folder);
    }
    try {
        return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(folder));
    } catch (const std::exception& e) {
        throw Error::initializationFailed(e);
    }
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::loadDefault() {
    return load(defaultModelDirectory());
}

std::vector<std::int64_t> CtcTokenizer::encode(const std::string& text) const {
    return bpeTokenizer_->encode(text, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutWordStart(const std::string& text) const {
    return bpeTokenizer_->encode(text, false);
}

// Gives the form with the word start first, then the form without it if its ids differ. The result
// therefore holds one or two lists and is never empty.
std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(const std::string& text) const {
    std::vector<std::vector<std::int64_t>> variants{encode(text)};
    auto plain = encodeWithoutWordStart(text);
    if (plain != variants.front()) {
        variants.push_back(std::move(plain));
    }
    return variants;
}

}  // namespace murmeltide
