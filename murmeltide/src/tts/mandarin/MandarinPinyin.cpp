#include "murmeltide/tts/mandarin/MandarinPinyin.hpp"

#include <algorithm>
#include <map>

#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts {
namespace {

namespace uni = unicode;
using MandarinPinyinNormalizer::Syllable;

struct Mark {
    char letter;
    int tone;  // 0: the letter changes, the tone does not
};

const std::map<std::string, Mark, std::less<>>& toneMarks() {
    static const std::map<std::string, Mark, std::less<>> table = {
        {"ā", {'a', 1}}, {"á", {'a', 2}}, {"ǎ", {'a', 3}}, {"à", {'a', 4}}, {"ē", {'e', 1}},
        {"é", {'e', 2}}, {"ě", {'e', 3}}, {"è", {'e', 4}}, {"ī", {'i', 1}}, {"í", {'i', 2}},
        {"ǐ", {'i', 3}}, {"ì", {'i', 4}}, {"ō", {'o', 1}}, {"ó", {'o', 2}}, {"ǒ", {'o', 3}},
        {"ò", {'o', 4}}, {"ū", {'u', 1}}, {"ú", {'u', 2}}, {"ǔ", {'u', 3}}, {"ù", {'u', 4}},
        {"ǖ", {'v', 1}}, {"ǘ", {'v', 2}}, {"ǚ", {'v', 3}}, {"ǜ", {'v', 4}}, {"ü", {'v', 0}},
        {"ń", {'n', 2}}, {"ň", {'n', 3}}, {"ǹ", {'n', 4}}, {"ḿ", {'m', 2}}};
    return table;
}

// 不 and 一 against the next syllable; `keepBu` and `keepYi` say where the word-aware rules
// hold them.
template <typename KeepBu, typename KeepYi>
void buAndYi(MandarinToneSandhi::Syllables& s, KeepBu keepBu, KeepYi keepYi) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        Syllable& current = s[i];
        const int next = s[i + 1].tone;
        if (current.base == "bu" && current.tone == 4 && next == 4) {
            if (!keepBu(i))
                current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1 && !keepYi(i)) {
            if (next == 1 || next == 2 || next == 3)
                current.tone = 4;
            else if (next == 4)
                current.tone = 2;
        }
    }
}

// Every run of third tones in [from, to) of two or more: all but the last become tone 2.
void thirdTones(MandarinToneSandhi::Syllables& s, std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i < to) {
        if (s[i].tone != 3) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < to && s[end].tone == 3)
            ++end;
        for (std::size_t k = i; k + 1 < end; ++k)
            s[k].tone = 2;
        i = end;
    }
}

}  // namespace

std::optional<Syllable> MandarinPinyinNormalizer::parseNumbered(std::string_view syllable) {
    std::vector<std::string> chars = graphemeClusters(syllable);
    if (chars.empty())
        return std::nullopt;
    const std::string& last = chars.back();
    if (last.size() != 1 || last[0] < '1' || last[0] > '5')
        return std::nullopt;
    std::string rest;
    for (std::size_t i = 0; i + 1 < chars.size(); ++i)
        rest += chars[i];
    icu::UnicodeString lower = uni::fromUtf8(rest);
    lower.toLower(icu::Locale::getRoot());
    std::vector<std::string> letters = graphemeClusters(uni::toUtf8(lower));
    if (letters.empty())
        return std::nullopt;
    Syllable out{"", last[0] - '0', false};
    for (const std::string& c : letters) {
        if (c == "ü")
            out.base += 'v';
        else if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z')
            out.base += c;
        else
            return std::nullopt;
    }
    return out;
}

Syllable MandarinPinyinNormalizer::parseToneMarked(std::string_view syllable) {
    Syllable out;
    const auto& marks = toneMarks();
    for (const std::string& c : graphemeClusters(syllable)) {
        auto hit = marks.find(c);
        if (hit == marks.end()) {
            out.base += c;
            continue;
        }
        out.base += hit->second.letter;
        if (hit->second.tone != 0)
            out.tone = hit->second.tone;
    }
    return out;
}

void MandarinToneSandhi::apply(Syllables& s) {
    if (s.size() < 2)
        return;
    buAndYi(
        s, [](std::size_t) { return false; }, [](std::size_t) { return false; });
    thirdTones(s, 0, s.size());
}

void MandarinToneSandhi::applySegmented(Syllables& s, const WordRanges& wordRanges,
                                        const std::vector<std::string>& wordTags) {
    const std::size_t n = s.size();
    if (n < 2)
        return;
    // Each range cut to the syllables; a reversed one is empty.
    WordRanges words;
    words.reserve(wordRanges.size());
    for (auto [lower, upper] : wordRanges) {
        lower = std::min(lower, n);
        upper = std::min(std::max(upper, lower), n);
        words.emplace_back(lower, upper);
    }
    constexpr std::size_t kNoWord = static_cast<std::size_t>(-1);
    std::vector<std::size_t> wordOf(n, kNoWord);
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t i = words[w].first; i < words[w].second; ++i)
            wordOf[i] = w;

    buAndYi(
        s, [&](std::size_t i) { return i > 0 && s[i - 1].base == s[i + 1].base; },
        [&](std::size_t i) {
            const std::size_t w = wordOf[i];
            return w != kNoWord && w < wordTags.size() && words[w].second - words[w].first == 1 &&
                   wordTags[w] == MandarinToneSandhiPOS::numeral;
        });
    for (const auto& [lower, upper] : words)
        thirdTones(s, lower, upper);
    // Across words each pair reads the tones as they stood before any pair changed them.
    std::vector<int> tones(n);
    for (std::size_t i = 0; i < n; ++i)
        tones[i] = s[i].tone;
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const auto& [a0, a1] = words[w];
        const auto& [b0, b1] = words[w + 1];
        if (a1 > a0 && b1 > b0 && tones[a1 - 1] == 3 && tones[b0] == 3)
            s[a1 - 1].tone = 2;
    }
}

}  // namespace murmeltide::tts
