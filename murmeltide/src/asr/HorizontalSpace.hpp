#pragma once

#include <string>
#include <string_view>

namespace murmeltide::detail {

// Removes horizontal white space (blank, tab and the other Unicode space separators; not line
// breaks) from both ends of UTF-8 text.
std::string trimHorizontalSpace(std::string_view text);

// Removes only blanks and tabs from both ends.
std::string trimBlanksAndTabs(std::string_view text);

// Replaces every word-start mark U+2581 with a blank.
std::string replaceWordBoundaries(std::string_view text);

}  // namespace murmeltide::detail
