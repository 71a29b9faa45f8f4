// The Cohere recogniser's languages and prompt, its log-mel front end checked against a direct
// DFT, and its vocabulary with the byte-piece detokenizer.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <nlohmann/json.hpp>

#include "LogCapture.hpp"
#include "StreamingModels.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/cohere/CohereAsr.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using CohereLanguage = CohereAsrConfig::Language;

namespace {

// Checks the lookups in both directions, because a language chosen by its code must reach the
// prompt as the right token ids, and shows how an error kind becomes the prefix of its message.
TEST(CohereConfig, LanguagesAndPrompt) {
    EXPECT_EQ(CohereAsrConfig::languageFromRawValue("pt"), CohereLanguage::portuguese);
    // The lookup is exact: upper case, a region suffix, an empty string and "auto" all give
    // nullopt rather than a nearest match or a default.
    for (const char* bad : {"PT", "pt-BR", "", "auto", "EN-us", "zh_Hant_TW"}) {
        EXPECT_EQ(CohereAsrConfig::languageFromRawValue(bad), std::nullopt) << bad;
    }
    // The round trip over the whole list catches a language whose code is misspelt on one side or
    // shared with another language.
    for (CohereLanguage l : CohereAsrConfig::allLanguages) {
        EXPECT_EQ(CohereAsrConfig::languageFromRawValue(CohereAsrConfig::rawValue(l)), l);
    }
    EXPECT_EQ(CohereAsrConfig::displayName(CohereLanguage::japanese), "Japanese");
    EXPECT_EQ(CohereAsrConfig::promptTokenIds(CohereLanguage::korean),
              (std::array<std::int64_t, 10>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
    // The prompt depends on the language: index 4 holds 110 for Korean above and 69 for French.
    EXPECT_EQ(CohereAsrConfig::promptTokenIds(CohereLanguage::french)[4], 69);
    EXPECT_EQ(std::string(CohereAsrError::invalidInput("x").what()), "Invalid input: x");
}

// Algorithm of the front end written out directly: a plain DFT per frame, no FFT.
std::vector<std::vector<float>> directMel(const CohereMelSpectrogram& front,
                                          std::span<const float> x) {
    // All sizes come from the front end under test, and so do its window and mel filter. The
    // comparison therefore covers framing, spectrum, log and normalisation, while the window's
    // shape is checked separately in the next test.
    const auto& c = front.config();
    const std::int64_t n = front.nFFT(), hop = c.hopLength,
                       count = static_cast<std::int64_t>(x.size());
    std::vector<double> y(x.begin(), x.end());
    // Each difference reads the unmodified x, so the filtered values never feed into one another.
    // The first sample has no predecessor and stays as it is.
    if (c.preemph != 0.0f && count >= 2) {
        for (std::int64_t i = count - 1; i > 0; --i)
            y[i] = x[i] - c.preemph * x[i - 1];
    }
    // Half a transform of zeros on either side centres frame t on sample t * hop, so the first
    // frame is centred on the first sample instead of starting there.
    std::vector<double> padded(static_cast<std::size_t>(n / 2), 0.0);
    padded.insert(padded.end(), y.begin(), y.end());
    padded.insert(padded.end(), static_cast<std::size_t>(n / 2), 0.0);
    // With n = 512 and a hop of 160, 1000 samples are padded to 1512 and give (1512 - 512) / 160 +
    // 1 = 7 frames, one more than the 1000 / 160 = 6 valid ones.
    const std::int64_t frames = (static_cast<std::int64_t>(padded.size()) - n) / hop + 1;
    const std::int64_t valid = count / hop;
    std::vector<std::vector<float>> mel(static_cast<std::size_t>(c.nMels),
                                        std::vector<float>(frames, 0.0f));
    for (std::int64_t t = 0; t < frames; ++t) {
        // The input is real, so bins 0 to n / 2 carry the whole spectrum; the upper half would
        // only mirror them.
        for (std::int64_t k = 0; k <= n / 2; ++k) {
            std::complex<double> sum = 0.0;
            for (std::int64_t i = 0; i < n; ++i) {
                // Sums are kept in double so that rounding over the n terms stays far below the
                // tolerance used when comparing.
                sum += padded[t * hop + i] * front.paddedWindow()[i] *
                       std::polar(
                           1.0, -2.0 * M_PI * static_cast<double>(k * i) / static_cast<double>(n));
            }
            // An exponent of 2 gives the power spectrum and 1 the plain magnitude; the test runs
            // both.
            const double power = std::pow(std::abs(sum), c.magPower);
            for (std::int64_t m = 0; m < c.nMels; ++m)
                mel[m][t] += static_cast<float>(front.melFilter()[m][k] * power);
        }
    }
    for (auto& row : mel) {
        // The guard is added before the logarithm so that a band with no energy gives a finite
        // value instead of minus infinity.
        for (auto& v : row)
            v = std::log(v + c.logZeroGuard);
        // The deviation below divides by valid - 1, so a single frame cannot be normalised and
        // keeps its log values.
        if (valid >= 2) {
            double mean = 0, sq = 0;
            // Mean and deviation use the valid frames only. The extra last frame would otherwise
            // shift the statistics of every band.
            for (std::int64_t t = 0; t < valid; ++t)
                mean += row[t];
            mean /= static_cast<double>(valid);
            for (std::int64_t t = 0; t < valid; ++t)
                sq += (row[t] - mean) * (row[t] - mean);
            const double sigma = std::sqrt(sq / static_cast<double>(valid - 1));
            // The epsilon keeps a flat band finite: sigma is 0, the numerator is 0 as well, and
            // the result is 0 instead of NaN.
            for (std::int64_t t = 0; t < valid; ++t)
                row[t] = static_cast<float>((row[t] - mean) / (sigma + c.cmvnEpsilon));
        }
        // This comes last because the logarithm was taken over every frame, so the frames past the
        // valid ones still hold log values until they are cleared here.
        for (std::int64_t t = std::max<std::int64_t>(valid, 0); t < frames; ++t)
            row[t] = 0.0f;
    }
    return mel;
}

// Compares the front end with directMel for two input lengths, with and without pre-emphasis, and
// for both spectrum exponents, after pinning where the window lies inside the transform.
TEST(CohereMel, MatchesADirectDftAndKeepsItsEdges) {
    CohereMelSpectrogram::Config config;
    config.nMels = 16;
    CohereMelSpectrogram front(config);
    EXPECT_EQ(front.nFFT(), 512);
    // The 400-point window sits at 56 ... 455, its end points zero.
    EXPECT_EQ(front.paddedWindow()[55], 0.0f);
    EXPECT_EQ(front.paddedWindow()[56], 0.0f);
    EXPECT_GT(front.paddedWindow()[57], 0.0f);
    EXPECT_EQ(front.paddedWindow()[455], 0.0f);
    // The window's middle is (56 + 455) / 2 = 255.5, so sample 255 lies half a step from the peak
    // and comes close to 1 without having to equal it.
    EXPECT_NEAR(front.paddedWindow()[255], 1.0f, 1e-4);

    // Two sines of different pitch and strength put energy in separate parts of the spectrum, so a
    // misplaced bin or filter changes the result.
    std::vector<float> tone(1000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.4f * std::sin(0.3f * static_cast<float>(i)) +
                  0.1f * std::sin(2.1f * static_cast<float>(i));
    }
    // 1000 samples are normalised; 160 (one valid frame) keep their log values, so a wrong
    // spectrum scale shows there.
    const std::vector<float> single(tone.begin(), tone.begin() + 160);
    // Each input is paired with its count of whole hops: 1000 / 160 = 6 and 160 / 160 = 1.
    for (const auto& [input, valid] :
         std::vector<std::pair<std::vector<float>, std::int64_t>>{{tone, 6}, {single, 1}}) {
        // A coefficient of 0 takes the path that skips the filter, which 0.97 does not reach.
        for (float preemph : {0.97f, 0.0f}) {
            for (float power : {2.0f, 1.0f}) {
                CohereMelSpectrogram::Config c = config;
                c.preemph = preemph;
                c.magPower = power;
                CohereMelSpectrogram f(c);
                const auto out = f.compute(input);
                const auto expected = directMel(f, input);
                // The size checks are assertions, not expectations, because the loops below index
                // by these counts and would read out of range after a mismatch.
                ASSERT_EQ(out.validFrames, valid);
                ASSERT_EQ(out.mel.size(), 16u);
                for (std::size_t m = 0; m < 16; ++m) {
                    ASSERT_EQ(out.mel[m].size(), static_cast<std::size_t>(valid + 1));
                    EXPECT_EQ(out.mel[m].back(), 0.0f);  // frame validFrames carries no audio
                    for (std::size_t t = 0; t <= static_cast<std::size_t>(valid); ++t) {
                        // The tolerance is absolute and applies to log or normalised values,
                        // leaving room for rounding differences between the two computations.
                        EXPECT_NEAR(out.mel[m][t], expected[m][t], 2e-3)
                            << m << " " << t << " " << preemph;
                    }
                }
            }
        }
    }
}

// Covers the lengths at which the frame count or the normalisation degenerates, and the
// configurations the constructor refuses.
TEST(CohereMel, ShortAndFlatInputs) {
    CohereMelSpectrogram front(CohereMelSpectrogram::Config{});
    const auto empty = front.compute({});
    EXPECT_EQ(empty.validFrames, 0);
    ASSERT_EQ(empty.mel.size(), 128u);
    // No audio still yields one frame per band, the zero frame that follows the valid ones, so
    // callers get 128 rows of length 1 and not an empty matrix.
    EXPECT_EQ(empty.mel[0], std::vector<float>(1, 0.0f));
    // 100 samples are less than one hop, so no frame counts as valid.
    EXPECT_EQ(front.compute(std::vector<float>(100, 0.5f)).validFrames, 0);
    // One valid frame: its log values stand unnormalised, the next frame is zero.
    const auto one = front.compute(std::vector<float>(160, 0.25f));
    EXPECT_EQ(one.validFrames, 1);
    EXPECT_NE(one.mel[5][0], 0.0f);
    EXPECT_EQ(one.mel[5][1], 0.0f);
    // Silence: every band is flat (sigma 0) and becomes 0.
    const auto flat = front.compute(std::vector<float>(1600, 0.0f));
    for (const auto& row : flat.mel) {
        for (float v : row)
            ASSERT_EQ(v, 0.0f);
    }
    // 1601 samples hold ten whole hops of 160. A negative count gives zeros rather than a negative
    // number of frames.
    EXPECT_EQ(front.frameCount(1601), (std::pair<std::int64_t, std::int64_t>{10, 1}));
    EXPECT_EQ(front.frameCount(-3), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // Each pair breaks one setting and keeps the other usable, so the throw can be traced to the
    // hop of 0 or to the one-point window. Both are refused on construction, before any audio is
    // seen.
    for (const auto& [hop, window] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 400}, {160, 1}}) {
        CohereMelSpectrogram::Config c;
        c.hopLength = hop;
        c.winLength = window;
        EXPECT_THROW(CohereMelSpectrogram{c}, CohereAsrError) << hop << " " << window;
    }
}

// The row length and the valid count are adjusted separately: the rows are cut or filled to the
// target, and the count is limited to what remains.
TEST(CohereMel, PadOrTrim) {
    const std::vector<std::vector<float>> rows = {{1, 2, 3}, {4, 5, 6}};
    // Three valid frames cut to a length of two leave a valid count of 2, so the count cannot
    // point past the end of a row.
    auto cut = CohereMelSpectrogram::padOrTrim(rows, 3, 2);
    EXPECT_EQ(cut.mel, (std::vector<std::vector<float>>{{1, 2}, {4, 5}}));
    EXPECT_EQ(cut.validFrames, 2);
    // Padding adds zeros after the existing columns. The third column keeps its 6 although only
    // two frames are declared valid; the count marks it, not the data.
    auto longer = CohereMelSpectrogram::padOrTrim(rows, 2, 5);
    EXPECT_EQ(longer.mel[1], (std::vector<float>{4, 5, 6, 0, 0}));
    EXPECT_EQ(longer.validFrames, 2);
    // Without rows there is nothing to be valid, whatever count the caller passes.
    EXPECT_EQ(CohereMelSpectrogram::padOrTrim({}, 9, 5).validFrames, 0);
}

TEST(CohereVocabulary, DetokenizeGathersBytesAndSkipsControlPieces) {
    // U+2581 marks the start of a word and turns into a space, and pieces of the form <0xNN> stand
    // for single bytes of UTF-8. Id 2 has ordinary text on purpose, to show that it is skipped by
    // its number.
    const CoherePipeline::Vocabulary v = {{2, "never"},   {5, "\u2581hello"}, {6, "\u2581world"},
                                          {7, "<0xE2>"},  {8, "<0x82>"},      {9, "<0xAC>"},
                                          {10, "<0xFF>"}, {11, "<0xZZ>"},     {12, "<|fr|>"},
                                          {13, ""},       {14, "x"}};
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // The bytes E2 82 AC are gathered across three pieces before decoding and give the euro sign.
    // A lone FF is invalid UTF-8 and becomes U+FFFD, while <0xZZ> is not hexadecimal and stays
    // literal text. Control ids, the <|fr|> piece, the empty piece and unknown ids such as 99 add
    // nothing. In the sixth case each ordinary piece ends the pending run of bytes, which keeps
    // the order.
    for (const Case& c : std::vector<Case>{{{5, 6}, "hello world"},
                                           {{7, 8, 9}, "\u20ac"},
                                           {{10}, "\uFFFD"},
                                           {{11}, "<0xZZ>"},
                                           {{0, 1, 2, 3, 4, 12, 13, 99, 5}, "hello"},
                                           {{7, 8, 9, 14, 10, 14}, "\u20acx\uFFFDx"},
                                           {{}, ""}}) {
        EXPECT_EQ(CoherePipeline::detokenize(c.ids, v), c.text) << ::testing::PrintToString(c.ids);
    }
    // With an empty vocabulary every id is unknown, so the text is empty and nothing is thrown.
    EXPECT_EQ(CoherePipeline::detokenize(std::vector<std::int64_t>{5}, {}), "");
}

TEST(CohereVocabulary, LoadsOnlyObjectsOfStrings) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("murmeltide-cohere-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed when the statement ends and the
    // loader reads the complete text.
    const auto write = [&](const std::string& text) {
        std::ofstream(folder / "vocab.json", std::ios::trunc) << text;
    };
    {
        murmeltide::testing::LogCapture capture;
        // Keys must be whole integers: "+5" is read as 5, while "x" and "1.5" are dropped without
        // failing the load. Two entries remain, which is the number the log line reports.
        write(R"({"0": "<unk>", "+5": "a", "x": "skipped", "1.5": "b"})");
        EXPECT_EQ(CoherePipeline::loadVocabulary(folder),
                  (CoherePipeline::Vocabulary{{0, "<unk>"}, {5, "a"}}));
        bool logged = false;
        for (const std::string& line : capture.messages("CoherePipeline")) {
            logged = logged || line.find("Loaded vocabulary with 2 tokens") != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
    // All three are valid JSON of the wrong shape: an array, an object with a number as value, and
    // a bare number. A bad value fails the whole load, unlike a bad key.
    for (const char* bad : {R"(["a"])", R"({"1": 2})", "7"}) {
        write(bad);
        try {
            CoherePipeline::loadVocabulary(folder);
            ADD_FAILURE() << bad;
        } catch (const CohereAsrError& e) {
            EXPECT_EQ(std::string(e.what()), "Model not found: Invalid vocab.json format");
        }
    }
    // Text that does not parse raises FileError, as does the missing file after the folder is
    // removed, so callers can tell these from a wrongly shaped vocabulary.
    write("{");
    EXPECT_THROW(CoherePipeline::loadVocabulary(folder), FileError);
    fs::remove_all(folder);
    EXPECT_THROW(CoherePipeline::loadVocabulary(folder), FileError);
}

// Exercises the pipeline's helper steps on small literal inputs, without loading a model.
TEST(CoherePipelineSteps, PenaltiesMasksAndMerging) {
    // A score of 3 for an earlier id becomes 2, one of -2 becomes -3; others stay.
    std::vector<float> scores = {3.0f, -2.0f, 1.0f};
    // Id 0 appears twice but is penalised once: 3 / 1.5 = 2, where a second pass would give 1.33.
    // The ids 99 and -4 lie outside the scores and are ignored.
    CoherePipeline::applyPenalties(scores, {0, 1, 0, 99, -4}, 1.5f, 0);
    EXPECT_EQ(scores, (std::vector<float>{2.0f, -3.0f, 1.0f}));
    struct Ban {
        std::vector<std::int64_t> history;
        std::int64_t n;
        std::vector<bool> banned;  // ids 0 ... 9
    };
    // With n = 3 the history ends in 7, 8, which was followed by 9 before, so 9 is banned. With n
    // = 1 every id already used is banned, and 0 switches the ban off. In 4, 4, 4 the pair 4, 4
    // already exists, so 4 is banned for n = 2. A history shorter than n bans nothing.
    for (const Ban& b : std::vector<Ban>{{{7, 8, 9, 7, 8}, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                                         {{7, 8, 9, 7, 8}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                         {{2, 5}, 1, {0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
                                         {{4, 4, 4}, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
                                         {{4}, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
        std::vector<float> s(10, 1.0f);
        // A penalty of 1 leaves the scores unchanged, so the ban is the only thing that can alter
        // them.
        CoherePipeline::applyPenalties(s, b.history, 1.0f, b.n);
        for (std::size_t id = 0; id < 10; ++id) {
            // Comparing both ways also catches an id that is banned when it should not be.
            EXPECT_EQ(s[id] == -1e9f, b.banned[id]) << b.n << " " << id;
        }
    }
    using T = MLMultiArrayDataType;
    // The v2 mask has a fixed width of 108. At step 5 the positions 0 to 5 are open with 0 and the
    // later ones closed with -10000, a value that half precision can hold. Step 107 opens the last
    // position.
    const auto v2 = CoherePipeline::selfAttentionMask(5, true, T::float16);
    EXPECT_EQ(v2->shape(), (std::vector<std::int64_t>{1, 1, 1, 108}));
    EXPECT_EQ(v2->numberAt(5), 0.0);
    EXPECT_EQ(v2->numberAt(6), -10000.0);
    EXPECT_EQ(CoherePipeline::selfAttentionMask(107, true, T::float32)->numberAt(107), 0.0);
    // The v1 mask grows with the step instead: step 5 gives a width of 6, and its newest position
    // is open.
    const auto v1 = CoherePipeline::selfAttentionMask(5, false, T::float32);
    EXPECT_EQ(v1->shape(), (std::vector<std::int64_t>{1, 1, 1, 6}));
    EXPECT_EQ(v1->numberAt(5), 0.0);
    // Of four encoder positions the first two are open; when the length equals the width, the last
    // one is open too.
    const auto cross = CoherePipeline::crossAttentionMask(4, 2, T::float16);
    EXPECT_EQ(cross->numberAt(1), 0.0);
    EXPECT_EQ(cross->numberAt(2), -10000.0);
    EXPECT_EQ(CoherePipeline::crossAttentionMask(4, 4, T::float32)->numberAt(3), 0.0);
    // The frame count is scaled in proportion: 100 * 438 / 3500 is about 12.5 and comes out as 13.
    // The result is at least 1, even for no frames, and is capped by the second argument, as in
    // the third case, where 438 becomes 400.
    EXPECT_EQ(CoherePipeline::encodedLength(100, 438, 3500, 438), 13);
    EXPECT_EQ(CoherePipeline::encodedLength(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encodedLength(3500, 400, 3500, 438), 400);

    using Ids = std::vector<std::int64_t>;
    // The end of the first list and the start of the second share 4, 5, 6, 7, which is kept once.
    // A shared run of three, as in the next case, is too short to count as overlap and both copies
    // stay.
    EXPECT_EQ(CoherePipeline::mergeTokens({1, 4, 5, 6, 7}, {4, 5, 6, 7, 8, 9}),
              (Ids{1, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(CoherePipeline::mergeTokens({1, 5, 6, 7}, {5, 6, 7, 8}),
              (Ids{1, 5, 6, 7, 5, 6, 7, 8}));
    EXPECT_EQ(CoherePipeline::mergeTokens({}, {2}), (Ids{2}));
    EXPECT_EQ(CoherePipeline::mergeTokens({2}, {}), (Ids{2}));
}

// Gives each test its own fresh set of tiny models on disk and a default pipeline, since several
// tests delete or rename parts of the set.
class CohereSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder =
            fs::temp_directory_path() / ("murmeltide-cohere-set-" + std::to_string(::getpid()));
        // Clears what an interrupted run with the same process id may have left, so the set starts
        // complete.
        fs::remove_all(folder);
        murmeltide::testing::writeCohereModelSet(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // A plain sine at 16 kHz is enough, because the tiny models' words follow the length of the
    // audio: 15.5 s gives three words and 35 s gives seven.
    static std::vector<float> audio(double seconds) {
        std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = 0.2f * std::sin(0.05f * static_cast<float>(i));
        return out;
    }
    fs::path folder;
    CoherePipeline pipeline;
};

// Runs the same audio through the fixed-width and the growing cache. A cache that was not passed
// on from step to step would change the words.
TEST_F(CohereSetTest, BothDecodersFeedTheirCachesBack) {
    for (const auto variant :
         {CoherePipeline::DecoderVariant::v2, CoherePipeline::DecoderVariant::v1}) {
        const auto models = CoherePipeline::LoadedModels::load(folder, variant);
        // 98 new tokens and the ten prompt tokens together fill the 108 cache positions. The
        // penalty of 1 and the n-gram size of 0 switch both filters off.
        const auto r =
            pipeline.transcribe(audio(15.5), models, CohereLanguage::french, 98, 1.0f, 0);
        EXPECT_EQ(r.text, "un deux trois");
        EXPECT_EQ(r.tokenIds, (std::vector<std::int64_t>{20, 21, 22}));
        EXPECT_GE(r.totalSeconds, r.encoderSeconds + r.decoderSeconds);
        // The prompt's ten steps always run; the model's choice counts from the tenth.
        struct Case {
            std::int64_t maxNewTokens;
            std::size_t tokens;
        };
        // 0 still returns the token chosen at the last prompt step, and 1 returns one more. -10 is
        // accepted and gives an empty result, while -11 throws. With 2000 decoding ends by itself
        // after three words.
        for (const Case& c : std::vector<Case>{{0, 1}, {1, 2}, {-10, 0}, {-11, 0}, {2000, 3}}) {
            if (c.maxNewTokens < -10) {
                EXPECT_THROW(pipeline.transcribe(audio(15.5), models, CohereLanguage::french,
                                                 c.maxNewTokens, 1.0f, 0),
                             CohereAsrError);
                continue;
            }
            EXPECT_EQ(pipeline
                          .transcribe(audio(15.5), models, CohereLanguage::french, c.maxNewTokens,
                                      1.0f, 0)
                          .tokenIds.size(),
                      c.tokens)
                << c.maxNewTokens;
        }
        // A repetition penalty and an n-gram ban leave these distinct words alone.
        EXPECT_EQ(
            pipeline.transcribe(audio(15.5), models, CohereLanguage::german, 98, 1.5f, 3).text,
            "un deux trois");
    }
}

TEST_F(CohereSetTest, ACompleteSetInTheCacheLoadsOffline) {
    // The models folder as the hub's download leaves it: the set in its repository's folder.
    const fs::path models = folder / "Models";
    fs::create_directories(models / "cohere-transcribe");
    const fs::path set = models / "cohere-transcribe" / "q8";
    fs::create_directory(set);
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Skipping the models folder keeps the copy from descending into its own destination.
        if (entry.path() != models)
            fs::copy(entry.path(), set / entry.path().filename(), fs::copy_options::recursive);
    }
    ModelHub::setOfflineMode(true);
    // Offline mode is global state. The destructor switches it back however the test ends,
    // including by an exception, so later tests are not affected.
    struct Online {
        ~Online() { ModelHub::setOfflineMode(false); }
    } online;
    // The argument is the folder above the repository's, not the set itself; the loader finds
    // cohere-transcribe/q8 beneath it.
    const auto loaded = CoherePipeline::LoadedModels::downloadAndLoad(models);
    EXPECT_EQ(pipeline.transcribe(audio(15.5), loaded, CohereLanguage::french, 98, 1.0f, 0).text,
              "un deux trois");
    // Offline, a set that lacks a file is refused without reaching for the hub.
    fs::remove_all(set / "vocab.json");
    try {
        CoherePipeline::LoadedModels::downloadAndLoad(models);
        ADD_FAILURE() << "loaded without its vocabulary";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
    }
}

// Transcribing before loadModels must fail with notInitialized; afterwards the file path has to
// give the same text as the pipeline fed with the samples directly.
TEST_F(CohereSetTest, TheFileRecogniserIsGivenItsSetByTheOneVerb) {
    const fs::path wav = folder / "speech.wav";
    {
        // The temporary stream closes at the end of the statement, so the WAV file is complete
        // before the recogniser opens it.
        const auto bytes = AudioWAV::data(audio(15.5), 16000, false);
        std::ofstream(wav, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    CohereAsr recogniser(CohereRecognitionConfig{.language = CohereLanguage::french});
    try {
        (void)recogniser.transcribeFile(wav);
        ADD_FAILURE() << "transcribed without a set";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
    recogniser.loadModels(CoherePipeline::LoadedModels::load(folder));
    const auto expected =
        pipeline.transcribe(audio(15.5), CoherePipeline::LoadedModels::load(folder),
                            CohereLanguage::french, 98, 1.0f, 0);
    EXPECT_EQ(recogniser.transcribeFile(wav), expected.text);
}

// Separates transcribe, which hears one window and drops the rest, from transcribeLong, which
// covers all the audio in overlapping windows and merges their tokens.
TEST_F(CohereSetTest, LongAudioAndShortAudio) {
    const auto models =
        CoherePipeline::LoadedModels::load(folder, CoherePipeline::DecoderVariant::v2);
    // 40 s: only the first 35 s (7 words) are heard by one window.
    EXPECT_EQ(pipeline.transcribe(audio(40.0), models, CohereLanguage::english, 98, 1.0f, 0)
                  .tokenIds.size(),
              7u);
    // Exactly 35 s is one window; one sample more adds a second of 80001 samples (one word).
    EXPECT_EQ(pipeline.transcribeLong(audio(35.0), models, CohereLanguage::english, 98, 1.0f, 0)
                  .tokenIds.size(),
              7u);
    // 560001 samples need a second window. Its 80001 samples begin at 480000, so it starts at 30 s
    // and overlaps the first window by five seconds.
    std::vector<float> longer = audio(35.0);
    longer.push_back(0.0f);
    const auto two = pipeline.transcribeLong(longer, models, CohereLanguage::english, 98, 1.0f, 0);
    // The second window's single token 20 does not continue the first list's ending in 26, so
    // merging appends it unchanged.
    EXPECT_EQ(two.tokenIds, (std::vector<std::int64_t>{20, 21, 22, 23, 24, 25, 26, 20}));
    try {
        // 0.005 s is 80 samples, less than one hop, so there is no valid frame and the call throws
        // instead of returning an empty text.
        pipeline.transcribe(audio(0.005), models, CohereLanguage::english, 98, 1.0f, 0);
        FAIL();
    } catch (const CohereAsrError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid input: Audio too short to extract mel features");
    }
}

// Each case takes one output away from an otherwise complete set and expects the error to carry
// the stage that failed and the name or layer concerned.
TEST_F(CohereSetTest, AStepWithoutTheOutputItReadsNamesIt) {
    struct Case {
        const char* model;
        const char* output;
        CohereAsrError::Kind kind;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"cohere_encoder", "hidden_states", CohereAsrError::Kind::encodingFailed,
              "Encoding failed: Encoder output missing 'hidden_states'"},
             {"cohere_decoder_cache_external_v2", "logits", CohereAsrError::Kind::decodingFailed,
              "Decoding failed: Decoder output missing 'logits'"},
             {"cohere_decoder_cache_external_v2", "v_cache_3_out",
              CohereAsrError::Kind::decodingFailed,
              "Decoding failed: Missing updated cache for layer 3"}}) {
        // Every case writes its own set, so an earlier renaming cannot mask the output under test.
        // The folders lie inside the fixture's and go with it.
        const fs::path set = folder / ("without-" + std::string(c.output));
        murmeltide::testing::writeCohereModelSet(set);
        // Renaming keeps the model loadable, so the error arises when the step reads its output
        // and not while loading.
        murmeltide::testing::renameModelOutput(set / (std::string(c.model) + ".mlmodelc"), c.output,
                                               "spare");
        // Loading stays outside the try block: a failure here is a broken set, not the error this
        // test expects.
        const auto models = CoherePipeline::LoadedModels::load(set);
        try {
            pipeline.transcribe(audio(15.5), models, CohereLanguage::french, 98, 1.0f, 0);
            ADD_FAILURE() << c.message;
        } catch (const CohereAsrError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(CohereSetTest, LoadingFailures) {
    // Only the v1 decoder is removed, and the message has to name that variant so the user knows
    // which one is incomplete.
    fs::remove_all(folder / "cohere_decoder_cache_external.mlmodelc");
    try {
        CoherePipeline::LoadedModels::load(folder, CoherePipeline::DecoderVariant::v1);
        FAIL();
    } catch (const CohereAsrError& e) {
        EXPECT_EQ(e.kind(), CohereAsrError::Kind::modelNotFound);
        EXPECT_NE(std::string(e.what()).find("(variant: v1)."), std::string::npos);
    }
    // An encoder in the decoder's place has no caches.
    fs::copy(folder / "cohere_encoder.mlmodelc", folder / "cohere_decoder_cache_external.mlmodelc",
             fs::copy_options::recursive);
    // The decoder's folder exists again, so the load gets past the modelNotFound error and fails
    // on the model's inputs instead. The first cache, k_cache_0, is the one reported.
    try {
        CoherePipeline::LoadedModels::load(folder, CoherePipeline::DecoderVariant::v1);
        FAIL();
    } catch (const CohereAsrError& e) {
        EXPECT_EQ(e.kind(), CohereAsrError::Kind::decodingFailed);
        EXPECT_NE(std::string(e.what()).find("is not cache-external (missing k_cache_0)."),
                  std::string::npos);
    }
}

}  // namespace
