// The vector paths of the library's hand-vectorised kernels: the choice among them (what the
// processor runs, the environment's setting, a test's scope), and every kernel on every path this
// processor runs against the portable one, bit for bit where the kernel promises the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/CpuFeatures.hpp"
#include "common/RowKernels.hpp"
#include "murmeltide/asr/customvocabulary/CtcDPAlgorithm.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"

using namespace murmeltide;
using cpu::Path;

namespace murmeltide::cpu {
void PrintTo(Path path, std::ostream* out) {
    *out << name(path);
}
}  // namespace murmeltide::cpu

namespace {

// Equal bit for bit, but any NaN equals any NaN (their payloads are not the kernels' promise).
template <class T>
::testing::AssertionResult sameValues(const std::vector<T>& want, const std::vector<T>& got) {
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "sizes " << want.size() << " and " << got.size();
    for (std::size_t i = 0; i < want.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(want[i]) && std::isnan(got[i]))
                continue;
            if (std::memcmp(&want[i], &got[i], sizeof(T)) != 0)
                return ::testing::AssertionFailure()
                       << "at " << i << ": " << want[i] << " portable, " << got[i];
        } else if (want[i] != got[i]) {
            return ::testing::AssertionFailure()
                   << "at " << i << ": " << want[i] << " portable, " << got[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// What `run` gives on the portable path and on `path`.
template <class Run>
auto onBoth(Path path, const Run& run) {
    decltype(run()) portable, wide;
    {
        cpu::ScopedPath forced(Path::portable);
        portable = run();
    }
    {
        cpu::ScopedPath forced(path);
        wide = run();
    }
    return std::pair{portable, wide};
}

std::vector<float> noise(std::size_t n, std::uint32_t seed, float scale = 1.0f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-scale, scale);
    std::vector<float> out(n);
    for (float& x : out)
        x = value(random);
    return out;
}

}  // namespace

// ---- the choice -------------------------------------------------------------------------------

TEST(CpuPaths, TheSettingIsFollowedWithinWhatTheProcessorRuns) {
    struct Case {
        const char* setting;
        Path widest, expected;
        bool warns;
    };
    for (const Case& c : {
             Case{nullptr, Path::avx2, Path::avx2, false},
             Case{"", Path::avx512, Path::avx512, false},
             Case{"portable", Path::avx512, Path::portable, false},
             Case{"avx2", Path::avx512, Path::avx2, false},
             Case{"avx2", Path::avx2, Path::avx2, false},
             Case{"avx512", Path::avx512, Path::avx512, false},
             // What the processor lacks is never taken: the widest it has is.
             Case{"avx512", Path::avx2, Path::avx2, true},
             Case{"avx512", Path::portable, Path::portable, true},
             Case{"avx2", Path::portable, Path::portable, true},
             // A name of no path is a mistake to report, not a reason to run slowly or unsafely.
             Case{"AVX2", Path::avx2, Path::avx2, true},
             Case{"sse9", Path::avx512, Path::avx512, true},
         }) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        const cpu::Choice choice = cpu::choose(c.setting, c.widest);
        EXPECT_EQ(choice.path, c.expected);
        EXPECT_EQ(!choice.warning.empty(), c.warns) << choice.warning;
        if (c.warns)
            EXPECT_NE(choice.warning.find("MURMELTIDE_CPU_PATH"), std::string::npos);
    }
    for (const Path path : cpu::kPaths)
        EXPECT_EQ(cpu::pathNamed(cpu::name(path)), path);
}

// The compiler's runtime reads the same features (cpuid and the saved vector state) its own way.
TEST(CpuPaths, TheDetectedPathIsWhatTheCompilersRuntimeSees) {
#if MURMELTIDE_CPU_PATHS
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    const Path expected = avx512                           ? Path::avx512
                          : __builtin_cpu_supports("avx2") ? Path::avx2
                                                           : Path::portable;
    EXPECT_EQ(cpu::detected(), expected);
#else
    EXPECT_EQ(cpu::detected(), Path::portable);
#endif
    EXPECT_TRUE(cpu::supported(Path::portable));
}

TEST(CpuPaths, AScopeForcesAPathWithinWhatTheProcessorRunsAndRestoresTheOneBefore) {
    const Path before = cpu::active();
    {
        cpu::ScopedPath portable(Path::portable);
        EXPECT_EQ(cpu::active(), Path::portable);
        {
            cpu::ScopedPath widest(Path::avx512);
            EXPECT_EQ(cpu::active(), cpu::detected());
        }
        EXPECT_EQ(cpu::active(), Path::portable);
    }
    EXPECT_EQ(cpu::active(), before);
}

// The program's own run with the setting in its environment (ctest runs it so once per path).
TEST(CpuPaths, ThisRunTakesThePathItsEnvironmentAsksFor) {
    const char* setting = std::getenv("MURMELTIDE_CPU_PATH");
    EXPECT_EQ(cpu::active(), cpu::choose(setting, cpu::detected()).path)
        << (setting ? setting : "(unset)");
}

// Run as a process of its own by the test below.
TEST(CpuPaths, DISABLED_ReportsTheActivePath) {
    std::printf("active path: %s\n", std::string(cpu::name(cpu::active())).c_str());
    std::printf("active path: %s\n", std::string(cpu::name(cpu::active())).c_str());
}

TEST(CpuPaths, ANewProcessReadsTheSettingOnceAndWarnsOnceOfOneItCannotFollow) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* setting : {"portable", "avx512", "sse9"}) {
        SCOPED_TRACE(setting);
        const cpu::Choice choice = cpu::choose(setting, cpu::detected());
        const std::string command = std::string("MURMELTIDE_CPU_PATH=") + setting + " '" + self +
                                    "' --gtest_also_run_disabled_tests "
                                    "--gtest_filter=CpuPaths.DISABLED_ReportsTheActivePath 2>&1";
        FILE* child = ::popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string output;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, child))
            output.append(buffer, n);
        ASSERT_EQ(::pclose(child), 0) << output;
        const std::string line = "active path: " + std::string(cpu::name(choice.path)) + "\n";
        const auto first = output.find(line);
        ASSERT_NE(first, std::string::npos) << output;
        EXPECT_NE(output.find(line, first + 1), std::string::npos) << output;
        std::size_t warnings = 0;
        for (auto at = output.find("[WARN]"); at != std::string::npos;
             at = output.find("[WARN]", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, choice.warning.empty() ? 0u : 1u) << output;
        if (!choice.warning.empty())
            EXPECT_NE(output.find(choice.warning), std::string::npos) << output;
    }
}

// ---- the kernels, path by path ----------------------------------------------------------------

class KernelPaths : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!cpu::supported(GetParam()))
            GTEST_SKIP() << "this processor (with its operating system) does not run the "
                         << cpu::name(GetParam()) << " path; its copies are never called here";
    }
};

// The recognisers' row passes at every length around the vector widths, from unaligned starts,
// with subnormal values and products that overflow.
TEST_P(KernelPaths, RowPassesGiveThePortableValues) {
    for (const std::size_t n :
         {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 127u, 512u, 1027u}) {
        SCOPED_TRACE(n);
        auto from = noise(n + 1, static_cast<std::uint32_t>(n) + 1, 4.0f);
        if (n > 4) {
            from[2] = 1e-40f;
            from[3] = 3e38f;
        }
        const auto start = noise(n + 1, static_cast<std::uint32_t>(n) + 100);
        for (const float scale : {0.37f, -1.5f, 1e-3f}) {
            const auto [scaled, scaledWide] = onBoth(GetParam(), [&] {
                std::vector<float> to(n + 1, 0.0f);
                detail::scaleInto(from.data() + 1, n, scale, to.data() + 1);
                return to;
            });
            EXPECT_TRUE(sameValues(scaled, scaledWide)) << "scaleInto " << scale;
            const auto [added, addedWide] = onBoth(GetParam(), [&] {
                auto to = start;
                detail::addScaledRow(to.data() + 1, scale, from.data() + 1, n);
                detail::addScaledRow(to.data() + 1, -scale * 0.5f, from.data() + 1, n);
                return to;
            });
            EXPECT_TRUE(sameValues(added, addedWide)) << "addScaledRow " << scale;
            const auto [set, setWide] = onBoth(GetParam(), [&] {
                auto to = start;
                detail::setScaledRow(to.data() + 1, scale, from.data() + 1, n);
                return to;
            });
            EXPECT_TRUE(sameValues(set, setWide)) << "setScaledRow " << scale;
        }
    }
}

// Keyword alignment over more keywords than a vector holds, frames of two widths, a blank inside
// and beyond the frame, wildcards, repeated tokens, and NaN and infinite log-probabilities.
TEST_P(KernelPaths, KeywordAlignmentGivesThePortableTablesAndBests) {
    std::mt19937 random(7);
    LogProbMatrix frames;
    for (int t = 0; t < 53; ++t) {
        const std::size_t width = t % 11 == 5 ? 24 : 41;
        auto frame = noise(width, static_cast<std::uint32_t>(t) + 1, 6.0f);
        for (float& v : frame)
            v = v - 8.0f;
        frame[static_cast<std::size_t>(t) % width] = -0.1f;
        frames.push_back(std::move(frame));
    }
    frames[9][3] = std::nanf("");
    frames[17][5] = -INFINITY;
    frames[30][7] = INFINITY;
    std::vector<std::vector<std::int64_t>> terms;
    std::uniform_int_distribution<int> token(1, 40), length(1, 9);
    for (int k = 0; k < 37; ++k) {
        std::vector<std::int64_t> ids;
        for (int j = length(random); j > 0; --j)
            ids.push_back(k % 7 == 3 && j == 2 ? -1 : token(random));
        if (k % 5 == 1 && ids.size() > 1)
            ids[1] = ids[0];  // a repeated token needs a blank between
        terms.push_back(ids);
    }
    terms.push_back({});
    std::vector<const std::vector<std::int64_t>*> keywords;
    for (const auto& ids : terms)
        keywords.push_back(&ids);
    for (const std::int64_t blank : {0, 99}) {
        for (const auto& [from, to] :
             std::vector<std::pair<std::size_t, std::size_t>>{{0, 53}, {4, 40}, {7, 8}}) {
            SCOPED_TRACE(::testing::Message()
                         << "blank " << blank << ", frames " << from << "-" << to);
            const auto [tables, tablesWide] = onBoth(GetParam(), [&] {
                return CtcDPAlgorithm::fillCompletionsForEach(frames, keywords, blank, from, to);
            });
            ASSERT_EQ(tables.size(), tablesWide.size());
            for (std::size_t i = 0; i < tables.size(); ++i) {
                EXPECT_TRUE(sameValues(tables[i].score, tablesWide[i].score)) << i;
                EXPECT_TRUE(sameValues(tables[i].start, tablesWide[i].start)) << i;
                EXPECT_TRUE(sameValues(tables[i].end, tablesWide[i].end)) << i;
            }
            const auto [scores, scoresWide] = onBoth(GetParam(), [&] {
                return CtcDPAlgorithm::completionScoresForEach(frames, keywords, blank, from, to);
            });
            ASSERT_EQ(scores.size(), scoresWide.size());
            for (std::size_t i = 0; i < scores.size(); ++i)
                EXPECT_TRUE(sameValues(scores[i], scoresWide[i])) << i;
            const auto [best, bestWide] = onBoth(GetParam(), [&] {
                return CtcDPAlgorithm::bestCompletionsForEach(frames, keywords, blank, from, to);
            });
            EXPECT_TRUE(sameValues(best, bestWide));
        }
    }
}

// The spotter's log-softmax over frames shorter than, as long as and longer than a block of 16.
TEST_P(KernelPaths, LogSoftmaxGivesThePortableValues) {
    LogProbMatrix raw;
    for (const std::size_t size : {1u, 5u, 15u, 16u, 17u, 33u, 250u, 1025u})
        raw.push_back(noise(size, static_cast<std::uint32_t>(size), 12.0f));
    raw[3][4] = -INFINITY;
    for (const float temperature : {1.0f, 0.7f}) {
        SCOPED_TRACE(temperature);
        const auto [soft, softWide] = onBoth(GetParam(), [&] {
            return CtcKeywordSpotter::applyLogSoftmax(raw, 2, temperature, 0.25f);
        });
        ASSERT_EQ(soft.size(), softWide.size());
        for (std::size_t t = 0; t < soft.size(); ++t) {
            if (GetParam() == Path::avx2) {
                EXPECT_TRUE(sameValues(soft[t], softWide[t])) << "frame " << t;
                continue;
            }
            // AVX-512 sums in registers: fused multiply-adds in the exponential and another
            // order of the lanes' double sums move the shift by a few units in the last place.
            ASSERT_EQ(soft[t].size(), softWide[t].size());
            // The -inf logit stays -inf on both, which no tolerance measures.
            for (std::size_t i = 0; i < soft[t].size(); ++i) {
                if (std::isinf(soft[t][i]))
                    EXPECT_EQ(softWide[t][i], soft[t][i]) << "frame " << t << " at " << i;
                else
                    EXPECT_NEAR(softWide[t][i], soft[t][i], 1e-5f * (1.0f + std::fabs(soft[t][i])))
                        << "frame " << t << " at " << i;
            }
        }
    }
}

// The front end in three shapes (pre-emphasis through the sixteen-lane DFT; windowing as the
// lanes read, the benchmark's settings; a size the lanes do not fit), on tame input and on
// input with a NaN and a huge sample, which takes the plain recomputation.
TEST_P(KernelPaths, LogMelGivesThePortableValues) {
    struct Shape {
        int mels, nFFT, hop, win;
        float preemph;
        AudioMelSpectrogram::LogFloorMode mode;
    };
    auto audio = noise(16000 * 2 + 123, 3, 0.5f);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] += 0.3f * std::sin(0.05f * static_cast<float>(i));
    auto wild = audio;
    wild[4000] = std::nanf("");
    wild[12000] = 1e30f;
    for (const Shape shape :
         {Shape{128, 512, 160, 400, 0.97f, AudioMelSpectrogram::LogFloorMode::additive},
          Shape{128, 512, 160, 400, 0.0f, AudioMelSpectrogram::LogFloorMode::additive},
          Shape{80, 400, 160, 400, 0.0f, AudioMelSpectrogram::LogFloorMode::clamped}}) {
        SCOPED_TRACE(::testing::Message() << shape.mels << " mels, " << shape.nFFT << " FFT");
        for (const auto* samples : {&audio, &wild}) {
            const auto [melMajor, melMajorWide] = onBoth(GetParam(), [&] {
                AudioMelSpectrogram mel(16000, shape.mels, shape.nFFT, shape.hop, shape.win,
                                        shape.preemph, 1, 5.9604645e-8f, shape.mode);
                return mel.computeFlat(*samples).mel;
            });
            EXPECT_TRUE(sameValues(melMajor, melMajorWide)) << (samples == &wild ? "wild" : "");
            const auto [timeMajor, timeMajorWide] = onBoth(GetParam(), [&] {
                AudioMelSpectrogram mel(16000, shape.mels, shape.nFFT, shape.hop, shape.win,
                                        shape.preemph, 1, 5.9604645e-8f, shape.mode);
                return mel.computeFlatTransposed(*samples, 0.1f).mel;
            });
            EXPECT_TRUE(sameValues(timeMajor, timeMajorWide)) << (samples == &wild ? "wild" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WiderThanPortable, KernelPaths,
                         ::testing::Values(Path::avx2, Path::avx512),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             return std::string(cpu::name(info.param));
                         });
