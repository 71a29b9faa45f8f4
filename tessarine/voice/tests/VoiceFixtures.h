#pragma once

// Recordings for the voice tests: signals of known level and pitch written by the recorder's
// WAV writer or as plain WAV bytes, converted by the ffmpeg tool, and WAV headers bent the way
// damaged or hostile files are.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "AudioFixtures.h"

namespace tessarine::testing {

// A sine of `amplitude` at `hertz` while from <= t < to, on every channel.
Signal sineBetween(double hertz, double from, double to, float amplitude = 0.5f);

// Mono float samples at `rate` of `seconds` of `signal` (channel 0).
std::vector<float> render(double rate, double seconds, const Signal& signal);

// The samples through the recorder's own crash-safe WAV writer (32-bit float, interleaved).
QString writeRecorderWav(const QString& path, double rate, std::uint32_t channels,
                         const std::vector<float>& interleaved);

// Runs the ffmpeg tool with `arguments` (after "-nostdin -loglevel error -y"); true on success.
bool ffmpeg(const QStringList& arguments);

// WAV bytes whose header fields are set as given, whatever the samples: for files the
// recorder never writes.
struct WavHeader {
    std::uint16_t formatTag = 3;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 16000;
    std::uint16_t bitsPerSample = 32;
    std::uint32_t dataSize = 0;  // the "data" chunk's declared size
};
QByteArray wavBytes(const WavHeader& header, const QByteArray& samples);
bool writeFile(const QString& path, const QByteArray& bytes);

}  // namespace tessarine::testing
