#pragma once

// The compressed files of a recording: both raw tracks mixed into one stereo AAC file with the
// system track at its start offset, and one track encoded alone (the microphone-only file, or
// the mix when only one track exists). Both are blocking and run on a worker thread inside a
// stage time limit; they check the stage's token before every block of 4096 frames.

#include <QString>

#include <optional>

#include "foundation/Cancellation.h"
#include "foundation/Error.h"

namespace tessarine {

// The audio work's own failures, in the domain "Tessarine.Mix" with negative codes. Failures
// of files, the encoder and the converter pass through as AudioFileError.
class MixError : public Error {
public:
    enum Code {
        RenderFailed = -1,        // "Offline render failed."
        NoConverter = -2,         // "Failed to create audio converter."
        NoConversionBuffer = -3,  // "Failed to allocate conversion buffer."
        ConversionFailed = -4,    // "Audio conversion failed."
        NothingCaptured = -5,     // "No audio was captured."
        NoProgress = -6,          // "Offline render made no progress." / "Audio transcode ..."
        RenderStalled = -7,       // "Offline render stalled."
    };
    MixError(int code, QString message) : Error(std::move(message)), code_(code) {}
    static QString domain() { return QStringLiteral("Tessarine.Mix"); }
    int code() const { return code_; }

private:
    int code_;
};

namespace RecordingAudio {

inline constexpr std::uint32_t blockFrames = 4096;

// Mixes the tracks that exist (a given path without a file counts as absent) at unity gain into
// a stereo AAC file at the standard rate of the faster track, the system track placed
// `systemOffsetSeconds` after the microphone (a non-finite offset counts as 0). With one track
// it is that track transcoded alone; with none, MixError -5 and no file. Returns `outputPath`.
QString mixTracks(const std::optional<QString>& micPath, const std::optional<QString>& systemPath,
                  const QString& outputPath, double systemOffsetSeconds,
                  const CancellationToken& token = {});

// Encodes one track alone into an AAC file at its standard rate with its own channels;
// `label` ("mic", "system" or "mic-only") names it in the breadcrumb. Returns `outputPath`.
QString transcodeTrack(const QString& sourcePath, const QString& outputPath, const QString& label,
                       const CancellationToken& token = {});

}  // namespace RecordingAudio

}  // namespace tessarine
