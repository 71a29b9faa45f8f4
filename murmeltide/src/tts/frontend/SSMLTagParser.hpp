#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "murmeltide/tts/frontend/SSMLProcessor.hpp"

namespace murmeltide::tts::ssml {

// A recognised element with its range in UTF-16 units of the text it was found in.
struct Tag {
    decltype(SSMLParsedTag::type) type;
    int32_t start = 0;
    int32_t end = 0;
};

// Elements latest in the text first.
std::vector<Tag> parseTags(const icu::UnicodeString& text);

}  // namespace murmeltide::tts::ssml
