// The CTC model set on generated models, the keyword alignment on hand-made matrices, and the
// keyword spotter on fixture audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;
using Ids = std::vector<std::int64_t>;
using Occurrence = CtcDPAlgorithm::Occurrence;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Frames of `classes` values: the given class at log 0 in each frame, the others at -10.
LogProbMatrix framesOf(const std::vector<int>& likely, int classes) {
    LogProbMatrix m;
    for (int c : likely) {
        std::vector<float> frame(static_cast<std::size_t>(classes), -10.0f);
        frame[static_cast<std::size_t>(c)] = 0.0f;
        m.push_back(std::move(frame));
    }
    return m;
}

std::string spotterFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class CtcSetTest : public fixture::OfflineModelsTest {
protected:
    CtcModels loaded(const fixture::CtcFixtureOptions& o = {}) {
        return CtcModels::load(fixture::writeCtcModelSet(root, o), CtcModelVariant::ctc110m);
    }
    CtcKeywordSpotter spotter(const fixture::CtcFixtureOptions& o = {}) {
        CtcKeywordSpotter s;
        s.loadModels(loaded(o));
        return s;
    }
};

// Audio frames (1280 samples each) at the fixture levels: 6, 6, 7, 7 is "▁kuber netes".
std::vector<float> kubernetesAt(int frames, int at) {
    std::vector<int> levels(static_cast<std::size_t>(frames), 0);
    for (int k = 0; k < 2; ++k) {
        levels[static_cast<std::size_t>(at + k)] = 6;
        levels[static_cast<std::size_t>(at + 2 + k)] = 7;
    }
    auto audio = fixture::tdtAudioForFrameTokens(levels);
    return audio;
}

}  // namespace

// ---- alignment --------------------------------------------------------------------------------

TEST(CtcAlignmentTest, OccurrencesOfTable) {
    const int blank = 3;
    struct Case {
        const char* name;
        LogProbMatrix frames;
        Ids ids;
        float threshold;
        std::vector<Occurrence> expected;
    } cases[] = {
        {"no frames", {}, {1}, -100, {}},
        {"no ids", framesOf({1, 1}, 4), {}, -100, {}},
        {"fewer frames than ids", framesOf({1, 2, 1}, 4), {1, 2, 1, 2}, -1e30f, {}},
        {"one token at frame 3", framesOf({3, 3, 3, 1, 3, 3, 3, 3, 3, 3}, 4), {1}, -1, {{0, 3, 4}}},
        // Blank frames after a token keep its score (a plateau up to the last row); frames of
        // another class end it.
        {"blanks after it", framesOf({1, 3, 3, 3, 3, 1, 3}, 4), {1}, -1, {{0, 5, 6}}},
        {"two separate", framesOf({1, 0, 0, 0, 0, 1, 0}, 4), {1}, -1, {{0, 0, 1}, {0, 5, 6}}},
        {"touching ones merge", framesOf({1, 3, 1, 3}, 4), {1, -1}, -100, {{0, 0, 4}}},
        {"a peak equal to the threshold", framesOf({3, 1, 3}, 4), {1}, 0, {{0, 1, 2}}},
        {"a token id out of range", framesOf({1, 1, 1}, 4), {7}, -1e30f, {}},
        {"a negative token id", framesOf({1, 1, 1}, 4), {-2}, -1e30f, {}},
        // A lone wildcard scores 0 everywhere: the plateau's last row, from frame 0 to T.
        {"a lone wildcard", framesOf({1, 2, 0}, 4), {-1}, 0, {{0, 0, 3}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CtcDPAlgorithm::findOccurrences(c.frames, c.ids, true, blank, c.threshold),
                  c.expected)
            << c.name;
    }
    // Two equal ids need a blank between them, like two wildcards.
    const auto repeated = [&](const std::vector<int>& likely, Ids ids) {
        const auto k = CtcDPAlgorithm::fillTables(framesOf(likely, 6), ids, blank);
        return k.scoreAt(k.rows - 1, static_cast<int>(ids.size()));
    };
    EXPECT_LT(repeated({5, 5, 5}, {5, 5}), -9.0f);
    EXPECT_FLOAT_EQ(repeated({5, 3, 5}, {5, 5}), 0.0f);
    EXPECT_LT(repeated({5, 5}, {-1, -1}), -9.0f);
    // A blank id beyond the frame emits 0: frames of nothing likely cost nothing between.
    const auto far = CtcDPAlgorithm::fillTables(framesOf({1, 0, 2}, 4), {1, 2}, 99);
    EXPECT_FLOAT_EQ(far.scoreAt(3, 2), 0.0f);  // the middle frame spent as a blank costs 0
    // The completions alone are the tables' last column, over a sub-range of frames too, with
    // frames of other widths (a token beyond a short frame is unreachable there).
    auto mixed = framesOf({1, 3, 2, 1, 2, 3, 1, 2}, 4);
    mixed[4].resize(2);
    for (const auto& [ids, from, to] : std::vector<std::tuple<Ids, std::size_t, std::size_t>>{
             {{1, 2}, 0, 8}, {{1, -1, 2}, 0, 8}, {{2, 2}, 2, 7}, {{1}, 5, 99}, {{}, 0, 8}}) {
        const auto tables = CtcDPAlgorithm::fillTables(mixed, ids, blank, from, to);
        const auto last = CtcDPAlgorithm::fillCompletions(mixed, ids, blank, from, to);
        ASSERT_EQ(last.score.size(), static_cast<std::size_t>(tables.rows));
        const int n = static_cast<int>(ids.size());
        for (int r = 0; r < tables.rows; ++r) {
            const auto row = static_cast<std::size_t>(r);
            EXPECT_EQ(last.score[row], tables.scoreAt(r, n)) << r;
            EXPECT_EQ(last.start[row], tables.startAt(r, n)) << r;
            EXPECT_EQ(last.end[row], tables.endAt(r, n)) << r;
        }
    }
    // Aligned all at once, side by side, each keyword gets what it gets alone, and the scores
    // alone are the same; NaN and infinite values in the frames included.
    auto odd = mixed;
    odd[1][1] = std::nanf("");
    odd[3][2] = -kInf;
    odd[6][3] = kInf;
    const std::vector<Ids> many{{1, 2}, {}, {1, -1, 2}, {2, 2}, {7}, {-1, -1}, {3, 1, 2}, {1}};
    std::vector<const Ids*> keywords;
    for (const auto& ids : many)
        keywords.push_back(&ids);
    for (const auto& [from, to] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 8}, {2, 7}}) {
        const auto together =
            CtcDPAlgorithm::fillCompletionsForEach(odd, keywords, blank, from, to);
        const auto scores = CtcDPAlgorithm::completionScoresForEach(odd, keywords, blank, from, to);
        const auto best = CtcDPAlgorithm::bestCompletionsForEach(odd, keywords, blank, from, to);
        ASSERT_EQ(together.size(), many.size());
        ASSERT_EQ(scores.size(), many.size());
        ASSERT_EQ(best.size(), many.size());
        for (std::size_t i = 0; i < many.size(); ++i) {
            const auto tables = CtcDPAlgorithm::fillTables(odd, many[i], blank, from, to);
            const int n = static_cast<int>(many[i].size());
            float greatest = tables.scoreAt(0, n);
            for (int r = 1; r < tables.rows; ++r) {
                greatest = std::max(greatest, tables.scoreAt(r, n),
                                    [](float a, float b) { return !std::isnan(b) && a < b; });
            }
            EXPECT_EQ(best[i], greatest) << i;
            ASSERT_EQ(together[i].score.size(), static_cast<std::size_t>(tables.rows)) << i;
            ASSERT_EQ(scores[i].size(), static_cast<std::size_t>(tables.rows)) << i;
            for (int r = 0; r < tables.rows; ++r) {
                const auto row = static_cast<std::size_t>(r);
                const float expected = tables.scoreAt(r, n);
                const auto same = [&](float v) {
                    return std::isnan(expected) ? std::isnan(v) : v == expected;
                };
                EXPECT_TRUE(same(together[i].score[row])) << i << " row " << r;
                EXPECT_TRUE(same(scores[i][row])) << i << " row " << r;
                EXPECT_EQ(together[i].start[row], tables.startAt(r, n)) << i << " row " << r;
                EXPECT_EQ(together[i].end[row], tables.endAt(r, n)) << i << " row " << r;
            }
        }
        std::vector<float> thresholds(many.size(), -12.0f);
        const auto found =
            CtcDPAlgorithm::findOccurrencesForEach(odd, keywords, true, blank, thresholds);
        if (from == 0) {
            for (std::size_t i = 0; i < many.size(); ++i) {
                EXPECT_EQ(found[i],
                          CtcDPAlgorithm::findOccurrences(odd, many[i], true, blank, -12.0f))
                    << i;
            }
        }
    }
    // NaN values never win: the finite occurrence is found, none is NaN.
    auto noisy = framesOf({3, 1, 3, 3}, 4);
    noisy[2][1] = std::nanf("");
    noisy[3] = std::vector<float>(4, std::nanf(""));
    const auto found = CtcDPAlgorithm::findOccurrences(noisy, {1}, true, blank, -5);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].startFrame, 1);
    EXPECT_FALSE(std::isnan(found[0].score));
}

TEST(CtcAlignmentTest, MergingKeepsTheBetterStart) {
    // Frames 0-1 hold the term weakly, frames 1-3 strongly: the ranges touch and merge into
    // the stronger one's start and the larger end.
    LogProbMatrix m = framesOf({1, 2, 1, 2, 3}, 4);
    m[0][1] = -2.0f;
    const auto all = CtcDPAlgorithm::findOccurrences(m, {1, 2}, false, 3, -100);
    ASSERT_EQ(all.size(), 2u);
    const auto merged = CtcDPAlgorithm::findOccurrences(m, {1, 2}, true, 3, -100);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].startFrame, 2);
    EXPECT_EQ(merged[0].endFrame, 4);
    EXPECT_FLOAT_EQ(merged[0].score, 0.0f);
}

// ---- the CTC model set ------------------------------------------------------------------------

// Joining chunks: each later chunk's first overlapping frames are averaged as probabilities into
// the tail already joined (to the shorter length), the rest appended; the values are those of
// ln(e^(a-x) + e^(b-x)) + x - ln 2 taken whole, -infinity, NaN and +infinity included.
TEST(CtcChunkJoin, AveragesTheOverlapAndAppendsTheRest) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> a = {-0.5f, -inf, -inf, -3.25f, 0.0f, nan, -1.0f, inf, -2.0f};
    const std::vector<float> b = {-0.5f, -inf, -7.0f, -0.125f, -20.0f, -1.0f, nan, -1.0f};
    using Result = CtcKeywordSpotter::CtcLogProbResult;
    const auto joined = CtcKeywordSpotter::joinChunks(
        {Result{{{-9.0f}, a}, 0.08, 2, 0}, Result{}, Result{{b, {-4.0f}, {-5.0f}}, 0.08, 3, 0}}, 1);
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_EQ(joined[0], std::vector<float>{-9.0f});
    ASSERT_EQ(joined[1].size(), b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        const float x = std::max(a[i], b[i]);
        const float whole =
            x == -inf ? -inf : std::log(std::exp(a[i] - x) + std::exp(b[i] - x)) + x - 0.6931472f;
        if (std::isnan(whole)) {
            EXPECT_TRUE(std::isnan(joined[1][i])) << i;
        } else {
            EXPECT_EQ(joined[1][i], whole) << i;
        }
    }
    EXPECT_EQ(joined[1][0], -0.5f);
    EXPECT_EQ(joined[1][2], -7.0f - 0.6931472f);
    EXPECT_EQ(joined[2], std::vector<float>{-4.0f});
    EXPECT_EQ(joined[3], std::vector<float>{-5.0f});
}

TEST_F(CtcSetTest, VocabularyShapes) {
    fixture::LogCapture capture;
    const fs::path folder = root / "v";
    fs::create_directories(folder);
    struct Case {
        const char* json;
        Vocabulary expected;
    } cases[] = {
        {R"({"0": "<unk>", "+5": "a", "-2": "b", "5a": "x", "": "y", " 7": "z", "99999999999": "w"})",
         {{0, "<unk>"}, {5, "a"}, {-2, "b"}}},
        {R"(["a", "b"])", {}},
        {R"({"0": "a", "1": 2})", {}},
        {R"(7)", {}},
    };
    for (const auto& c : cases) {
        std::ofstream(folder / "vocab.json") << c.json;
        EXPECT_EQ(CtcModels::loadVocabulary(folder), c.expected) << c.json;
    }
    EXPECT_TRUE(capture.contains("CtcModels", "Loaded CTC vocabulary with 0 tokens from " +
                                                  (folder / "vocab.json").string()));
    std::ofstream(folder / "vocab.json") << "{";
    EXPECT_THROW(CtcModels::loadVocabulary(folder), std::exception);
    fs::remove(folder / "vocab.json");
    EXPECT_EQ(spotterFailure([&] { CtcModels::loadVocabulary(folder); }),
              "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());

    EXPECT_EQ(ctcModelVariant::fromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(ctcModelVariant::fromRawValue("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_FALSE(ctcModelVariant::fromRawValue("CTC110M").has_value());
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).filename(),
              "parakeet-ctc-0.6b-coreml");
}

TEST_F(CtcSetTest, PresenceLoadsAndDirectLoads) {
    fixture::LogCapture capture;
    const fs::path folder = fixture::writeCtcModelSet(root);
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // Present: returned at once (the hub is offline, so any request would fail).
    const auto set = CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m);
    EXPECT_TRUE(capture.contains("CtcModels", "CTC models already present at: " + folder.string()));
    EXPECT_EQ(set.vocabulary.size(), 7u);
    EXPECT_EQ(set.configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(set.configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(capture.contains(
        "CtcModels", "Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

    // Without "vocab.json" the folder is not present: the preparation runs (and, offline, fails).
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    EXPECT_THROW(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m), std::exception);
    EXPECT_TRUE(fs::exists(folder / "MelSpectrogram.mlmodelc"));  // offline: nothing deleted

    // From the folder alone: the front end is looked at first, the encoder only after it loaded.
    const fs::path direct = fixture::writeCtcModelSet(root / "direct");
    fs::remove_all(direct / "MelSpectrogram.mlmodelc");
    fs::remove_all(direct / "AudioEncoder.mlmodelc");
    EXPECT_EQ(spotterFailure([&] { CtcModels::load(direct, CtcModelVariant::ctc06b); }),
              "ASR model 'MelSpectrogram' not found at: " +
                  (direct / "MelSpectrogram.mlmodelc").string());
    const fs::path whole = fixture::writeCtcModelSet(root / "whole");
    fixture::LogCapture direct2;
    const auto d = CtcModels::load(whole, CtcModelVariant::ctc06b);
    EXPECT_EQ(d.variant, CtcModelVariant::ctc06b);
    const auto lines = direct2.messages("CtcModels");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Loaded AudioEncoder directly from: " +
                            (whole / "AudioEncoder.mlmodelc").string()),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "CTC models loaded with computeUnits: cpuAndNeuralEngine"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Successfully loaded CTC models directly (7 vocab tokens)"),
              lines.end());
}

// ---- the spotter ------------------------------------------------------------------------------

// The spotter is given its set: before one, only the scoring of log-probabilities at hand
// works; each set brings its own blank id, and the settings stay as they were set.
TEST_F(CtcSetTest, IsGivenItsSetAndRunsNoModelBeforeIt) {
    CtcKeywordSpotter s;
    s.chunkOverlapSamples = 16000;
    for (const std::size_t samples : {16000u, 400000u}) {  // one window, and chunks
        try {
            s.spotKeywords(std::vector<float>(samples, 0.0f), {});
            ADD_FAILURE() << samples << " samples ran without models";
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
        }
    }
    EXPECT_TRUE(s.spotKeywords({}, {}).logProbs.empty());
    s.blankId = 1;
    const LogProbMatrix frames(4, std::vector<float>{std::log(0.1f), std::log(0.9f)});
    EXPECT_EQ(s.spotKeywordsFromLogProbs(frames, 0.08, {}, std::nullopt).totalFrames, 4);

    s.loadModels(loaded());
    EXPECT_EQ(s.blankId, 7);
    EXPECT_EQ(s.chunkOverlapSamples, 16000);  // the settings stay
    EXPECT_EQ(s.computeLogProbs(std::vector<float>(16000, 0.0f)).audioSamplesUsed, 16000);
    fixture::CtcFixtureOptions wider;
    wider.folderName = "wider";
    wider.vocabulary[7] = "p7";
    wider.vocabulary[8] = "p8";
    s.loadModels(CtcModels::load(fixture::writeCtcModelSet(root, wider), CtcModelVariant::ctc110m));
    EXPECT_EQ(s.blankId, 9);
}

TEST_F(CtcSetTest, WindowsTrimmingAndChunks) {
    const auto s = spotter();
    EXPECT_EQ(s.blankId, 7);
    const auto empty = s.spotKeywords({}, {});
    EXPECT_TRUE(empty.logProbs.empty());
    EXPECT_EQ(empty.frameDuration, 0);

    const auto full = s.computeLogProbs(std::vector<float>(240000, 0.0f));
    EXPECT_EQ(full.totalFrames, 188);
    EXPECT_DOUBLE_EQ(full.frameDuration, 240000.0 / 188 / 16000);
    ASSERT_EQ(full.logProbs[0].size(), 8u);
    EXPECT_NEAR(full.logProbs[0][7], 0.0f, 1e-3);  // silence is the blank

    // One second: the model still gets 240000 samples; the frames are cut to the audio.
    const auto second = s.computeLogProbs(std::vector<float>(16000, 0.0f));
    EXPECT_EQ(second.totalFrames, 13);  // ceil(16000 / (240000 / 188))
    EXPECT_DOUBLE_EQ(second.frameDuration, 16000.0 / 13 / 16000);
    EXPECT_EQ(second.audioSamplesUsed, 16000);
    // A full window is read where it lies, and left as it was.
    auto window = kubernetesAt(188, 11);
    window.resize(240000);
    const auto before = window;
    const auto inPlace = s.computeLogProbs(window);
    EXPECT_EQ(window, before);
    EXPECT_NEAR(inPlace.logProbs[11][1], 0.0f, 1e-3);  // "▁kuber"
    // After a loud shorter window, a short quiet one: the model's input past the audio is
    // silence again (its last frame reaches past the samples, into what the loud one left).
    s.computeLogProbs(kubernetesAt(150, 11));
    EXPECT_EQ(s.computeLogProbs(std::vector<float>(16000, 0.0f)).logProbs, second.logProbs);

    fixture::LogCapture capture;
    auto debugging = s;
    debugging.debugMode = true;
    const auto two = debugging.computeLogProbsChunked(std::vector<float>(240001, 0.0f));
    EXPECT_EQ(two.totalFrames, 188 + 1);  // 26 frames of the second chunk, 25 averaged in
    EXPECT_TRUE(capture.contains("CtcKeywordSpotter", "Number of chunks: 2"));
    EXPECT_TRUE(capture.contains("CtcKeywordSpotter",
                                 "  Chunk 2/2: samples [208000-240001] = [13.00-15.00s]"));
    EXPECT_TRUE(capture.contains("CtcKeywordSpotter", "Overlap frames averaged: 25 per boundary"));
    debugging.computeLogProbsChunked(std::vector<float>(500000, 0.0f));
    EXPECT_TRUE(capture.contains("CtcKeywordSpotter", "Number of chunks: 3"));
    EXPECT_TRUE(capture.contains("CtcKeywordSpotter",
                                 "  Chunk 3/3: samples [416000-500000] = [26.00-31.25s]"));
    // Averaging identical frames keeps them.
    for (std::size_t k = 160; k < 188; ++k) {
        for (std::size_t v = 0; v < 8; ++v) {
            EXPECT_NEAR(two.logProbs[k][v], full.logProbs[k][v], 1e-4);
        }
    }
    // Ten minutes: one frame per 0.08 s or so, no failure.
    const auto long10 = s.spotKeywords(kubernetesAt(7500, 7000), {});
    EXPECT_GT(long10.totalFrames, 7000);
}

TEST_F(CtcSetTest, LayoutsAndInputsGiveTheSameFrames) {
    const auto audio = kubernetesAt(100, 20);
    const auto reference = spotter().computeLogProbs(audio).logProbs;
    ASSERT_EQ(reference.size(), 101u);
    EXPECT_NEAR(reference[20][1], 0.0f, 1e-3);  // "▁kuber"
    EXPECT_NEAR(reference[22][2], 0.0f, 1e-3);  // "netes"
    fixture::CtcFixtureOptions variants[5];
    variants[0].timeFirst = false;
    variants[1].audioDataType = "Float16";
    variants[1].batchedAudio = false;
    variants[2].featureRank = 4;
    variants[2].withMelLength = false;
    variants[3].withInput1 = false;
    variants[4].rawOutput = false;  // post-softmax: the log-softmax of probabilities
    for (int i = 0; i < 4; ++i) {
        fs::remove_all(root);
        const auto frames = spotter(variants[i]).computeLogProbs(audio).logProbs;
        ASSERT_EQ(frames.size(), reference.size()) << i;
        for (std::size_t t = 0; t < frames.size(); ++t) {
            for (std::size_t v = 0; v < 8; ++v) {
                ASSERT_NEAR(frames[t][v], reference[t][v], 1e-3) << i << " " << t << " " << v;
            }
        }
    }
    fs::remove_all(root);
    const auto post = spotter(variants[4]).computeLogProbs(audio).logProbs;
    EXPECT_LT(post[20][1], 0.0f);
    EXPECT_GT(post[20][1], post[20][0]);

    // A temperature and a blank bias give both layouts the conversion of the encoder's logits
    // (10 for the frame's class, 0 for the others) frame by frame.
    LogProbMatrix logits(reference.size(), std::vector<float>(8, 0.0f));
    for (std::size_t t = 0; t < reference.size(); ++t) {
        const auto top = std::max_element(reference[t].begin(), reference[t].end());
        logits[t][static_cast<std::size_t>(top - reference[t].begin())] = 10.0f;
    }
    for (const float temperature : {1.0f, 2.0f}) {
        const auto expected = CtcKeywordSpotter::applyLogSoftmax(logits, 7, temperature, 0.5f);
        for (const bool timeFirst : {true, false}) {
            fs::remove_all(root);
            fixture::CtcFixtureOptions options;
            options.timeFirst = timeFirst;
            auto s = spotter(options);
            s.temperature = temperature;
            s.blankBias = 0.5f;
            const auto frames = s.computeLogProbs(audio).logProbs;
            ASSERT_EQ(frames.size(), expected.size());
            for (std::size_t t = 0; t < frames.size(); ++t) {
                for (std::size_t v = 0; v < 8; ++v) {
                    ASSERT_NEAR(frames[t][v], expected[t][v], 1e-4)
                        << temperature << " " << timeFirst << " " << t << " " << v;
                }
            }
        }
    }
    fs::remove_all(root);

    // Temperature and blank bias change the conversion; exactly 1 and 0 leave it alone.
    const LogProbMatrix raw{{2.0f, 0.0f}};
    EXPECT_EQ(CtcKeywordSpotter::applyLogSoftmax(raw, 1, 1.0f, 0.0f),
              CtcKeywordSpotter::applyLogSoftmax(raw, 1, 1.0f, 0.0f));
    const auto biased = CtcKeywordSpotter::applyLogSoftmax(raw, 1, 2.0f, 0.5f);
    EXPECT_NEAR(biased[0][0], 1.0f - std::log(std::exp(1.0f) + 1.0f), 1e-6);
    EXPECT_NEAR(biased[0][1], -std::log(std::exp(1.0f) + 1.0f) - 0.5f, 1e-6);
    EXPECT_EQ(CtcKeywordSpotter::applyLogSoftmax(raw, 5, 1.0f, 9.0f)[0].size(), 2u);
    EXPECT_TRUE(CtcKeywordSpotter::applyLogSoftmax({{}}, 0, 1.0f, 0.0f)[0].empty());
    // Frames of every shape the conversion takes apart (shorter than 16 values, whole blocks of
    // 16, blocks and a rest; the largest value anywhere) against the formula in double; a NaN
    // anywhere gives NaN throughout, a frame of -inf too.
    for (const std::size_t width : {1u, 7u, 16u, 32u, 37u, 1025u}) {
        for (const std::size_t peak : {std::size_t{0}, width / 2, width - 1}) {
            std::vector<float> frame(width);
            for (std::size_t v = 0; v < width; ++v) {
                frame[v] = -0.37f * static_cast<float>((v * 7) % 23);
            }
            frame[peak] = 4.0f;
            double sum = 0;
            for (const float v : frame) {
                sum += std::exp(static_cast<double>(v) - 4.0);
            }
            const auto out = CtcKeywordSpotter::applyLogSoftmax({frame}, 0, 1.0f, 0.0f)[0];
            ASSERT_EQ(out.size(), width);
            for (std::size_t v = 0; v < width; ++v) {
                EXPECT_NEAR(out[v], frame[v] - 4.0 - std::log(sum), 1e-4) << width << " " << v;
            }
            frame[width - 1 - peak] = std::nanf("");
            const auto noisy = CtcKeywordSpotter::applyLogSoftmax({frame}, 0, 1.0f, 0.0f);
            for (const float v : noisy[0]) {
                EXPECT_TRUE(std::isnan(v)) << width;
            }
        }
        const auto lost = CtcKeywordSpotter::applyLogSoftmax({std::vector<float>(width, -kInf)}, 0,
                                                             1.0f, 0.0f)[0];
        EXPECT_TRUE(std::isnan(lost[width - 1])) << width;
    }
}

TEST_F(CtcSetTest, ModelFailures) {
    struct Case {
        fixture::CtcFixtureOptions options;
        std::string message;
    } cases[4];
    cases[0].options.melWithoutFeatures = true;
    cases[0].message =
        "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model";
    cases[1].options.melLengthValue = 0;
    cases[1].message = "ASR processing failed: Invalid mel_length for CTC encoder input";
    cases[2].options.encoderWithoutHead = true;
    cases[2].message =
        "ASR processing failed: Missing CTC head output from encoder model (expected "
        "ctc_head_raw_output or ctc_head_output)";
    cases[3].options.outputRank = 2;
    cases[3].message = "ASR processing failed: Unexpected CTC output rank: [188, 8]";
    for (const auto& c : cases) {
        fs::remove_all(root);
        const auto s = spotter(c.options);
        EXPECT_EQ(spotterFailure([&] { s.spotKeywords(std::vector<float>(1000, 0.0f), {}); }),
                  c.message);
        // In a chunked run the first failing chunk ends the call.
        EXPECT_EQ(spotterFailure([&] { s.spotKeywords(std::vector<float>(300000, 0.0f), {}); }),
                  c.message);
    }
}

TEST_F(CtcSetTest, SpottingTermsAndWindows) {
    auto s = spotter();
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Kubernetes", {}, {}, {}, Ids{1, 2}),
                        CustomVocabularyTerm("k8", {}, {}, {}, Ids{1}),  // too short
                        CustomVocabularyTerm("nothing"),                 // no ids
                        CustomVocabularyTerm("Hello", {}, {}, Ids{5}),   // client ids
                        CustomVocabularyTerm("Cooper", {}, {}, {}, Ids{3, 3, 3, 3, 3})};
    fixture::LogCapture capture;
    s.debugMode = true;
    auto audio = kubernetesAt(150, 40);
    std::fill(audio.begin() + 100 * 1280, audio.begin() + 101 * 1280, std::nanf(""));
    const auto result = s.spotKeywords(audio, vocabulary, -5.0f);
    ASSERT_EQ(result.detections.size(), 1u);
    const auto& d = result.detections[0];
    EXPECT_EQ(d.term.text, "Kubernetes");
    // One frame of each token is the best path: the frames before it are free, and every frame
    // spent costs a little.
    EXPECT_EQ(d.startFrame, 41);
    EXPECT_EQ(d.endFrame, 43);
    EXPECT_NEAR(d.score, 0.0f, 0.01f);
    EXPECT_DOUBLE_EQ(d.startTime, 41 * result.frameDuration);
    EXPECT_EQ(d.totalFrames, result.totalFrames);
    EXPECT_TRUE(capture.contains("CtcKeywordSpotter", "  Skipping 'k8': too short (2 < 3 chars)"));
    // Each id beyond the third lowers the threshold by one: of the terms that score about -10
    // per token, the five-token one is found at -9.5 and the one-token one is not; without a
    // minimum score every term is searched at -15.
    const auto again =
        s.spotKeywordsFromLogProbs(result.logProbs, result.frameDuration, vocabulary, -9.5f);
    std::vector<std::string> found;
    for (const auto& x : again.detections) {
        found.push_back(x.term.text);
    }
    EXPECT_EQ(found, (std::vector<std::string>{"Kubernetes", "Cooper", "Cooper"}));
    bool hello = false;
    for (const auto& x :
         s.spotKeywordsFromLogProbs(result.logProbs, 0.08, vocabulary, std::nullopt).detections) {
        hello = hello || x.term.text == "Hello";
    }
    EXPECT_TRUE(hello);
    EXPECT_TRUE(s.spotKeywordsFromLogProbs({}, 0.08, vocabulary, -10).detections.empty());

    const auto inWindow = s.scoreTokensInWindow(result.logProbs, {1, 2}, -5, 1000);
    EXPECT_EQ(inWindow.startFrame, 41);
    EXPECT_EQ(inWindow.endFrame, 43);
    const auto none = s.scoreTokensInWindow(result.logProbs, {1, 2}, 50, 50);
    EXPECT_EQ(none.startFrame, 50);
    EXPECT_EQ(none.score, -kInf);
    EXPECT_EQ(s.scoreTokensInWindow(result.logProbs, {}, 0, 10).score, -kInf);
    EXPECT_EQ(s.scoreTokensInWindow(result.logProbs, {1, 2, 1}, 0, 2).score, -kInf);
}
