#include "tts/frontend/SSMLTagParser.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts {
namespace ssml {
namespace {

using icu::UnicodeString;
namespace uni = unicode;

// An element is "<name", whitespace, attribute text up to the first ">", content up to the
// first "<", and "</name>", with the names in any case. Rather than letting the regex engine
// try every "<" against the rest of the text (quadratic on a run of unclosed tags), each "<"
// is checked in constant time: only the anchored name parts go through the engine, and the
// first ">" and "<" after a position come from tables built in one pass.
struct Element {
    std::unique_ptr<icu::RegexPattern> opening;  // "<name\s", anchored
    std::unique_ptr<icu::RegexPattern> closing;  // "</name>", anchored
};

struct Patterns {
    std::array<Element, 3> elements{Element{std::unique_ptr<icu::RegexPattern>(uni::compileOrDie(
                                                u"<phoneme\\s", UREGEX_CASE_INSENSITIVE)),
                                            std::unique_ptr<icu::RegexPattern>(uni::compileOrDie(
                                                u"</phoneme>", UREGEX_CASE_INSENSITIVE))},
                                    Element{std::unique_ptr<icu::RegexPattern>(uni::compileOrDie(
                                                u"<sub\\s", UREGEX_CASE_INSENSITIVE)),
                                            std::unique_ptr<icu::RegexPattern>(uni::compileOrDie(
                                                u"</sub>", UREGEX_CASE_INSENSITIVE))},
                                    Element{std::unique_ptr<icu::RegexPattern>(uni::compileOrDie(
                                                u"<say-as\\s", UREGEX_CASE_INSENSITIVE)),
                                            std::unique_ptr<icu::RegexPattern>(uni::compileOrDie(
                                                u"</say-as>", UREGEX_CASE_INSENSITIVE))}};
    std::unique_ptr<icu::RegexPattern> ph{attribute(u"ph")};
    std::unique_ptr<icu::RegexPattern> alphabet{attribute(u"alphabet")};
    std::unique_ptr<icu::RegexPattern> alias{attribute(u"alias")};
    std::unique_ptr<icu::RegexPattern> interpretAs{attribute(u"interpret-as")};
    std::unique_ptr<icu::RegexPattern> format{attribute(u"format")};

    static icu::RegexPattern* attribute(const char16_t* name) {
        UnicodeString pattern(u"\\b");
        pattern.append(name).append(u"\\s*=\\s*[\"']([^\"']*)[\"']");
        return uni::compileOrDie(pattern.getTerminatedBuffer(), UREGEX_CASE_INSENSITIVE);
    }
};
const Patterns& patterns() {
    static const Patterns shared;
    return shared;
}

// The regex engine's "\s": [\t\n\f\r\p{Z}].
bool isRegexSpace(UChar32 c) {
    if (c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r')
        return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::optional<std::string> attributeValue(const icu::RegexPattern& pattern,
                                          const UnicodeString& attributes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(attributes, status));
    if (U_FAILURE(status) || !m->find(status))
        return std::nullopt;
    return uni::toUtf8(m->group(1, status));
}

// Length of an anchored match of `pattern` at `at`, or -1.
int32_t matchAt(icu::RegexMatcher& matcher, const UnicodeString& text, int32_t at) {
    UErrorCode status = U_ZERO_ERROR;
    matcher.region(at, text.length(), status);
    if (U_FAILURE(status) || !matcher.lookingAt(status) || U_FAILURE(status))
        return -1;
    return matcher.end(status) - at;
}

std::optional<decltype(Tag::type)> tagType(int element, const UnicodeString& attributes,
                                           const UnicodeString& content) {
    const Patterns& p = patterns();
    const std::string body = uni::toUtf8(content);
    switch (element) {
        case 0: {
            auto ph = attributeValue(*p.ph, attributes);
            if (!ph)
                return std::nullopt;
            return SSMLParsedTag::Phoneme{attributeValue(*p.alphabet, attributes).value_or("ipa"),
                                          *ph, body};
        }
        case 1: {
            auto alias = attributeValue(*p.alias, attributes);
            if (!alias)
                return std::nullopt;
            return SSMLParsedTag::Sub{*alias, body};
        }
        default: {
            auto interpretAs = attributeValue(*p.interpretAs, attributes);
            if (!interpretAs)
                return std::nullopt;
            return SSMLParsedTag::SayAs{*interpretAs, attributeValue(*p.format, attributes), body};
        }
    }
}

}  // namespace

std::vector<Tag> parseTags(const UnicodeString& text) {
    const int32_t n = text.length();
    // nextGt[i] / nextLt[i]: the first ">" / "<" at or after i, n when there is none.
    std::vector<int32_t> nextGt(static_cast<std::size_t>(n) + 1, n);
    std::vector<int32_t> nextLt(static_cast<std::size_t>(n) + 1, n);
    for (int32_t i = n - 1; i >= 0; --i) {
        nextGt[i] = text.charAt(i) == u'>' ? i : nextGt[i + 1];
        nextLt[i] = text.charAt(i) == u'<' ? i : nextLt[i + 1];
    }
    std::vector<Tag> tags;
    const Patterns& p = patterns();
    for (int element = 0; element < 3; ++element) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> opening(
            p.elements[element].opening->matcher(text, status));
        std::unique_ptr<icu::RegexMatcher> closing(
            p.elements[element].closing->matcher(text, status));
        if (U_FAILURE(status))
            continue;
        for (int32_t at = nextLt[0]; at < n;) {
            int32_t open = matchAt(*opening, text, at);
            if (open < 0) {
                at = nextLt[at + 1];
                continue;
            }
            const int32_t afterSpace = at + open;  // the attribute text is at least one more
            const int32_t gt = nextGt[afterSpace];
            int32_t lt = gt < n ? nextLt[gt + 1] : n;
            int32_t close = lt < n && gt > afterSpace ? matchAt(*closing, text, lt) : -1;
            if (close < 0) {
                at = nextLt[at + 1];
                continue;
            }
            // Greedy whitespace before the attributes gives back one character when nothing
            // else stands before the ">".
            int32_t attributesStart = afterSpace;
            while (attributesStart < gt && isRegexSpace(text.char32At(attributesStart)))
                attributesStart = text.moveIndex32(attributesStart, 1);
            attributesStart = std::min(attributesStart, gt - 1);
            UnicodeString attributes(text, attributesStart, gt - attributesStart);
            UnicodeString content(text, gt + 1, lt - gt - 1);
            const int32_t end = lt + close;
            if (auto type = tagType(element, attributes, content))
                tags.push_back(Tag{std::move(*type), at, end});
            at = end < n ? nextLt[end] : n;
        }
    }
    std::stable_sort(tags.begin(), tags.end(),
                     [](const Tag& a, const Tag& b) { return a.start > b.start; });
    return tags;
}

}  // namespace ssml

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    icu::UnicodeString utf16 = unicode::fromUtf8(text);
    std::vector<ssml::Tag> tags = ssml::parseTags(utf16);
    // UTF-16 positions to byte offsets of the input, walking it the way the conversion did
    // (each ill-formed sequence became one U+FFFD).
    std::vector<std::size_t> byteAt(static_cast<std::size_t>(utf16.length()) + 1, text.size());
    {
        int32_t i = 0;
        const int32_t length = static_cast<int32_t>(text.size());
        std::size_t unit = 0;
        while (i < length && unit < byteAt.size()) {
            const int32_t before = i;
            UChar32 c;
            U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
            byteAt[unit] = static_cast<std::size_t>(before);
            unit += c < 0 ? 1 : U16_LENGTH(c);
        }
    }
    std::vector<SSMLParsedTag> out;
    out.reserve(tags.size());
    for (ssml::Tag& tag : tags)
        out.push_back(SSMLParsedTag{std::move(tag.type),
                                    byteAt[static_cast<std::size_t>(tag.start)],
                                    byteAt[static_cast<std::size_t>(tag.end)]});
    return out;
}

}  // namespace murmeltide::tts
