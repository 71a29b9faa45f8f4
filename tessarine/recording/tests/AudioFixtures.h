#pragma once

// Small audio files for the recording tests: WAV tracks made from a function of time, reading a
// whole file back, loudness of a stretch, and ffprobe's view of an output.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <vector>

#include "shared/AudioBuffer.h"

namespace tessarine::testing {

// sample(channel, seconds) for every frame.
using Signal = std::function<float(std::uint32_t channel, double seconds)>;

Signal silence();
// A sine of `amplitude` at 440 Hz while `from` <= t < `to` (on the channels given, -1 for all).
Signal toneBetween(double from, double to, float amplitude = 0.5f, int onlyChannel = -1);
// Sound at the given seconds, 0.4 s of 440 Hz each on every channel: the stand-in transcriber
// hears one word per burst.
Signal burstsAt(std::vector<double> starts);

// The recording tracks' format: 16 kHz mono 16-bit.
inline const AudioFormat track16k{16000, 1, SampleType::Int16, true};

// Interleaved samples of `seconds` of `signal`.
QByteArray samples(const AudioFormat& format, double seconds, const Signal& signal);
// Writes a WAV file (16-bit or 32-bit float, as the format says) and returns its path.
QString writeWav(const QString& path, const AudioFormat& format, double seconds,
                 const Signal& signal);

// Every frame of a file as planar floats (through the application's reader).
std::vector<std::vector<float>> readAllFrames(const QString& path, double* rate = nullptr);
// Root mean square of one channel over [from, to) seconds.
float rmsBetween(const std::vector<float>& channel, double rate, double from, double to);

// ffprobe's first audio stream: "codec_name", "channels", "sample_rate", "duration", "bit_rate".
QJsonObject probe(const QString& path);

}  // namespace tessarine::testing
