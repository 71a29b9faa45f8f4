// MandarinJiebaHmm::cut against jieba.finalseg.viterbi on jieba's own tables, rounded to the
// float32 values the .bin files hold, over 10,000 strings of jieba dictionary words. The two
// break ties differently (jieba keeps the larger state letter, we keep the earlier predecessor
// and `end` at the last character), so a difference must be a tie: both state paths score
// exactly the same.
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"

using namespace murmeltide::tts;
namespace fs = std::filesystem;

namespace {

int stateIndex(char letter) {
    return std::string("BMES").find(letter);
}

// Our words as state letters.
std::string statesOf(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        const std::size_t n = graphemeClusters(w).size();
        out += n == 1 ? std::string("S") : "B" + std::string(n - 2, 'M') + "E";
    }
    return out;
}

double pathScore(const MandarinJiebaHmmTables& t, const std::vector<std::string>& chars,
                 const std::string& states) {
    auto emission = [&](std::size_t i, int s) {
        // The test strings hold single-scalar characters only.
        const char32_t cp =
            static_cast<char32_t>(icu::UnicodeString::fromUTF8(chars[i]).char32At(0));
        auto hit = t.emit.find(cp);
        return hit == t.emit.end() ? MandarinJiebaHmm::minimumEmission : hit->second[s];
    };
    double score = t.start[stateIndex(states[0])] + emission(0, stateIndex(states[0]));
    for (std::size_t i = 1; i < states.size(); ++i)
        score = (score + t.trans[stateIndex(states[i - 1])][stateIndex(states[i])]) +
                emission(i, stateIndex(states[i]));
    return score;
}

TEST(JiebaAgreement, CutsLikeJiebasViterbiExceptForTies) {
    const fs::path dir =
        fs::temp_directory_path() / ("jieba-agreement-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string command =
        std::string("/usr/bin/python3 ") + JIEBA_REFERENCE + " '" + dir.string() + "' 10000";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3-jieba is needed (scripts/install-deps)";
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables::loadFromDirectory(dir));
    EXPECT_GT(hmm.tables().emit.size(), 5000u);

    std::ifstream cases(dir / "cases.txt");
    std::size_t lines = 0, ties = 0;
    for (std::string line; std::getline(cases, line); ++lines) {
        const std::size_t tab = line.find('\t');
        const std::string text = line.substr(0, tab), theirs = line.substr(tab + 1);
        const std::string ours = statesOf(hmm.cut(text));
        if (ours == theirs)
            continue;
        const std::vector<std::string> chars = graphemeClusters(text);
        ASSERT_EQ(pathScore(hmm.tables(), chars, ours), pathScore(hmm.tables(), chars, theirs))
            << text << ": ours " << ours << ", jieba " << theirs;
        ++ties;
    }
    EXPECT_EQ(lines, 10000u);
    std::printf("jieba agreement: %zu strings, %zu differ only by a tie\n", lines, ties);
    fs::remove_all(dir);
}

}  // namespace
