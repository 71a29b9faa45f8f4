#include "foundation/PrivateTempFile.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tessarine {

namespace {

Error fileError(const QString& what, const QString& path, const QString& reason) {
    return Error(what + QStringLiteral(" ") + QFileInfo(path).fileName() + QStringLiteral(": ") +
                 reason);
}

// QDir::tempPath() gives nothing for a TMPDIR that does not exist, which would put the file in
// the working folder; the folder as named then fails with the system's own reason.
QString temporaryFolder() {
    const QString resolved = QDir::tempPath();
    if (!resolved.isEmpty())
        return resolved;
    const QString named = qEnvironmentVariable("TMPDIR");
    return named.isEmpty() ? QStringLiteral("/tmp") : named;
}

}  // namespace

PrivateTempFile::PrivateTempFile(const QString& prefix, const QString& suffix)
    : path_(QDir(temporaryFolder())
                .filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                          suffix)) {
    const QByteArray native = QFile::encodeName(path_);
    const int fd =
        ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        path_.clear();  // not ours: nothing to remove
        throw fileError(QStringLiteral("Could not create"), QString::fromLocal8Bit(native), reason);
    }
    if (!file_.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        const QString failed = path_;
        QFile::remove(failed);
        path_.clear();
        throw fileError(QStringLiteral("Could not open"), failed, file_.errorString());
    }
}

PrivateTempFile::~PrivateTempFile() {
    file_.close();
    if (!path_.isEmpty())
        QFile::remove(path_);  // a failure to remove changes nothing for the caller
}

QByteArray PrivateTempFile::writeAndReadBack(const QByteArray& bytes) {
    if (!file_.seek(0) || file_.write(bytes) != bytes.size() || !file_.flush())
        throw fileError(QStringLiteral("Could not write"), path_, file_.errorString());
    if (!file_.seek(0))
        throw fileError(QStringLiteral("Could not read"), path_, file_.errorString());
    QByteArray back = file_.readAll();
    if (file_.error() != QFileDevice::NoError)
        throw fileError(QStringLiteral("Could not read"), path_, file_.errorString());
    return back;
}

}  // namespace tessarine
