#pragma once

// Measuring how the user sounded in one recorded meeting, on this computer: the recordings are
// read as 16 kHz mono floats (VoiceRecordingReader.cpp), levelled in 10 ms frames, the user's
// pitch tracked over their turns, and the result reduced to half-second series, one entry per
// turn of the user and a personal baseline (VoiceFeatureExtractor.cpp). Every call is synchronous,
// keeps no state and may run on any thread; the meeting store runs it off the GUI thread.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/Error.h"
#include "shared/MeetingAnalysis.h"
#include "voice/VoiceMeasurements.h"

class QRegularExpression;

namespace tessarine {

enum class VoiceFeatureExtractorErrorKind {
    Unreadable,
    ConversionFailed,
    ConverterUnavailable,
    EmptyAudio
};

class VoiceFeatureExtractorError : public KindError<VoiceFeatureExtractorErrorKind> {
public:
    using KindError::KindError;
    // "Could not read the recording meeting.wav." (the file name only, never the folder).
    static VoiceFeatureExtractorError unreadable(const QString& fileName);
    static VoiceFeatureExtractorError conversionFailed(const QString& reason);
    static VoiceFeatureExtractorError converterUnavailable();
    static VoiceFeatureExtractorError emptyAudio();
};

namespace VoiceFeatureExtractor {

// The rate of every analysis signal; the chapter clips use it too.
inline constexpr std::int64_t sampleRate = 16000;
// One 10 ms level frame.
inline constexpr std::int64_t hopSize = 160;
// The series frame: 50 level frames.
inline constexpr double frameSeconds = VoiceMeasurements::defaultFrame;
// The longest meeting measured: a longer or unreadable duration gives series of this length
// (and a recording longer than this is refused), so no document can ask for gigabytes.
inline constexpr double maxDurationSeconds = 24 * 3600;

// The recording as mono 32-bit floats at 16 kHz: channels summed and scaled by 1/sqrt(C),
// then resampled. A file without frames gives no samples. Only regular files are read (a FIFO
// would block the call forever). A read error in the middle of the file ends the samples there.
std::vector<float> readSamples(const QString& path);

// The other participants' track of the recording whose file is named `fileName`: "system-" and
// the first stamp of 8 digits, a hyphen and 6 digits in the name, ".wav", in the recordings
// folder, when that file exists.
std::optional<QString> systemTrackURL(const std::optional<QString>& fileName);

struct Result {
    VoiceMeasurements measurements;
    std::vector<float> micSamples;  // as read: the chapter clips are cut from these
};

// `turns` are the chapter-analysis document's, in its order; `duration` its duration;
// `systemOffset` seconds by which the system track started after the microphone's.
Result extract(const QString& micURL, const std::optional<QString>& systemURL,
               const std::optional<QString>& mixedURL, const QList<MeetingAnalysis::Turn>& turns,
               double duration, double systemOffset);

// Tracks below are 64-bit floats with NaN as "no value": on the 10 ms grid (entry k is the
// instant k × 0.01 s) or on the 0.5 s grid (entry i is [0.5 i, 0.5 i + 0.5)).

// floor(S / 160) + 1 levels in dB: the 320 samples centred on sample 160 k, divisor always 320.
std::vector<double> frameLevels(const std::vector<float>& samples);
// A 10 ms track moved `seconds` later onto the microphone's timeline (NaN in front), or earlier.
std::vector<double> offsetTrack(std::vector<double> track, double seconds);
enum class Aggregate { Mean, Median };
// `count` half-second entries, each the aggregate of its 50 level frames.
std::vector<double> frameTrack(const std::vector<double>& track, std::int64_t count,
                               Aggregate aggregate);
// The entries [from, to) after clamping both into the track.
std::vector<double> clampedSlice(const std::vector<double>& track, std::int64_t from,
                                 std::int64_t to);
// Absent where not finite, else rounded to one decimal.
std::vector<std::optional<double>> seriesValues(const std::vector<double>& track);

// "\b(um+|uh+|erm|hmm|basically|literally|you know|sort of|kind of|i mean|like,)\b",
// case-insensitive with Unicode word boundaries; built once and shared between threads.
const QRegularExpression& fillerRegex();
// Non-overlapping matches of fillerRegex in `text`.
qint64 fillerCount(const QString& text);

}  // namespace VoiceFeatureExtractor

}  // namespace tessarine
