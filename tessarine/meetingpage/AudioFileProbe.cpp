#include "meetingpage/AudioFileProbe.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>

#include "shared/AudioFile.h"

namespace tessarine {

namespace {

// Opened without waiting (opening a FIFO for reading would block until a writer appears) and
// checked on the open descriptor.
bool isNonEmptyRegularFile(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    if (local.isEmpty())
        return false;
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    ::close(fd);
    return regular;
}

}  // namespace

std::optional<AudioFileInfo> probeAudioFile(const QString& path) {
    if (!isNonEmptyRegularFile(path))
        return std::nullopt;
    try {
        const auto reader = AudioFileReader::open(path);
        if (reader->sampleRate() <= 0)
            return std::nullopt;
        const double seconds = double(reader->length()) / reader->sampleRate();
        if (!std::isfinite(seconds) || seconds <= 0)
            return std::nullopt;
        return AudioFileInfo{seconds};
    } catch (const AudioFileError&) {
        return std::nullopt;  // not audio we can read: an answer, not a failure
    }
}

}  // namespace tessarine
