#pragma once

// Facts about the audio files of a stopped recording, for crash reports: what was on disk,
// how large, and what it held as audio.

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tessarine {

// The crash-report context under which the stop attaches its diagnostics.
inline const QString audioFinalizationContext = QStringLiteral("recording_audio_finalization");

// "file_name", "exists", "size_bytes" (when the size can be read) and, for a file that opens as
// audio, "sample_rate", "channels", "frames" and "duration_seconds" (with a rate above 0).
// No location: only "exists" false. Never fails; a read that fails leaves its keys out.
QVariantMap describeAudioFile(const std::optional<QString>& path);
// The size in bytes from the file system, or nothing.
std::optional<qint64> fileSizeBytes(const QString& path);

}  // namespace tessarine
