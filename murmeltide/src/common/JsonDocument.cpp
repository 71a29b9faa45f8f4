#include "common/JsonDocument.hpp"

#include "murmeltide/common/FileAccess.hpp"

namespace murmeltide::detail {

std::string jsonReason(const nlohmann::json::exception& error) {
    const std::string_view text = error.what();
    const auto tag = text.find("] ");
    return std::string(text.starts_with("[json.exception.") && tag != std::string_view::npos
                           ? text.substr(tag + 2)
                           : text);
}

nlohmann::json parseJsonDocument(const std::string& text, const std::string& source) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // A number beyond a double's range (1e400) stops the parser with an out_of_range error;
        // to the reader it is invalid JSON like any other.
        throw FileError::invalidContent(source, jsonReason(e));
    }
}

}  // namespace murmeltide::detail
