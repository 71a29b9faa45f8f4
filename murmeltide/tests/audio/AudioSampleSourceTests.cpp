/*
 * Exercises the array-backed and disk-backed sample sources: how ranges are clipped when copied,
 * how an audio file is turned into a raw float file at the requested rate, and what remains on
 * disk after a failure. The disk tests share a fixture that points TMPDIR at a folder of its own,
 * so the factory writes its raw files there and leftovers can be counted by name. Input files live
 * in a second folder and never enter that count. Some tests also change process-wide state, namely
 * TMPDIR, the file-size limit and a signal handler, which has to be put back before other tests
 * run.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <regex>

#include "AudioFixtures.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

namespace {

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(i);
    return v;
}

// Points the temporary folder at a test folder so leftovers can be counted.
class TempFolderOverride {
public:
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // survive the change.
    explicit TempFolderOverride(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR"))
            previous_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolderOverride() {
        // An empty saved value means TMPDIR was unset or empty; both end as unset.
        if (previous_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", previous_.c_str(), 1);
        }
    }

private:
    std::string previous_;
};

std::size_t streamingFiles(const fs::path& folder) {
    std::size_t n = 0;
    for (auto& entry : fs::directory_iterator(folder)) {
        // Adds the bool as 0 or 1. The prefix must match the name pattern checked in
        // StereoFileBecomesPrivateMappedFloats, or the leftover checks would pass without seeing
        // anything.
        n += entry.path().filename().string().starts_with("murmeltide-streaming-");
    }
    return n;
}

}  // namespace

TEST(AudioSampleSource, CopySamplesRanges) {
    ArrayAudioSampleSource source(ramp(100));
    struct Case {
        std::int64_t offset, count;
        std::vector<float> expected;  // destination after the copy, from all -1
    };
    std::vector<float> minus(10, -1.0f);
    auto expect = [&](std::initializer_list<float> head) {
        std::vector<float> v = minus;
        std::copy(head.begin(), head.end(), v.begin());
        return v;
    };
    // A negative offset is moved to 0 without shortening the count or shifting the destination: -5
    // with 10 gives samples 0 to 9. At 97 just three samples remain, so the other seven slots keep
    // their -1.
    for (const Case& c : std::vector<Case>{
             {-5, 10, expect({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
             {97, 10, expect({97, 98, 99})},
             {10, 0, minus},
             {100, 5, minus},
             {3, -2, minus},
         }) {
        std::vector<float> destination = minus;
        source.copySamples(destination.data(), c.offset, c.count);
        EXPECT_EQ(destination, c.expected) << c.offset << "," << c.count;
    }
    ArrayAudioSampleSource empty({});
    std::vector<float> destination = minus;
    empty.copySamples(destination.data(), 0, 10);
    EXPECT_EQ(destination, minus);
}

class DiskBacked : public ::testing::Test {
protected:
    fixtures::TempDir dir;
    fixtures::TempDir temp;
    // Must come after temp: it needs that path when built, and it is destroyed first, so TMPDIR is
    // restored before the folder object goes.
    TempFolderOverride override{temp.path()};
    AudioSourceFactory factory;
};

TEST_F(DiskBacked, StereoFileBecomesPrivateMappedFloats) {
    auto mono = fixtures::writeWav(dir / "tone.wav", fixtures::sine(440, 44100, 441000), 44100);
    ASSERT_TRUE(fixtures::ffmpeg("-i " + fixtures::quoted(mono) + " -af 'pan=stereo|c0=c0|c1=c0' " +
                                 fixtures::quoted(dir / "stereo.flac")));
    auto [source, seconds] = factory.makeDiskBackedSource(dir / "stereo.flac", 16000);
    EXPECT_GE(seconds, 0.0);
    // 441000 samples at 44.1 kHz last 10 s, hence 160000 at 16 kHz; the margin of 50 is about 3
    // ms.
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 160000, 50);
    EXPECT_EQ(fs::file_size(source.fileURL()),
              static_cast<std::uintmax_t>(source.sampleCount()) * 4);
    EXPECT_EQ(source.fileURL().parent_path(), temp.path());
    // The name carries an upper-case version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    EXPECT_TRUE(
        std::regex_match(source.fileURL().filename().string(),
                         std::regex("murmeltide-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                    "[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.raw")));
    struct stat info {};
    ASSERT_EQ(::stat(source.fileURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::vector<float> window(16000);
    source.copySamples(window.data(), 48000, 16000);
    // A 440 Hz sine crosses zero twice per cycle, so one second holds 880 crossings. A wrong rate
    // or sample format would shift this figure.
    EXPECT_NEAR(fixtures::crossingsPerSecond(window, 16000), 880, 4);

    DiskBackedAudioSampleSource copy = source;  // copies share the file
    source.cleanup();
    EXPECT_FALSE(fs::exists(copy.fileURL()));
    copy.cleanup();                                       // already gone: silent
    EXPECT_EQ(copy.sampleCount(), source.sampleCount());  // the mapping outlives the file
}

TEST_F(DiskBacked, EmptyFileAndSameRate) {
    auto [empty, _] =
        factory.makeDiskBackedSource(fixtures::writeWav(dir / "e.wav", {}, 16000), 16000);
    EXPECT_EQ(empty.sampleCount(), 0);
    EXPECT_EQ(fs::file_size(empty.fileURL()), 0u);
    empty.cleanup();

    auto ramped = fixtures::sine(100, 16000, 40000);
    auto [same, __] =
        factory.makeDiskBackedSource(fixtures::writeWav(dir / "s.wav", ramped, 16000), 16000);
    // With equal rates the count must be exact, unlike after resampling.
    ASSERT_EQ(same.sampleCount(), 40000);
    std::vector<float> got(40000);
    same.copySamples(got.data(), 0, 40000);
    for (std::size_t i = 0; i < got.size(); i += 333)
        EXPECT_NEAR(got[i], ramped[i], 1.0 / 16000);
    same.cleanup();
}

TEST_F(DiskBacked, FailuresLeaveNoTemporaryFile) {
    try {
        factory.makeDiskBackedSource(dir / "missing.m4a", 16000);
        // FAIL() normally returns from the test instead of throwing, so the catch below cannot
        // swallow it.
        FAIL();
    } catch (const AudioSourceError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "Processing failed: Streaming audio source creation failed: "))
            << e.what();
    }

    auto wav = fixtures::writeWav(dir / "t.wav", fixtures::sine(440, 16000, 16000), 16000);
    try {
        factory.makeDiskBackedSource(wav, 0);
        FAIL();
    } catch (const AudioSourceError& e) {
        // regex_match needs the whole string to fit, so message() has to come without the prefix
        // that what() carries.
        EXPECT_TRUE(std::regex_match(
            e.message(), std::regex("Unsupported audio format .*; failed to create converter")))
            << e.what();
    }
    EXPECT_EQ(streamingFiles(temp.path()), 0u);

    // A write that fails part-way (the file-size limit stands in for a full disk).
    auto long_ = fixtures::writeWav(dir / "long.wav", fixtures::sine(440, 16000, 160000), 16000);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 160000 floats need 640000 bytes, so a limit of 65536 stops the output about a tenth of the
    // way. Lowering just the soft limit allows it to be raised again afterwards.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string message;
    // No FAIL() in here: returning early would leave the limit and the handler changed. If nothing
    // is thrown, message stays empty and the prefix check below fails.
    try {
        factory.makeDiskBackedSource(long_, 16000);
    } catch (const AudioSourceError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so no write can meet the small limit with the default action
    // active.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(message.starts_with("Processing failed: Streaming audio source creation failed: "))
        << message;
    EXPECT_EQ(streamingFiles(temp.path()), 0u);

    // A temporary folder that cannot be written.
    ::setenv("TMPDIR", (dir / "no-such-folder").c_str(), 1);
    // TMPDIR needs no reset here, since the fixture restores it when the test ends.
    try {
        factory.makeDiskBackedSource(wav, 16000);
        FAIL();
    } catch (const AudioSourceError& e) {
        EXPECT_TRUE(e.message().starts_with("Failed to create temporary audio buffer at "))
            << e.what();
    }
}
