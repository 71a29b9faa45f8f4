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
constexpr std::string_view kWordStart = "\u2581";

// Pieces never hold NUL, so it separates the two sides of a pair unambiguously.
std::string pairKey(std::string_view left, std::string_view right) {
    std::string key;
    key.reserve(left.size() + right.size() + 1);
    key.append(left).push_back('\0');
    key.append(right);
    return key;
}

std::optional<std::int64_t> integerId(const json& v) {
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
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    s.remove_prefix(first);
    const auto space = s.find(' ');
    if (space == std::string_view::npos || space + 1 >= s.size()) {
        return std::nullopt;
    }
    return std::pair{std::string(s.substr(0, space)), std::string(s.substr(space + 1))};
}
}  // namespace

BpeTokenizer::Error::Error(Kind kind, std::string payload, const std::string& description)
    : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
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

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, std::int64_t> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
    ranks_.reserve(merges_.size());
    for (std::size_t r = 0; r < merges_.size(); ++r) {
        ranks_.try_emplace(pairKey(merges_[r].first, merges_[r].second), r);  // first rank wins
    }
    if (auto it = addedTokens_.find("<unk>"); it != addedTokens_.end()) {
        unknownId_ = it->second;
    } else if (auto v = vocab_.find("<unk>"); v != vocab_.end()) {
        unknownId_ = v->second;
    }
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)) && !fs::exists(file, ec)) {
        throw Error::fileNotFound(file);
    }
    const json root = detail::parseJsonDocument(detail::readWholeFile(file));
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
        if (auto pair = splitMerge(m.get_ref<const std::string&>())) {
            merges.push_back(std::move(*pair));
        }
    }
    std::unordered_map<std::string, std::int64_t> added;
    const auto addedJson = root.find("added_tokens");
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

std::vector<std::int64_t> BpeTokenizer::encode(const std::string& text, bool wordStart) const {
    // ASCII text other than CR LF (one character of two bytes) is its own NFKC form and its
    // characters are its bytes, so it skips ICU.
    const bool plainAscii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        text.find("\r\n") == std::string::npos;
    std::vector<std::string> symbols;
    if (plainAscii) {
        symbols.reserve(text.size() + 1);
        if (wordStart) {
            symbols.emplace_back(kWordStart);
        }
        for (char c : text) {
            if (c == ' ') {
                symbols.emplace_back(kWordStart);
            } else {
                symbols.emplace_back(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            }
        }
    } else {
        std::string prepared = termtext::nfkc(StringUtils::lowercased(text));
        std::string marked;
        marked.reserve(prepared.size() + 3);
        if (wordStart) {
            marked.append(kWordStart);
        }
        for (char c : prepared) {
            if (c == ' ') {
                marked.append(kWordStart);
            } else {
                marked.push_back(c);
            }
        }
        symbols = StringUtils::characters(marked);
    }
    if (symbols.empty()) {
        return {};
    }
    std::string key;
    std::vector<std::string> next;
    while (symbols.size() >= 2 && !ranks_.empty()) {
        std::size_t best = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).push_back('\0');
            key.append(symbols[i + 1]);
            const auto it = ranks_.find(key);
            if (it != ranks_.end() && it->second < best) {
                best = it->second;
            }
        }
        if (best == std::numeric_limits<std::size_t>::max()) {
            break;
        }
        const auto& [left, right] = merges_[best];
        next.clear();
        next.reserve(symbols.size());
        for (std::size_t k = 0; k < symbols.size();) {
            if (k + 1 < symbols.size() && symbols[k] == left && symbols[k + 1] == right) {
                next.push_back(symbols[k] + symbols[k + 1]);
                k += 2;
            } else {
                next.push_back(std::move(symbols[k]));
                k += 1;
            }
        }
        symbols.swap(next);
    }
    std::vector<std::int64_t> ids;
    ids.reserve(symbols.size());
    for (const auto& s : symbols) {
        if (auto a = addedTokens_.find(s); a != addedTokens_.end()) {
            ids.push_back(a->second);
        } else if (auto v = vocab_.find(s); v != vocab_.end()) {
            ids.push_back(v->second);
        } else {
            ids.push_back(unknownId_);
        }
    }
    return ids;
}

CtcTokenizer::Error::Error(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}
CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return {Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name,
                                                     const fs::path& folder) {
    return {Kind::missingFile, "Missing required file '" + name + "' in " + folder.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::exception& underlying) {
    return {Kind::initializationFailed,
            std::string("Failed to initialize HuggingFace tokenizer: ") + underlying.what()};
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return {Kind::applicationSupportNotFound, "Application Support directory not found"};
}

fs::path CtcTokenizer::defaultModelDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-ctc-110m-coreml";
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    std::error_code ec;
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

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(const std::string& text) const {
    std::vector<std::vector<std::int64_t>> variants{encode(text)};
    auto plain = encodeWithoutWordStart(text);
    if (plain != variants.front()) {
        variants.push_back(std::move(plain));
    }
    return variants;
}

}  // namespace murmeltide
