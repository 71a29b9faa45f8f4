// SentencePieceTokenizer against Debian's sentencepiece: a unigram model trained by spm_train
// (identity normaliser, white space kept, every character covered), and our ids equal to
// spm_encode's on 10,000 lines that the vocabulary covers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"

namespace fs = std::filesystem;

namespace {

// The same seed gives the same lines on every platform: the standard fixes the output of mt19937,
// and plain remainders are used where the library's distributions could differ. Adding or removing
// a draw changes all the text after it.
std::vector<std::string> sentences(unsigned seed, std::size_t count) {
    static const std::vector<std::string> words = {
        "the",     "quick",   "brown",  "fox",       "jumps",   "over",     "lazy",   "dog",
        "meeting", "speech",  "notes",  "agenda",    "action",  "item",     "follow", "up",
        "budget",  "quarter", "review", "team",      "project", "deadline", "café",   "naïve",
        "Zoë",     "3:45pm",  "2024",   "co-worker", "don't",   "e-mail",   "über",   "résumé"};
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line;
        // From 1 to 12 words, so no line is empty and each input line has its own line of ids.
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                line += rng() % 10 == 0 ? "  " : " ";
            line += words[rng() % words.size()];
        }
        // The index runs from 0 to 3 and so cannot reach the terminating null of the literal.
        if (rng() % 4 == 0)
            line += ".,?!"[rng() % 4];
        if (rng() % 8 == 0)
            line = " " + line;
        out.push_back(line);
    }
    return out;
}

// The stream is flushed and closed on return, so the commands started afterwards read a complete
// file.
void writeLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file);
    for (const std::string& l : lines)
        out << l << "\n";
}

TEST(SentencePieceAgreement, IdsEqualSpmEncode) {
    // The process id keeps runs at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("spm-agreement-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeLines(dir / "corpus.txt", sentences(1, 20000));
    const std::string train = "spm_train --input='" + (dir / "corpus.txt").string() +
                              "' --model_prefix='" + (dir / "m").string() +
                              "' --model_type=unigram --vocab_size=400 --hard_vocab_limit=false"
                              " --normalization_rule_name=identity --remove_extra_whitespaces=false"
                              " --character_coverage=1.0 --minloglevel=2 >/dev/null 2>&1";
    // A missing program also gives a nonzero status. A failed ASSERT returns at once, so the
    // directory with its files remains for inspection.
    ASSERT_EQ(std::system(train.c_str()), 0) << "sentencepiece is needed (scripts/install-deps)";
    // Another seed gives other lines from the same words, so their characters are all known to the
    // model.
    const std::vector<std::string> lines = sentences(2, 10000);
    writeLines(dir / "lines.txt", lines);
    const std::string encode = "spm_encode --model='" + (dir / "m.model").string() +
                               "' --output_format=id <'" + (dir / "lines.txt").string() + "' >'" +
                               (dir / "ids.txt").string() + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0);

    std::ifstream model(dir / "m.model", std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const murmeltide::tts::SentencePieceTokenizer tokenizer(
        std::string((std::istreambuf_iterator<char>(model)), std::istreambuf_iterator<char>()));
    std::ifstream ids(dir / "ids.txt");
    std::size_t compared = 0;
    for (const std::string& line : lines) {
        std::string theirs;
        ASSERT_TRUE(std::getline(ids, theirs));
        std::string ours;
        // Joined by single spaces, as in spm_encode's output, so that whole lines can be compared
        // as strings.
        for (std::int32_t id : tokenizer.encode(line))
            ours += (ours.empty() ? "" : " ") + std::to_string(id);
        ASSERT_EQ(ours, theirs) << "'" << line << "'";
        ++compared;
    }
    EXPECT_EQ(compared, 10000u);
    // Reached only when all lines agree.
    fs::remove_all(dir);
}

}  // namespace
