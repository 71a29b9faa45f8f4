#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "AudioFixtures.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"

using murmeltide::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::PaddingMode;
using Floor = AudioMelSpectrogram::LogFloorMode;

// Counts heap allocations made by this thread while counting is on.
namespace {
thread_local bool counting = false;
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

long allocationsDuring(const std::function<void()>& f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations.load();
}

std::vector<float> noise(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Log-mel of one frame in double precision with a plain DFT: the same definition, computed the
// slow way.
std::vector<double> referenceFrame(const AudioMelSpectrogram& mel,
                                   const std::vector<float>& frame) {
    const auto power = fixtures::plainPowerSpectrum(frame.data(), mel.nFFT());
    std::vector<double> out;
    for (const auto& row : mel.melFilterbank()) {
        double e = 0;
        for (std::size_t k = 0; k < row.size(); ++k)
            e += row[k] * power[k];
        out.push_back(e);
    }
    return out;
}

void expectCloseLogs(const std::vector<double>& referenceEnergies, const float* logs, float floor) {
    double peak = *std::max_element(referenceEnergies.begin(), referenceEnergies.end());
    for (std::size_t m = 0; m < referenceEnergies.size(); ++m) {
        if (referenceEnergies[m] < peak * 1e-4)
            continue;
        EXPECT_NEAR(logs[m], std::log(referenceEnergies[m] + floor), 2e-3) << "mel " << m;
    }
}

}  // namespace

TEST(AudioMelSpectrogram, FrameCounts) {
    AudioMelSpectrogram mel;
    struct Case {
        std::size_t samples;
        Mode mode;
        int frames;
    };
    for (const Case& c : std::vector<Case>{{16000, Mode::center, 101},
                                           {16050, Mode::center, 102},
                                           {400, Mode::prePadded, 1},
                                           {300, Mode::prePadded, 0}}) {
        auto r = mel.computeFlatTransposed(noise(c.samples), 0, c.mode);
        EXPECT_EQ(r.melLength, c.frames) << c.samples;
        if (c.frames == 0) {
            EXPECT_EQ(r.numFrames, 1);
            EXPECT_EQ(r.mel, std::vector<float>(128, 0.0f));
        } else {
            EXPECT_EQ(r.mel.size(), static_cast<std::size_t>(c.frames) * 128);
        }
    }
    auto empty = mel.computeFlat({});
    EXPECT_EQ(empty.melLength, 0);
    EXPECT_EQ(empty.numFrames, 1);
    EXPECT_EQ(empty.mel.size(), 128u);
}

TEST(AudioMelSpectrogram, PaddingFramesAndExpectedCount) {
    AudioMelSpectrogram padded(16000, 80, 512, 160, 400, 0.97f, 4);
    auto r = padded.computeFlatTransposed(noise(16000));
    EXPECT_EQ(r.melLength, 101);
    EXPECT_EQ(r.numFrames, 104);
    for (std::size_t i = 101 * 80; i < r.mel.size(); ++i)
        ASSERT_EQ(r.mel[i], 0.0f);
    EXPECT_NE(r.mel[100 * 80], 0.0f);

    // 1600 samples give 11 frames; frames from t = 13 start past the 2112-sample working signal.
    for (Floor mode : {Floor::additive, Floor::clamped}) {
        AudioMelSpectrogram mel(16000, 64, 512, 160, 400, 0.97f, 1, 1e-10f, mode);
        auto longer = mel.computeFlatTransposed(noise(1600), 0, Mode::center, 20);
        ASSERT_EQ(longer.melLength, 20);
        for (int t = 13; t < 20; ++t) {
            for (int m = 0; m < 64; ++m)
                ASSERT_EQ(longer.mel[t * 64 + m], std::log(1e-10f)) << t;
        }
        auto shorter = mel.computeFlatTransposed(noise(1600), 0, Mode::center, 5);
        EXPECT_EQ(shorter.melLength, 5);
        EXPECT_EQ(shorter.mel.size(), 5u * 64);
    }
}

TEST(AudioMelSpectrogram, SilenceGivesTheFloorInBothModes) {
    std::vector<float> zeros(4000, 0.0f);
    for (Floor mode : {Floor::additive, Floor::clamped}) {
        AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, mode);
        auto r = mel.computeFlatTransposed(zeros);
        for (float v : r.mel)
            ASSERT_EQ(v, std::log(5.9604645e-8f));
    }
}

// Energies outside the ordinary range of floats are never taken for ordinary ones (a call that
// has none takes the shorter way): a zero floor over silence gives log 0, and a sample so loud
// that the power of the frame around it overflows leaves that frame without a finite value while
// the other frames keep theirs.
TEST(AudioMelSpectrogram, EnergiesBeyondTheNormalRangeKeepTheirLogarithms) {
    AudioMelSpectrogram zeroFloor(16000, 128, 512, 160, 400, 0.97f, 1, 0.0f);
    for (float v : zeroFloor.computeFlatTransposed(std::vector<float>(4000, 0.0f)).mel)
        ASSERT_EQ(v, -INFINITY);

    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.0f);
    const auto quiet = noise(8000);
    auto loud = quiet;
    loud[4000] = 1e20f;  // the middle of frame 25's window
    const auto a = mel.computeFlatTransposed(quiet);
    const auto b = mel.computeFlatTransposed(loud);
    for (int t = 0; t < b.melLength; ++t) {
        for (int m = 0; m < 128; ++m) {
            const std::size_t i = static_cast<std::size_t>(t) * 128 + static_cast<std::size_t>(m);
            if (t == 25)
                ASSERT_FALSE(std::isfinite(b.mel[i])) << m;
            else if (t < 23 || t > 27)
                ASSERT_EQ(b.mel[i], a.mel[i]) << t << " " << m;
        }
    }
}

// Frames are taken a few batches at a time, and each group's samples are checked for values that
// need the careful way. A NaN at either edge of a group's samples, or the sample before them that
// the pre-emphasis reads, must still spoil every frame that reads it, and only those.
TEST(AudioMelSpectrogram, ANaNSpoilsTheFramesThatReadItWhereverItFalls) {
    const auto clean = noise(16000, 13);  // 101 frames
    for (float preemph : {0.0f, 0.97f}) {
        AudioMelSpectrogram mel(16000, 128, 512, 160, 400, preemph);
        const auto want = mel.computeFlatTransposed(clean);
        // Frame t reads samples 160 t - 200 ... 160 t + 199 (centre padding of 256, a window
        // starting 56 into the DFT), and with pre-emphasis the sample before each.
        for (std::size_t at :
             {std::size_t{0}, std::size_t{4919}, std::size_t{4920}, std::size_t{5159},
              std::size_t{5160}, std::size_t{10039}, std::size_t{10040}, clean.size() - 1}) {
            SCOPED_TRACE(testing::Message() << "preemph " << preemph << " NaN at " << at);
            auto spoilt = clean;
            spoilt[at] = NAN;
            const auto got = mel.computeFlatTransposed(spoilt);
            ASSERT_EQ(got.melLength, want.melLength);
            int spoiltFrames = 0;
            for (int t = 0; t < got.melLength; ++t) {
                const long first = 160L * t - 200 - (preemph != 0.0f ? 1 : 0);
                const long last = 160L * t + 199;
                const bool reads = static_cast<long>(at) >= first && static_cast<long>(at) <= last;
                spoiltFrames += reads ? 1 : 0;
                for (std::size_t m = 0; m < 128; ++m) {
                    const std::size_t i = static_cast<std::size_t>(t) * 128 + m;
                    if (reads)
                        ASSERT_TRUE(std::isnan(got.mel[i])) << t << " " << m;
                    else
                        ASSERT_EQ(got.mel[i], want.mel[i]) << t << " " << m;
                }
            }
            EXPECT_GE(spoiltFrames, 2);
        }
    }
}

TEST(AudioMelSpectrogram, PreEmphasisCarriesTheLastSample) {
    auto x = noise(3200);
    const float previous = 0.3f;
    std::vector<float> y(x.size());
    y[0] = x[0] - 0.97f * previous;
    for (std::size_t i = 1; i < x.size(); ++i)
        y[i] = x[i] - 0.97f * x[i - 1];

    AudioMelSpectrogram withPreemph;
    AudioMelSpectrogram without(16000, 128, 512, 160, 400, 0.0f);
    auto a = withPreemph.computeFlatTransposed(x, previous);
    auto b = without.computeFlatTransposed(y, 123.0f);  // ignored without pre-emphasis
    ASSERT_EQ(a.mel.size(), b.mel.size());
    for (std::size_t i = 0; i < a.mel.size(); ++i)
        ASSERT_NEAR(a.mel[i], b.mel[i], 1e-4) << i;
}

TEST(AudioMelSpectrogram, WindowsAndFilterbank) {
    auto symmetric = AudioMelSpectrogram::makeHannWindow(400, false);
    EXPECT_EQ(symmetric[0], 0.0f);
    EXPECT_NEAR(symmetric[399], 0.0f, 1e-7);
    EXPECT_NE(symmetric[199], 1.0f);
    EXPECT_NE(symmetric[200], 1.0f);
    auto periodic = AudioMelSpectrogram::makeHannWindow(400, true);
    EXPECT_EQ(periodic[0], 0.0f);
    EXPECT_EQ(periodic[200], 1.0f);
    EXPECT_NEAR(periodic[399], 6.169e-5f, 1e-7);

    EXPECT_FLOAT_EQ(AudioMelSpectrogram::hzToMel(1000), 15.000001f);
    EXPECT_NEAR(AudioMelSpectrogram::melToHz(AudioMelSpectrogram::hzToMel(4000)), 4000, 0.01);

    // Every bin that falls exactly on a filter's centre gets the full weight 2 / (r - l).
    int exactCentres = 0;
    for (int sampleRate : {16000, 2000, 8000}) {
        for (int nMels : {1, 3, 14, 40, 128}) {
            const int nFFT = 512;
            auto bank = AudioMelSpectrogram::makeMelFilterbank(
                nFFT, nMels, sampleRate, 0, static_cast<float>(sampleRate) * 0.5f);
            const float melMax =
                AudioMelSpectrogram::hzToMel(static_cast<float>(sampleRate) * 0.5f);
            for (int i = 0; i < nMels; ++i) {
                auto edge = [&](int j) {
                    return AudioMelSpectrogram::melToHz((static_cast<float>(j) * melMax) /
                                                        static_cast<float>(nMels + 1));
                };
                const float l = edge(i), c = edge(i + 1), r = edge(i + 2);
                for (int k = 0; k <= nFFT / 2; ++k) {
                    const float f = (static_cast<float>(k) * static_cast<float>(sampleRate)) / nFFT;
                    if (f == c) {
                        ++exactCentres;
                        EXPECT_EQ(bank[i][k], 2.0f / (r - l));
                    }
                }
            }
        }
    }
    EXPECT_GT(exactCentres, 0);
}

TEST(AudioMelSpectrogram, MatchesASlowReferenceInBothLayouts) {
    AudioMelSpectrogram mel(16000, 80);
    auto tone = fixtures::sine(1000, 16000, 8000);
    auto noisy = noise(8000, 3);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] += 0.05f * noisy[i];

    auto timeMajor = mel.computeFlatTransposed(tone, 0.0f);
    auto melMajor = mel.computeFlat(tone, 0.0f);
    ASSERT_EQ(timeMajor.melLength, melMajor.melLength);
    const int frames = timeMajor.melLength;
    for (int t = 0; t < frames; ++t) {
        for (int m = 0; m < 80; ++m) {
            ASSERT_EQ(melMajor.mel[m * melMajor.numFrames + t], timeMajor.mel[t * 80 + m]);
        }
    }

    // Frame 20, built by hand: pre-emphasis, centre padding, window centred in the DFT frame.
    std::vector<float> y(tone.size());
    y[0] = tone[0];
    for (std::size_t i = 1; i < tone.size(); ++i)
        y[i] = tone[i] - 0.97f * tone[i - 1];
    std::vector<float> frame(512, 0.0f);
    const auto window = AudioMelSpectrogram::makeHannWindow(400, false);
    for (int j = 0; j < 400; ++j) {
        const long index = 20 * 160 + 56 + j - 256;  // working-signal position minus the padding
        frame[56 + j] = y[static_cast<std::size_t>(index)] * window[j];
    }
    expectCloseLogs(referenceFrame(mel, frame), &timeMajor.mel[20 * 80], mel.logFloor());
}

// An even DFT size is computed as a complex DFT of half the size whose bins are then parted;
// sizes whose halves are not whole blocks of the vectorised loop, tiny ones and odd ones (the
// real-input plan) must all give the spectrum of the definition.
TEST(AudioMelSpectrogram, EveryDftSizeMatchesASlowReference) {
    struct Size {
        int nFFT, winLength, nMels;
    };
    for (const Size size :
         {Size{512, 400, 80}, Size{400, 400, 64}, Size{510, 400, 64}, Size{2048, 1200, 80},
          Size{16, 12, 4}, Size{15, 12, 4}, Size{401, 400, 64}}) {
        SCOPED_TRACE(size.nFFT);
        AudioMelSpectrogram mel(16000, size.nMels, size.nFFT, 160, size.winLength, 0.0f);
        const auto signal = noise(8000, 5);
        const auto r = mel.computeFlatTransposed(signal, 0.0f);
        const auto window = AudioMelSpectrogram::makeHannWindow(size.winLength, false);
        const int offset = (size.nFFT - size.winLength) / 2;
        for (int t : {3, 20, 37}) {
            ASSERT_LT(t, r.melLength);
            std::vector<float> frame(static_cast<std::size_t>(size.nFFT), 0.0f);
            for (int j = 0; j < size.winLength; ++j) {
                const long index = t * 160L + offset + j - size.nFFT / 2;
                if (index >= 0 && index < static_cast<long>(signal.size()))
                    frame[offset + j] = signal[static_cast<std::size_t>(index)] * window[j];
            }
            expectCloseLogs(referenceFrame(mel, frame), &r.mel[t * size.nMels], mel.logFloor());
        }
    }
}

TEST(AudioMelSpectrogram, NestedForm) {
    AudioMelSpectrogram mel(16000, 40);
    EXPECT_EQ(mel.compute(noise(100)).melLength, 0);  // (100 - 400) / 160 = -1
    EXPECT_TRUE(mel.compute(noise(100)).mel.empty());
    EXPECT_EQ(mel.compute(noise(300)).melLength, 1);  // (300 - 400) / 160 truncates to 0

    auto signal = noise(2000, 11);
    auto r = mel.compute(signal);
    ASSERT_EQ(r.melLength, 11);
    ASSERT_EQ(r.mel.size(), 1u);
    ASSERT_EQ(r.mel[0].size(), 40u);
    ASSERT_EQ(r.mel[0][0].size(), 11u);
    std::vector<float> frame(512, 0.0f);
    const auto window = AudioMelSpectrogram::makeHannWindow(400, false);
    for (int j = 0; j < 400; ++j)
        frame[j] = signal[3 * 160 + j] * window[j];
    auto reference = referenceFrame(mel, frame);
    std::vector<float> column(40);
    for (int m = 0; m < 40; ++m)
        column[m] = r.mel[0][m][3];
    expectCloseLogs(reference, column.data(), mel.logFloor());
}

TEST(AudioMelSpectrogram, AllocatesNothingPerFrame) {
    AudioMelSpectrogram mel;
    auto shortInput = noise(16000);
    auto longInput = noise(160000);
    long few = allocationsDuring([&] { mel.computeFlatTransposed(shortInput, 0.0f); });
    long many = allocationsDuring([&] { mel.computeFlatTransposed(longInput, 0.0f); });
    EXPECT_EQ(few, many);
    EXPECT_LE(many, 2);  // the working signal and the output
    EXPECT_EQ(allocationsDuring([&] { mel.computeFlat(shortInput); }),
              allocationsDuring([&] { mel.computeFlat(longInput); }));
}
