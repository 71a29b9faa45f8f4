/*
 * Builds test audio from signals, which are functions of channel and time, and measures what comes
 * out. samples() evaluates a signal frame by frame, writeWav() wraps the bytes in a file, and
 * readAllFrames() turns a file back into planar floats whose stretches rmsBetween() can measure.
 * The signals keep no state between calls, so one can be sampled repeatedly at any rate.
 */
#include "AudioFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cmath>
#include <cstring>

#include "shared/AudioFile.h"

namespace tessarine::testing {

Signal silence() {
    return [](std::uint32_t, double) { return 0.0f; };
}

Signal toneBetween(double from, double to, float amplitude, int onlyChannel) {
    return [=](std::uint32_t channel, double t) {
        if (t < from || t >= to || (onlyChannel >= 0 && int(channel) != onlyChannel))
            return 0.0f;
        // The phase follows absolute time, not the time since `from`, so a tone may start in
        // mid-cycle.
        return amplitude * float(std::sin(2 * M_PI * 440 * t));
    };
}

Signal burstsAt(std::vector<double> starts) {
    // The list is captured by value because the signal outlives this call. Overlapping bursts do
    // not add up: the first match returns.
    return [starts](std::uint32_t, double t) {
        for (double s : starts)
            if (t >= s && t < s + 0.4)
                return 0.3f * float(std::sin(2 * M_PI * 440 * t));
        return 0.0f;
    };
}

QByteArray samples(const AudioFormat& format, double seconds, const Signal& signal) {
    // Rounded, not truncated, so a product landing just under a whole number does not lose a
    // frame.
    const auto frames = std::int64_t(std::llround(seconds * format.sampleRate));
    QByteArray out;
    out.reserve(frames * format.channelCount * format.bytesPerSample());
    for (std::int64_t i = 0; i < frames; ++i) {
        // Time is derived from the index each round; adding up a step would gather rounding error
        // over a long track.
        const double t = double(i) / format.sampleRate;
        for (std::uint32_t c = 0; c < format.channelCount; ++c) {
            const float v = signal(c, t);
            if (format.sampleType == SampleType::Float32) {
                out.append(reinterpret_cast<const char*>(&v), 4);
            } else {
                // Clamped before scaling so that louder signals cannot wrap around: 1.0 gives
                // 32767 and -1.0 gives -32767. Float samples above are written unclamped.
                const auto s = std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
                out.append(reinterpret_cast<const char*>(&s), 2);
            }
        }
    }
    return out;
}

QString writeWav(const QString& path, const AudioFormat& format, double seconds,
                 const Signal& signal) {
    QFile file(path);
    // An empty path tells the caller that the file could not be opened.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(wavFileBytes(format, samples(format, seconds, signal)));
    return path;
}

std::vector<std::vector<float>> readAllFrames(const QString& path, double* rate) {
    const auto reader = AudioFileReader::open(path);
    if (rate)
        *rate = reader->sampleRate();
    std::vector<std::vector<float>> out(reader->channelCount());
    AudioPCMBuffer buffer(reader->processingFormat(), 4096);
    // A read of 0 frames ends the loop. The last read may be short, so just the first n frames of
    // the reused buffer are appended.
    while (const std::uint32_t n = reader->read(buffer, 4096)) {
        for (std::uint32_t c = 0; c < reader->channelCount(); ++c)
            out[c].insert(out[c].end(), buffer.floatChannelData(c), buffer.floatChannelData(c) + n);
    }
    return out;
}

float rmsBetween(const std::vector<float>& channel, double rate, double from, double to) {
    // Times before the start count as 0 and the end stops at the last sample. At 16000 Hz, 0.5 to
    // 1.0 s covers samples 8000 up to 16000, the last excluded; an empty stretch has level 0.
    const auto a = std::size_t(std::max(0.0, from * rate));
    const auto b = std::min(channel.size(), std::size_t(std::max(0.0, to * rate)));
    if (b <= a)
        return 0;
    double sum = 0;
    for (std::size_t i = a; i < b; ++i)
        sum += double(channel[i]) * channel[i];
    return float(std::sqrt(sum / double(b - a)));
}

QJsonObject probe(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,channels,sample_rate,duration,bit_rate"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    // Also false when ffprobe cannot be started, so a missing tool gives an empty object just as a
    // timeout does.
    if (!ffprobe.waitForFinished(20000))
        return {};
    const QJsonArray streams = QJsonDocument::fromJson(ffprobe.readAllStandardOutput())
                                   .object()
                                   .value(u"streams")
                                   .toArray();
    // ffprobe writes sample_rate, duration and bit_rate as JSON strings but channels as a number,
    // so callers must convert them accordingly.
    return streams.isEmpty() ? QJsonObject() : streams.first().toObject();
}

}  // namespace tessarine::testing
