/*
 * Converts pinyin syllables into the Bopomofo-style symbols of the tables here, some of which are
 * ordinary Chinese characters standing for whole finals. A syllable is first rewritten if it
 * starts with y or w, then split into initial and final, and the final is brought to the spelling
 * the table uses. Merging works on the syllable list instead: it folds a separate "er" into the
 * syllable before it as a flag, matching the suffix that encoding can append.
 */
#include "murmeltide/tts/mandarin/MandarinBopomofo.hpp"

#include <array>
#include <map>
#include <set>

namespace murmeltide::tts {
namespace {

const std::map<std::string, std::string, std::less<>>& initials() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"},  {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},
        {"n", "ㄋ"}, {"l", "ㄌ"}, {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"},  {"j", "ㄐ"},
        {"q", "ㄑ"}, {"x", "ㄒ"}, {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"},
        {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
    return table;
}

// Two-letter initials come first because the first prefix match wins. If "z" were tried before
// "zh", "zhang" would split into "z" and "hang", which is no known final.
constexpr std::array<const char*, 21> kInitialOrder = {"zh", "ch", "sh", "b", "p", "m", "f",
                                                       "d",  "t",  "n",  "l", "g", "k", "h",
                                                       "j",  "q",  "x",  "r", "z", "c", "s"};

const std::map<std::string, std::string, std::less<>>& finals() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},  {"ai", "ㄞ"},   {"ei", "ㄟ"},
        {"ao", "ㄠ"},  {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},
        {"i", "ㄧ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},  {"iii", "十"}, {"ve", "月"},   {"ia", "压"},
        {"ian", "言"}, {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"},  {"iong", "用"},
        {"er", "ㄦ"},  {"u", "ㄨ"},    {"iou", "又"}, {"ong", "中"}, {"ua", "穵"},   {"uai", "外"},
        {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"}, {"ueng", "瓮"}, {"uo", "我"},
        {"van", "元"}, {"vn", "云"}};
    return table;
}

const std::map<std::string, std::string, std::less<>>& zeroInitials() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"yi", "i"},    {"ya", "ia"},    {"ye", "ie"},     {"yao", "iao"},   {"you", "iou"},
        {"yan", "ian"}, {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"},  {"yong", "iong"},
        {"wu", "u"},    {"wa", "ua"},    {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},
        {"wan", "uan"}, {"wen", "uen"},  {"wang", "uang"}, {"weng", "ueng"}, {"yu", "v"},
        {"yue", "ve"},  {"yuan", "van"}, {"yun", "vn"}};
    return table;
}

}  // namespace

std::string MandarinBopomofoMap::normalizeZeroInitial(std::string_view base) {
    auto hit = zeroInitials().find(base);
    return hit == zeroInitials().end() ? std::string(base) : hit->second;
}

// For example, "zhuang" with tone 4 and erhua splits into "zh" and "uang" and gives "ㄓ王ㄦ4". An
// unknown final yields nullopt, while a tone outside 1 to 5 is just left off.
std::optional<std::string> MandarinBopomofoMap::encode(std::string_view rawBase, int tone,
                                                       bool erhua) {
    if (rawBase.empty())
        return std::nullopt;
    const std::string base = normalizeZeroInitial(rawBase);
    std::string initial;
    for (const char* candidate : kInitialOrder)
        if (base.rfind(candidate, 0) == 0) {
            initial = candidate;
            break;
        }
    std::string final = base.substr(initial.size());
    // The letter i is written alike for three sounds: "zi" takes "ii", "zhi" takes "iii", and
    // after other initials, as in "li", it stays "i".
    if (final == "i") {
        if (initial == "z" || initial == "c" || initial == "s")
            final = "ii";
        else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r")
            final = "iii";
    }
    // After j, q and x a written u is ü, spelled v in the table: "juan" becomes "j" plus "van".
    // This has to precede the expansions below, or "jun" would become "uen" instead of "vn".
    if ((initial == "j" || initial == "q" || initial == "x") && !final.empty() && final[0] == 'u')
        final[0] = 'v';
    std::string out;
    if (!initial.empty()) {
        // Pinyin shortens these finals after an initial, as in "gui", "lun" and "liu"; the table
        // holds the full forms.
        if (final == "ui")
            final = "uei";
        else if (final == "un")
            final = "uen";
        else if (final == "iu")
            final = "iou";
        out = initials().at(initial);
    }
    if (!final.empty()) {
        auto hit = finals().find(final);
        if (hit == finals().end())
            return std::nullopt;
        out += hit->second;
    }
    if (erhua)
        out += "ㄦ";
    if (tone >= 1 && tone <= 5)
        out += static_cast<char>('0' + tone);
    if (out.empty())
        return std::nullopt;
    return out;
}

const std::set<std::string, std::less<>>& MandarinBopomofoMap::punctuation() {
    static const std::set<std::string, std::less<>> marks = {
        ";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "};
    return marks;
}

bool MandarinBopomofoMap::isPunctuation(std::string_view c) {
    return punctuation().count(c) != 0;
}

const std::vector<std::string>& MandarinBopomofoMap::symbols() {
    // Initials come first, then finals, each in the sorted order of their pinyin keys rather than
    // as written in the tables. Adding a key therefore shifts the position of every symbol after
    // it. Tone digits and punctuation are not included.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const auto& [k, v] : initials())
            out.push_back(v);
        for (const auto& [k, v] : finals())
            out.push_back(v);
        return out;
    }();
    return all;
}

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& s) {
    // Also keeps size() - 1 from wrapping around on an empty list.
    if (s.size() < 2)
        return;
    // Goes backwards so that erasing does not disturb the entries still to be visited. The list
    // hua, er, na, er becomes hua and na, both flagged; the tone of the removed "er" is lost.
    for (std::size_t i = s.size() - 1; i >= 1;) {
        if (s[i].base == "er" && !s[i - 1].base.empty() && s[i - 1].base != "er") {
            s[i - 1].erhua = true;
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2)
                break;
            // Skips the syllable just flagged, which is not "er" and so cannot be merged itself.
            // The check above stops the unsigned index from dropping below zero.
            i -= 2;
        } else {
            --i;
        }
    }
}

}  // namespace murmeltide::tts
