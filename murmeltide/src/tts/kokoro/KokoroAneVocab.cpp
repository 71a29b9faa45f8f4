/*
 * Loads a JSON object that maps single characters to 32-bit ids, and uses it to turn a phoneme
 * string into the id sequence for the model. Loading and encoding both split text by grapheme
 * cluster, so a letter with its combining marks is one key and one lookup.
 */
#include "murmeltide/tts/kokoro/KokoroAneVocab.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/JsonDocument.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;

KokoroAneVocab KokoroAneVocab::load(const fs::path& file) {
    if (!fs::exists(file))
        throw KokoroAneError::vocabMissing(file.string());
    // Unreadable or not JSON: the file error itself, which names the file and the reason.
    const nlohmann::json json = detail::parseJsonDocument(readWholeFile(file), file.string());
    if (!json.is_object())
        throw KokoroAneError::vocabParseFailed(file.string(), "expected top-level JSON object");
    KokoroAneVocab vocab;
    for (const auto& [key, value] : json.items()) {
        // Entries with longer keys or non-integer values are skipped without an error, so a file
        // with no usable entry yields an empty map.
        if (key.empty() || graphemeClusters(key).size() != 1 || !value.is_number_integer())
            continue;
        // A wrapped id would silently speak another phoneme.
        const bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                      value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (!fits)
            throw KokoroAneError::vocabParseFailed(file.string(),
                                                   "id of '" + key + "' does not fit 32 bits");
        vocab.map[key] = static_cast<std::int32_t>(value.get<std::int64_t>());
    }
    return vocab;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const std::vector<std::string> characters = graphemeClusters(phonemes);
    // The limit counts characters before unknown ones are dropped and leaves out the two marker
    // ids, so the result can be two longer than the limit.
    if (characters.size() > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength))
        throw KokoroAneError::phonemeSequenceTooLong(static_cast<long long>(characters.size()));
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + 2);
    ids.push_back(KokoroAneConstants::startTokenId);
    // Characters without an id are left out silently. Three characters with one unknown give four
    // ids: start, two phonemes, end. Empty input gives just the two markers.
    for (const std::string& c : characters)
        if (auto it = map.find(c); it != map.end())
            ids.push_back(it->second);
    ids.push_back(KokoroAneConstants::endTokenId);
    return ids;
}

}  // namespace murmeltide::tts
