// The ARPA language model on real files (FIFOs and folders included) and the CTC decoders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "murmeltide/asr/customvocabulary/CtcDecoding.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;

namespace {

constexpr float kLmInfinity = std::numeric_limits<float>::infinity();

class ArpaTest : public fixture::OfflineModelsTest {
protected:
    fs::path write(const std::string& bytes) {
        fs::create_directories(root);
        const fs::path p = root / ("lm" + std::to_string(serial_++) + ".arpa");
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    int serial_ = 0;
};

std::string languageModelFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Frames whose largest value is at the given id (0 elsewhere -5), `classes` wide.
LogProbMatrix peaks(const std::vector<int>& ids, int classes) {
    LogProbMatrix m;
    for (int id : ids) {
        std::vector<float> f(static_cast<std::size_t>(classes), -5.0f);
        f[static_cast<std::size_t>(id)] = 0.0f;
        m.push_back(std::move(f));
    }
    return m;
}

}  // namespace

TEST_F(ArpaTest, LayoutEntriesAndBackOff) {
    fixture::LogCapture capture;
    const auto lm = ARPALanguageModel::load(
        write("free text before data\n"
              "\\data\\\nngram 1=3\nngram 2=2\n\n"
              "\\1-grams:\n-1.0\thello\t-0.5\n-1.0 the   -0.2\r\n-2 cat\n-1 dog x\nlonely\n-1\n"
              "\\2-grams:\n-0.3\tthe cat\t-0.2\n-0.4 the\n-0.1 the dog\n-0.2 the dog\n"
              "\\3-grams:\n-0.5 a b c\nnot a number\n"
              "\\end\\\n-9 after end\n"));
    EXPECT_EQ(lm.unigrams.size(), 4u);
    EXPECT_NEAR(lm.unigrams.at("hello").logProb, -2.3025851f, 1e-6);
    EXPECT_NEAR(lm.unigrams.at("hello").backoff, -1.1512926f, 1e-6);
    EXPECT_NEAR(lm.unigrams.at("the").backoff, -0.2f * 2.3025851f, 1e-6);  // CRLF read like LF
    EXPECT_EQ(lm.unigrams.at("cat").backoff, 0.0f);
    EXPECT_EQ(lm.unigrams.at("dog").backoff, 0.0f);  // unparsable: 0, no log line
    EXPECT_NEAR(lm.bigrams.at("the").at("cat").logProb, -0.6907756f, 1e-6);
    EXPECT_NEAR(lm.bigrams.at("the").at("cat").backoff, -0.4605170f, 1e-6);
    EXPECT_NEAR(lm.bigrams.at("the").at("dog").logProb, -0.2f * 2.3025851f, 1e-6);  // later wins
    EXPECT_FALSE(lm.unigrams.count("after"));
    EXPECT_EQ(capture.messages("ARPALanguageModel"),
              (std::vector<std::string>{"Skipping malformed ARPA line: free text before data",
                                        "Skipping malformed ARPA line: lonely",
                                        "Skipping malformed ARPA line: not a number"}));
    // Back-off.
    EXPECT_FLOAT_EQ(lm.score("cat", "the"), lm.bigrams.at("the").at("cat").logProb);
    EXPECT_FLOAT_EQ(lm.score("hello", "the"),
                    lm.unigrams.at("the").backoff + lm.unigrams.at("hello").logProb);
    EXPECT_FLOAT_EQ(lm.score("zebra", "hello"),
                    lm.unigrams.at("hello").backoff + ARPALanguageModel::oovLogProb);
    EXPECT_FLOAT_EQ(lm.score("zebra", std::nullopt), -23.026f);
    EXPECT_FLOAT_EQ(lm.score("Cat", "the"),
                    lm.unigrams.at("the").backoff + ARPALanguageModel::oovLogProb);
    EXPECT_FLOAT_EQ(ARPALanguageModel{}.score("x", "y"), -23.026f);
}

TEST_F(ArpaTest, ManyBigramsLookedUpLikeNestedMaps) {
    // Enough bigrams, in scattered order, for the flat table to grow several times; a number
    // per pair that tells them apart; the later of two lines for a pair wins.
    std::string text = "\\2-grams:\n";
    std::map<std::string, std::map<std::string, float>> expected;
    for (int i = 0; i < 6000; ++i) {
        const std::string first = "w" + std::to_string(i * 7 % 331),
                          second = "v" + std::to_string(i);
        const float value = -static_cast<float>(i % 97) / 8;
        text += std::to_string(value) + " " + first + " " + second + "\n";
        expected[first][second] = value * ARPALanguageModel::ln10();
    }
    text += "-1 w3 v3\n";
    expected["w3"]["v3"] = -ARPALanguageModel::ln10();
    const auto loaded = ARPALanguageModel::load(write(text));
    const ARPALanguageModel copy = loaded;  // a value: the copy answers alike
    for (const auto* lm : {&loaded, &copy}) {
        ASSERT_EQ(lm->bigrams.size(), expected.size());
        std::size_t firsts = 0;
        for (const auto& [first, followers] : lm->bigrams) {
            ++firsts;
            ASSERT_TRUE(expected.count(std::string(first))) << first;
            EXPECT_EQ(followers.size(), expected.at(std::string(first)).size()) << first;
        }
        EXPECT_EQ(firsts, expected.size());
        for (const auto& [first, followers] : expected) {
            for (const auto& [second, value] : followers) {
                ASSERT_FLOAT_EQ(lm->bigrams.at(first).at(second).logProb, value) << first << second;
                ASSERT_FLOAT_EQ(lm->score(second, first), value);
            }
        }
        // A known word as the first of no bigram, a pair never read, a word never seen.
        EXPECT_EQ(lm->bigrams.count("v1"), 0u);
        EXPECT_THROW(lm->bigrams.at("v1"), std::out_of_range);
        EXPECT_EQ(lm->bigrams.at("w3").count("v4"), 0u);
        EXPECT_THROW(lm->bigrams.at("w3").at("v4"), std::out_of_range);
        EXPECT_EQ(lm->bigrams.find("w3", "nowhere"), nullptr);
        EXPECT_FLOAT_EQ(lm->score("v4", std::string("w3")), ARPALanguageModel::oovLogProb);
    }
}

TEST_F(ArpaTest, HostileFiles) {
    // No "\end\", hex floats, "inf", a 1 MB line, and a last line without a line feed.
    const std::string big(1 << 20, 'w');
    const auto lm =
        ARPALanguageModel::load(write("\\1-grams:\n0x1p-1 half\ninf up\n-1 " + big + "\n-1 last"));
    EXPECT_FLOAT_EQ(lm.unigrams.at("half").logProb, 0.5f * ARPALanguageModel::ln10());
    EXPECT_TRUE(std::isinf(lm.unigrams.at("up").logProb));
    EXPECT_TRUE(lm.unigrams.count(big));
    EXPECT_TRUE(lm.unigrams.count("last"));
    // Invalid UTF-8 mid-file ends the load quietly with what came before.
    const auto cut = ARPALanguageModel::load(write("\\1-grams:\n-1 a\n-1 \xC3\x28\n-1 b\n"));
    EXPECT_EQ(cut.unigrams.size(), 1u);
    // Anything that is not a readable regular file cannot be opened, at once.
    const fs::path fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {root / "missing.arpa", root, fifo}) {
        EXPECT_EQ(languageModelFailure([&] { ARPALanguageModel::load(p); }),
                  "Cannot open ARPA file: " + p.string());
    }
}

TEST(CtcDecodingTest, GreedyAndDetokenize) {
    const Vocabulary v{{1, "\u2581he"}, {2, "llo"}, {3, "\u2581a"}, {4, "\u2581\u2581b"}};
    EXPECT_EQ(ctcGreedyDecode(peaks({1, 1, 0, 2, 2}, 3), v, 0), "hello");
    EXPECT_EQ(ctcGreedyDecode(peaks({1, 0, 1}, 3), v, 0), "he he");
    EXPECT_EQ(detokenize({1, 99, 2}, v), "hello");
    EXPECT_EQ(detokenize({3, 4}, v), "a  b");
    EXPECT_EQ(ctcGreedyDecode({}, v, 0), "");
    EXPECT_EQ(ctcGreedyDecode({{}, {0.0f, 1.0f, 0.0f}}, v, 0), "he");  // empty frames are skipped
    EXPECT_FLOAT_EQ(logAddExp(-kLmInfinity, 3.0f), 3.0f);
    EXPECT_FLOAT_EQ(logAddExp(3.0f, -kLmInfinity), 3.0f);
    EXPECT_FLOAT_EQ(logAddExp(0.0f, 0.0f), 0.6931472f);
}

TEST(CtcDecodingTest, BeamSearchEdgesAndLanguageModel) {
    const Vocabulary v{{1, "\u2581he"}, {2, "llo"}, {3, "\u2581"}, {4, "\u2581world"}};
    const auto m = peaks({1, 1, 0, 2, 0, 4}, 5);
    EXPECT_EQ(ctcBeamSearch(m, v, nullptr, 8, 0, 4, 0, 0), "hello world");
    EXPECT_EQ(ctcBeamSearch({}, v, nullptr, 8, 0, 4, 0, 0), "");
    EXPECT_EQ(ctcBeamSearch({{}, {0.0f}}, v, nullptr, 8, 0, 4, 0, 0), "");  // empty first frame
    EXPECT_EQ(ctcBeamSearch(m, v, nullptr, 8, 0, 0, 0, 0), "");             // topK 0: blanks only
    EXPECT_EQ(ctcBeamSearch(m, v, nullptr, 0, 0, 4, 0, 0), "");             // beamWidth 0
    EXPECT_EQ(ctcBeamSearch(peaks({1, 0, 1}, 5), v, nullptr, 8, 0, 4, 0, 0), "he he");
    EXPECT_EQ(ctcBeamSearch(peaks({1, 1}, 5), v, nullptr, 8, 0, 4, 0, 0),
              "he");  // repeats collapse
    EXPECT_EQ(ctcBeamSearch(peaks({1}, 1 + 1), v, nullptr, 8, 9, 4, 0, 0), "he");  // blank beyond V
    EXPECT_EQ(ctcBeamSearch(LogProbMatrix(4, std::vector<float>(5, -kLmInfinity)), v, nullptr, 4, 0,
                            4, 0, 0),
              "");
    EXPECT_EQ(ctcBeamSearch(peaks({7}, 8), v, nullptr, 4, 0, 4, 0, 0),
              "");  // an id without a piece
    // Caller errors are rejected, never read out of bounds.
    EXPECT_THROW(ctcBeamSearch(m, v, nullptr, -1, 0, 4, 0, 0), std::invalid_argument);
    EXPECT_THROW(ctcBeamSearch(m, v, nullptr, 4, 0, -1, 0, 0), std::invalid_argument);
    EXPECT_THROW(ctcBeamSearch({{0, 0, 0}, {0}}, v, nullptr, 4, 0, 2, 0, 0), std::invalid_argument);

    // A language model that prefers "hello" after nothing to "he" decides an ambiguous frame.
    ARPALanguageModel lm;
    lm.unigrams["hello"] = {-0.1f, 0};
    lm.unigrams["he"] = {-20.0f, 0};
    LogProbMatrix close = peaks({1, 0}, 5);
    close[1] = {-0.7f, -5, -0.69f, -5, -5};  // "llo" barely beats the blank
    close.push_back({0, -5, -5, -5, -5});
    EXPECT_EQ(ctcBeamSearch(close, v, nullptr, 8, 0, 4, 1, 0), "hello");
    close[1] = {-0.69f, -5, -0.7f, -5, -5};  // now the blank barely wins acoustically
    EXPECT_EQ(ctcBeamSearch(close, v, nullptr, 8, 0, 4, 1, 0), "he");
    EXPECT_EQ(ctcBeamSearch(close, v, &lm, 8, 0, 4, 1, 0), "hello");
    // A piece that is just the mark starts an empty word: nothing is scored for it (an
    // out-of-vocabulary score there would cost more than the frames' own -5).
    lm.unigrams["world"] = {-0.1f, 0};
    EXPECT_EQ(ctcBeamSearch(peaks({3, 0, 3, 0, 4}, 5), v, &lm, 8, 0, 4, 1, 0), "world");

    // The tensor forms read batch 0 and reject other shapes and types.
    auto tensor = MLMultiArray::make({1, 6, 5}, MLMultiArrayDataType::float32);
    for (int t = 0; t < 6; ++t) {
        for (int k = 0; k < 5; ++k) {
            tensor->setNumber({0, t, k},
                              m[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]);
        }
    }
    EXPECT_EQ(ctcBeamSearch(*tensor, v, nullptr, 8, 0, 4, 0, 0), "hello world");
    EXPECT_EQ(ctcGreedyDecode(*tensor, v, 0), "hello world");
    EXPECT_THROW(ctcGreedyDecode(*MLMultiArray::make({6, 5}, MLMultiArrayDataType::float32), v, 0),
                 std::invalid_argument);
    EXPECT_THROW(
        ctcGreedyDecode(*MLMultiArray::make({1, 6, 5}, MLMultiArrayDataType::float16), v, 0),
        std::invalid_argument);
    EXPECT_THROW(ctcBeamSearch(*MLMultiArray::view(tensor, 0, {1, 3, 5}, {30, 10, 1}), v, nullptr,
                               4, 0, 4, 0, 0),
                 std::invalid_argument);
}
