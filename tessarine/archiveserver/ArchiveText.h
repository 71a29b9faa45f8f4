#pragma once

// Text measures of the archive tools: lengths and excerpts count user-perceived characters
// (grapheme clusters), and field search ignores letter case and diacritics.

#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Text.h"

namespace tessarine::MCPServer {

// `needle` folded for a field search: case folded, diacritics removed.
QString foldForSearch(const QString& needle);

// The excerpt around the first match of the folded needle in `text`: from `before` characters
// ahead of the match to `after` characters past its end, trimmed; none without a match.
std::optional<QString> excerptAroundMatch(const QString& text, const QString& foldedNeedle,
                                          qsizetype before, qsizetype after);

// An argument as an error message quotes it: its first 200 UTF-16 units (never half a
// character), "…" after a longer one
// (a caller's 11 MiB name must not come back as an 11 MB reply).
QString quotedArgument(const QString& argument);

// lower(text) contains `lowerNeedle`, without lowering ASCII text.
bool lowercasedContains(const QString& text, const QString& lowerNeedle);

// Answers "may lowercasedContains(text, lowerNeedle) hold?" from a text's UTF-8 bytes, before the
// text is built: exactly for ASCII text, always yes for any other (which then takes the general
// path). Most transcript text is ASCII, and most of it does not match.
class LowercasedPrefilter {
public:
    explicit LowercasedPrefilter(const QString& lowerNeedle);
    bool mayContain(std::string_view utf8) const;

private:
    bool asciiNeedle_ = true;
    std::string needle_;  // lower-case ASCII
};

}  // namespace tessarine::MCPServer
