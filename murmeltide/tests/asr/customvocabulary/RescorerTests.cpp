// The vocabulary rescorer: word grouping and text operations, both passes on fixture logits
// with the fixture tokenizer, the spotter rescue, the comparison and the ranking of winners,
// the candidate search and the BK-tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;
using Ids = std::vector<std::int64_t>;
using R = VocabularyRescorer;

namespace {

constexpr int kBlank = 7;  // the fixture's CTC blank
constexpr double kFrame = 0.08;

TokenTiming token(std::string text, double start, double end) {
    TokenTiming t;
    t.token = std::move(text);
    t.startTime = start;
    t.endTime = end;
    return t;
}

// Per frame the class that is likely (log 0; the others -10).
LogProbMatrix frames(const std::vector<int>& likely) {
    LogProbMatrix m;
    for (int c : likely) {
        std::vector<float> f(8, -10.0f);
        f[static_cast<std::size_t>(c)] = 0.0f;
        m.push_back(std::move(f));
    }
    return m;
}

// Blank frames with "▁kuber" (1) at frames 10-11 and "netes" (2) at 12-13.
LogProbMatrix kubernetesFrames(int total = 30, int at = 10) {
    std::vector<int> likely(static_cast<std::size_t>(total), kBlank);
    likely[static_cast<std::size_t>(at)] = likely[static_cast<std::size_t>(at + 1)] = 1;
    likely[static_cast<std::size_t>(at + 2)] = likely[static_cast<std::size_t>(at + 3)] = 2;
    return frames(likely);
}

std::vector<R::WordTiming> words(const std::vector<std::pair<std::string, int>>& wordsAtFrames) {
    std::vector<R::WordTiming> out;
    for (const auto& [w, frame] : wordsAtFrames) {
        out.push_back({w, frame * kFrame, (frame + 2) * kFrame});
    }
    return out;
}

std::string joined(const std::vector<R::WordTiming>& ws) {
    std::string s;
    for (const auto& w : ws) {
        s += (s.empty() ? "" : " ") + w.word;
    }
    return s;
}

CustomVocabularyTerm term(const std::string& text, Ids ids,
                          std::optional<std::vector<std::string>> aliases = std::nullopt,
                          std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt,
                                std::move(ids), minSimilarity);
}

class RescorerTest : public fixture::OfflineModelsTest {
protected:
    void SetUp() override {
        OfflineModelsTest::SetUp();
        folder = fixture::writeCtcModelSet(root);
    }
    R rescorer(std::vector<CustomVocabularyTerm> terms, bool bkTree = false) {
        CustomVocabularyContext v;
        v.terms = std::move(terms);
        auto spotter = std::make_shared<CtcKeywordSpotter>();
        spotter->blankId = kBlank;  // the rescorer scores log-probabilities it is given
        auto r = R::create(spotter, v, R::Config{}, folder);
        if (bkTree) {
            r.useBKTree = true;
            r.bkTree = BKTree(r.vocabulary.terms);
        }
        return r;
    }
    fs::path folder;
};

}  // namespace

// ---- shared operations ------------------------------------------------------------------------

TEST(RescorerTextTest, WordsFromTokens) {
    const auto w = R::groupTokensIntoWords(
        {token("\u2581Hel", 0.0, 0.1), token("lo", 0.1, 0.2), token("<blank>", 0.2, 0.25),
         token("", 0.25, 0.3), token("\u2581world", 0.3, 0.5), token("<pad>", 0.5, 0.6)});
    EXPECT_EQ(w, (std::vector<R::WordTiming>{{"Hello", 0.0, 0.2}, {"world", 0.3, 0.5}}));
    const auto first =
        R::groupTokensIntoWords({token("lo", 0, 1), token(" ", 1, 2), token("x", 2, 3)});
    // A lone space closes "lo" and starts an empty word, which "x" replaces.
    EXPECT_EQ(first, (std::vector<R::WordTiming>{{"lo", 0, 1}, {"x", 2, 3}}));
}

TEST(RescorerTextTest, NormalisingComparingAndCapitalising) {
    for (auto [in, out] : {std::pair{"Dr. Who's\tTARDIS", "dr who's tardis"},
                           {"  Hello,   World!\n", "hello world"},
                           {"e.g.", "eg"},
                           {"!!!", ""},
                           {"a\rb", "ab"},
                           {"x-ray 42", "x-ray 42"}}) {
        EXPECT_EQ(R::normalizeText(in), out) << in;
    }
    EXPECT_FLOAT_EQ(R::stringSimilarity("", ""), 1.0f);
    EXPECT_FLOAT_EQ(R::stringSimilarity("abc", "ABC"), 1.0f);
    EXPECT_FLOAT_EQ(R::stringSimilarity("flaw", "lawn"), 0.5f);
    EXPECT_FLOAT_EQ(R::stringSimilarity("caf\u00e9", "cafe\u0301"), 1.0f);
    EXPECT_EQ(R::matchCapitalization("Cooper", "kubernetes"), "Kubernetes");
    EXPECT_EQ(R::matchCapitalization("Cooper", "iPhone"), "IPhone");
    EXPECT_EQ(R::matchCapitalization("cooper", "kubernetes"), "kubernetes");
    EXPECT_EQ(R::matchCapitalization("", "kubernetes"), "kubernetes");
    EXPECT_EQ(R::matchCapitalization("Cooper", "Kubernetes"), "Kubernetes");
    EXPECT_EQ(R::matchCapitalization("\u00c9tude", "\u00e9cole"), "\u00c9cole");

    R r;
    EXPECT_FLOAT_EQ(r.applyLengthGuard("kub", "kubernetes", 0.9f, 0.6f), 0.8f);
    EXPECT_FLOAT_EQ(r.applyLengthGuard("kubernet", "kubernetes", 0.9f, 0.6f), 0.6f);
    EXPECT_FLOAT_EQ(r.applyLengthGuard("kub", "kubernetes", 0.9f, 0.85f), 0.85f);
    r.vocabulary.terms = {term("Kubernetes", {1}, {{"K8s", "kube"}}),
                          term("kubernetes", {1}, {{"kube", "k8"}})};
    std::vector<std::string> forms;
    for (const auto& f : r.normalizedForms(r.vocabulary.terms[0])) {
        forms.push_back(f.normalized + "/" + std::to_string(f.wordCount));
    }
    EXPECT_EQ(forms, (std::vector<std::string>{"kubernetes/1", "k8s/1", "kube/1", "k8/1"}));
    // Normalised as the words heard are, so that a capitalised entry is found among them.
    EXPECT_EQ(r.allVocabularyTexts(),
              (std::unordered_set<std::string>{"kubernetes", "k8s", "kube", "k8"}));
    EXPECT_EQ(R::stopwords().size(), 122u);
    EXPECT_EQ(R::spanStopwords().size(), 83u);
    EXPECT_TRUE(R::spanStopwords().count("of") && !R::spanStopwords().count("good"));
    EXPECT_EQ(R::Config::defaultConfig(), (R::Config{true, 3, 1, 2.0f, 0.0f, 0.0f, true}));
}

TEST(RescorerTextTest, AdaptiveWeightAndWordsUnderADetection) {
    R r;
    for (auto [n, w] : {std::pair{1, 4.5f}, {3, 4.5f}, {6, 4.5f * 1.3f}, {12, 4.5f * 1.6f}}) {
        EXPECT_NEAR(r.adjustedCbw(n, 4.5f), w, 1e-5) << n;
    }
    r.config.shortTermCbwTaperPivot = 4;
    EXPECT_NEAR(r.adjustedCbw(2, 4.0f), 1.0f, 1e-6);
    EXPECT_NEAR(r.adjustedCbw(0, 4.0f), 0.25f, 1e-6);
    r.config.useAdaptiveThresholds = false;
    EXPECT_FLOAT_EQ(r.adjustedCbw(12, 4.5f), 4.5f);

    const std::vector<R::WordTiming> ws{{"a", 0, 1}, {"b", 1, 2}, {"c", 3, 4}, {"d", 4, 5},
                                        {"e", 5, 6}, {"f", 6, 7}, {"g", 7, 8}};
    EXPECT_EQ(R::wordIndicesOverlapping(ws, 1, 3), (std::vector<int>{0, 1, 2}));  // touching counts
    EXPECT_EQ(R::wordIndicesOverlapping(ws, 2.2, 2.4), (std::vector<int>{1}));    // in a pause
    EXPECT_EQ(R::wordIndicesOverlapping(ws, 2.5, 2.5), std::vector<int>{});
    EXPECT_EQ(R::wordIndicesOverlapping({}, 0, 1), std::vector<int>{});
    EXPECT_EQ(R::wordIndicesOverlapping(ws, 3.5, 100).size(), 5u);
}

// ---- the passes -------------------------------------------------------------------------------

TEST_F(RescorerTest, CooperNetesBecomesTheTerm) {
    fixture::LogCapture capture;
    auto r = rescorer({term("Kubernetes", {1, 2})});
    r.debugMode = true;
    const auto ws = words({{"Cooper", 10}, {"netes", 12}});
    const auto out =
        r.rescoreTermCentric("Cooper netes", ws, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(out.text, "Kubernetes");
    EXPECT_TRUE(out.wasModified);
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_EQ(out.replacements[0].originalWord, "Cooper netes");
    EXPECT_EQ(out.replacements[0].replacementWord, "Kubernetes");
    EXPECT_TRUE(out.replacements[0].reason.starts_with(
        "CTC-vs-CTC (multi-word): 'Kubernetes'=4.50 > 'Cooper netes'="))
        << out.replacements[0].reason;
    const auto lines = capture.messages("VocabularyRescorer");
    const std::vector<std::string> header{
        "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===", "Words: 2, Frames: 30",
        "Frame duration: 0.0800s", "CBW: 4.5, Margin: 0.5s, MinSimilarity: 0.5"};
    ASSERT_GE(lines.size(), header.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), header);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    -> REPLACE (vocab > original)"),
              lines.end());
    EXPECT_EQ(lines.back(), "===========================================");

    // The same run through the entry point, from tokens; and the word-centric pass.
    const auto viaTokens = r.rescore(
        "Cooper netes", {token("\u2581Cooper", 0.8, 0.96), token("\u2581netes", 0.96, 1.12)},
        kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(viaTokens.text, "Kubernetes");
    EXPECT_EQ(
        r.rescoreWordCentric("Cooper netes", ws, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f).text,
        "Kubernetes");
    // Without debug mode nothing is logged.
    fixture::LogCapture quiet;
    r.debugMode = false;
    r.rescoreTermCentric("Cooper netes", ws, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_TRUE(quiet.messages("VocabularyRescorer").empty());
}

TEST_F(RescorerTest, UnchangedWhenNothingCanBeCompared) {
    auto r = rescorer({term("Kubernetes", {1, 2})});
    const auto ws = words({{"cooper", 10}, {"netes", 12}});
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<R::WordTiming> words;
        LogProbMatrix logProbs;
        double frameDuration;
    } cases[] = {
        {"no words", {}, kubernetesFrames(), kFrame},
        {"no frames", ws, {}, kFrame},
        {"a frame duration of 0", ws, kubernetesFrames(), 0},
        {"a negative frame duration", ws, kubernetesFrames(), -0.08},
        {"a NaN frame duration", ws, kubernetesFrames(), nan},
        {"an infinite frame duration", ws, kubernetesFrames(), INFINITY},
    };
    for (const auto& c : cases) {
        for (bool wordCentric : {false, true}) {
            const auto out = wordCentric ? r.rescoreWordCentric("as given", c.words, c.logProbs,
                                                                c.frameDuration, 4.5f, 0.5, 0.5f)
                                         : r.rescoreTermCentric("as given", c.words, c.logProbs,
                                                                c.frameDuration, 4.5f, 0.5, 0.5f);
            EXPECT_EQ(out.text, "as given") << c.name;
            EXPECT_FALSE(out.wasModified) << c.name;
        }
    }
    // Audio that holds the recognised words ("▁cooper", "▁", "netes"): they keep their place.
    std::vector<int> heard(30, kBlank);
    heard[10] = heard[11] = 3;
    heard[12] = 4;
    heard[13] = 2;
    const auto silent =
        r.rescoreTermCentric("cooper netes", ws, frames(heard), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(silent.text, "cooper netes");
    EXPECT_FALSE(silent.wasModified);
    // NaN logits never win.
    LogProbMatrix noisy = kubernetesFrames();
    for (auto& f : noisy) {
        f[3] = std::nanf("");
        f[4] = std::nanf("");
    }
    const auto nanRun = r.rescoreTermCentric("cooper netes", ws, noisy, kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(nanRun.text, "Kubernetes");  // the term's own tokens are finite
    // No tokenizer: no comparison can be made.
    auto bare = r;
    bare.ctcTokenizer.reset();
    EXPECT_FALSE(
        bare.rescoreTermCentric("cooper netes", ws, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f)
            .wasModified);
    R::CTCMatchCandidate c{"cooper netes", "Kubernetes", {1, 2}, 0.6f, 2, {0, 1}, 0.8, 1.12};
    EXPECT_EQ(bare.compareCtcScores(c, kubernetesFrames(), kFrame, 4.5f, 0.5).reason,
              "No tokenizer available");
}

TEST_F(RescorerTest, GuardsOfThePasses) {
    // Each case: a vocabulary, the recognised words at frames of the Kubernetes audio, and the
    // text that comes out of the term-centric pass.
    struct Case {
        const char* name;
        std::vector<CustomVocabularyTerm> terms;
        std::vector<std::pair<std::string, int>> words;
        const char* expected;
    } cases[] = {
        {"already the term", {term("kubernetes", {1, 2})}, {{"Kubernetes", 10}}, "Kubernetes"},
        {"a stopword is never replaced", {term("Thea", {1, 2})}, {{"the", 10}, {"x", 20}}, "the x"},
        {"the next word already matches",
         {term("Kubernetes", {1, 2})},
         {{"the", 8}, {"kubernetes", 10}},
         "the kubernetes"},
        {"a short word needs 0.8", {term("Kubernetes", {1, 2})}, {{"kube", 10}}, "kube"},
        // Another term heard right stays, alone and beside a word a compound would glue it to.
        {"another term's text, lower case",
         {term("Kubernetes", {1, 2}), term("netes", {2})},
         {{"cooper", 10}, {"netes", 12}},
         "cooper netes"},
        {"too short for minTermLength",
         {term("Ku", {1, 2})},
         {{"cooper", 10}, {"netes", 12}},
         "cooper netes"},
        {"no token ids", {term("Kubernetes", {})}, {{"cooper", 10}, {"netes", 12}}, "cooper netes"},
        {"its own threshold",
         {term("Kubernetes", {1, 2}, std::nullopt, 0.7f)},
         {{"cooper", 10}, {"netes", 12}},
         "cooper netes"},
        {"a compound with a stopword needs 0.85",
         {term("Cubeoff", {1, 2})},
         {{"kube", 10}, {"of", 12}},
         "kube of"},
        {"a compound without one needs 0.55",
         {term("Cubeoff", {1, 2})},
         {{"kube", 10}, {"ofs", 12}},
         "Cubeoff"},
        {"a phrase without a stopword",
         {term("Kube ri", {1, 2})},
         {{"kubes", 10}, {"rip", 12}},
         "Kube ri"},
        {"phrases of several words ignore stopwords",
         {term("Kube of", {1, 2})},
         {{"cubes", 10}, {"of", 12}},
         "Kube of"},
        {"an alias is proposed for its term",
         {term("Kubernetes", {1, 2}, {{"K8s"}})},
         {{"k8s", 11}},
         "Kubernetes"},
        // Whatever the case its text is written in.
        {"another term's text, capitalised",
         {term("Kubernetes", {1, 2}), term("Kubernetis", {1, 2})},
         {{"Kubernetes", 10}},
         "Kubernetes"},
        {"another term's alias, capitalised",
         {term("Kubernetis", {1, 2}), term("Cluster", {}, {{"Kubernetes"}})},
         {{"Kubernetes", 10}},
         "Kubernetes"},
        {"a compound does not take in another term",
         {term("Coopkubernetes", {3, 1, 2}), term("Kubernetes", {1, 2})},
         {{"coop", 8}, {"Kubernetes", 10}},
         "coop Kubernetes"},
    };
    for (const auto& c : cases) {
        auto r = rescorer(c.terms);
        r.config.spotterRescueEnabled = false;
        const auto ws = words(c.words);
        const auto out =
            r.rescoreTermCentric(joined(ws), ws, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f);
        EXPECT_EQ(out.text, std::string(c.expected)) << c.name;
    }
}

// A term of several words heard right, or heard a little wrong, beside other words: the span
// one word longer holds it, and its CTC score (the term's fewer pieces in the same frames) beats
// the words heard, but the word beside it was heard too.
TEST_F(RescorerTest, ATermOfSeveralWordsLeavesTheWordsBesideIt) {
    std::vector<int> likely(30, kBlank);
    likely[10] = likely[11] = 5;  // "▁hello"
    likely[12] = likely[13] = 6;  // "▁world"
    struct Case {
        std::vector<std::pair<std::string, int>> words;
        const char* expected;
        const char* rescued;  // with the spotter's rescue, where it differs
    } cases[] = {
        {{{"in", 8}, {"hello", 10}, {"world", 12}}, "in hello world", nullptr},
        {{{"hello", 10}, {"world", 12}, {"in", 14}}, "hello world in", nullptr},
        {{{"of", 8}, {"Hello", 10}, {"World.", 12}, {"is", 14}}, "of Hello World. is", nullptr},
        // The span search leaves a word that is the term run together alone; the spotter hears
        // the term in that word's frames only.
        {{{"in", 8}, {"helloworld", 11}}, "in helloworld", "in Hello world"},
        // Words heard apart that only together make the term are still joined.
        {{{"in", 6}, {"hel", 10}, {"lo", 11}, {"world", 12}}, "in Hello world", nullptr},
    };
    for (const auto& c : cases) {
        for (bool rescue : {false, true}) {
            auto r = rescorer({term("Hello world", {5, 6})});
            r.config.spotterRescueEnabled = rescue;
            const auto ws = words(c.words);
            const auto out =
                r.rescoreTermCentric(joined(ws), ws, frames(likely), kFrame, 4.5f, 0.5, 0.5f);
            EXPECT_EQ(out.text, std::string(rescue && c.rescued ? c.rescued : c.expected))
                << joined(ws) << ", rescue " << rescue;
        }
    }
}

TEST_F(RescorerTest, SpotterRescueAndItsFloors) {
    // "coo bar" is far from the term in writing (no span passes), but the spotter hears the
    // term under both words.
    const auto ws = words({{"coo", 10}, {"bar", 12}});
    auto r = rescorer({term("Kubernetes", {1, 2})});
    EXPECT_EQ(r.rescoreTermCentric("coo bar", ws, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f).text,
              "Kubernetes");
    struct Case {
        const char* name;
        std::function<void(R&)> change;
        const char* expected;
    } cases[] = {
        {"rescue off", [](R& x) { x.config.spotterRescueEnabled = false; }, "coo bar"},
        {"a multi-word floor", [](R& x) { x.config.spotterRescueMultiWordMinSimilarity = 0.5f; },
         "coo bar"},
        {"a single-word floor does not apply",
         [](R& x) { x.config.spotterRescueMinSimilarity = 0.9f; }, "Kubernetes"},
        {"a term threshold", [](R& x) { x.vocabulary.terms[0].minSimilarity = 0.7f; }, "coo bar"},
        {"eleven terms",
         [](R& x) {
             for (const char* other : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot",
                                       "Golf", "Hotel", "India", "Juliett"}) {
                 x.vocabulary.terms.push_back(term(other, {}));
             }
         },
         "coo bar"},
        // A term listed twice (or in another case) is one term of the vocabulary.
        {"one term eleven times",
         [](R& x) {
             x.vocabulary.terms.resize(10, x.vocabulary.terms[0]);
             x.vocabulary.terms.push_back(term("KUBERNETES", {1, 2}));
         },
         "Kubernetes"},
    };
    for (const auto& c : cases) {
        auto x = r;
        c.change(x);
        EXPECT_EQ(
            x.rescoreTermCentric("coo bar", ws, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f).text,
            std::string(c.expected))
            << c.name;
    }
    // The rescue alone: only stopwords under the detection, or an alias already there, give
    // nothing; "of Kuber" is examined.
    const auto rescued = [&](const R& x, const std::vector<R::WordTiming>& ws2) {
        std::vector<R::PendingReplacement> pending;
        x.rescueWithSpotter(ws2, kubernetesFrames(), x.allVocabularyTexts(), pending, kFrame, 4.5f,
                            0.5);
        return pending;
    };
    EXPECT_TRUE(rescued(r, words({{"of", 10}, {"the", 12}})).empty());
    EXPECT_TRUE(
        rescued(rescorer({term("Kubernetes", {1, 2}, {{"K8s"}})}), words({{"k8s", 11}})).empty());
    // The term already heard, with a word before it under the detection: that word stays.
    EXPECT_TRUE(rescued(r, words({{"for", 9}, {"Kubernetes.", 11}})).empty());
    const auto ofKuber = rescued(r, words({{"of", 10}, {"Kuber", 12}}));
    ASSERT_EQ(ofKuber.size(), 1u);
    EXPECT_EQ(ofKuber[0].candidate.spanIndices, (std::vector<int>{0, 1}));
    EXPECT_EQ(ofKuber[0].result.replacement, "Kubernetes");
    // "in" ends where the term's frames begin: the detection touches it, and it stays.
    const auto around = words({{"in", 8}, {"coo", 10}, {"bar", 12}, {"now", 14}});
    EXPECT_EQ(
        r.rescoreTermCentric(joined(around), around, kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f)
            .text,
        "in Kubernetes now");
}

// The rescue has nothing written to go by: the audio has to speak for the term nearly by
// itself. A word heard plainly stays where the term is only faintly in its frames, though the
// full weight would put the term there; a term the audio holds nearly as well as the word
// heard takes its place.
TEST_F(RescorerTest, TheRescueNeedsTheAudioToSpeakForTheTerm) {
    struct Case {
        float termLevel;  // the log-probability of the term's pieces in their frames
        const char* expected;
    } cases[] = {{-3.0f, "cooper"}, {-1.5f, "Kubernetes"}, {-0.5f, "Kubernetes"}};
    for (const auto& c : cases) {
        // "▁cooper" plainly at frame 10; "▁kuber" at 10 and "netes" at 12 at the term's level.
        LogProbMatrix m = frames(std::vector<int>(30, kBlank));
        m[10][kBlank] = -10.0f;
        m[10][3] = 0.0f;
        m[10][1] = c.termLevel;
        m[12][2] = c.termLevel;
        auto r = rescorer({term("Kubernetes", {1, 2})});
        const auto ws = words({{"cooper", 10}});
        EXPECT_EQ(r.rescoreTermCentric("cooper", ws, m, kFrame, 4.5f, 0.5, 0.5f).text,
                  std::string(c.expected))
            << c.termLevel;
        // The term's pieces alone, without the word heard: the rescue puts it in.
        m[10][3] = -10.0f;
        m[10][1] = 0.0f;
        m[12][2] = 0.0f;
        EXPECT_EQ(r.rescoreTermCentric("cooper", ws, m, kFrame, 4.5f, 0.5, 0.5f).text,
                  "Kubernetes");
    }
}

TEST_F(RescorerTest, RankingAndApplication) {
    auto r = rescorer({term("Kubernetes", {1, 2})});
    const auto pending = [](std::vector<int> span, float similarity, std::string replacement) {
        R::PendingReplacement p;
        p.candidate.spanIndices = span;
        p.candidate.spanLength = static_cast<int>(span.size());
        p.candidate.originalPhrase = "p";
        p.result.replacement = std::move(replacement);
        p.result.shouldReplace = true;
        p.similarity = similarity;
        return p;
    };
    struct Case {
        std::vector<R::PendingReplacement> pending;
        const char* expected;
    } cases[] = {
        // Same bucket (16): the single word first; the overlapping span is skipped.
        {{pending({1, 2}, 0.81f, "SPAN"), pending({1}, 0.79f, "ONE")}, "w0 ONE w2 w3"},
        // Buckets 18 and 17 apply in that order whatever their spans.
        {{pending({2}, 0.84f, "LOW"), pending({1, 2}, 0.90f, "HIGH")}, "w0 HIGH w3"},
        {{}, "w0 w1 w2 w3"},
        {{pending({9}, 1.0f, "OUT")}, "w0 w1 w2 w3"},  // indices beyond the words are ignored
    };
    for (const auto& c : cases) {
        std::vector<R::WordTiming> ws{{"w0", 0, 1}, {"w1", 1, 2}, {"w2", 2, 3}, {"w3", 3, 4}};
        std::set<int> used;
        std::vector<R::RescoringResult> replacements;
        const auto out = r.applyReplacements(c.pending, ws, used, replacements);
        EXPECT_EQ(out.text, c.expected);
        EXPECT_EQ(out.wasModified, !out.replacements.empty());
    }
    // The window: a margin beyond the start clamps to 0; the end to the frame count.
    R::CTCMatchCandidate c{"cooper netes", "Kubernetes", {1, 2}, 0.6f, 2, {0, 1}, 0.0, 1e12};
    EXPECT_TRUE(r.compareCtcScores(c, kubernetesFrames(), kFrame, 4.5f, 100).shouldReplace);
    // The recogniser's punctuation, which the CTC model has no piece for, costs a word heard
    // right nothing: "Hello." and "Hello," score as "hello" and keep their place against a term
    // the audio does not say; a span of punctuation alone has nothing to compare.
    std::vector<int> hello(30, kBlank);
    hello[10] = hello[11] = 5;
    const auto heardHello = [&](const std::string& phrase) {
        R::CTCMatchCandidate h{phrase, "Kubernetes", {1, 2}, 0.1f, 1, {0}, 0.8, 0.96};
        return r.compareCtcScores(h, frames(hello), kFrame, 6.0f, 0.5);
    };
    const float clean = heardHello("hello").originalScore;
    EXPECT_GT(clean, -1.0f);
    for (const char* phrase : {"Hello.", "Hello,", "hello!"}) {
        const auto verdict = heardHello(phrase);
        EXPECT_FLOAT_EQ(verdict.originalScore, clean) << phrase;
        EXPECT_FALSE(verdict.shouldReplace) << phrase;
    }
    EXPECT_EQ(heardHello("...").reason, "Empty tokens for original phrase");
    // Equal scores keep the recognised words.
    fixture::LogCapture capture;
    r.debugMode = true;
    R::CTCMatchCandidate same{"Kubernetes", "kubernetes", {1, 2}, 1.0f, 1, {0}, 0.8, 1.12};
    EXPECT_FALSE(r.compareCtcScores(same, kubernetesFrames(), kFrame, 0.0f, 0.5).shouldReplace);
    EXPECT_TRUE(capture.contains("VocabularyRescorer", "    -> KEEP (vocab <= original)"));
}

// ---- candidates, the word-centric pass and the BK-tree ----------------------------------------

TEST_F(RescorerTest, CandidateMatchesOfTable) {
    auto r =
        rescorer({term("Kubernetes", {1}), term("postgres", {1}), term("machine learning", {1})});
    const auto top = [&](const std::string& w, std::vector<std::string> following) {
        std::vector<std::string> out;
        for (const auto& c : r.findCandidateMatches(w, following, std::nullopt, 0.5f)) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%s %.3f %d", c.term.text.c_str(), c.similarity,
                          c.spanLength);
            out.push_back(buffer);
        }
        return out;
    };
    EXPECT_EQ(top("kubernetis", {}), (std::vector<std::string>{"Kubernetes 0.900 1"}));
    EXPECT_EQ(top("cooper", {"netes"}), (std::vector<std::string>{"Kubernetes 0.607 2"}));
    EXPECT_EQ(top("kuber", {}), (std::vector<std::string>{"Kubernetes 0.500 1"}));
    EXPECT_EQ(top("post", {"gress"}),
              (std::vector<std::string>{"postgres 0.838 2", "postgres 0.500 1"}));
    EXPECT_EQ(top("machine", {"learnin", "is"}),
              (std::vector<std::string>{"machine learning 0.938 2", "machine learning 0.833 3"}));
    EXPECT_TRUE(top("machine", {}).empty());
    EXPECT_TRUE(top("", {"x"}).empty());
    // For single words the tree finds what the scan finds, within its radius (capped at 3, so
    // 'coopernetes', 4 edits from the term, is only found by the scan). With following words
    // the two differ by design: the tree also compares phrases with one-word terms.
    auto tree = r;
    tree.useBKTree = true;
    tree.bkTree = BKTree(tree.vocabulary.terms);
    for (const auto& [w, f] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"kubernetis", {}}, {"kubernet", {}}, {"postgre", {}}}) {
        const auto a = r.findCandidateMatches(w, f, std::nullopt, 0.5f);
        const auto b = tree.findCandidateMatches(w, f, std::nullopt, 0.5f);
        ASSERT_EQ(a.size(), b.size()) << w;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].term.text, b[k].term.text);
            EXPECT_FLOAT_EQ(a[k].similarity, b[k].similarity);
        }
    }
    EXPECT_TRUE(tree.findCandidateMatches("cooper", {"netes"}, std::nullopt, 0.5f).empty());
    // The word-centric pass with the tree and with the scan: the same output.
    for (bool useTree : {false, true}) {
        auto x = rescorer({term("Kubernetes", {1, 2}), term("the", {5})}, useTree);
        EXPECT_EQ(x.rescore("Kubernetis the",
                            {token("\u2581Kubernetis", 0.8, 1.12), token("\u2581the", 1.12, 1.28)},
                            kubernetesFrames(), kFrame, 4.5f, 0.5, 0.5f)
                      .text,
                  "Kubernetes the");
    }
}

TEST(BKTreeTest, SearchesOfTable) {
    const std::vector<CustomVocabularyTerm> terms{
        CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("kubernetes"),
        CustomVocabularyTerm("Postgres"), CustomVocabularyTerm("caf\u00e9"),
        CustomVocabularyTerm("ab")};
    const BKTree tree(terms);
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.termCount(), 5);
    const auto found = [&](const BKTree& t, const std::string& q, int d) {
        std::multiset<std::string> out;
        for (const auto& r : t.search(q, d)) {
            out.insert(r.term.text + ":" + std::to_string(r.distance));
        }
        return out;
    };
    using Set = std::multiset<std::string>;
    EXPECT_EQ(found(tree, "KUBERNETES", 0), (Set{"Kubernetes:0", "kubernetes:0"}));
    EXPECT_EQ(found(tree, "kubernetis", 1), (Set{"Kubernetes:1", "kubernetes:1"}));
    EXPECT_EQ(found(tree, "cafe\u0301", 0), (Set{"caf\u00e9:0"}));
    EXPECT_EQ(found(tree, "", 2), (Set{"ab:2"}));
    EXPECT_TRUE(found(tree, "kubernetes", -1).empty());
    EXPECT_EQ(found(tree, "x", std::numeric_limits<int>::max()).size(), 5u);  // no overflow
    const BKTree reversed(std::vector<CustomVocabularyTerm>(terms.rbegin(), terms.rend()));
    for (const auto& [q, d] :
         std::vector<std::pair<std::string, int>>{{"kubernetis", 2}, {"postgress", 3}, {"b", 1}}) {
        EXPECT_EQ(found(tree, q, d), found(reversed, q, d)) << q;
    }
    const BKTree empty({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.termCount(), 0);
    EXPECT_TRUE(empty.search("x", 10).empty());
}
