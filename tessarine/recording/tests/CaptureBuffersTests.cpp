/*
 * Drives the capture-side helpers with synthetic buffers: level metering and downmix, the system
 * audio gate, the two watchdogs that move to another device, and the track writer. The gate gets
 * its time as an argument and the silence watchdog counts buffers, so those tests need no real
 * waiting. The data watchdog and the writer are given real time, and their callbacks record into
 * lists under a mutex. Those lists are declared before the object that calls back, so they are
 * destroyed after it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "recording/CaptureBuffers.h"
#include "recording/TrackFileWriter.h"

using namespace tessarine;

namespace {
// An interleaved float buffer whose every sample of channel c is levels[c].
struct Block {
    // The view is built on this storage, so a Block must outlive every use of its view.
    std::vector<float> samples;
    AudioBufferView view;
    Block(std::vector<float> levels, uint32_t frames, double rate = 48000) {
        const auto channels = uint32_t(levels.size());
        samples.resize(size_t(frames) * channels);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                samples[f * channels + c] = levels[c];
        view = AudioBufferView::interleavedFloat(samples.data(), frames, rate, channels);
    }
};
}  // namespace

TEST(CaptureBuffers, LevelsAndDownmix) {
    // The loud channel decides; the meter is six times the level, clamped.
    Block stereo({0.0f, 0.5f}, 256);
    EXPECT_FLOAT_EQ(bufferRMS(stereo.view).level, 0.5f);
    EXPECT_EQ(bufferRMS(stereo.view).frames, 256u);
    // Reads just the first channel, which is silent here, while bufferRMS reports the loud second
    // one.
    EXPECT_FLOAT_EQ(channelZeroRMS(stereo.view), 0.0f);
    EXPECT_FLOAT_EQ(meterLevel(0.1f), 0.6f);
    EXPECT_FLOAT_EQ(meterLevel(0.5f), 1.0f);

    std::vector<float> scratch(256);
    const AudioBufferView mono = downmixToMono(stereo.view, scratch.data());
    EXPECT_EQ(mono.format.channelCount, 1u);
    EXPECT_EQ(mono.frames, 256u);
    // The downmix averages the channels: (0 + 0.5) / 2 is 0.25, where a plain sum would give 0.5.
    EXPECT_FLOAT_EQ(static_cast<const float*>(mono.planes[0])[10], 0.25f);

    Block one({0.3f}, 16);
    // A mono source comes back as its own plane without a copy, so the result is valid only as
    // long as the source's samples.
    EXPECT_EQ(downmixToMono(one.view, scratch.data()).planes[0], one.view.planes[0]);

    AudioBufferView empty;  // no float data, no channels
    EXPECT_EQ(bufferRMS(empty).frames, 0u);
    EXPECT_EQ(bufferRMS(empty).level, 0.0f);
}

TEST(CaptureBuffers, GateHysteresis) {
    SystemAudioGate gate;
    const uint64_t second = 1'000'000'000;
    struct Step {
        float level;
        uint64_t at;
        bool active;
    };
    // Strict thresholds to become and stay active; at least 0.8 s of quiet to let go, and
    // only when a buffer arrives.
    const std::vector<Step> steps = {
        {0.001f, 0, false},
        {0.0011f, 1 * second, true},
        {0.0007f, 5 * second, true},
        {0.0007f, 9 * second, true},
        {0.0005f, 9 * second + second / 2, true},
        {0.0005f, 9 * second + 8 * second / 10, false},
    };
    // One gate goes through all rows, so each depends on those before it. 0.0007 could not open
    // the gate but keeps it open. The quiet time runs from the last loud buffer at 9 s: at 9.5 s
    // it is 0.5 s and the gate holds, at 9.8 s it reaches 0.8 s and the gate closes, although the
    // first quiet buffer came only 0.3 s earlier.
    for (const Step& step : steps) {
        Block b({step.level}, 128);
        gate.update(b.view, step.at);
        EXPECT_EQ(gate.isActive(), step.active) << step.level << " at " << step.at;
    }
    AudioBufferView noData;
    gate.update(noData, 100 * second);  // counts as level 0
    EXPECT_FALSE(gate.isActive());
}

TEST(CaptureBuffers, SilenceWatchdogCountsBuffersAndRunsOutOfDevices) {
    // The figures match the whole 1024-frame buffers in a second, times ten, with a floor of 100:
    // 48000 / 1024 is 46.9, giving 460, while 8000 would give just 70.
    EXPECT_EQ(MicSilenceWatchdog::thresholdFor(48000), 460);
    EXPECT_EQ(MicSilenceWatchdog::thresholdFor(44100), 430);
    EXPECT_EQ(MicSilenceWatchdog::thresholdFor(16000), 150);
    EXPECT_EQ(MicSilenceWatchdog::thresholdFor(8000), 100);

    std::mutex mutex;
    std::vector<int> attempts;
    const std::vector<QString> candidates = {"second", "third"};
    // The argument is the number of the fallback wanted, from 0. Returning nothing means there is
    // no further device, which exhausts the watchdog.
    MicSilenceWatchdog watchdog(460, QString("first"), [&](int n) -> std::optional<QString> {
        std::lock_guard lock(mutex);
        attempts.push_back(n);
        if (n < int(candidates.size()))
            return candidates[size_t(n)];
        return std::nullopt;
    });
    Block silent({0.0000999f}, 1024);
    Block edge({0.0001f}, 1024);
    for (int i = 0; i < 459; ++i)
        watchdog.check(silent.view);
    watchdog.check(edge.view);  // exactly 0.0001 is not silence: the count starts again
    for (int i = 0; i < 459; ++i)
        watchdog.check(silent.view);
    // The list is read without the lock below, which relies on drain() having let pending
    // callbacks finish.
    watchdog.drain();
    EXPECT_TRUE(attempts.empty());
    // The 460th silent buffer in a row, which asks for fallback 0.
    watchdog.check(silent.view);
    watchdog.drain();
    // Each device gets a full count of its own: the first round asks for fallback 1, "third", and
    // the second for fallback 2, which does not exist.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 460; ++i)
            watchdog.check(silent.view);
        watchdog.drain();
    }
    EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(watchdog.isExhausted());
    // More than two further thresholds of silence, yet an exhausted watchdog asks for nothing.
    for (int i = 0; i < 1000; ++i)
        watchdog.check(silent.view);
    watchdog.drain();
    EXPECT_EQ(attempts.size(), 3u);
}

TEST(CaptureBuffers, DataWatchdogFallsBackPerEmptyPeriodAndResetsOnData) {
    std::mutex mutex;
    std::vector<int> attempts;
    std::vector<QString> notices;
    auto watchdog = std::make_shared<AudioDataWatchdog>(
        0.05,
        [&](int n) -> std::optional<QString> {
            std::lock_guard lock(mutex);
            attempts.push_back(n);
            return n == 0 ? std::optional<QString>("usb") : std::nullopt;
        },
        [&](const QString& name) {
            std::lock_guard lock(mutex);
            notices.push_back(name);
        });
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return attempts.size();
    };
    // The checks run on the watchdog's own thread: wait for them, however slow the machine.
    const auto waitForAttempts = [&](size_t n) {
        // Gives up after about 3 s, so a watchdog that makes no attempt fails the checks that
        // follow instead of hanging the test.
        for (int i = 0; i < 300 && count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    watchdog->start();
    waitForAttempts(2);  // two empty periods
    {
        std::lock_guard lock(mutex);
        // At least two, because further periods may pass before the lock is taken. The notices
        // stay exact, since fallback 1 and later find no device and announce none.
        ASSERT_GE(attempts.size(), 2u);
        EXPECT_EQ(attempts[0], 0);
        EXPECT_EQ(attempts[1], 1);
        EXPECT_EQ(notices, std::vector<QString>{"usb"});
        attempts.clear();
    }
    // Data in every period: the count goes back to 0, so the next stall starts at fallback 0.
    for (int i = 0; i < 8; ++i) {
        // Marking every 15 ms puts data well inside each 50 ms period; the 120 ms in total span at
        // least two checks.
        watchdog->markDataSeen();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    {
        std::lock_guard lock(mutex);
        // Drops attempts made before the first mark took effect, so that the next entry belongs to
        // the new stall.
        attempts.clear();
    }
    waitForAttempts(1);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts[0], 0);
    }
    watchdog->stop();
    // Longer than one period, so a check already under way at stop() can finish before the count
    // is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const size_t afterStop = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(count(), afterStop);  // a stopped watchdog checks no more
}

TEST(TrackFileWriter, WritesWhatWasPushedAndReportsAFailedOpenOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("system.wav");
    {
        TrackFileWriter writer(path, interleavedFloatFormat(16000, 2), {}, true);
        Block b({0.25f, -0.25f}, 1600);
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(writer.push(b.samples.data(), 1600));
        writer.finish();
        EXPECT_EQ(writer.writtenFrames(), 16000u);
        EXPECT_FALSE(writer.push(b.samples.data(), 1600));  // finished: refused and counted
        EXPECT_EQ(writer.lostFrames(), 1600u);
    }
    // Ten pushes of 1600 frames make 16000, each of two 4-byte floats, behind 80 bytes of header.
    // The size is read after the writer is gone.
    EXPECT_EQ(QFile(path).size(), 80 + 16000 * 8);

    std::mutex mutex;
    std::vector<TrackFileWriter::Problem> problems;
    TrackFileWriter broken(
        "/proc/none/mic.wav", interleavedFloatFormat(16000, 1),
        [&](const TrackFileWriter::Problem& p) {
            std::lock_guard lock(mutex);
            problems.push_back(p);
        },
        false);
    Block b({0.1f}, 160);
    for (int i = 0; i < 5; ++i) {
        broken.push(b.samples.data(), 160);
        // The pauses spread the pushes over time, giving the writer room for repeated attempts
        // that must not each be reported.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    broken.finish();
    std::lock_guard lock(mutex);
    int opens = 0, lost = 0;
    for (const auto& p : problems) {
        opens += p.kind == TrackFileWriter::Problem::Kind::Open;
        lost += p.kind == TrackFileWriter::Problem::Kind::Lost;
    }
    EXPECT_EQ(opens, 1);  // then rate-limited
    EXPECT_EQ(lost, 1);   // reported once
    // All five pushes of 160 frames count as lost, including those made before the failure was
    // known.
    EXPECT_EQ(broken.lostFrames(), 800u);
}
