#pragma once

// One short AAC clip per chapter in which the user spoke, cut from the microphone samples the
// measurement read, for the voice-moments request: at most the first 540 s of the chapter, AAC-LC
// at 16 kHz mono and 32 kbit/s in an MPEG-4 file, carried as base64. All clips together stay
// under a cap of base64 text; past it whole clips are dropped, longest first.
//
// Each clip is encoded through a temporary file in the user's temporary folder ($TMPDIR): it
// holds the user's voice, so it is created exclusively, readable by the user only, and removed
// on every path out of the call.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/Error.h"
#include "shared/MeetingAnalysis.h"
#include "voice/VoiceFeatureExtractor.h"

namespace tessarine {

enum class VoiceClipEncoderErrorKind { BufferUnavailable, FileUnavailable };

class VoiceClipEncoderError : public KindError<VoiceClipEncoderErrorKind> {
public:
    using KindError::KindError;
    static VoiceClipEncoderError bufferUnavailable();  // "Could not allocate the clip buffer."
    static VoiceClipEncoderError fileUnavailable();    // "Could not write the audio clip."
};

namespace VoiceClipEncoder {

inline constexpr double maxClipSeconds = 540.0;
inline constexpr double minSpeechSeconds = 3.0;
inline constexpr std::int64_t bitRate = 32000;
inline constexpr qint64 maxBase64Characters = 18 * 1024 * 1024;
inline constexpr char16_t mimeType[] = u"audio/mp4";
inline constexpr std::int64_t sampleRate = VoiceFeatureExtractor::sampleRate;
// Samples handed to the encoder at a time.
inline constexpr std::int64_t chunkFrames = 32768;

// One clip of the request; the JSON keys are the field names.
struct Clip {
    qint64 chapter = 0;  // the chapter's n
    double start = 0;    // seconds from the start of the recording
    double end = 0;      // the chapter's end, or start + 540 s when it is longer
    QString mimeType;
    QByteArray audioBase64;  // ASCII text: kept as bytes, half the memory of a QString
    QJsonObject toJson() const;
    bool operator==(const Clip&) const = default;
};

struct Output {
    std::vector<Clip> clips;                // kept, in chapter order
    std::vector<qint64> droppedChapters;    // removed by the cap, in the order of removal
    std::map<qint64, qint64> encodedBytes;  // chapter → bytes of its file, dropped ones too
};

// Throws the first error of writeClip, in chapter order; nothing is returned then.
// `maxCharacters` is the cap of dropToFit.
Output encodeChapterClips(const std::vector<float>& samples,
                          const QList<MeetingAnalysis::Chapter>& chapters,
                          const QList<MeetingAnalysis::Turn>& turns,
                          qint64 maxCharacters = maxBase64Characters);

// The encoded file of samples [from, to). Throws VoiceClipEncoderError, or AudioFileError when
// the file cannot be created, written or read back.
QByteArray writeClip(const std::vector<float>& samples, std::int64_t from, std::int64_t to);

// Seconds of the user's speech inside [start, end]; overlapping turns count each time, turns
// without finite times not at all.
double speechSeconds(const QList<MeetingAnalysis::Turn>& turns, double start, double end);

// The cap: while the clips' base64 (as UTF-8 bytes) exceeds `maxCharacters`, the longest clip
// (the later of equals) is removed; returns the removed chapters in order.
std::vector<qint64> dropToFit(std::vector<Clip>& clips, qint64 maxCharacters = maxBase64Characters);

// Deletes the file and ignores any failure.
void removeFile(const QString& path);

}  // namespace VoiceClipEncoder

}  // namespace tessarine
