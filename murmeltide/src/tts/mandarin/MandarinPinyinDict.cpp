#include "murmeltide/tts/mandarin/MandarinPinyinDict.hpp"

#include <algorithm>

#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "tts/mandarin/BinaryAsset.hpp"

namespace murmeltide::tts {
namespace {

// `count` length-prefixed UTF-8 strings from `at`; `name` names the failures.
std::vector<std::string> readStrings(std::string_view data, std::size_t& at, unsigned count,
                                     const std::string& name) {
    std::vector<std::string> out;
    out.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
        if (at >= data.size())
            throw MandarinPinyinDict::LoadError(name);
        const std::size_t length = static_cast<unsigned char>(data[at++]);
        if (data.size() - at < length)
            throw MandarinPinyinDict::LoadError(name + " payload");
        std::string_view text = data.substr(at, length);
        if (!binary::validUtf8(text))
            throw MandarinPinyinDict::LoadError(name + " utf8");
        out.emplace_back(text);
        at += length;
    }
    return out;
}

}  // namespace

MandarinPinyinDict::LoadError::LoadError(std::string p)
    : MurmeltideError("Mandarin G2P dict " + p + " is truncated"), part(std::move(p)) {}

MandarinPinyinDict::MandarinPinyinDict(Phrases p, Singles s)
    : phrases(std::move(p)), singles(std::move(s)), maxPhraseCharCount(longestKeyLength(phrases)) {}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view data) {
    Singles singles;
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 5)
            throw LoadError("singles");
        const std::uint32_t cp = binary::readUInt32(data, at);
        const unsigned count = static_cast<unsigned char>(data[at + 4]);
        at += 5;
        singles[cp] = readStrings(data, at, count, "singles pinyin");
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view data) {
    Phrases phrases;
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 3)
            throw LoadError("phrases");
        const std::size_t keyLength = binary::readUInt16(data, at);
        at += 2;
        if (data.size() - at < keyLength + 1)
            throw LoadError("phrases payload");
        std::string_view key = data.substr(at, keyLength);
        if (!binary::validUtf8(key))
            throw LoadError("phrases utf8");
        at += keyLength;
        const unsigned count = static_cast<unsigned char>(data[at++]);
        phrases[std::string(key)] = readStrings(data, at, count, "phrases pinyin");
    }
    return phrases;
}

std::size_t MandarinPinyinDict::longestKeyLength(const Phrases& phrases) {
    std::size_t longest = 1;
    for (const auto& [key, syllables] : phrases)
        longest = std::max(longest, graphemeClusters(key).size());
    return longest;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
    Singles singles = parseSingles(readWholeFile(singlesFile));
    Phrases phrases = parsePhrases(readWholeFile(phrasesFile));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace murmeltide::tts
