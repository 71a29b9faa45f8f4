#include "common/JsonDocument.hpp"

#include "murmeltide/common/FileAccess.hpp"

namespace murmeltide::detail {

std::string jsonReason(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    const auto tag = text.find("] ");
    if (text.starts_with("[json.exception.") && tag != std::string_view::npos)
        text.remove_prefix(tag + 2);
    // The parser quotes the bytes it read last; a document is no business of the message that
    // refuses it (the file may be a link to anyone's secrets).
    if (const auto quoted = text.find("; last read: "); quoted != std::string_view::npos)
        text = text.substr(0, quoted);
    return std::string(text);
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
