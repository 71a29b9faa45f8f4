/*
 * Turns SSML into plain text and a list of phonetic overrides tied to word positions. The parser
 * delivers the elements latest first; each is replaced by its alias, its say-as reading or its
 * phoneme content, and the output is assembled front to back while the start of each phoneme's
 * content is noted. wordIndices then converts those starts to word counts, which are stored in the
 * overrides built by makeOverride.
 */
#include <algorithm>

#include "murmeltide/tts/frontend/SSMLProcessor.hpp"
#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"
#include "tts/frontend/SSMLTagParser.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts {
namespace {

using icu::UnicodeString;
namespace uni = unicode;

bool isWordApostrophe(UChar32 c) {
    return c == 0x0027 || c == 0x02BC || c == 0x201B || c == 0x2035 || c == 0x2032;
}

// Letters and numbers are judged by the cluster's first code point, and an apostrophe counts only
// when it is the whole cluster. Emoji are looked for throughout the cluster; Unicode's emoji
// property also covers "#" and "*", so these count as word characters too.
bool isWordCharacter(const UnicodeString& text, int32_t from, int32_t to) {
    const UChar32 first = text.char32At(from);
    if (uni::isLetter(first) || uni::isNumeric(first))
        return true;
    if (text.moveIndex32(from, 1) == to && isWordApostrophe(first))
        return true;
    for (int32_t i = from; i < to; i = text.moveIndex32(i, 1)) {
        UChar32 c = text.char32At(i);
        if (u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION))
            return true;
    }
    return false;
}

// For each position (ascending), the number of words that end before it: a word ends where a
// separator follows a word character.
std::vector<std::int64_t> wordIndices(const UnicodeString& text,
                                      const std::vector<int32_t>& positions) {
    std::vector<std::int64_t> out;
    out.reserve(positions.size());
    std::vector<int32_t> bounds = uni::clusterBoundaries(text);
    std::int64_t words = 0;
    bool inWord = false;
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < bounds.size() && next < positions.size(); ++i) {
        // Positions are answered before the cluster at bounds[i] is looked at, so a separator
        // counts only if it starts before the position. In "Hi, Bob", position 4 gives 1, because
        // the comma has already ended "Hi".
        while (next < positions.size() && positions[next] <= bounds[i]) {
            out.push_back(words);
            ++next;
        }
        if (isWordCharacter(text, bounds[i], bounds[i + 1])) {
            inWord = true;
        } else if (inWord) {
            ++words;
            inWord = false;
        }
    }
    // Positions at the end of the text get the count so far, without a word still open there:
    // position 2 in "Hi" gives 0.
    while (out.size() < positions.size())
        out.push_back(words);
    return out;
}

// Prepares the pronunciation in two forms: `tokens` splits the trimmed value at spaces, while
// `scalarTokens` takes the untrimmed value one code point at a time, spaces included. For "h @"
// these are "h", "@" and "h", " ", "@".
TtsPhoneticOverride makeOverride(const SSMLParsedTag::Phoneme& phoneme) {
    TtsPhoneticOverride o;
    o.raw = phoneme.ph;
    o.word = uni::toUtf8(uni::trimHorizontalWhitespace(uni::fromUtf8(phoneme.content)));
    const UnicodeString ph = uni::fromUtf8(phoneme.ph);
    const std::string trimmed = uni::toUtf8(uni::trimHorizontalWhitespace(ph));
    // A value without spaces is pushed even when it is empty, so `tokens` then has exactly one
    // entry.
    if (trimmed.find(' ') == std::string::npos) {
        o.tokens.push_back(trimmed);
    } else {
        o.tokens = uni::splitDroppingEmpty(trimmed, ' ');
    }
    for (int32_t i = 0; i < ph.length(); i = ph.moveIndex32(i, 1))
        o.scalarTokens.push_back(uni::toUtf8(UnicodeString(ph.char32At(i))));
    return o;
}

}  // namespace

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
    SSMLProcessingResult result;
    if (text.find('<') == std::string_view::npos) {
        result.text = std::string(text);
        return result;
    }
    const UnicodeString input = uni::fromUtf8(text);
    std::vector<ssml::Tag> tags = ssml::parseTags(input);

    // Replacements are made from the last element to the first (so say-as readings are asked
    // for in that order), then the text is assembled front to back.
    std::vector<UnicodeString> replacements(tags.size());
    // replacements[i] belongs to tags[i]. A phoneme element leaves its written content in the
    // text; its pronunciation travels only in the override.
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto& type = tags[i].type;
        if (auto* sub = std::get_if<SSMLParsedTag::Sub>(&type))
            replacements[i] = uni::fromUtf8(sub->alias);
        else if (auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&type))
            replacements[i] = uni::fromUtf8(
                SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format));
        else
            replacements[i] = uni::fromUtf8(std::get<SSMLParsedTag::Phoneme>(type).content);
    }
    UnicodeString out;
    std::vector<int32_t> phonemeStarts;  // in the output, ascending
    std::vector<std::size_t> phonemeTags;
    int32_t at = 0;
    // The tags are sorted by descending start, so counting k down walks the input from front to
    // back, as appending needs.
    for (std::size_t k = tags.size(); k-- > 0;) {
        const ssml::Tag& tag = tags[k];
        out.append(input, at, tag.start - at);
        if (std::holds_alternative<SSMLParsedTag::Phoneme>(tag.type)) {
            // Measured in the output, since earlier replacements may be longer or shorter than the
            // elements they stand for.
            phonemeStarts.push_back(out.length());
            phonemeTags.push_back(k);
        }
        out.append(replacements[k]);
        at = tag.end;
    }
    out.append(input, at, input.length() - at);

    // Word indices count the words of the returned text, so that each one points into it.
    std::vector<std::int64_t> indices = wordIndices(out, phonemeStarts);
    // Overrides are made latest element first; the stable sort keeps that among equal indices.
    for (std::size_t j = phonemeTags.size(); j-- > 0;) {
        TtsPhoneticOverride o =
            makeOverride(std::get<SSMLParsedTag::Phoneme>(tags[phonemeTags[j]].type));
        // phonemeStarts and phonemeTags are filled together, so indices[j] is the word count for
        // the element at phonemeTags[j].
        o.wordIndex = indices[j];
        result.phoneticOverrides.push_back(std::move(o));
    }
    std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) {
                         return a.wordIndex < b.wordIndex;
                     });
    // With no element recognised the input is returned as given, so ill-formed UTF-8 is not
    // altered by the conversion to UTF-16 and back.
    result.text = tags.empty() ? std::string(text) : uni::toUtf8(out);
    return result;
}

}  // namespace murmeltide::tts
