#include "foundation/StateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/Log.h"

namespace tessarine::StateFile {

namespace {

WriteFailure failure(int errorNumber) {
    return {QString::fromLocal8Bit(std::strerror(errorNumber)), errorNumber};
}

// The file a write replaces: the target of a link at `path`, so that the user's link stays a
// link to the rewritten file.
QString replacedFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString resolved = info.canonicalFilePath();  // empty for a link to nothing
    return resolved.isEmpty() ? info.symLinkTarget() : resolved;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

}  // namespace

bool WriteFailure::diskFull() const {
    return errorNumber == ENOSPC || errorNumber == EDQUOT;
}

namespace {

// Replaces the file named `target` itself: a link there is replaced, not followed.
std::optional<WriteFailure> attempt(const QString& target, const QByteArray& bytes,
                                    const WriteOptions& options) {
    const QFileInfo info(target);
    // Hidden, and named after no file a folder's reader looks for.
    QByteArray temporary = QFile::encodeName(
        QDir(info.absolutePath())
            .filePath(u'.' + info.fileName() + QStringLiteral(".writing-XXXXXX")));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    // Held until the descriptor closes, a kill included: a launch's clean-up takes only the
    // temporaries no writer holds.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    const auto abandon = [&](int errorNumber) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failure(errorNumber);
    };

    struct stat existing {};
    const bool existed = ::stat(QFile::encodeName(target).constData(), &existing) == 0;
    if (options.keepExistingMode && existed) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return abandon(errno);
        // Only root may give a file away; for anyone else the owner is already the user.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)::fchown(fd, existing.st_uid, existing.st_gid);
    } else if (::fchmod(fd, options.mode) != 0) {
        return abandon(errno);
    }

    // Every byte is on the disk before the name moves: a rename of a file whose blocks were
    // never allocated is how a full disk or a power cut leaves an empty file behind.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(error);
    }
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(error);
    }
    // The folder is not synced: a power cut before its next commit brings back the old file,
    // whole; a journalled file system commits the folder's later changes (a marker removed after
    // this) no earlier than the rename.
    return std::nullopt;
}

QMutex reserveMutex;
QString reservePath;  // empty until a reserve is kept
dev_t reserveDevice = 0;

std::optional<dev_t> deviceOf(const QString& path) {
    struct stat s {};
    if (::stat(QFile::encodeName(path).constData(), &s) != 0)
        return std::nullopt;
    return s.st_dev;
}

// Gives up the reserve when it is on the full file system of `path`; false when there is none
// there to give.
bool releaseReserve(const QString& path) {
    const QMutexLocker lock(&reserveMutex);
    if (reservePath.isEmpty() ||
        deviceOf(QFileInfo(replacedFile(path)).absolutePath()) != reserveDevice ||
        !QFile::remove(reservePath))
        return false;
    reservePath.clear();
    return true;
}

}  // namespace

std::optional<WriteFailure> write(const QString& path, const QByteArray& bytes,
                                  const WriteOptions& options) {
    auto failed = attempt(replacedFile(path), bytes, options);
    if (failed && failed->diskFull() && releaseReserve(path)) {
        logLine(u"StateFile", QStringLiteral("the disk is full: gave the space kept for state "
                                             "files to ") +
                                  QFileInfo(path).fileName());
        failed = attempt(replacedFile(path), bytes, options);
    }
    return failed;
}

void keepReserve(const QString& folder, qint64 size) {
    const QString path = QDir(folder).filePath(QStringLiteral(".reserved-for-state-files"));
    const QByteArray name = QFile::encodeName(path);
    const QMutexLocker lock(&reserveMutex);
    // The reserve is this program's own plain file. Whatever else holds its name was put there
    // by someone else: a link goes (the link, never what it names), and so does a pipe or a
    // socket; a folder may hold a user's files and is left, with no reserve beside it.
    struct stat found {};
    bool present = ::lstat(name.constData(), &found) == 0;
    if (present && S_ISDIR(found.st_mode)) {
        logLine(u"StateFile", QStringLiteral("a folder holds the name of the space kept for "
                                             "state files; none is kept"));
        return;
    }
    if (present && !S_ISREG(found.st_mode)) {
        if (::unlink(name.constData()) != 0)
            return;
        present = false;
    }
    if (!present || found.st_size < size) {
        // Bytes no file system compresses or shares away: the space must really be held.
        QByteArray bytes(size, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ull ^ quint64(QDateTime::currentMSecsSinceEpoch());
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = char(state >> 56);
        }
        // Renamed over the name itself: a link made there meanwhile is replaced, not followed.
        if (attempt(path, bytes, {}))
            return;  // no room for it now; the next launch tries again
    }
    struct stat kept {};
    if (::lstat(name.constData(), &kept) == 0 && S_ISREG(kept.st_mode)) {
        reservePath = path;
        reserveDevice = kept.st_dev;
    }
}

QStringList removeAbandonedTemporaries(const QString& folder, std::chrono::seconds quietFor) {
    // The name attempt() gives its temporaries: mkostemp's six letters or digits after ".writing-".
    static const QRegularExpression ours(QStringLiteral(R"(^\..+\.writing-[A-Za-z0-9]{6}$)"));
    QStringList removed;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral(".*.writing-*")},
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const time_t now = ::time(nullptr);
    for (const QString& name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat seen {};
        if (::lstat(path.constData(), &seen) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_uid != ::geteuid() || (seen.st_mode & 07777) != 0600 || seen.st_nlink != 1)
            continue;
        // A write fills its temporary within moments; one changed lately may still be on its way
        // to its rename, past the lock.
        if (now - seen.st_mtime < quietFor.count())
            continue;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev &&
                          opened.st_ino == seen.st_ino;
        // A lock we get is one no writer holds: its writer is gone. Anyone's POSIX record lock
        // (fcntl) counts as much as a flock, this process's own included.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool recordLocked = ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
        if (same && !recordLocked && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.constData()) == 0)
            removed.append(name);
        ::close(fd);
    }
    return removed;
}

std::optional<QString> setAside(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (info.isFile() && info.size() == 0) {
        QFile::remove(path);
        return std::nullopt;
    }
    const QString aside =
        path + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    if (!QFile::rename(path, aside))
        return std::nullopt;
    return aside;
}

}  // namespace tessarine::StateFile
