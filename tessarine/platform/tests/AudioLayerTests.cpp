// The audio layer on its own: the crash-safe WAV writer, the ring, and the sound-server client
// against the test environment's PulseAudio daemon (scripts/with-test-services).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <thread>

#include "platform/AudioRing.h"
#include "platform/PulseAudio.h"
#include "platform/WavFileWriter.h"

using namespace tessarine;

namespace {

struct WavHeader {
    QByteArray bytes;
    QByteArray tag(int at) const { return bytes.mid(at, 4); }
    uint32_t u32(int at) const {
        uint32_t v;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    }
    uint64_t u64(int at) const {
        uint64_t v;
        std::memcpy(&v, bytes.constData() + at, 8);
        return v;
    }
};

WavHeader readFile(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return {f.readAll()};
}

std::vector<float> ramp(size_t count) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = float(i % 1000) / 1000.0f;
    return v;
}

}  // namespace

TEST(WavFileWriter, HeaderComesFirstDataLastAndSizesExactOnClose) {
    QTemporaryDir dir;
    const QString path = dir.filePath("mic.wav");
    const auto samples = ramp(48000 * 2);  // one second of stereo
    {
        WavFileWriter writer(path, 48000, 2);
        // Before any sample: a complete header whose open data chunk comes last.
        const WavHeader empty = readFile(path);
        ASSERT_EQ(empty.bytes.size(), 80);
        EXPECT_EQ(empty.tag(0), "RIFF");
        EXPECT_EQ(empty.tag(8), "WAVE");
        EXPECT_EQ(empty.tag(12), "JUNK");
        EXPECT_EQ(empty.tag(48), "fmt ");
        EXPECT_EQ(empty.tag(72), "data");
        EXPECT_EQ(empty.u32(48 + 8 + 12) & 0xFFFF, 8u);  // block align: two float channels

        writer.write(samples.data(), samples.size());
        // While open the header claims what is there and at most two seconds more, so a
        // kill leaves a header the repair shrinks to the full length.
        const WavHeader open = readFile(path);
        const uint32_t claimed = open.u32(76);
        EXPECT_GE(claimed, samples.size() * 4);
        EXPECT_LE(claimed, samples.size() * 4 + 48000u * 8 * 2 + 48000u * 8);
        EXPECT_EQ(open.u32(4), 72 + claimed);
    }
    const WavHeader closed = readFile(path);
    ASSERT_EQ(closed.bytes.size(), 80 + qsizetype(samples.size() * 4));
    EXPECT_EQ(closed.u32(76), samples.size() * 4);
    EXPECT_EQ(closed.u32(4), closed.bytes.size() - 8);
    EXPECT_EQ(std::memcmp(closed.bytes.constData() + 80, samples.data(), samples.size() * 4), 0);

    // ffmpeg reads it as what was written: 48 kHz, two channels, one second.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries",
                            "stream=sample_rate,channels,codec_name", "-of", "default=nw=1", path});
    ASSERT_TRUE(probe.waitForFinished(10000));
    const QString out = probe.readAllStandardOutput();
    EXPECT_TRUE(out.contains("codec_name=pcm_f32le")) << out.toStdString();
    EXPECT_TRUE(out.contains("sample_rate=48000"));
    EXPECT_TRUE(out.contains("channels=2"));
}

TEST(WavFileWriter, BecomesRF64PastTheRiffLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("long.wav");
    const auto samples = ramp(16000);
    const uint64_t limit = 80 + 16000 * 4 + 100;  // the claim ahead crosses it at once
    {
        WavFileWriter writer(path, 16000, 1, limit);
        writer.write(samples.data(), samples.size());
        const WavHeader open = readFile(path);
        EXPECT_EQ(open.tag(0), "RF64");
        EXPECT_EQ(open.tag(12), "ds64");
        EXPECT_EQ(open.u32(4), 0xFFFFFFFFu);
        EXPECT_EQ(open.u32(76), 0xFFFFFFFFu);
        EXPECT_GE(open.u64(28), samples.size() * 4);
        writer.write(samples.data(), samples.size());
    }
    const WavHeader closed = readFile(path);
    EXPECT_EQ(closed.tag(0), "RF64");
    EXPECT_EQ(closed.u64(20), uint64_t(closed.bytes.size() - 8));  // RIFF size
    EXPECT_EQ(closed.u64(28), samples.size() * 8);                 // data size
    EXPECT_EQ(closed.u64(36), samples.size() * 2);                 // frames
}

TEST(WavFileWriter, UnwritablePlaceFails) {
    EXPECT_THROW(WavFileWriter("/proc/no-such-dir/x.wav", 48000, 1), WavFileError);
    EXPECT_THROW(WavFileWriter(QDir::tempPath() + "/x.wav", 0, 1), WavFileError);
}

TEST(AudioRing, WrapsAroundAndRefusesWhatDoesNotFit) {
    AudioRing ring(8);
    const float a[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(ring.write(a, 6));
    EXPECT_FALSE(ring.write(a, 3));  // only 2 free: refused whole
    ring.consume(4);
    ASSERT_TRUE(ring.write(a, 6));  // wraps
    const auto spans = ring.readable();
    ASSERT_EQ(spans.total(), 8u);
    std::vector<float> got(spans.first, spans.first + spans.firstCount);
    got.insert(got.end(), spans.second, spans.second + spans.secondCount);
    EXPECT_EQ(got, (std::vector<float>{5, 6, 1, 2, 3, 4, 5, 6}));
}

TEST(PulseLayer, ControlCharactersLeaveProperties) {
    EXPECT_EQ(pulse::cleanProperty("Zo\x01om\n\x7f"), "Zoom");
    EXPECT_EQ(pulse::cleanProperty(nullptr), "");
}

TEST(PulseLayer, RecordsASourceAndSeesItselfAsAClient) {
    auto connection = pulse::Connection::open("tessarine-tests");
    const pulse::ServerInfo server = connection->serverInfo();
    EXPECT_EQ(server.defaultSourceName, "tessarine_mic");
    bool sawMic = false, sawMonitor = false;
    for (const auto& source : connection->sources()) {
        if (source.name == "tessarine_mic")
            sawMic = !source.isMonitor && source.channels > 0;
        if (source.name == "tessarine_null.monitor")
            sawMonitor = source.isMonitor;
    }
    EXPECT_TRUE(sawMic);
    EXPECT_TRUE(sawMonitor);

    // A monitor, so the microphone-activity tests running beside this one do not count it.
    std::atomic<uint64_t> frames{0};
    auto stream = pulse::RecordStream::open(connection, {.sourceName = "tessarine_null.monitor"},
                                            [&](const float*, uint32_t n) { frames += n; });
    EXPECT_EQ(stream->sourceName(), "tessarine_null.monitor");
    EXPECT_EQ(stream->format().sampleType, SampleType::Float32);
    // A tenth of a second of audio, allowing a daemon starved of CPU by a busy machine 10 s.
    for (int i = 0; i < 500 && frames < 4800; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(frames.load(), 4800u);

    bool sawSelf = false;
    for (const auto& client : connection->sourceOutputs()) {
        if (client.processId() == QCoreApplication::applicationPid())
            sawSelf = !client.corked;
    }
    EXPECT_TRUE(sawSelf);

    EXPECT_THROW(pulse::RecordStream::open(connection, {.sourceName = "no_such_source"},
                                           [](const float*, uint32_t) {}),
                 pulse::PulseError);
}

TEST(PulseLayer, NoServerFailsPlainly) {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    try {
        pulse::Connection::open("tessarine-tests", 2);
        ADD_FAILURE() << "connected to nothing";
    } catch (const pulse::PulseError& error) {
        EXPECT_TRUE(error.description().startsWith("Could not connect to the sound server"))
            << error.what();
    }
    qputenv("PULSE_SERVER", saved);
}
