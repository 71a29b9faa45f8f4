// The reference mel against torchaudio's transform with the same settings, and the padding,
// window and filterbank on their own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "LoopbackHubServer.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2MelExtractor.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
namespace fs = std::filesystem;

namespace {

// The silent value comes from a floor of 1e-5 under the logarithm: ln(1e-5) is -11.512925, adding
// 4 gives -7.512925, and dividing by 4 gives this constant.
constexpr float kSilence = -1.8782313f;  // (ln(1e-5) + 4) / 4

void writeFloats(const fs::path& file, const std::vector<float>& values) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is complete before another process opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Opening at the end makes tellg report the file's size. The integer division drops any trailing
// bytes that don't fill a float, and the seek back to 0 is needed before reading. The file must
// exist, so the caller checks the script's exit status first.
std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::vector<float> values(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

}  // namespace

// Debian's interpreter, which holds python3-torchaudio, whatever python3 the PATH finds first.
std::string python() {
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

TEST(StyleTTS2Mel, MatchesTorchaudioOnAChirpWithNoise) {
    std::vector<float> samples(3 * 24000);
    // The fixed seed repeats the noise from run to run. Another standard library may draw other
    // values, which does no harm, as both sides read the same samples.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 24000.0;
        // The phase 100t + 1500t² has the slope 100 + 3000t, so the tone sweeps from 100 Hz to
        // 9100 Hz over the three seconds and moves energy through the bands. The phase is computed
        // in double, and only the result is narrowed.
        samples[i] =
            static_cast<float>(0.5 * std::sin(2 * M_PI * (100 * t + 1500 * t * t))) + noise(random);
    }
    murmeltide::testing::TempFolder folder;
    const fs::path in = fs::path(folder.path()) / "in.f32",
                   out = fs::path(folder.path()) / "out.f32";
    writeFloats(in, samples);
    const int status =
        std::system((python() + " " TORCHAUDIO_MEL " " + in.string() + " " + out.string()).c_str());
    // std::system returns a wait status, not the exit code, so the macros must unpack it before
    // the comparison with 77.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-torchaudio is not installed (scripts/install-deps)";
    ASSERT_EQ(status, 0);
    const std::vector<float> peer = readFloats(out);

    StyleTTS2MelExtractor extractor;
    const auto mel = extractor.extract(samples);
    // One frame per 300 samples plus one: 72000 / 300 + 1 = 241. The sizes must agree before the
    // loop below indexes both arrays.
    ASSERT_EQ(mel.frames, 241);
    ASSERT_EQ(peer.size(), mel.values.size());
    float worst = 0;
    for (std::size_t i = 0; i < peer.size(); ++i)
        worst = std::max(worst, std::abs(peer[i] - mel.values[i]));
    EXPECT_LT(worst, 1e-4f);
}

TEST(StyleTTS2Mel, FrameCountsSilenceAndBandOrder) {
    StyleTTS2MelExtractor extractor;
    const auto empty = extractor.extract({});
    ASSERT_EQ(empty.frames, 1);
    for (float v : empty.values)
        EXPECT_NEAR(v, kSilence, 1e-6f);
    // Silence of 1200 samples gives 1200 / 300 + 1 = 5 frames; an empty signal still gives one.
    EXPECT_EQ(extractor.extract(std::vector<float>(1200)).frames, 5);
    std::vector<float> second(24000);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<float>(i) / 24000.0f;  // louder frame after frame
    const auto mel = extractor.extract(second);
    ASSERT_EQ(mel.frames, 81);
    // With 81 frames to a band, index 80 is the last frame of band 0 and index 81 would begin band
    // 1.
    ASSERT_EQ(mel.values.size(), 80u * 81u);
    // Band-major: band 0's frames come first and grow with the ramp.
    EXPECT_LT(mel.values[1], mel.values[80]);
    // Only the frame count is fixed for NaN and infinity; the values are left open.
    for (float x : {std::nanf(""), INFINITY}) {
        const auto odd = extractor.extract(std::vector<float>{x});
        EXPECT_EQ(odd.frames, 1);
    }
}

TEST(StyleTTS2Mel, ShortSignalsArePaddedWithClampedReflections) {
    std::vector<float> x(10);
    for (int i = 0; i < 10; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(i);
    // The signal sits at indices 1024 to 1033. Index i on the left mirrors x[1024 - i], clamped to
    // the last sample: index 1016 reads x[8], while index 0 would want x[1024] and gets x[9]. The
    // right side mirrors down to x[0] and stays there.
    const std::vector<float> padded = StyleTTS2MelExtractor::reflectPad(x, 1024);
    ASSERT_EQ(padded.size(), 2058u);
    for (int i = 0; i < 1016; ++i)
        ASSERT_EQ(padded[static_cast<std::size_t>(i)], 9.0f) << i;
    for (int i = 1016; i < 1024; ++i)
        EXPECT_EQ(padded[static_cast<std::size_t>(i)], static_cast<float>(1024 - i)) << i;
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(padded[1034 + static_cast<std::size_t>(j)], static_cast<float>(8 - j)) << j;
    for (std::size_t i = 1043; i < padded.size(); ++i)
        ASSERT_EQ(padded[i], 0.0f) << i;
    // With nothing to reflect, the padding is zeros on both sides, 2 * 3 = 6 of them.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 3), std::vector<float>(6, 0.0f));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(x, 0), x);
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(std::vector<float>{1, 2, 3}, 2),
              (std::vector<float>{3, 2, 1, 2, 3, 2, 1}));

    // The 1200 values are centred in 2048, leaving (2048 - 1200) / 2 = 424 zeros on each side. The
    // window is periodic: its peak falls exactly on sample 600 and sample 1199 is still above
    // zero, where a symmetric window would end at zero.
    const std::vector<float> w = StyleTTS2MelExtractor::hannWindow(1200, 2048);
    EXPECT_EQ(w[423], 0.0f);
    EXPECT_EQ(w[424], 0.0f);
    EXPECT_FLOAT_EQ(w[424 + 600], 1.0f);
    EXPECT_GT(w[1623], 0.0f);
    EXPECT_EQ(w[1624], 0.0f);

    StyleTTS2MelExtractor extractor;
    // The weights lie band after band, 1025 bins each (2048 / 2 + 1), so bin k of band b is at b *
    // 1025 + k.
    const std::vector<float>& fb = extractor.melFilterbankFlat();
    EXPECT_EQ(extractor.nFreqBins(), 1025);
    EXPECT_EQ(fb[0], 0.0f);
    EXPECT_GT(fb[1], 0.0f);
    // The last band falls to zero at 8000 Hz, bin 1024.
    EXPECT_NEAR(fb[79 * 1025 + 1024], 0.0f, 1e-5f);
    EXPECT_GT(fb[79 * 1025 + 1023], 0.0f);
}
