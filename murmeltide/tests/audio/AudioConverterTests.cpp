#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/resource.h>

#include "AudioFixtures.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

using namespace murmeltide;
using fixtures::quoted;

namespace {

AudioPCMBuffer planarBuffer(double rate, const std::vector<std::vector<float>>& channels) {
    auto frames = static_cast<std::uint32_t>(channels[0].size());
    AudioPCMBuffer b(AudioFormat::standard(rate, static_cast<std::uint32_t>(channels.size())),
                     frames);
    for (std::uint32_t c = 0; c < channels.size(); ++c) {
        std::memcpy(b.floatChannelData(c), channels[c].data(), frames * sizeof(float));
    }
    b.setFrameLength(frames);
    return b;
}

template <typename F>
std::string errorText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(AudioConverter, BufferInTargetFormatIsCopied) {
    AudioConverter converter;
    auto tone = fixtures::sine(440, 16000, 1000);
    EXPECT_EQ(converter.resampleBuffer(planarBuffer(16000, {tone})), tone);
    AudioPCMBuffer empty(AudioFormat::standard(16000), 64);
    EXPECT_TRUE(converter.resampleBuffer(empty).empty());
}

TEST(AudioConverter, StereoAndIntegerBuffersBecomeMono) {
    AudioConverter converter;
    std::vector<float> left(3200, 0.5f), right(3200, -0.25f);
    auto mono = converter.resampleBuffer(planarBuffer(16000, {left, right}));
    ASSERT_EQ(mono.size(), 3200u);
    EXPECT_FLOAT_EQ(mono[100], 0.125f);

    // Interleaved 16-bit stereo at 48 kHz: a third as many samples, the channels' mean.
    AudioPCMBuffer ints({CommonFormat::pcmFormatInt16, 48000, 2, true}, 4800);
    std::int16_t* p = ints.int16ChannelData(0);
    for (int i = 0; i < 4800; ++i) {
        p[2 * i] = 16384;
        p[2 * i + 1] = 0;
    }
    ints.setFrameLength(4800);
    auto down = converter.resampleBuffer(ints);
    EXPECT_NEAR(static_cast<double>(down.size()), 1600, 2);
    EXPECT_NEAR(down[800], 0.25, 1e-3);
}

TEST(AudioConverter, SixChannelsAreMixedAndInterpolatedByHand) {
    AudioConverter converter(std::nullopt, true);
    std::vector<std::vector<float>> channels(6, std::vector<float>(3001));
    for (std::size_t c = 0; c < 6; ++c) {
        for (std::size_t i = 0; i < 3001; ++i)
            channels[c][i] = static_cast<float>(i) * 0.001f * static_cast<float>(c);
    }
    auto out = converter.resampleBuffer(planarBuffer(48000, channels));
    ASSERT_EQ(out.size(), 1000u);  // trunc(3001 / 3)
    for (std::size_t i : {0u, 1u, 500u, 999u}) {
        float mean = 0;
        for (std::size_t c = 0; c < 6; ++c)
            mean += channels[c][3 * i];
        EXPECT_FLOAT_EQ(out[i], mean * (1.0f / 6.0f)) << i;
    }
}

TEST(AudioConverter, ResampleKeepsPitchAndScreensTrivialCases) {
    AudioConverter converter;
    auto tone = fixtures::sine(1000, 16000, 16000);
    EXPECT_EQ(converter.resample(tone, 16000), tone);
    EXPECT_TRUE(converter.resample({}, 44100).empty());

    auto high = fixtures::sine(1000, 44100, 44100);
    auto down = converter.resample(high, 44100);
    EXPECT_NEAR(static_cast<double>(down.size()), 16000, 2);
    EXPECT_NEAR(fixtures::crossingsPerSecond(down, 16000), 2000, 10);
    // Compare with the ideal tone away from the edges.
    for (std::size_t i = 2000; i < 14000; i += 997)
        EXPECT_NEAR(down[i], tone[i], 0.02) << i;
    EXPECT_THROW(converter.resample({0.1f}, 44100, -5), AudioConverterError);
}

TEST(AudioConverter, AnUpsamplingOfThousandsOfTimesComesOutWholeInBoundedMemory) {
    // A file may claim a rate of a few hertz. Asked for the whole output at once the resampler
    // sized its buffers by it (hundreds of megabytes for a kilobyte of input); it is now fed in
    // pieces, and every sample must still come out.
    AudioConverter converter;
    const auto slow = fixtures::sine(0.25, 2, 600);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto up = converter.resample(slow, 2);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_NEAR(static_cast<double>(up.size()), 600 * 8000, 8000);
    EXPECT_NEAR(fixtures::crossingsPerSecond(up, 16000), 0.5, 0.05);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // in KB; the output is 19 MB
}

TEST(AudioConverter, SampleBuffers) {
    AudioConverter converter;
    AudioSampleBuffer none;
    EXPECT_EQ(errorText([&] { converter.extractAVAudioPCMBuffer(none); }),
              "Sample buffer is missing a valid audio format description.");

    AudioSampleBuffer zero{AudioFormat::standard(48000, 2), 0, {}};
    auto empty = converter.extractAVAudioPCMBuffer(zero);
    EXPECT_EQ(empty.frameLength(), 0u);
    EXPECT_TRUE(converter.resampleSampleBuffer(zero).empty());

    AudioSampleBuffer shortData{AudioFormat{CommonFormat::pcmFormatInt16, 16000, 1, true}, 10,
                                std::vector<std::byte>(8)};
    EXPECT_EQ(errorText([&] { converter.extractAVAudioPCMBuffer(shortData); }),
              "Failed to copy samples from the captured sample buffer (status: -12737)");

    AudioSampleBuffer badRate{AudioFormat::standard(0), 1, std::vector<std::byte>(4)};
    EXPECT_EQ(errorText([&] { converter.extractAVAudioPCMBuffer(badRate); }),
              "Failed to create an audio format for the source samples.");

    // Interleaved 16-bit stereo at 16 kHz: through the converter, the channels' mean.
    std::vector<std::int16_t> pcm(2 * 160);
    for (std::size_t i = 0; i < 160; ++i) {
        pcm[2 * i] = 8192;
        pcm[2 * i + 1] = 8192;
    }
    AudioSampleBuffer stereo{AudioFormat{CommonFormat::pcmFormatInt16, 16000, 2, true}, 160,
                             std::vector<std::byte>(pcm.size() * 2)};
    std::memcpy(stereo.data.data(), pcm.data(), stereo.data.size());
    auto mono = converter.resampleSampleBuffer(stereo);
    ASSERT_EQ(mono.size(), 160u);
    EXPECT_FLOAT_EQ(mono[10], 0.25f);
}

TEST(AudioConverter, ErrorTexts) {
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(),
                 "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError(AudioConverterError::Kind::failedToCreateConverter).what(),
                 "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer).what(),
                 "Failed to create conversion buffer");
}

// The pan filters hold '|', so each option word is quoted for the shell.
std::string quotedOptions(const std::string& options) {
    std::string out, word;
    std::istringstream words(options);
    while (words >> word)
        out += "'" + word + "' ";
    return out;
}

class AudioFiles : public ::testing::Test {
protected:
    fixtures::TempDir dir;
    AudioConverter converter;
};

TEST_F(AudioFiles, WavAtTheTargetRate) {
    auto tone = fixtures::sine(440, 16000, 16000);
    auto out = converter.resampleAudioFile(fixtures::writeWav(dir / "a.wav", tone, 16000));
    ASSERT_EQ(out.size(), tone.size());
    for (std::size_t i = 0; i < tone.size(); i += 101)
        EXPECT_NEAR(out[i], tone[i], 1.0 / 16000) << i;

    EXPECT_TRUE(
        converter.resampleAudioFile(fixtures::writeWav(dir / "empty.wav", {}, 16000)).empty());
}

// The length a file states, read without decoding it: in seconds at the file's own rate; an
// empty file states none, and a missing one fails as reading it would.
TEST_F(AudioFiles, StatedDurationIsTheFilesOwnLength) {
    const auto tone = fixtures::sine(440, 44100, 44100 * 3 / 2);
    EXPECT_DOUBLE_EQ(*statedAudioDuration(fixtures::writeWav(dir / "a.wav", tone, 44100)), 1.5);
    EXPECT_EQ(statedAudioDuration(fixtures::writeWav(dir / "empty.wav", {}, 16000)), std::nullopt);
    EXPECT_THROW(statedAudioDuration(dir / "missing.wav"), AudioFileError);
}

TEST_F(AudioFiles, EncodedFormats) {
    auto source = fixtures::writeWav(dir / "tone.wav", fixtures::sine(440, 16000, 32000), 16000);
    struct Case {
        std::string name;
        std::string options;
        double rate;  // the file's own rate
    };
    for (const Case& c : std::vector<Case>{
             {"stereo16k.wav", "-af pan=stereo|c0=c0|c1=c0 -c:a pcm_s16le", 16000},
             {"stereo44k.flac", "-af pan=stereo|c0=c0|c1=c0 -ar 44100", 44100},
             {"tone.mp3", "-ar 44100 -b:a 128k", 44100},
             {"tone.m4a", "-af pan=stereo|c0=c0|c1=c0 -ar 48000 -c:a aac", 48000},
             {"tone.opus", "-c:a libopus -b:a 64k", 48000},
             {"surround.wav",
              "-af pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0 -ar 48000 -c:a pcm_f32le", 48000},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixtures::ffmpeg("-i " + quoted(source) + " " + quotedOptions(c.options) + " " +
                                     quoted(dir / c.name)));
        auto out = converter.resampleAudioFile(dir / c.name);
        // Two seconds, give or take the encoders' priming and padding.
        EXPECT_NEAR(static_cast<double>(out.size()), 32000, 1600);
        std::vector<float> middle(out.begin() + 4000, out.end() - 4000);
        EXPECT_NEAR(fixtures::crossingsPerSecond(middle, 16000), 880, 8);
        float peak = 0;
        for (float x : middle)
            peak = std::max(peak, std::fabs(x));
        EXPECT_NEAR(peak, 0.5, 0.08);  // a mono mix-down of identical channels keeps the level
    }
}

TEST_F(AudioFiles, UnreadableFilesKeepTheirOwnError) {
    fixtures::writeFile(dir / "junk.wav", std::vector<std::uint8_t>(300, 0x41));
    for (auto path : {dir / "missing.wav", dir / "junk.wav"}) {
        try {
            converter.resampleAudioFile(path);
            ADD_FAILURE() << path;
        } catch (const AudioFileError& e) {
            EXPECT_EQ(e.kind(), AudioFileError::Kind::openFailed);
            EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos);
        }
    }
}

TEST_F(AudioFiles, RatesNoRecordingHasAreRefusedBeforeTheyAreRead) {
    // At 1 Hz a WAV file of 96 KB claimed thirteen hours: brought up to 16 kHz it took 5 GB, and
    // a file ten times as long more than the computer held. Rates of 2^31 Hz and more FFmpeg
    // itself refuses, as nothing but "invalid data".
    struct Case {
        std::uint32_t rate;
        const char* stated;  // as the error names it; null when the file is read
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : std::vector<Case>{{0, "0"},
                                           {1, "1"},
                                           {999, "999"},
                                           {1000, nullptr},
                                           {384000, nullptr},
                                           {384001, "384,001"},
                                           {1600000000, "1,600,000,000"},
                                           {4000000000, "4,000,000,000"},
                                           {4294967295, "4,294,967,295"}}) {
        SCOPED_TRACE(c.rate);
        // 48000 samples whose header states the rate (its byte-rate field cannot always).
        auto bytes = AudioWAV::data(fixtures::sine(440, 16000, 48000), 16000, false);
        for (int i = 0; i < 4; ++i)
            bytes[24 + i] = static_cast<std::uint8_t>(c.rate >> (8 * i));
        const auto path = dir / "claims.wav";
        fixtures::writeFile(path, bytes);
        if (!c.stated) {
            EXPECT_FALSE(converter.resampleAudioFile(path).empty());
            continue;
        }
        const std::string expected = std::string("states a sample rate of ") + c.stated +
                                     " Hz; audio files are read at 1,000 Hz to 384,000 Hz";
        try {
            (void)converter.resampleAudioFile(path);
            ADD_FAILURE() << "read";
        } catch (const AudioFileError& e) {
            EXPECT_EQ(e.kind(), AudioFileError::Kind::unsupportedSampleRate);
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
        // The long-recording path, which streams to a temporary file, refuses it the same way.
        try {
            (void)AudioSourceFactory().makeDiskBackedSource(path, 16000);
            ADD_FAILURE() << "streamed";
        } catch (const AudioSourceError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // in KB
}

TEST_F(AudioFiles, AWavWhoseDataSizeClaimsMoreThanTheFileHoldsIsReadByItsBytes) {
    // A cut-off download or a hostile header: a data chunk of 2 GB in a file of 32 KB.
    const auto tone = fixtures::sine(440, 16000, 16000);
    auto bytes = AudioWAV::data(tone, 16000, false);
    const std::uint32_t claim = 0x7fff0000;
    for (int i = 0; i < 4; ++i)
        bytes[40 + i] = static_cast<std::uint8_t>(claim >> (8 * i));
    fixtures::writeFile(dir / "claims.wav", bytes);
    const auto read = converter.resampleAudioFile(dir / "claims.wav");
    ASSERT_EQ(read.size(), tone.size());
    EXPECT_NEAR(read[100], tone[100], 1.0 / 16000);
    EXPECT_LT(read.capacity(), 2 * tone.size());  // the reservation followed the bytes
}

// A file cut off or damaged is read up to the damage, which is named; a whole file has none.
TEST_F(AudioFiles, DamageIsNamedOnceTheFileIsReadThrough) {
    const auto tone = fixtures::sine(440, 16000, 16000);
    const auto whole = AudioWAV::data(tone, 16000, false);
    const auto wav = [&](const std::string& name, std::vector<std::uint8_t> bytes) {
        fixtures::writeFile(dir / name, bytes);
        return dir / name;
    };
    std::vector<std::uint8_t> streamed = whole;  // as a pipe's writer leaves the data size
    for (int i = 0; i < 4; ++i)
        streamed[40 + i] = 0xff;
    std::vector<std::uint8_t> claims = whole;
    const std::uint32_t claim = 0x7fff0000;
    for (int i = 0; i < 4; ++i)
        claims[40 + i] = static_cast<std::uint8_t>(claim >> (8 * i));
    auto source = fixtures::writeWav(dir / "tone.wav", fixtures::sine(440, 16000, 48000), 16000);
    ASSERT_TRUE(fixtures::ffmpeg("-i " + quoted(source) + " -b:a 64k " + quoted(dir / "tone.mp3")));
    struct Case {
        std::filesystem::path file;
        std::optional<std::string> damage;
    };
    for (const Case& c : std::vector<Case>{
             {wav("whole.wav", whole), std::nullopt},
             {wav("cut.wav", {whole.begin(), whole.begin() + 44 + 2 * 4800 + 1}),
              "it ends at 0.30 s of the 1.00 s its header states"},
             {wav("claims.wav", claims), "it ends at 1.00 s of the 67106.82 s its header states"},
             {wav("streamed.wav", streamed), std::nullopt},
             {dir / "tone.mp3", std::nullopt},
         }) {
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_EQ(audioFileDamage(c.file), c.damage);
    }
    // Packets of an MP3 overwritten in its middle: left out, or the file refused, never read as
    // whole.
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(dir / "tone.mp3", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    const auto damaged = wav("damaged.mp3", bytes);
    try {
        const auto damage = audioFileDamage(damaged);
        ASSERT_TRUE(damage);
        EXPECT_NE(damage->find("damaged packet"), std::string::npos) << *damage;
    } catch (const AudioFileError& e) {
        EXPECT_EQ(e.kind(), AudioFileError::Kind::readFailed) << e.what();
    }
}

TEST_F(AudioFiles, AClaimedDurationBeyondWhatTheBytesHoldReservesNoMore) {
    // A 16 kHz MP3 of a fifth of a second whose Info frame is made to claim two days: the
    // reservation followed the claim (700 MB for a file of under 1 KB).
    auto source = fixtures::writeWav(dir / "tone.wav", fixtures::sine(440, 16000, 3200), 16000);
    const auto honest = dir / "honest.mp3";
    ASSERT_TRUE(fixtures::ffmpeg("-i " + quoted(source) + " -b:a 24k " + quoted(honest)));
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(honest, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string text(bytes.begin(), bytes.end());
    const auto tag = text.find("Info");
    ASSERT_NE(tag, std::string::npos);
    ASSERT_TRUE(bytes[tag + 7] & 1);  // the frame count is present
    constexpr std::uint32_t kTwoDaysOfFrames = 48u * 3600u * 16000u / 576u;
    for (int i = 0; i < 4; ++i)
        bytes[tag + 8 + i] = static_cast<std::uint8_t>(kTwoDaysOfFrames >> (24 - 8 * i));
    const auto claims = dir / "claims-two-days.mp3";
    fixtures::writeFile(claims, bytes);

    const auto expected = converter.resampleAudioFile(honest);
    const auto read = converter.resampleAudioFile(claims);
    // The claimed count also ends the encoder's padding trim, so a frame more may come.
    ASSERT_GE(read.size(), expected.size());
    EXPECT_LE(read.size(), expected.size() + 1152);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read.begin()));
    EXPECT_LT(read.capacity(), std::size_t{1} << 20);
}

TEST_F(AudioFiles, NamesThatLookLikeFfmpegUrlsAreFileNames) {
    // A readable file behind an FFmpeg protocol prefix: taken as a URL it would decode.
    auto real = fixtures::writeWav(dir / "a.wav", fixtures::sine(440, 16000, 1600), 16000);
    const std::filesystem::path name = "concat:" + real.string() + "|" + real.string();
    try {
        converter.resampleAudioFile(name);
        ADD_FAILURE() << "opened through the concat protocol";
    } catch (const AudioFileError& e) {
        EXPECT_EQ(e.kind(), AudioFileError::Kind::openFailed);
        EXPECT_EQ(e.code(), -ENOENT);  // FFmpeg reports errno values negated
    }
}
