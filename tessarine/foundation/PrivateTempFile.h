#pragma once

// A file in the user's temporary folder that holds private data (the user's voice) for the
// length of one call: created exclusively, so a name someone else already holds or a link planted
// there fails instead of being written through; readable and writable by the owner alone; and
// removed when the object goes, on every path out of the call.

#include <QFile>
#include <QString>

#include "foundation/Error.h"

namespace tessarine {

class PrivateTempFile {
public:
    // prefix + a fresh upper-case UUID + suffix, in QDir::tempPath(), opened for reading and
    // writing. Throws Error naming the file and the system's reason when it cannot be created.
    PrivateTempFile(const QString& prefix, const QString& suffix);
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    const QString& path() const { return path_; }
    QFile& file() { return file_; }

    // Writes `bytes` from the start and reads the whole file back: what a reader of the file
    // would get. Throws Error naming the file on a write or read fault.
    QByteArray writeAndReadBack(const QByteArray& bytes);

private:
    QString path_;
    QFile file_;
};

}  // namespace tessarine
