#pragma once

// Cuts one time range out of an audio file into the complete bytes of a small WAV file: 16,000
// frames per second, one channel, 16-bit signed little-endian samples. Moment analysis sends one
// such clip per selected moment. The clip passes through a private temporary file
// ("voiceclip-" + UUID + ".wav", see foundation/PrivateTempFile.h) that the call removes on
// every path.

#include <QByteArray>
#include <QString>

#include "foundation/Error.h"

namespace tessarine {

enum class AudioClipperErrorKind { ConversionFailed, EmptyRange, ReadFailed, WriteFailed };

class AudioClipperError : public KindError<AudioClipperErrorKind> {
public:
    using KindError::KindError;
    // "Audio conversion failed: " + the underlying description.
    static AudioClipperError conversionFailed(const QString& underlying);
    static AudioClipperError emptyRange();   // "Requested clip range is empty."
    static AudioClipperError readFailed();   // "Could not read the source audio."
    static AudioClipperError writeFailed();  // "Could not write the audio clip."
};

namespace AudioClipper {

inline constexpr double clipSampleRate = 16000;

// [start, end) seconds of `source`: a start below 0 (or not a number) cuts from 0, an end past the
// file (or not a number) cuts to its end. Several channels are averaged into one; samples beyond
// full scale are clamped. Throws AudioFileError (recording/AudioFile.h) when the source cannot be
// opened or read, Error when the temporary file cannot be made, written or read, and
// AudioClipperError otherwise: ReadFailed for a rate that is not above 0, EmptyRange when nothing
// of the file lies in the range. Synchronous; safe on any thread, calls share nothing.
QByteArray clip(const QString& source, double start, double end);

}  // namespace AudioClipper

}  // namespace tessarine
