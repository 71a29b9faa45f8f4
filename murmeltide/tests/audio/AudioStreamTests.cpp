/*
 * Exercises a stream that gathers samples written in pieces of any size and hands them out as
 * timed chunks, which may overlap. A bound consumer is called from within write, an async one runs
 * on another thread, and with no consumer bound the ready chunks wait in the buffer to be pulled.
 * The tests mostly write ramps and compare sample values and start times by hand-computed
 * positions, at 16000 samples per second. They cover the startup and chunking strategies,
 * timestamps that leave gaps or step back, consumers that throw or unbind themselves, and
 * unbinding while async work is pending.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "murmeltide/audio/AudioStream.hpp"

using namespace murmeltide;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {

// chunks[i] and times[i] belong to the same delivery.
struct Received {
    std::vector<std::vector<float>> chunks;
    std::vector<double> times;
};

// The returned consumer refers to r, which must outlive its deliveries. It takes no lock, so it
// suits bind, where calls happen on the writing thread, and not bindAsync.
AudioStream::Consumer recorder(Received& r) {
    return [&r](const std::vector<float>& chunk, double time) {
        r.chunks.push_back(chunk);
        r.times.push_back(time);
    };
}

// Sample i has the value i, so a chunk shows where it came from.
std::vector<float> streamRamp(std::size_t n, float from = 0) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

}  // namespace

TEST(AudioStream, SizesAndConstructionErrors) {
    AudioStream s(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    // Without a skip duration the skip equals the chunk, so nothing overlaps, and the default
    // buffer holds two chunks.
    EXPECT_EQ(s.chunkSize(), 16000);
    EXPECT_EQ(s.skipSize(), 16000);
    EXPECT_EQ(s.capacity(), 32000);
    EXPECT_EQ(s.overlapSize(), 0);

    auto kindOf = [](auto make) {
        try {
            make();
        } catch (const AudioStreamError& e) {
            return e.kind();
        }
        // Needed because the value returned next is also the one the last case expects; without
        // it, a constructor that threw nothing would pass there.
        ADD_FAILURE() << "no error";
        return AudioStreamError::Kind::bufferTooSmall;
    };
    // 0.00003 s is 0.48 of a sample and the 0.00001 s skip below 0.16, so neither makes a whole
    // sample. A skip of 1.5 s fails for being longer than the chunk.
    EXPECT_EQ(kindOf([] { AudioStream(0.00003); }), AudioStreamError::Kind::invalidChunkDuration);
    EXPECT_EQ(kindOf([] { AudioStream(1.0, 1.5); }), AudioStreamError::Kind::invalidChunkSkip);
    EXPECT_EQ(kindOf([] { AudioStream(1.0, 0.00001); }), AudioStreamError::Kind::invalidChunkSkip);
    // A 0.9 s buffer holds 14400 samples, fewer than one chunk of 16000.
    EXPECT_EQ(kindOf([] {
                  AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::startSilent, 16000,
                              0.9);
              }),
              AudioStreamError::Kind::bufferTooSmall);
}

TEST(AudioStream, StartSilentDeliversAfterOneSkip) {
    for (Chunking chunking : {Chunking::useFixedSkip, Chunking::useMostRecent}) {
        AudioStream s(1.0, 0.5, 10.0, chunking, Startup::startSilent);
        Received r;
        s.bind(recorder(r));
        // The ramp starts at 1 so that its first sample can be told from the silence, and stops
        // one sample short of the 8000-sample skip.
        s.write(streamRamp(7999, 1));
        EXPECT_TRUE(r.chunks.empty());
        s.write(std::vector<float>{8000.0f});
        ASSERT_EQ(r.chunks.size(), 1u);
        // The chunk opens with half a second of silence placed before the stream's start at 10.0,
        // hence 9.5.
        EXPECT_DOUBLE_EQ(r.times[0], 9.5);
        ASSERT_EQ(r.chunks[0].size(), 16000u);
        EXPECT_EQ(r.chunks[0][7999], 0.0f);
        EXPECT_EQ(r.chunks[0][8000], 1.0f);
        EXPECT_EQ(r.chunks[0][15999], 8000.0f);
    }
}

TEST(AudioStream, RampUpGrowsChunksBySkip) {
    AudioStream s(1.0, 0.25, 2.0, Chunking::useFixedSkip, Startup::rampUpChunkSize);
    Received r;
    s.bind(recorder(r));
    auto all = streamRamp(40000);
    // Pieces of 1000 samples complete a 4000-sample skip on each fourth write, so chunks become
    // ready one at a time.
    for (std::size_t at = 0; at < all.size(); at += 1000) {
        s.write(std::span<const float>(all).subspan(at, 1000));
    }
    ASSERT_GE(r.chunks.size(), 7u);
    // While ramping up, the start stays at sample 0 and the size grows: 4000, 8000, 12000, 16000.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.chunks[i].size(), 4000 * (i + 1));
        EXPECT_DOUBLE_EQ(r.times[i], 2.0);
        EXPECT_EQ(r.chunks[i][0], 0.0f);
    }
    // Once full size is reached the start moves by one skip per chunk: chunk 6 begins at sample
    // 12000, at 2.0 + 0.75 = 2.75 s.
    for (std::size_t i = 4; i < r.chunks.size(); ++i) {
        EXPECT_EQ(r.chunks[i].size(), 16000u);
        EXPECT_EQ(r.chunks[i][0], 4000.0f * static_cast<float>(i - 3));
        EXPECT_DOUBLE_EQ(r.times[i], 2.0 + 0.25 * static_cast<double>(i - 3));
    }
}

TEST(AudioStream, FixedSkipDeliversBacklogAndMostRecentSkipsIt) {
    AudioStream fixed(1.0, 0.5, 3.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    Received a;
    fixed.bind(recorder(a));
    fixed.write(streamRamp(24000));
    // 24000 samples hold two overlapping chunks, 0 to 15999 and 8000 to 23999.
    ASSERT_EQ(a.chunks.size(), 2u);
    EXPECT_DOUBLE_EQ(a.times[0], 3.0);
    EXPECT_DOUBLE_EQ(a.times[1], 3.5);
    EXPECT_EQ(a.chunks[1][0], 8000.0f);

    AudioStream recent(1.0, 0.5, 3.0, Chunking::useMostRecent, Startup::waitForFullChunk);
    Received b;
    recent.bind(recorder(b));
    recent.write(streamRamp(80000));
    ASSERT_EQ(b.chunks.size(), 1u);
    // 80000 samples are 5 s, so the stream ends at 8.0 and the newest full chunk starts one second
    // earlier, at sample 64000.
    EXPECT_DOUBLE_EQ(b.times[0], 7.0);
    EXPECT_EQ(b.chunks[0].front(), 64000.0f);
    EXPECT_EQ(b.chunks[0].back(), 79999.0f);
    // The last half second stays as the overlap of the next chunk.
    recent.unbind();
    recent.write(streamRamp(8000, 80000));
    auto next = recent.readChunkIfAvailable();
    ASSERT_TRUE(next);
    // The kept samples 72000 to 79999 plus the 8000 new ones make one chunk, which starts 4.5 s
    // after 3.0.
    EXPECT_EQ(next->chunk.front(), 72000.0f);
    EXPECT_DOUBLE_EQ(next->chunkStartTime, 7.5);
}

TEST(AudioStream, TimestampsInsertSilenceOrOverwrite) {
    AudioStream s(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    // A timestamp marks the end of the samples written with it: 4000 samples ending at 0.25 s
    // start at 0.
    s.write(streamRamp(4000, 1), 0.25);
    // 0.25 s later than this write would otherwise end: 4000 zeros first.
    s.write(streamRamp(4000, 10001), 0.25 + 0.25 + 0.25);
    // With no timestamp the samples follow straight on, filling 12000 to 15999 and completing the
    // chunk.
    s.write(streamRamp(4000, 20001));
    auto c = s.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->chunk[3999], 4000.0f);
    EXPECT_EQ(c->chunk[4000], 0.0f);
    EXPECT_EQ(c->chunk[7999], 0.0f);
    EXPECT_EQ(c->chunk[8000], 10001.0f);
    EXPECT_EQ(c->chunk[12000], 20001.0f);

    // Stamped with the previous write's end: overwrites the newest 4000 samples.
    s.write(streamRamp(4000, 30001));
    // The write before ended at 1.25 s, so this one would end at 1.5 s. Its stamp is 0.25 s
    // earlier, which moves the write position back by 4000 samples.
    s.write(streamRamp(4000, 40001), 1.25);
    s.write(streamRamp(12000, 50001));
    c = s.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 1.0);
    EXPECT_EQ(c->chunk[0], 40001.0f);
    EXPECT_EQ(c->chunk[4000], 50001.0f);
    EXPECT_FALSE(s.hasNewChunk());
}

TEST(AudioStream, EmptyWritesAndConsumerFailures) {
    AudioStream s(0.5, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    int calls = 0;
    s.bind([&](const std::vector<float>&, double) {
        ++calls;
        throw std::runtime_error("consumer failed");
    });
    s.write(std::vector<float>{});
    EXPECT_EQ(calls, 0);
    // 24000 samples into a 16000-sample buffer: the oldest 8000 go, two chunks are ready.
    EXPECT_THROW(s.write(streamRamp(24000)), std::runtime_error);
    EXPECT_EQ(calls, 1);           // the delivery loop stopped at the failure
    // The chunk whose consumer threw counts as taken and is not offered again.
    EXPECT_TRUE(s.hasNewChunk());  // the next ready chunk waits
    s.unbind();
    auto pulled = s.withChunkIfAvailable(
        [](std::vector<float> chunk, double time) { return std::make_pair(chunk.size(), time); });
    ASSERT_TRUE(pulled);
    EXPECT_EQ(pulled->first, 8000u);
    // The dropped samples covered 0 to 0.5 s and the failed chunk 0.5 to 1.0 s, so the remaining
    // one starts at 1.0.
    EXPECT_DOUBLE_EQ(pulled->second, 1.0);
    EXPECT_FALSE(s.readChunkIfAvailable());
}

TEST(AudioStream, ConsumerMayUnbindAndBuffersAreConverted) {
    AudioStream s(0.25, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    int calls = 0;
    s.bind([&](const std::vector<float>&, double) {
        ++calls;
        s.unbind();
    });
    // Stereo 48 kHz, converted to 16 kHz mono before it is stored: 12000 frames -> 4000 samples.
    AudioPCMBuffer pcm(AudioFormat::standard(48000, 2), 36000);
    pcm.setFrameLength(36000);
    s.write(pcm);
    // The 0.75 s of audio is enough for more than one chunk. Unbinding inside the callback must
    // neither deadlock nor let the delivery loop call the consumer again; what is left stays for
    // pulling.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(s.hasNewChunk());

    AudioSampleBuffer missing;
    EXPECT_THROW(s.write(missing), AudioConverterError);
}

TEST(AudioStream, AsyncConsumerRunsOffTheWriter) {
    AudioStream s(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    s.bindAsync([&](const std::vector<float>& chunk, double) {
        // The count is shared with the waiting test thread, so it changes under the mutex. Chunks
        // of another size than 0.1 s, 1600 samples, do not count and would make the wait time out.
        std::lock_guard lock(m);
        calls += chunk.size() == 1600;
        cv.notify_all();
    });
    for (int i = 0; i < 3; ++i)
        s.write(streamRamp(1600));
    std::unique_lock lock(m);
    // The predicate also covers chunks delivered before the wait begins. The ten seconds are an
    // upper bound, not a delay.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls == 3; }));
}

TEST(AudioStream, UnbindingWaitsForTheAsyncChunksAlreadyHandedOver) {
    std::vector<double> starts;  // outlives the stream: only the consumer's thread writes it
    AudioStream s(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    s.bindAsync([&](const std::vector<float>&, double start) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // slower than the writer
        starts.push_back(start);
    });
    for (int i = 0; i < 4; ++i)
        s.write(streamRamp(1600));
    // The writer can finish while the consumer, at 5 ms or more per chunk, still has work queued.
    // Unless unbind waited for it, the checks below could see fewer than four entries and read the
    // vector while another thread appends to it.
    s.unbind();
    ASSERT_EQ(starts.size(), 4u);  // all of them, in order
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], 0.1 * static_cast<double>(i), 1e-9) << i;
    s.write(streamRamp(1600));  // unbound: kept for pulling
    EXPECT_TRUE(s.hasNewChunk());
}
