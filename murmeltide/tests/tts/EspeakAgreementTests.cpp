// The English normaliser against espeak-ng (-v en-us): its phonemes of the raw text and of our
// normalised text agree for cardinals, decimals, ordinals and digit strings with leading zeros,
// once stress, pause and word marks are dropped and its spelling variants are folded ("forty"
// o@ / O@, "twenty" t2i / ti, the vowel of "hundred", the linking r of "four"). Left out where
// espeak-ng follows a convention of its own: four-digit numbers from 1100 to 1999, which it reads
// as years (the normaliser as cardinals; the say-as table covers year readings), and three digits
// with one leading zero ("013"), which it reads as zero and a two-digit number (the normaliser
// digit by digit, as it does "0123").
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"

namespace fs = std::filesystem;

namespace {

// espeak-ng's phonemes of each text, one paragraph each.
std::vector<std::string> espeak(const std::vector<std::string>& texts, const fs::path& dir) {
    {
        std::ofstream in(dir / "in.txt");
        for (const std::string& t : texts)
            in << t << "\n\n";
    }
    const std::string command = "espeak-ng -q -x -v en-us -f '" + (dir / "in.txt").string() +
                                "' > '" + (dir / "out.txt").string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<std::string> lines;
    std::ifstream out(dir / "out.txt");
    for (std::string line; std::getline(out, line);)
        if (line.find_first_not_of(' ') != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::string folded(std::string phonemes) {
    std::string out;
    for (char c : phonemes)
        if (std::string("',_!;: #").find(c) == std::string::npos)
            out += c;
    // Its reduced vowel of "hundred" varies with what follows ("hundredth").
    for (auto [from, to] : {std::pair{"O@", "o@"}, std::pair{"t2i", "ti"}, std::pair{"I2", "@"}})
        for (std::size_t at; (at = out.find(from)) != std::string::npos;)
            out.replace(at, std::string(from).size(), to);
    // The linking r of "four" before a vowel, which spelled-out words get and digits do not.
    for (std::size_t at = 0; (at = out.find("o@r", at)) != std::string::npos;) {
        if (at + 3 < out.size() &&
            std::string("aeiouAEIOUV@3").find(out[at + 3]) != std::string::npos)
            out.erase(at + 2, 1);
        at += 2;
    }
    return out;
}

TEST(EspeakAgreement, NumbersReadAsEspeakReadsThem) {
    std::vector<std::pair<std::string, std::string>> cases;  // category, text
    std::mt19937 rng(46);
    for (int n = 0; n <= 999; n += 1 + static_cast<int>(rng() % 3))
        cases.push_back({"cardinal", std::to_string(n)});
    for (int k = 0; k < 150; ++k) {
        long long n = 1000 + static_cast<long long>(rng() % 999'999'000ULL);
        if (n >= 1100 && n <= 1999)
            continue;
        cases.push_back({"cardinal", std::to_string(n)});
    }
    for (int k = 0; k < 120; ++k)
        cases.push_back(
            {"decimal", std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100)});
    for (int n = 1; n <= 130; ++n) {
        const int h = n % 100, t = n % 10;
        const char* suffix = h >= 11 && h <= 13 ? "th"
                             : t == 1           ? "st"
                             : t == 2           ? "nd"
                             : t == 3           ? "rd"
                                                : "th";
        cases.push_back({"ordinal", std::to_string(n) + suffix});
    }
    for (int k = 0; k < 80; ++k) {
        std::string digits = "0" + std::to_string(rng() % 100000);
        if (digits.size() == 3 && digits[1] != '0')
            continue;
        cases.push_back({"leading zeros", digits});
    }

    std::vector<std::string> raw, ours;
    for (const auto& [category, text] : cases) {
        raw.push_back(text);
        ours.push_back(murmeltide::tts::EnglishTextNormalizer::normalize(text));
        ASSERT_EQ(ours.back().find_first_of("0123456789"), std::string::npos) << text;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("espeak-agreement-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto theirsRaw = espeak(raw, dir);
    const auto theirsOurs = espeak(ours, dir);
    fs::remove_all(dir);
    ASSERT_EQ(theirsRaw.size(), cases.size()) << "espeak-ng is needed (scripts/install-deps)";
    ASSERT_EQ(theirsOurs.size(), cases.size());
    std::size_t agreed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(folded(theirsOurs[i]), folded(theirsRaw[i]))
            << cases[i].first << " " << raw[i] << " -> " << ours[i];
        agreed += folded(theirsOurs[i]) == folded(theirsRaw[i]);
    }
    std::printf("espeak-ng agreement: %zu of %zu numbers\n", agreed, cases.size());
}

}  // namespace
