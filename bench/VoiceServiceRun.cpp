// The voice services' own work as whole processes, to time beside command-line peers doing the
// same work on the same files, each run timed from outside as a process (the moment clip has a
// program of its own, voice_clip_run):
//
//   voice_service_run fixtures DIR     writes the files below (once)
//   voice_service_run body DIR OUT     the voice-moments request of a two-hour meeting: the six
//                                      chapter clips DIR/chapter-N.m4a in base64 (18 MB of text)
//                                      with the measurements of 14,401 frames and 600 turns,
//                                      written as its JSON body into OUT
//       peer: sh -c 'cat DIR/chapter-*.m4a | base64 -w0 > OUT'
//
// Fixtures in DIR: moment.wav (ten minutes as the recorder writes the microphone: 48 kHz
// stereo 32-bit float, a voice-like tone) and chapter-1.m4a … chapter-6.m4a (2,359,296 bytes
// each, a full 540 s chapter at 32 kbit/s plus its container; their base64 together is
// 18,874,368 characters, the request's cap).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <cmath>
#include <cstdio>
#include <random>

#include "foundation/Base64.h"
#include "platform/WavFileWriter.h"
#include "voice/VoiceMomentsService.h"

using namespace tessarine;

namespace {

constexpr int chapters = 6;
constexpr qint64 clipBytes = 2359296;

int fixtures(const QDir& dir) {
    dir.mkpath(QStringLiteral("."));
    const QString moment = dir.filePath(QStringLiteral("moment.wav"));
    if (!QFile::exists(moment)) {
        const double rate = 48000;
        WavFileWriter writer(moment + QStringLiteral(".partial"), rate, 2);
        std::vector<float> block(2 * 48000);
        for (int second = 0; second < 600; ++second) {
            for (int i = 0; i < 48000; ++i) {
                const double t = second + i / rate;
                const float v =
                    float(0.3 * std::sin(2 * M_PI * 140 * t) * (std::fmod(t, 3.0) < 2.6 ? 1 : 0));
                block[2 * i] = v;
                block[2 * i + 1] = 0.8f * v;
            }
            writer.write(block.data(), block.size());
        }
        writer.close();
        QFile::rename(moment + QStringLiteral(".partial"), moment);
    }
    std::mt19937 random(5);
    for (int n = 1; n <= chapters; ++n) {
        const QString path = dir.filePath(QStringLiteral("chapter-%1.m4a").arg(n));
        if (QFile::exists(path))
            continue;
        QByteArray bytes(clipBytes, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    return 0;
}

// What the measurement of a two-hour meeting holds: four series of 14,401 half-second frames
// (gaps where nobody spoke) and 300 turns of the user among 600.
VoiceMeasurements twoHours() {
    VoiceMeasurements m;
    m.floor = -62.4;
    m.hasThemTrack = true;
    const int frames = 2 * 7200 + 1;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> level(-45, -20);
    for (int i = 0; i < frames; ++i) {
        const bool mine = (i / 24) % 2 == 1;
        m.series.youDb.push_back(mine ? std::optional(std::nearbyint(level(random) * 10) / 10)
                                      : std::nullopt);
        m.series.themDb.push_back(!mine ? std::optional(std::nearbyint(level(random) * 10) / 10)
                                        : std::nullopt);
        m.series.pitch.push_back(mine ? std::optional(std::nearbyint(level(random) + 32) / 10)
                                      : std::nullopt);
        m.series.rate.push_back(mine ? std::optional<qint64>(150 + i % 40) : std::nullopt);
    }
    for (int i = 0; i < 300; ++i) {
        VoiceMeasurements::Turn t;
        t.id = QStringLiteral("turn-%1").arg(2 * i + 1);
        t.start = 24.0 * i + 12.345678;
        t.end = t.start + 11.6;
        t.words = 30;
        t.seconds = 11.6;
        t.rate = 155;
        t.fillers = i % 3;
        t.db = -31.2;
        t.pitch = 0.4;
        t.pitchEndSlope = -1.3;
        t.pauses = {{t.start + 4.1, 0.8}};
        t.latency = 0.6;
        m.turns.push_back(t);
    }
    return m;
}

int body(const QDir& dir, const QString& out) {
    VoiceMomentsPayload payload{twoHours(), {}};
    for (int n = 1; n <= chapters; ++n) {
        // The encoded file as the encoder holds it, mapped rather than copied in.
        QFile file(dir.filePath(QStringLiteral("chapter-%1.m4a").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const uchar* bytes = file.map(0, file.size());
        if (!bytes)
            return 1;
        payload.clips.push_back({n, 540.0 * (n - 1), 540.0 * n, QStringLiteral("audio/mp4"),
                                 base64Encoded(QByteArrayView(bytes, file.size()))});
    }
    const QByteArray text = VoiceMomentsService::requestBody(
        QUuid::createUuid(), QStringLiteral("2025-03-04T10:30:00Z"), payload);
    QFile file(out);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: voice_service_run fixtures|body DIR [OUT]\n");
        return 2;
    }
    const QDir dir(args[2]);
    try {
        if (args[1] == u"fixtures")
            return fixtures(dir);
        if (args.size() < 4)
            return 2;
        if (args[1] == u"body")
            return body(dir, args[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voice_service_run: %s\n", e.what());
        return 1;
    }
    return 2;
}
