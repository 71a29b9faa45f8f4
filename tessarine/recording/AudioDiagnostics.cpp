/*
 * Describes one recorded file as a map of plain facts, the file system's first and the decoder's
 * after them. What is known goes into the map step by step, so a failure part-way keeps the
 * entries made before it.
 */
#include "recording/AudioDiagnostics.h"

#include <QFileInfo>

#include "shared/AudioFile.h"

namespace tessarine {

std::optional<qint64> fileSizeBytes(const QString& path) {
    const QFileInfo info(path);
    // An absent file gives nothing rather than 0, which stays the answer for an empty one.
    if (!info.exists())
        return std::nullopt;
    return info.size();
}

QVariantMap describeAudioFile(const std::optional<QString>& path) {
    if (!path)
        return {{QStringLiteral("exists"), false}};
    const QFileInfo info(*path);
    const bool exists = info.exists();
    QVariantMap description{{QStringLiteral("file_name"), info.fileName()},
                            {QStringLiteral("exists"), exists}};
    if (const auto size = fileSizeBytes(*path))
        description.insert(QStringLiteral("size_bytes"), *size);
    if (!exists)
        return description;
    try {
        const auto reader = AudioFileReader::open(*path);
        description.insert(QStringLiteral("sample_rate"), reader->sampleRate());
        description.insert(QStringLiteral("channels"), int(reader->channelCount()));
        description.insert(QStringLiteral("frames"), qint64(reader->length()));
        // Guards the division: 96000 frames at 48000 Hz give 2.0 seconds, a rate of 0 gives no
        // duration.
        if (reader->sampleRate() > 0)
            description.insert(QStringLiteral("duration_seconds"),
                               double(reader->length()) / reader->sampleRate());
    } catch (const AudioFileError&) {
        // Not audio: the file's own facts are all there is.
    }
    return description;
}

}  // namespace tessarine
