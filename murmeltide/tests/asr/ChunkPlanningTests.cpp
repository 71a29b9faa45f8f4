// Chunk planning, the overlap merge, case-variant repeats and the plan arbitration rule: pure
// functions of the processor, tested on hand-made sample sources and token lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "LogCapture.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"

using namespace murmeltide;
using Decision = ChunkProcessor::ChunkStartDecision;

namespace {

ChunkProcessor over(std::vector<float> samples) {
    ChunkProcessor p;
    p.totalSamples = static_cast<std::int64_t>(samples.size());
    p.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
    return p;
}

// A source whose reads fail, the way a disk-backed file can.
class FailingSource final : public AudioSampleSource {
public:
    explicit FailingSource(std::int64_t n) : n_(n) {}
    std::int64_t sampleCount() const override { return n_; }
    void copySamples(float*, std::int64_t, std::int64_t) const override {
        throw std::runtime_error("disk read failed");
    }

private:
    std::int64_t n_;
};

// Loud, alternating samples (every frame has the same energy).
std::vector<float> loud(std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = i % 2 ? 0.5f : -0.5f;
    }
    return s;
}

}  // namespace

TEST(ChunkPlanningTest, WindowSizes) {
    ChunkProcessor p;
    using Sizes = ChunkProcessor::WindowSizes;
    EXPECT_EQ(p.computeWindowSizes(false, AsrModelVersion::v3), (Sizes{239360, 207360, 0, 0}));
    EXPECT_EQ(p.computeWindowSizes(true, AsrModelVersion::v3), (Sizes{238080, 206080, 1280, 0}));
    EXPECT_EQ(p.alignedOverlapSamples(239360), 32000);
    p.noMelWarmupPrefixFrames = 7;
    EXPECT_EQ(p.computeWindowSizes(false, AsrModelVersion::v3).prefixSamples, 8960);
    EXPECT_EQ(p.computeWindowSizes(false, AsrModelVersion::v2).prefixSamples, 0);
    EXPECT_EQ(p.computeWindowSizes(false, std::nullopt).prefixSamples, 0);
    // A short chunk is overlapped by at most half of itself.
    EXPECT_EQ(p.alignedOverlapSamples(5120), 2560);
}

TEST(ChunkPlanningTest, UniformStarts) {
    auto p = over(std::vector<float>(207360));
    EXPECT_EQ(p.planUniformStarts(207360), (std::vector<Decision>{{0, false}}));
    EXPECT_EQ(p.planQuietStarts(239360, 207360, false), (std::vector<Decision>{{0, false}}));
    p.totalSamples = 2 * 207360;
    EXPECT_EQ(p.planUniformStarts(207360), (std::vector<Decision>{{0, false}, {207360, false}}));
}

TEST(ChunkPlanningTest, QuietStarts) {
    // Digital silence everywhere: all energies are 0 and the earliest considered frame wins.
    auto silent = over(std::vector<float>(600000));
    EXPECT_EQ(silent.planQuietStarts(239360, 207360, false),
              (std::vector<Decision>{{0, false}, {112 * 1280, false}, {274 * 1280, false}}));

    // The same magnitude everywhere: nothing is quiet enough, so every start is the grid
    // boundary kept within [prev + 1280, prev + chunk - 7680].
    auto flat = over(loud(600000));
    EXPECT_EQ(flat.planQuietStarts(239360, 207360, false),
              (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}}));

    // A pause of silence about 30 frames before the boundary: the earliest frame boundary whose
    // 2560 surrounding samples lie in the pause.
    auto speech = loud(600000);
    std::fill(speech.begin() + 128 * 1280, speech.begin() + 136 * 1280, 0.0f);
    auto paused = over(speech);
    const auto plan = paused.planQuietStarts(239360, 207360, false);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[1], (Decision{129 * 1280, false}));
    // Frames past the last whole frame are never candidates.
    for (const auto& d : plan) {
        EXPECT_LT(d.start, paused.totalSamples);
    }
}

TEST(ChunkPlanningTest, SoundAheadAndSourceErrors) {
    std::vector<float> samples(20000, 0.0f);
    samples[15000] = 1.0f;
    auto p = over(samples);
    EXPECT_FALSE(p.hasSoundAhead(0));     // 200 ms of silence
    EXPECT_TRUE(p.hasSoundAhead(12500));  // a click within 200 ms
    EXPECT_TRUE(p.hasSoundAhead(18000));  // the recording ends within 200 ms
    EXPECT_FLOAT_EQ(p.meanSquareEnergy(15000, 2), 0.25f);
    EXPECT_EQ(p.meanSquareEnergy(-10, 5), 0.0f);  // an empty range

    ChunkProcessor failing;
    failing.totalSamples = 600000;
    failing.sampleSource = std::make_shared<FailingSource>(600000);
    EXPECT_THROW(failing.planQuietStarts(239360, 207360, false), std::runtime_error);
    EXPECT_NO_THROW(failing.planUniformStarts(207360));  // reads nothing
}

// ---- speech that resumes after a pause, and speech no token covers

namespace {

constexpr std::int64_t kRate = 16000;
constexpr std::int64_t at(double seconds) {
    return static_cast<std::int64_t>(seconds * kRate);
}

// Speech-like stretches (a 440 Hz tone) over [from, to) seconds on digital silence.
std::vector<float> talk(double seconds, std::initializer_list<std::pair<double, double>> spans) {
    std::vector<float> s(static_cast<std::size_t>(at(seconds)), 0.0f);
    for (auto [from, to] : spans) {
        for (std::int64_t i = at(from); i < at(to); ++i) {
            s[static_cast<std::size_t>(i)] =
                0.3f *
                static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate));
        }
    }
    return s;
}

std::vector<DecodedToken> everyFourFrames(int fromFrame, int toFrame) {
    std::vector<DecodedToken> out;
    for (int f = fromFrame; f < toFrame; f += 4) {
        out.push_back({1, f, 0.9f, 1});
    }
    return out;
}

}  // namespace

TEST(ChunkPlanningTest, SpeechResumesOnlyAfterAPauseAndHolds) {
    // Onsets at 0, 3.5, 9.3 and 13.5 s. Not onsets: a 50 ms click inside the pause at 13.2 s, and
    // speech after a 50 ms dip at 20 s (no pause).
    auto p =
        over(talk(25, {{0, 3}, {3.5, 9}, {9.3, 12.9}, {13.2, 13.25}, {13.5, 20}, {20.05, 25}}));
    const auto levels = p.measureSpeechLevels();
    EXPECT_EQ(levels.onsets, (std::vector<std::int64_t>{0, at(3.5), at(9.3), at(13.5)}));

    // Nothing loud enough to be speech: no hop is voiced.
    const auto silent = over(std::vector<float>(at(20), 1e-5f)).measureSpeechLevels();
    EXPECT_TRUE(silent.onsets.empty());
    EXPECT_EQ(std::count(silent.voiced.begin(), silent.voiced.end(), true), 0);
    // The same level throughout is all speech, resumed only where the recording starts.
    EXPECT_EQ(over(loud(at(20))).measureSpeechLevels().onsets, (std::vector<std::int64_t>{0}));
}

TEST(ChunkPlanningTest, OnsetStartsOpenJustBeforeTheSpeechNearestTheGrid) {
    auto p = over(talk(25, {{0, 3}, {3.5, 9}, {9.3, 12.9}, {13.5, 25}}));
    // From the grid boundary at 12.88 s, the onsets at 9.3 s and 13.5 s keep the carry-over;
    // 13.5 s is nearer. The start is frame-aligned, 30 to 110 ms before the speech.
    const auto plan = p.planOnsetStarts(238080, 206080, p.measureSpeechLevels());
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[1].start, 168 * 1280);
    EXPECT_GE(at(13.5) - plan[1].start, 480);
    EXPECT_LT(at(13.5) - plan[1].start, 480 + 1280);

    // A catch of 0.15 s inside a phrase at 12.75 s lies nearer the grid than the pause of 0.4 s
    // before the phrase at 9.4 s; the window opens before the phrase. With no such pause in
    // reach, the catch serves.
    const auto startOf = [](std::initializer_list<std::pair<double, double>> spans) {
        auto q = over(talk(25, spans));
        const auto plan = q.planOnsetStarts(238080, 206080, q.measureSpeechLevels());
        return plan.size() > 1 ? plan[1].start : -1;
    };
    EXPECT_EQ(startOf({{0, 9}, {9.4, 12.75}, {12.9, 25}}), (at(9.4) - 480) / 1280 * 1280);
    EXPECT_EQ(startOf({{0, 12.75}, {12.9, 25}}), (at(12.9) - 480) / 1280 * 1280);

    // Speech without a pause: the grid, as the uniform plan has it.
    auto flat = over(loud(600000));
    EXPECT_EQ(flat.planOnsetStarts(238080, 206080, flat.measureSpeechLevels()),
              flat.planUniformStarts(206080));
}

TEST(ChunkPlanningTest, UnheardSpeechIsResumedSpeechNoTokenCovers) {
    using Unheard = ChunkProcessor::UnheardSpeech;
    // Speech to 3 s, from 3.5 to 18 s and from 21.5 s to the end at 25 s.
    auto p = over(talk(25, {{0, 3}, {3.5, 18}, {21.5, 25}}));
    const auto levels = p.measureSpeechLevels();

    // Tokens over the first 3 s and from 12 s to 18 s: the stretch between holds speech that
    // resumes at 3.5 s; the one after 18 s speech that resumes at 21.5 s, to the recording's end.
    auto heard = everyFourFrames(0, 37);
    for (const auto& t : everyFourFrames(150, 225)) {
        heard.push_back(t);
    }
    EXPECT_EQ(p.findUnheardSpeech(heard, levels),
              (std::vector<Unheard>{{at(3.5), 150 * 1280}, {at(21.5), at(25)}}));

    // Every stretch of speech has its tokens: nothing to look at again; the same for a pause
    // without speech and for a gap between tokens too short to hold a word.
    auto all = everyFourFrames(0, 37);
    for (const auto& t : everyFourFrames(44, 225)) {
        all.push_back(t);
    }
    for (const auto& t : everyFourFrames(269, 312)) {
        all.push_back(t);
    }
    EXPECT_TRUE(p.findUnheardSpeech(all, levels).empty());

    // No token at all: every onset, each to the end.
    EXPECT_EQ(p.findUnheardSpeech({}, levels),
              (std::vector<Unheard>{{0, at(25)}, {at(3.5), at(25)}, {at(21.5), at(25)}}));
    // A silent recording has nothing unheard.
    auto silent = over(std::vector<float>(at(20), 0.0f));
    EXPECT_TRUE(silent.findUnheardSpeech({}, silent.measureSpeechLevels()).empty());
}

// ---- merging
// -------------------------------------------------------------------------------------

namespace {

// ▁x ▁hel lo ▁wor ld ▁again ▁The ▁the .  (ids 1 to 9)
const Vocabulary kPieces = {{1, "\u2581x"}, {2, "\u2581hel"},   {3, "lo"},        {4, "\u2581wor"},
                            {5, "ld"},      {6, "\u2581again"}, {7, "\u2581The"}, {8, "\u2581the"},
                            {9, "."},       {10, "er"}};

std::vector<DecodedToken> tokens(std::initializer_list<std::pair<int, int>> idsAndFrames) {
    std::vector<DecodedToken> out;
    for (auto [id, frame] : idsAndFrames) {
        out.push_back({id, frame, 0.9f, 1});
    }
    return out;
}

std::vector<int> ids(const std::vector<DecodedToken>& list) {
    std::vector<int> out;
    for (const auto& t : list) {
        out.push_back(t.token);
    }
    return out;
}

}  // namespace

TEST(ChunkMergeTest, BoundarySetAndLowercaseIndex) {
    const auto set = ChunkProcessor::buildBoundaryTokenSet(kPieces);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (BoundaryTokenSet{1, 2, 4, 6, 7, 8, 9}));
    EXPECT_FALSE(ChunkProcessor::buildBoundaryTokenSet({}));
    const auto empty = ChunkProcessor::buildBoundaryTokenSet({{1, "lo"}, {2, ""}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    const auto index =
        ChunkProcessor::buildLowercaseIndex({{7, "\u2581Hello"}, {3, "\u2581hello"}, {4, "x"}});
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, (LowercaseIndex{{7, 3}, {3, 3}}));
    EXPECT_EQ(ChunkProcessor::buildLowercaseIndex({{7, "\u2581Hello"}, {8, "\u2581HELLO"}}),
              (LowercaseIndex{{7, 7}, {8, 7}}));  // none lower case: the smallest id
    EXPECT_FALSE(ChunkProcessor::buildLowercaseIndex({{1, "a"}, {2, "b"}}));
}

TEST(ChunkMergeTest, SimpleCases) {
    ChunkProcessor p;
    const auto set = ChunkProcessor::buildBoundaryTokenSet(kPieces);
    const auto left = tokens({{1, 0}, {2, 10}});
    EXPECT_EQ(p.mergeChunks({}, left, set, std::nullopt), left);
    EXPECT_EQ(p.mergeChunks(left, {}, set, std::nullopt), left);
    // The right list starts at or after the left list's end (frame 11 = 10 x 0.08 + 0.08).
    EXPECT_EQ(ids(p.mergeChunks(left, tokens({{6, 11}, {4, 12}}), set, std::nullopt)),
              (std::vector<int>{1, 2, 6, 4}));
    // Identical seams: the shared tokens once, then the right list's new words.
    EXPECT_EQ(ids(p.mergeChunks(tokens({{1, 0}, {2, 10}, {4, 14}}),
                                tokens({{2, 10}, {4, 14}, {6, 30}, {1, 40}}), set, std::nullopt)),
              (std::vector<int>{1, 2, 4, 6, 1}));
    // The right chunk's last token matched: the left tokens after the match go.
    EXPECT_EQ(ids(p.mergeChunks(tokens({{2, 10}, {4, 14}, {6, 18}}), tokens({{2, 10}, {4, 14}}),
                                set, std::nullopt)),
              (std::vector<int>{2, 4}));
}

TEST(ChunkMergeTest, WordRepairAtTheSeam) {
    ChunkProcessor p;
    const auto set = ChunkProcessor::buildBoundaryTokenSet(kPieces);
    const auto left = tokens({{1, 0}, {2, 10}, {3, 12}, {4, 14}});
    const auto right = tokens({{2, 10}, {3, 12}, {4, 14}, {5, 16}, {6, 20}});
    const auto merged = p.mergeChunks(left, right, set, std::nullopt);
    EXPECT_EQ(ids(merged), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // The word ▁wor ld comes whole from the right list.
    EXPECT_EQ(merged[3].timestamp, 14);
    merged[3] == right[2] ? SUCCEED() : ADD_FAILURE();

    // Without a boundary set the continuation is appended as it is.
    EXPECT_EQ(ids(p.mergeChunks(left, right, std::nullopt, std::nullopt)),
              (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(ChunkMergeTest, MatchingRules) {
    ChunkProcessor p;
    const auto set = ChunkProcessor::buildBoundaryTokenSet(kPieces);
    const auto index = ChunkProcessor::buildLowercaseIndex(kPieces);
    // ▁The and ▁the match only through the lower-case index.
    const auto left = tokens({{1, 0}, {7, 10}, {6, 12}});
    const auto right = tokens({{8, 10}, {6, 12}, {4, 30}});
    EXPECT_EQ(ids(p.mergeChunks(left, right, set, index)), (std::vector<int>{1, 7, 6, 4}));

    // With a 2.0 s overlap the match tolerance is 1.0 s: 12 frames (0.96 s) apart match, 13 do
    // not (then the midpoint cut at 3.36 s keeps both copies of ▁wor).
    struct Case {
        int shift;
        std::vector<int> expected;
    } cases[] = {{12, {1, 2, 4, 6}}, {13, {1, 2, 4, 4, 6}}};
    for (const auto& c : cases) {
        const auto l = tokens({{1, 0}, {2, 20}, {4, 30}, {5, 50}});
        const auto r = tokens({{2, 20 + c.shift}, {4, 30 + c.shift}, {6, 70}});
        EXPECT_EQ(ids(p.mergeChunks(l, r, std::nullopt, std::nullopt)), c.expected) << c.shift;
    }

    // Between two matched pairs the longer gap wins; equal gaps keep the left one. Runs of one
    // send both cases to the subsequence.
    const auto l2 = tokens({{2, 10}, {3, 11}, {4, 14}, {6, 20}, {7, 22}});
    const auto r2 = tokens({{2, 10}, {5, 12}, {9, 13}, {4, 14}, {8, 18}, {6, 20}, {1, 30}});
    EXPECT_EQ(ids(p.mergeChunks(l2, r2, std::nullopt, std::nullopt)),
              (std::vector<int>{2, 5, 9, 4, 8, 6, 1}));
    const auto l3 = tokens({{2, 10}, {3, 11}, {4, 14}, {9, 17}, {6, 20}});
    const auto r3 = tokens({{2, 10}, {5, 12}, {4, 14}, {6, 20}, {1, 30}});
    EXPECT_EQ(ids(p.mergeChunks(l3, r3, std::nullopt, std::nullopt)),
              (std::vector<int>{2, 3, 4, 9, 6, 1}));
}

// Where the windows met: the left window's end cut a word (▁wor er ., guessed from its first
// sounds), the right window heard it whole (▁again .). Without the seam the longer gap wins;
// with it each window is trusted on its side of the overlap's middle, unless it heard nothing
// there.
TEST(ChunkMergeTest, AtAWindowSeamEachWindowIsTrustedOnItsSide) {
    using Seam = ChunkProcessor::WindowSeam;
    ChunkProcessor p;
    const auto set = ChunkProcessor::buildBoundaryTokenSet(kPieces);
    const auto left = tokens({{1, 140}, {2, 150}, {4, 176}, {10, 180}, {9, 184}});
    const auto whole = tokens({{2, 150}, {6, 182}, {9, 190}});
    const auto deaf = tokens({{2, 150}, {9, 190}});
    struct Case {
        const char* what;
        std::vector<DecodedToken> right;
        std::optional<Seam> seam;
        std::vector<int> expected;
        int lastFrame;
    } cases[] = {
        {"no seam: the longer gap", whole, std::nullopt, {1, 2, 4, 10, 9}, 184},
        // The middle at 13.24 s: the gap (12.0 to 14.72 s) and the full stop lie past it.
        {"past the middle", whole, Seam{11.6, 14.88}, {1, 2, 6, 9}, 190},
        // The middle at 14.24 s: the gap lies before it, the full stop past it.
        {"before the middle", whole, Seam{13.6, 14.88}, {1, 2, 4, 10, 9}, 190},
        {"the right heard nothing there", deaf, Seam{11.6, 14.88}, {1, 2, 4, 10, 9}, 190},
    };
    for (const Case& c : cases) {
        const auto merged = p.mergeChunks(left, c.right, set, std::nullopt, c.seam);
        EXPECT_EQ(ids(merged), c.expected) << c.what;
        EXPECT_EQ(merged.back().timestamp, c.lastFrame) << c.what;
    }
}

TEST(ChunkMergeTest, RunThresholdAndSubsequence) {
    ChunkProcessor p;
    // A left region of 5: a best run of 2 (= 5 / 2) is accepted as the match.
    const auto left = tokens({{1, 10}, {2, 11}, {4, 12}, {6, 13}, {1, 14}});
    const auto right = tokens({{7, 10}, {4, 12}, {6, 13}, {8, 16}, {9, 20}});
    EXPECT_EQ(ids(p.mergeChunks(left, right, std::nullopt, std::nullopt)),
              (std::vector<int>{1, 2, 4, 6, 8, 9}));
    // Runs of one fall through to the longest common subsequence of the regions.
    const auto scattered = tokens({{2, 11}, {8, 12}, {6, 13}, {7, 14}, {9, 20}});
    EXPECT_EQ(ids(p.mergeChunks(left, scattered, std::nullopt, std::nullopt)),
              (std::vector<int>{1, 2, 4, 6, 7, 9}));
}

TEST(ChunkMergeTest, MidpointCut) {
    ChunkProcessor p;
    const auto set = ChunkProcessor::buildBoundaryTokenSet(kPieces);
    // Nothing matches. Left ends at 1.68 s, right starts at 0.64 s: the midpoint is 1.16 s.
    const auto left = tokens({{1, 0}, {2, 10}, {3, 16}, {5, 20}});
    const auto right = tokens({{9, 8}, {6, 12}, {10, 16}, {4, 18}, {8, 30}});
    // With the boundary set: no left token from the midpoint on begins a word, so the whole
    // left stays; the right starts at its first boundary token from the midpoint on (▁wor).
    EXPECT_EQ(ids(p.mergeChunks(left, right, set, std::nullopt)),
              (std::vector<int>{1, 2, 3, 5, 4, 8}));
    // Without it the cut is not moved.
    EXPECT_EQ(ids(p.mergeChunks(left, right, std::nullopt, std::nullopt)),
              (std::vector<int>{1, 2, 10, 4, 8}));
    // A single-token region never matches, even an identical token.
    EXPECT_EQ(ids(p.mergeChunks(tokens({{1, 0}, {6, 40}}), tokens({{6, 40}, {4, 80}}), set,
                                std::nullopt)),
              (std::vector<int>{1, 6, 4}));
}

TEST(CaseVariantRepeatsTest, Table) {
    const Vocabulary v = {{1, "\u2581the"},   {2, "\u2581The"}, {3, "\u2581Hello"},
                          {4, "\u2581hello"}, {5, "\u2581end"}, {6, "."},
                          {7, "\u2581End"},   {8, "\u2581-"},   {9, "\u25813d"},
                          {10, "\u25813D"},   {11, "\u2581THE"}};
    struct Case {
        std::vector<int> ids;
        int gap;
        std::vector<int> kept;
    } cases[] = {
        {{1, 2}, 5, {1}},          {{3, 4}, 5, {4}},         {{1, 1}, 5, {1, 1}},
        {{5, 6, 7}, 5, {5, 6, 7}},  // "end. End": a sentence ended
        {{1, 2}, 26, {1, 2}},      {{1, 2}, 25, {1}},        {{9, 10}, 5, {9, 10}},
        {{1, 8, 2}, 5, {1, 8, 2}},  // "the - The": the dash has no core and becomes the anchor
        {{1, 2, 11}, 5, {1}},      {{1, 99, 2}, 5, {1, 99}},  // an unknown id joins its word
    };
    ChunkProcessor p;
    for (const auto& c : cases) {
        std::vector<DecodedToken> list;
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            list.push_back({c.ids[i], static_cast<int>(i) * c.gap, 0.9f, 1});
        }
        std::vector<int> kept;
        for (const auto& t : p.removeCaseVariantRepeats(list, v)) {
            kept.push_back(t.token);
        }
        EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.ids) << " gap " << c.gap;
    }
    const std::vector<DecodedToken> pair = {{1, 0, 1, 1}, {2, 1, 1, 1}};
    EXPECT_EQ(p.removeCaseVariantRepeats(pair, {}), pair);
}

TEST(ChunkArbitrationTest, Rule) {
    ChunkProcessor p;
    const AppLogger log("ChunkProcessor");
    using Plan = ChunkProcessor::ChunkPlan;
    // One probe chunk per plan with n tokens of one confidence; C's first `agreeing` tokens
    // share A's ids and frames.
    auto probe = [](int n, float confidence, int idBase) {
        std::vector<DecodedToken> list;
        for (int i = 0; i < n; ++i) {
            list.push_back({idBase + i, i * 2, confidence, 1});
        }
        return std::vector<std::vector<DecodedToken>>{list};
    };
    auto planC = [&](int n, int agreeing, float confidence) {
        auto c = probe(n, confidence, 0);
        for (int i = agreeing; i < n; ++i) {
            c[0][static_cast<std::size_t>(i)].token = 100000 + i;
        }
        return c;
    };
    struct Case {
        int nB;
        float confB;
        int nC;
        int agreeing;
        float confC;
        Plan expected;
    } cases[] = {
        {100, 0.90f, 115, 80, 0.92f, Plan::C}, {100, 0.90f, 114, 80, 0.92f, Plan::A},
        {100, 0.90f, 120, 74, 0.90f, Plan::A}, {59, 0.99f, 100, 100, 0.5f, Plan::A},
        {80, 0.86f, 100, 100, 0.5f, Plan::B},  {80, 0.8505f, 100, 100, 0.5f, Plan::A},
        {90, 0.86f, 100, 100, 0.5f, Plan::B},  {95, 0.86f, 100, 100, 0.5f, Plan::A},
    };
    for (const auto& c : cases) {
        const float confA = c.nB == 80 || c.nB == 90 || c.nB == 95 ? 0.85f : 0.90f;
        EXPECT_EQ(p.arbitrateChunkPlans(probe(100, confA, 0), probe(c.nB, c.confB, 0),
                                        planC(c.nC, c.agreeing, c.confC), log),
                  c.expected)
            << c.nB << " " << c.nC;
    }

    // Frame tolerance: 12 frames away match, 13 do not (25 / 2 with a 2.0 s overlap).
    const std::vector<std::vector<DecodedToken>> a = {{{5, 100, 0.9f, 1}}};
    const std::vector<std::vector<DecodedToken>> near = {{{5, 112, 0.9f, 1}}};
    const std::vector<std::vector<DecodedToken>> far = {{{5, 113, 0.9f, 1}}};
    const std::vector<std::vector<DecodedToken>> twoNear = {{{5, 112, 0.9f, 1}, {6, 0, 0.9f, 1}}};
    const std::vector<std::vector<DecodedToken>> twoFar = {{{5, 113, 0.9f, 1}, {6, 0, 0.9f, 1}}};
    EXPECT_EQ(p.arbitrateChunkPlans(a, a, twoNear, log), Plan::C);
    EXPECT_EQ(p.arbitrateChunkPlans(a, a, twoFar, log), Plan::A);
    (void)near;
    (void)far;

    // No probe chunks: plan A, and the line shows why.
    murmeltide::testing::LogCapture capture;
    EXPECT_EQ(p.arbitrateChunkPlans({}, {}, {}, log), Plan::A);
    EXPECT_TRUE(capture.contains(
        "ChunkProcessor",
        "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 "
        "C/A=1.0 C-agree=1.0 -> A"));
    p.overlapSeconds = 1.0;  // a tolerance of 6 frames
    const std::vector<std::vector<DecodedToken>> sixAway = {{{5, 106, 0.9f, 1}, {6, 0, 0.9f, 1}}};
    const std::vector<std::vector<DecodedToken>> sevenAway = {{{5, 107, 0.9f, 1}, {6, 0, 0.9f, 1}}};
    EXPECT_EQ(p.arbitrateChunkPlans(a, a, sixAway, log), Plan::C);
    EXPECT_EQ(p.arbitrateChunkPlans(a, a, sevenAway, log), Plan::A);
}

TEST(ChunkMergeTest, ZipTakesTheShortestList) {
    EXPECT_EQ(ChunkProcessor::zipTokenArrays({1, 2, 3}, {4, 5, 6}, {0.5f, 0.25f}, {1, 2, 3}),
              (std::vector<DecodedToken>{{1, 4, 0.5f, 1}, {2, 5, 0.25f, 2}}));
}
