/*
 * Cuts the start of each chapter with enough user speech out of the microphone samples and encodes
 * it as base64 AAC. encodeChapterClips first plans the clips in chapter order, then runs writeClip
 * for them in parallel, and finally gathers the results in order on the calling thread. dropToFit
 * runs last, because it needs the finished base64 sizes to enforce the cap.
 */
#include "voice/VoiceClipEncoder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "foundation/Base64.h"
#include "foundation/ParallelFor.h"
#include "foundation/PrivateTempFile.h"
#include "shared/AudioFile.h"

namespace tessarine {

VoiceClipEncoderError VoiceClipEncoderError::bufferUnavailable() {
    return {VoiceClipEncoderErrorKind::BufferUnavailable,
            QStringLiteral("Could not allocate the clip buffer.")};
}

VoiceClipEncoderError VoiceClipEncoderError::fileUnavailable() {
    return {VoiceClipEncoderErrorKind::FileUnavailable,
            QStringLiteral("Could not write the audio clip.")};
}

namespace VoiceClipEncoder {

namespace {

// A sample index of a time, clamped into [0, count] before it is converted.
std::int64_t sampleAt(double seconds, std::int64_t count) {
    // At 16,000 samples per second 2.5 s gives 40,000. Converting a double outside the integer's
    // range is undefined, so the clamp has to come before the cast; an infinite time lands on 0 or
    // count.
    const double index = std::trunc(seconds * double(sampleRate));
    if (std::isnan(index))
        return 0;
    return std::int64_t(std::clamp(index, 0.0, double(count)));
}

}  // namespace

QJsonObject Clip::toJson() const {
    return {{QStringLiteral("chapter"), chapter},
            {QStringLiteral("start"), start},
            {QStringLiteral("end"), end},
            {QStringLiteral("mimeType"), mimeType},
            {QStringLiteral("audioBase64"), QString::fromLatin1(audioBase64)}};
}

double speechSeconds(const QList<MeetingAnalysis::Turn>& turns, double start, double end) {
    double seconds = 0;
    for (const MeetingAnalysis::Turn& turn : turns) {
        if (!turn.speaker.is(u"Me") || !std::isfinite(turn.start) || !std::isfinite(turn.end))
            continue;
        // Only the part of a turn inside the range counts: a turn from 5 to 12 s against a range
        // from 10 to 540 s adds 2 s. Without the max, a turn outside the range would subtract
        // time.
        seconds += std::max(0.0, std::min(end, turn.end) - std::max(start, turn.start));
    }
    return seconds;
}

void removeFile(const QString& path) {
    QFile::remove(path);
}

QByteArray writeClip(const std::vector<float>& samples, std::int64_t from, std::int64_t to) {
    const auto count = std::int64_t(samples.size());
    from = std::clamp<std::int64_t>(from, 0, count);
    // Clamped against the adjusted `from`, so a reversed range becomes empty instead of negative.
    to = std::clamp<std::int64_t>(to, from, count);
    // Made here, never taken over, owner-only, and removed on every way out: it holds the user's
    // voice.
    std::optional<PrivateTempFile> clip;
    try {
        clip.emplace(QStringLiteral("voice-chapter-"), QStringLiteral(".m4a"));
    } catch (const Error& error) {
        throw AudioFileError(error.description());
    }

    AacFileWriter writer(clip->path(),
                         {.sampleRate = double(sampleRate), .channels = 1, .bitRate = bitRate});
    // A full 540 s clip has 8,640,000 samples and takes 264 writes, the last one of 22,016
    // samples.
    for (std::int64_t at = from; at < to; at += chunkFrames) {
        const float* chunk = samples.data() + at;
        writer.write(&chunk, std::uint32_t(std::min(chunkFrames, to - at)));
    }
    // The writer has to finish the file before its bytes are read back through the handle below.
    writer.close();

    QFile& file = clip->file();
    const QString name = QFileInfo(clip->path()).fileName();
    if (!file.seek(0))
        throw AudioFileError(QStringLiteral("Could not read back ") + name + QStringLiteral(": ") +
                             file.errorString());
    QByteArray bytes = file.readAll();
    // readAll reports no failure itself, so an error is told apart from an empty file here.
    if (file.error() != QFileDevice::NoError)
        throw AudioFileError(QStringLiteral("Could not read back ") + name + QStringLiteral(": ") +
                             file.errorString());
    if (bytes.isEmpty())
        throw VoiceClipEncoderError::fileUnavailable();
    return bytes;
}

std::vector<qint64> dropToFit(std::vector<Clip>& clips, qint64 maxCharacters) {
    std::vector<qint64> lengths;
    for (const Clip& clip : clips)
        lengths.push_back(
            clip.audioBase64.size());  // base64 is ASCII: its UTF-8 bytes are its characters
    std::vector<qint64> dropped;
    qint64 total = 0;
    for (const qint64 length : lengths)
        total += length;
    while (total > maxCharacters && !clips.empty()) {
        std::size_t longest = 0;
        // Length means seconds, not bytes, and >= lets the later of equals win: of clips lasting
        // 540, 300 and 540 s the third goes first, then the first. A single clip over the cap is
        // dropped too, which can leave none.
        for (std::size_t i = 1; i < clips.size(); ++i)
            if (clips[i].end - clips[i].start >= clips[longest].end - clips[longest].start)
                longest = i;
        dropped.push_back(clips[longest].chapter);
        total -= lengths[longest];
        clips.erase(clips.begin() + std::ptrdiff_t(longest));
        lengths.erase(lengths.begin() + std::ptrdiff_t(longest));
    }
    return dropped;
}

Output encodeChapterClips(const std::vector<float>& samples,
                          const QList<MeetingAnalysis::Chapter>& chapters,
                          const QList<MeetingAnalysis::Turn>& turns, qint64 maxCharacters) {
    struct Planned {
        Clip clip;
        std::int64_t from = 0, to = 0;
        QByteArray bytes;
        std::exception_ptr error;
    };
    std::vector<Planned> planned;
    const auto count = std::int64_t(samples.size());
    for (const MeetingAnalysis::Chapter& chapter : chapters) {
        const double start = chapter.start;
        const double end = std::min(chapter.start + maxClipSeconds, chapter.end);
        if (!(speechSeconds(turns, start, end) >= minSpeechSeconds))
            continue;
        const std::int64_t lo = sampleAt(start, count), hi = sampleAt(end, count);
        // Turns may claim speech where the recording has already ended. With 100 s of samples, a
        // chapter starting at 98 s has 32,000 left, below the required 48,000, and is skipped.
        if (hi - lo < std::int64_t(minSpeechSeconds) * sampleRate)
            continue;
        planned.push_back(
            {{chapter.n, start, end, QString::fromUtf16(mimeType), {}}, lo, hi, {}, {}});
    }
    // The clips are independent: encoded side by side, the first failure in chapter order wins.
    parallelFor(std::int64_t(planned.size()), [&](std::int64_t i) {
        Planned& p = planned[std::size_t(i)];
        // Each iteration touches only its own element, and its exception is stored so that it can
        // be rethrown on the calling thread.
        try {
            p.bytes = writeClip(samples, p.from, p.to);
        } catch (...) {
            p.error = std::current_exception();
        }
    });
    Output output;
    for (Planned& p : planned) {
        if (p.error)
            std::rethrow_exception(p.error);
        output.encodedBytes[p.clip.chapter] = p.bytes.size();
        p.clip.audioBase64 = base64Encoded(p.bytes);
        output.clips.push_back(std::move(p.clip));
    }
    // encodedBytes is already filled at this point, so dropped chapters keep their entry. At 32
    // kbit/s a 540 s clip is about 2.88 million base64 characters, so six fit under the default
    // cap and a seventh does not.
    output.droppedChapters = dropToFit(output.clips, maxCharacters);
    return output;
}

}  // namespace VoiceClipEncoder

}  // namespace tessarine
