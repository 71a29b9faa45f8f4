#pragma once

// What the two model-set loaders share about their folders and vocabulary files; each keeps its
// own messages and errors around these.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "murmeltide/asr/TdtDecoder.hpp"

namespace murmeltide::detail {

// The models root above a model folder; a trailing separator does not count as a component.
std::filesystem::path modelsRootOf(const std::filesystem::path& directory);

// A decimal token id with an optional sign; nullopt for anything else, and for values no int
// holds (such ids cannot name a token of any model).
std::optional<int> vocabularyKey(std::string_view key);

// A vocabulary document: an array of pieces (ids are positions) or an object from decimal ids
// to pieces, whose other keys are ignored. nullopt when it has neither shape; invalid JSON
// (a number beyond a double's range included) throws nlohmann::json::parse_error.
std::optional<Vocabulary> parseVocabulary(const std::string& text);

}  // namespace murmeltide::detail
