/*
 * Runs ICU regular expressions over QStrings. Each public search or replace converts its text to
 * an ICU string, gets a matcher from a per-thread cache of compiled patterns, and turns the result
 * back into Qt types. firstGroup() is built on firstGroupRange(), and ICU errors end in the
 * unchanged text or in no result, not in an exception.
 */
#include "jobs/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <QHash>

#include <memory>

namespace tessarine::IcuRegex {

namespace {

// Both sides hold UTF-16, so the code units are copied without conversion and an index into one
// string is valid in the other. The length must fit in 32 bits.
icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
    // The ICU buffer need not end in a null, so the length is passed along.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Compiled patterns are kept per thread: compiling costs far more than matching, and the list
// pages clean every row's brief on each change.
std::unique_ptr<icu::RegexMatcher> matcher(const QString& pattern, const icu::UnicodeString& input,
                                           bool caseInsensitive) {
    thread_local QHash<QString, std::shared_ptr<icu::RegexPattern>> compiled;
    // The prefix keeps the two case modes of one pattern apart: "ab" is stored as "i:ab" or
    // "c:ab".
    const QString key = (caseInsensitive ? QStringLiteral("i:") : QStringLiteral("c:")) + pattern;
    auto it = compiled.find(key);
    if (it == compiled.end()) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::shared_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
            toIcu(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
        // A failed compilation is cached as a null pointer, so a bad pattern is not compiled again
        // at each call.
        if (U_FAILURE(status))
            made.reset();
        // A title pattern of every section heading asked for stays small: a handful of texts.
        if (compiled.size() > 64)
            compiled.clear();
        // The size is tested before inserting, so the cache holds at most 65 entries; the next new
        // key empties it and is then alone. Clearing invalidates iterators, hence the fresh one
        // taken here.
        it = compiled.insert(key, made);
    }
    if (!*it)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to both `input` and the cached pattern without owning them. The caller
    // must keep `input` alive, and must finish with the matcher before asking for another on this
    // thread, since that may clear the cache.
    std::unique_ptr<icu::RegexMatcher> m((*it)->matcher(input, status));
    if (U_FAILURE(status))
        return nullptr;
    return m;
}

}  // namespace

QString replaceAll(const QString& pattern, const QString& text, const QString& replacement,
                   bool caseInsensitive) {
    const icu::UnicodeString input = toIcu(text);
    auto m = matcher(pattern, input, caseInsensitive);
    if (!m)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    // A literal dollar sign or backslash in the replacement needs a backslash before it.
    const icu::UnicodeString out = m->replaceAll(toIcu(replacement), status);
    if (U_FAILURE(status))
        return text;
    return fromIcu(out);
}

std::optional<std::pair<qsizetype, qsizetype>> firstGroupRange(const QString& pattern,
                                                               const QString& text,
                                                               bool caseInsensitive) {
    const icu::UnicodeString input = toIcu(text);
    auto m = matcher(pattern, input, caseInsensitive);
    if (!m || m->groupCount() < 1)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(0, status) || U_FAILURE(status))
        return std::nullopt;
    // ICU reports -1 for a group that took no part: "(a)|b" on "b" matches, yet gives no range.
    const int32_t start = m->start(1, status);
    if (U_FAILURE(status) || start < 0)
        return std::nullopt;
    const int32_t end = m->end(1, status);
    if (U_FAILURE(status))
        return std::nullopt;
    // The end is exclusive: "x([0-9]+)" on "ax12" gives 2 and 4.
    return std::pair<qsizetype, qsizetype>(start, end);
}

std::optional<QString> firstGroup(const QString& pattern, const QString& text,
                                  bool caseInsensitive) {
    const auto range = firstGroupRange(pattern, text, caseInsensitive);
    if (!range)
        return std::nullopt;
    // A group that matched nothing yields an empty string, which differs from no result.
    return text.mid(range->first, range->second - range->first);
}

QString escape(const QString& text) {
    static const QString meta = QStringLiteral("\\^$.|?*+()[]{}-/#&~ ");
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (meta.contains(c))
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

}  // namespace tessarine::IcuRegex
