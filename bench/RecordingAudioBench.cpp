// The recording pipeline's audio work beside the ffmpeg command line doing the same: the mix of
// a two-hour two-track recording into AAC, the microphone-only transcode, the speech-region scan
// of the system track (beside a decode to nothing), and the conversion of one 120-s piece to
// 16 kHz mono 16-bit. Each benchmark runs both sides once and reports both times and the ratio.
//
// The two-hour tracks are written once and kept between runs (about 4 GB in the temporary
// folder), each under a temporary name until complete.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "recording/CaptureBuffers.h"
#include "recording/RecordingAudio.h"
#include "recording/ServerTranscription.h"
#include "shared/AudioFile.h"

using namespace tessarine;

namespace {

constexpr double kHours = 2;
constexpr double kRate = 48000;

QString folder() {
    const QString dir = QDir::temp().filePath(QStringLiteral("tessarine-bench"));
    QDir().mkpath(dir);
    return dir;
}

// Speech-like bursts of noise: 3 s on, 2 s off, on `channels` channels of 32-bit float.
bool writeTrack(const QString& path, std::uint32_t channels, double seconds) {
    if (QFile::exists(path))
        return true;
    const QString partial = path + QStringLiteral(".partial");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto frames = std::uint64_t(seconds * kRate);
    const AudioFormat format{kRate, channels, SampleType::Float32, true};
    QByteArray header = wavFileBytes(format, QByteArray());
    const std::uint64_t bytes = frames * channels * 4;
    for (int i = 0; i < 4; ++i) {
        header[40 + i] = char((bytes >> (8 * i)) & 0xFF);
        header[4 + i] = char(((bytes + 36) >> (8 * i)) & 0xFF);
    }
    out.write(header);
    std::mt19937 rng(channels);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> block(48000 * channels);
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min<std::uint64_t>(48000, frames - done);
        const bool loud = (done / 48000) % 5 < 3;
        for (std::uint64_t i = 0; i < n * channels; ++i)
            block[i] = loud ? noise(rng) : 0.0f;
        if (out.write(reinterpret_cast<const char*>(block.data()), qint64(n * channels * 4)) !=
            qint64(n * channels * 4))
            return false;
        done += n;
    }
    out.close();
    return QFile::rename(partial, path);
}

const QString& micTrack() {
    static const QString path = [] {
        const QString p = QDir(folder()).filePath(QStringLiteral("mic-2h.wav"));
        return writeTrack(p, 1, kHours * 3600) ? p : QString();
    }();
    return path;
}

const QString& systemTrack() {
    static const QString path = [] {
        const QString p = QDir(folder()).filePath(QStringLiteral("system-2h.wav"));
        return writeTrack(p, 2, kHours * 3600) ? p : QString();
    }();
    return path;
}

const QString& pieceTrack() {
    static const QString path = [] {
        const QString p = QDir(folder()).filePath(QStringLiteral("chunk-120s.wav"));
        return writeTrack(p, 2, 120) ? p : QString();
    }();
    return path;
}

// Reads a fixture through once, so that neither side pays for bringing it from the disk.
void warm(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (in.read(chunk.data(), chunk.size()) > 0) {
    }
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ffmpeg(const QString& arguments) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments.toStdString();
    return seconds([&] {
        if (std::system(command.c_str()) != 0)
            std::abort();
    });
}

void report(benchmark::State& state, double ours, double theirs) {
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = theirs;
    state.counters["ratio"] = ours / theirs;
}

QString quoted(const QString& path) {
    return u'\'' + path + u'\'';
}

// Both sides write stereo at 128 kbit/s: the microphone is made stereo before the tool's mix,
// which would otherwise take the first input's mono layout.
void BM_MixTwoHours(benchmark::State& state) {
    if (micTrack().isEmpty() || systemTrack().isEmpty())
        return state.SkipWithError("no fixture");
    const QString ours = QDir(folder()).filePath(QStringLiteral("mix-ours.m4a"));
    const QString theirs = QDir(folder()).filePath(QStringLiteral("mix-ffmpeg.m4a"));
    for (auto _ : state) {
        warm(micTrack());
        warm(systemTrack());
        const double a =
            seconds([&] { RecordingAudio::mixTracks(micTrack(), systemTrack(), ours, 1.0); });
        const double b = ffmpeg(
            QStringLiteral("-i %1 -i %2 -filter_complex "
                           "\"[0:a]aformat=channel_layouts=stereo[m];[1:a]adelay=1000|1000[s];"
                           "[m][s]amix=inputs=2:normalize=0\" "
                           "-c:a aac -b:a 128k %3")
                .arg(quoted(micTrack()), quoted(systemTrack()), quoted(theirs)));
        report(state, a, b);
    }
}
BENCHMARK(BM_MixTwoHours)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_MicOnlyTranscode(benchmark::State& state) {
    if (micTrack().isEmpty())
        return state.SkipWithError("no fixture");
    const QString ours = QDir(folder()).filePath(QStringLiteral("mic-ours.m4a"));
    const QString theirs = QDir(folder()).filePath(QStringLiteral("mic-ffmpeg.m4a"));
    for (auto _ : state) {
        warm(micTrack());
        const double a = seconds(
            [&] { RecordingAudio::transcodeTrack(micTrack(), ours, QStringLiteral("mic-only")); });
        const double b = ffmpeg(
            QStringLiteral("-i %1 -c:a aac -b:a 64k %2").arg(quoted(micTrack()), quoted(theirs)));
        report(state, a, b);
    }
}
BENCHMARK(BM_MicOnlyTranscode)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SpeechRegionScan(benchmark::State& state) {
    if (systemTrack().isEmpty())
        return state.SkipWithError("no fixture");
    for (auto _ : state) {
        warm(systemTrack());
        std::size_t regions = 0;
        const double a =
            seconds([&] { regions = SystemAudioGate::activeRanges(systemTrack()).size(); });
        const double b = ffmpeg(QStringLiteral("-i %1 -f null -").arg(quoted(systemTrack())));
        benchmark::DoNotOptimize(regions);
        report(state, a, b);
    }
}
BENCHMARK(BM_SpeechRegionScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PieceTo16k(benchmark::State& state) {
    if (pieceTrack().isEmpty())
        return state.SkipWithError("no fixture");
    const QString theirs = QDir(folder()).filePath(QStringLiteral("piece-ffmpeg.wav"));
    const auto file = AudioFileReader::open(pieceTrack());
    const RemoteFileTranscriber::Piece piece{0, file->length(), 0};
    for (auto _ : state) {
        warm(pieceTrack());
        QByteArray wav;
        // Several conversions against as many runs of the tool, so process start-up stays small.
        const double a = seconds([&] {
            for (int i = 0; i < 10; ++i)
                wav = RemoteFileTranscriber::pieceAudio(*file, piece, {});
        });
        const double b = seconds([&] {
            for (int i = 0; i < 10; ++i)
                ffmpeg(QStringLiteral("-i %1 -ac 1 -ar 16000 -c:a pcm_s16le %2")
                           .arg(quoted(pieceTrack()), quoted(theirs)));
        });
        benchmark::DoNotOptimize(wav);
        report(state, a, b);
    }
}
BENCHMARK(BM_PieceTo16k)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
