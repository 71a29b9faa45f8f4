#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmeltide {

// A URL or relative reference, parsed leniently: any string made only of URL characters (with
// well-formed percent escapes) parses; parts that are absent stay empty.
struct Url {
    std::string absoluteString;
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    std::optional<int> port;
    std::string path;
    std::string query;
    std::string fragment;

    static std::optional<Url> parse(std::string_view text);
};

// Percent-encodes every byte outside the characters allowed in a URL path ("/" kept).
std::string percentEncodePath(std::string_view path);

}  // namespace murmeltide
