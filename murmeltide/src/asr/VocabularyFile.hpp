#pragma once

// What the two model-set loaders share about their folders and vocabulary files; each keeps its
// own messages and errors around these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "../common/JsonDocument.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace murmeltide::detail {

// The models root above a model folder; a trailing separator does not count as a component.
std::filesystem::path modelsRootOf(const std::filesystem::path& directory);

// A decimal token id with an optional sign and only the digits 0-9 after it; nullopt for
// anything else ("7a", "1e3", " 7") and for values beyond 64 bits.
std::optional<std::int64_t> vocabularyKey64(std::string_view key);
// The same, narrowed: nullopt also for values no int holds (such ids cannot name a token of any
// model whose token ids are 32-bit).
std::optional<int> vocabularyKey(std::string_view key);

// A vocabulary document: an array of pieces (ids are positions) or an object from decimal ids
// to pieces, whose other keys are ignored. nullopt when it has neither shape; invalid JSON
// (a number beyond a double's range included) throws FileError (invalidContent) naming `source`.
std::optional<Vocabulary> parseVocabulary(const std::string& text,
                                          const std::string& source = "vocab.json");

}  // namespace murmeltide::detail
