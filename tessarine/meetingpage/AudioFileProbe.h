#pragma once

#include <QString>

#include <optional>

namespace tessarine {

struct AudioFileInfo {
    double duration = 0;  // seconds, greater than 0
};

// Whether a path is a local audio file that can be played, and its length. Only a regular,
// non-empty file with a decodable audio stream and a known length counts; anything else (missing,
// a folder, a FIFO or other special file, not audio, truncated beyond reading) gives none. Reads
// the file's header only and never waits on a special file.
std::optional<AudioFileInfo> probeAudioFile(const QString& path);

}  // namespace tessarine
