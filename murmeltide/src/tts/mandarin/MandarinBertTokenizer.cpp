/*
 * Maps characters to BERT ids through a vocabulary whose ids are line numbers, and packs them into
 * fixed-length model input. Loading checks the encoding, parses the lines and then constructs the
 * tokenizer, which refuses a vocabulary lacking any of its four special tokens.
 */
#include "murmeltide/tts/mandarin/MandarinBertTokenizer.hpp"

#include <limits>

#include "tts/mandarin/BinaryAsset.hpp"

namespace murmeltide::tts {
namespace {

std::int32_t special(const std::unordered_map<std::string, std::int32_t>& vocab,
                     const char* token) {
    auto hit = vocab.find(token);
    if (hit == vocab.end())
        throw MandarinBertTokenizer::LoadError(
            MandarinBertTokenizer::LoadError::Kind::missingSpecialToken,
            std::string("BERT vocab is missing required special token '") + token + "'");
    return hit->second;
}

}  // namespace

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab)
    : clsId(special(vocab, "[CLS]")),
      sepId(special(vocab, "[SEP]")),
      padId(special(vocab, "[PAD]")),
      unkId(special(vocab, "[UNK]")),
      vocab_(std::move(vocab)) {}

// The text "a\r\nb\n" gives a = 0 and b = 1; the final newline opens no further line. A blank line
// in the middle still takes an id, which keeps later tokens in step with their line numbers, and a
// repeated token keeps its last id.
std::unordered_map<std::string, std::int32_t> MandarinBertTokenizer::parseVocabulary(
    std::string_view text) {
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    std::unordered_map<std::string, std::int32_t> vocab;
    vocab.reserve(lines + 1);
    std::size_t from = 0;
    std::int64_t id = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view token = text.substr(from, end - from);
        if (!token.empty() && token.back() == '\r')
            token.remove_suffix(1);
        if (id > std::numeric_limits<std::int32_t>::max())
            throw LoadError(LoadError::Kind::tooManyLines,
                            "BERT vocab has more lines than 32-bit ids can number");
        vocab[std::string(token)] = static_cast<std::int32_t>(id++);
        from = end + 1;
    }
    return vocab;
}

MandarinBertTokenizer MandarinBertTokenizer::loadVocabulary(const std::filesystem::path& file) {
    const std::string bytes = readWholeFile(file);
    if (!binary::validUtf8(bytes))
        throw LoadError(LoadError::Kind::notUtf8,
                        "BERT vocab at " + file.string() + " is not valid UTF-8");
    auto vocab = parseVocabulary(bytes);
    if (vocab.empty())
        throw LoadError(LoadError::Kind::emptyVocab,
                        "BERT vocab at " + file.string() + " is empty");
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(
    const std::vector<std::string>& characters, std::int64_t maxLength) const {
    // Two places are reserved for the start and separator tokens. Without this check the unsigned
    // subtraction below would wrap around.
    if (maxLength < 2)
        throw std::invalid_argument("MandarinBertTokenizer::encode: maxLength must be at least 2");
    const std::size_t length = static_cast<std::size_t>(maxLength);
    const std::size_t kept = std::min(characters.size(), length - 2);
    Encoded e;
    e.inputIds.reserve(length);
    e.tokenPositionForChar.reserve(kept);
    e.inputIds.push_back(clsId);
    for (std::size_t i = 0; i < kept; ++i) {
        // Taken before the push, so it is the index the character's id is about to get, starting
        // at 1. Characters cut off by the limit have no entry here.
        e.tokenPositionForChar.push_back(static_cast<std::int64_t>(e.inputIds.size()));
        auto hit = vocab_.find(characters[i]);
        e.inputIds.push_back(hit == vocab_.end() ? unkId : hit->second);
    }
    e.inputIds.push_back(sepId);
    // The mask is sized before padding is added, so its ones cover just the real tokens. With
    // maxLength 8 and three characters, the mask is five ones followed by three zeros.
    e.attentionMask.assign(e.inputIds.size(), 1);
    e.inputIds.resize(length, padId);
    e.attentionMask.resize(length, 0);
    e.tokenTypeIds.assign(length, 0);
    return e;
}

}  // namespace murmeltide::tts
