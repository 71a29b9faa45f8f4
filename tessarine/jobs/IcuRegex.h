#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace tessarine::IcuRegex {

// Regular expressions in ICU's syntax and semantics (Unicode \s and \b, inline flags, \z), which
// the job texts' patterns are written in. A pattern that does not compile leaves the text as it
// is (replaceAll) or finds nothing (firstGroup).

// Every match replaced by `replacement`, in which "$1" stands for capture group 1.
QString replaceAll(const QString& pattern, const QString& text, const QString& replacement,
                   bool caseInsensitive = false);

// Group 1 of the first match in `text`, when there is a match and the group took part in it.
std::optional<QString> firstGroup(const QString& pattern, const QString& text,
                                  bool caseInsensitive = false);

// Where group 1 of the first match lies in `text` (code-unit start and end).
std::optional<std::pair<qsizetype, qsizetype>> firstGroupRange(const QString& pattern,
                                                               const QString& text,
                                                               bool caseInsensitive = false);

// `text` with every metacharacter quoted, so that it matches literally.
QString escape(const QString& text);

}  // namespace tessarine::IcuRegex
