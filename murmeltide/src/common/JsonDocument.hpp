#pragma once

// JSON read from outside the library (model sets' metadata, vocabularies, lexicons, configs):
// its parse errors become the library's own.

#include <nlohmann/json.hpp>
#include <string>

namespace murmeltide::detail {

// A JSON document parsed with default options. Invalid JSON, a number beyond a double's range
// (1e400) included, throws FileError (invalidContent) naming `source`: a file's path, or the
// name of the file the text came from.
nlohmann::json parseJsonDocument(const std::string& text, const std::string& source);

// The text of a JSON library error without its "[json.exception.type_error.302] " tag.
std::string jsonReason(const nlohmann::json::exception& error);

}  // namespace murmeltide::detail
