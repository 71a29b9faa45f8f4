#pragma once

// Files the application keeps its state in (settings, the processing-recovery file, recording
// markers, queued meetings, the archive's meetings, caches) are replaced whole or not at all: a
// reader, a crash or a full disk leaves either the old file or the new one, never a part of it.
// QSaveFile is not enough here: Qt 6.4 renames its temporary over the old file even when the
// buffered bytes could not be written at commit, which leaves an empty file on a full disk.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace tessarine::StateFile {

struct WriteFailure {
    QString message;      // the system's reason ("No space left on device")
    int errorNumber = 0;  // errno of the step that failed

    // No room left on the file system (or the user's quota is used up).
    bool diskFull() const;
};

struct WriteOptions {
    // The mode of a new file; user data stays the user's alone.
    mode_t mode = 0600;
    // An existing file keeps its mode and, where the system lets us, its owner (a file the
    // user or another program keeps, such as a client's configuration).
    bool keepExistingMode = false;
};

// Writes `bytes` to a temporary file in the folder of `path`, syncs it to the disk and renames
// it over `path` (a link at `path` is followed: the file it names is replaced). On any failure
// the old file is left as it was, the temporary is removed and the reason comes back, for the
// caller to tell. A write that finds the disk full gives up the reserve (below), once, and tries
// again. The folder must exist.
std::optional<WriteFailure> write(const QString& path, const QByteArray& bytes,
                                  const WriteOptions& options = {});

// Holds `size` bytes of the disk in a hidden file of `folder` for the state files: a recording
// stops when its tracks fill the disk, and the files that name those tracks are written after
// that. Made when missing (and there is room), kept otherwise; given up by the first write that
// needs it, and made again by the next call, at the next launch. Never written through a link:
// anything but a plain file in its place (a link, a pipe) is replaced by one, and a folder there
// is left alone, with no reserve kept.
void keepReserve(const QString& folder, qint64 size = 256 * 1024);

// The temporaries write() left in `folder` when its writer was killed or the machine went down
// mid-write (".<name>.writing-" and six letters or digits), removed: only a plain file of this
// user's with the mode write() makes (0600) and one name, that no writer holds (write() keeps
// its temporary locked until it is renamed or removed, so another running instance's write in
// progress is never taken; a POSIX record lock of anyone's holds it as well) and that has not
// changed for `quietFor`. A link, a folder, another
// user's or another program's file, or any other name stays; nothing is followed. The names
// removed, for the log.
QStringList removeAbandonedTemporaries(const QString& folder,
                                       std::chrono::seconds quietFor = std::chrono::seconds(60));

// A state file that could not be read, moved out of the way of the next write: an empty file
// holds nothing worth keeping and is removed; any other is renamed to
// "<path>.unreadable-<UTC time>" for whoever looks into it. The new name, or nothing when the
// file was removed, was not there or could not be moved.
std::optional<QString> setAside(const QString& path);

}  // namespace tessarine::StateFile
