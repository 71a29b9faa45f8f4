// Records the default input and the default output's monitor for a number of seconds into two
// WAV files through the capture path of a recording (record streams, per-buffer level, gate and
// silence check, rings, writer threads): the whole-process side of the comparison with two
// plain recording clients. Usage: capture_run SECONDS FOLDER
#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/PulseAudio.h"
#include "recording/CaptureBuffers.h"
#include "recording/TrackFileWriter.h"

using namespace tessarine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS FOLDER\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    try {
        auto probe = pulse::Connection::open(QStringLiteral("capture run"));
        const pulse::ServerInfo server = probe->serverInfo();
        QString monitor;
        for (const auto& sink : probe->sinks())
            if (sink.name == server.defaultSinkName) monitor = sink.monitorSourceName;

        SystemAudioGate gate;
        MicSilenceWatchdog silence(1 << 30, std::nullopt, {});
        std::atomic<float> level{0};
        struct Track {
            std::shared_ptr<pulse::Connection> connection;
            std::unique_ptr<TrackFileWriter> writer;
            std::unique_ptr<pulse::RecordStream> stream;
        };
        auto open = [&](const QString& source, const QString& file, bool isMic) {
            Track t;
            t.connection = pulse::Connection::open(QStringLiteral("capture run"));
            auto info = t.connection->source(source.isEmpty() ? QStringLiteral("@DEFAULT_SOURCE@") : source);
            const AudioFormat format = interleavedFloatFormat(info->rate, info->channels);
            t.writer = std::make_unique<TrackFileWriter>(QDir(folder).filePath(file), format, nullptr, true);
            TrackFileWriter* writer = t.writer.get();
            pulse::RecordStream::Options options;
            options.sourceName = source;
            options.format = format;
            t.stream = pulse::RecordStream::open(t.connection, options, [&, writer, format, isMic](const float* s, uint32_t n) {
                const auto view = AudioBufferView::interleavedFloat(s, n, format.sampleRate, format.channelCount);
                if (isMic) {
                    level = meterLevel(channelZeroRMS(view));
                    silence.check(view);
                    (void)gate.isActive();
                } else {
                    gate.update(view);
                    level = meterLevel(bufferRMS(view).level);
                }
                writer->push(s, n);
            });
            return t;
        };
        Track mic = open({}, QStringLiteral("mic.wav"), true);
        Track system = open(monitor, QStringLiteral("system.wav"), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
        mic.stream.reset();
        system.stream.reset();
        mic.writer->finish();
        system.writer->finish();
    } catch (const pulse::PulseError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
