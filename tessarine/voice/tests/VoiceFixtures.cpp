/*
 * Builds the audio that tests feed to the code under test. A Signal gives a sample value for a
 * channel and a time; render turns one into floats in memory. WAV data comes either from
 * WavFileWriter or byte by byte from a caller's header, and ffmpeg handles conversions.
 */
#include "VoiceFixtures.h"

#include <QFile>
#include <QProcess>

#include <cmath>

#include "platform/WavFileWriter.h"

namespace tessarine::testing {

Signal sineBetween(double hertz, double from, double to, float amplitude) {
    return [=](std::uint32_t, double t) {
        // The end is exclusive, and the phase counts from time zero, so a tone may start
        // mid-cycle.
        if (t < from || t >= to)
            return 0.0f;
        return amplitude * float(std::sin(2 * M_PI * hertz * t));
    };
}

std::vector<float> render(double rate, double seconds, const Signal& signal) {
    // Rounding keeps a product just under a whole number from losing a frame.
    const auto frames = std::size_t(std::llround(seconds * rate));
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = signal(0, double(i) / rate);
    return out;
}

QString writeRecorderWav(const QString& path, double rate, std::uint32_t channels,
                         const std::vector<float>& interleaved) {
    WavFileWriter writer(path, rate, channels);
    // The length counts floats across all channels, not frames.
    writer.write(interleaved.data(), interleaved.size());
    writer.close();
    return path;
}

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-y")} +
                      arguments);
    // A failed start, a run over 60 seconds, a crash and a nonzero exit code all give false.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QByteArray wavBytes(const WavHeader& header, const QByteArray& samples) {
    QByteArray out;
    const auto put16 = [&out](std::uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    const std::uint16_t blockAlign = std::uint16_t(header.channels * header.bitsPerSample / 8);
    out.append("RIFF");
    // 36 is 4 bytes for WAVE, 24 for the format chunk and 8 for the data chunk's header. This size
    // follows the samples given, while the data size below is whatever the header says.
    put32(std::uint32_t(36 + samples.size()));
    out.append("WAVEfmt ");
    put32(16);
    put16(header.formatTag);
    put16(header.channels);
    put32(header.sampleRate);
    put32(header.sampleRate * blockAlign);
    put16(blockAlign);
    put16(header.bitsPerSample);
    out.append("data");
    put32(header.dataSize);
    out.append(samples);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace tessarine::testing
