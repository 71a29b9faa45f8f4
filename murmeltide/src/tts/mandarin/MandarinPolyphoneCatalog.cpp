#include "murmeltide/tts/mandarin/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <set>

#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "tts/frontend/UnicodeText.hpp"
#include "tts/mandarin/BinaryAsset.hpp"

namespace murmeltide::tts {
namespace {

namespace uni = unicode;

std::string trimBlanks(std::string_view text) {
    return uni::toUtf8(uni::trimHorizontalWhitespace(uni::fromUtf8(text)));
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

MandarinPolyphoneCatalog::LoadError::LoadError(const std::string& message)
    : MurmeltideError("POLYPHONIC_CHARS.txt parse error: " + message) {}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::parse(std::string_view text) {
    MandarinPolyphoneCatalog c;
    std::unordered_map<std::string, std::vector<std::string>> readingsOf;
    std::set<std::string> all;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = trimBlanks(text.substr(from, end - from));
        from = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t separator = line.find_first_of("\t ");
        const std::string reading =
            separator == std::string::npos ? std::string() : trimBlanks(line.substr(separator + 1));
        if (reading.empty())
            throw LoadError("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string character = line.substr(0, separator);
        if (graphemeClusters(character).size() != 1)
            throw LoadError("expected single hanzi in column 1, got '" + character + "'");
        auto [it, added] = readingsOf.try_emplace(character);
        if (added)
            c.chars.push_back(character);
        it->second.push_back(reading);
        all.insert(reading);
    }
    // std::string orders UTF-8 bytes, which is the order of the scalar values.
    c.labels.assign(all.begin(), all.end());
    for (std::size_t i = 0; i < c.chars.size(); ++i) {
        const std::string& ch = c.chars[i];
        c.charIndex[ch] = static_cast<std::int64_t>(i);
        std::vector<std::int64_t>& ids = c.candidatesByChar[ch];
        for (const std::string& reading : readingsOf[ch]) {
            const auto id = static_cast<std::int64_t>(
                std::lower_bound(c.labels.begin(), c.labels.end(), reading) - c.labels.begin());
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
    }
    return c;
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
    return parse(readWholeFile(file));
}

const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view ch) const {
    auto hit = candidatesByChar.find(std::string(ch));
    return hit == candidatesByChar.end() ? nullptr : &hit->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::label(std::int64_t position) const {
    if (position < 0 || static_cast<std::uint64_t>(position) >= labels.size())
        return std::nullopt;
    return labels[static_cast<std::size_t>(position)];
}

std::optional<std::string> MandarinPolyphoneCatalog::numberedLabel(std::int64_t position) const {
    auto l = label(position);
    return l ? std::optional<std::string>(numberedBopomofo(*l)) : std::nullopt;
}

std::string MandarinPolyphoneCatalog::numberedBopomofo(std::string_view reading) {
    if (reading.empty())
        return {};
    static constexpr std::pair<const char*, char> kMarks[] = {
        {"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
    for (const auto& [mark, digit] : kMarks)
        if (endsWith(reading, mark))
            return std::string(reading.substr(0, reading.size() - std::string_view(mark).size())) +
                   digit;
    return std::string(reading) + '1';
}

}  // namespace murmeltide::tts
