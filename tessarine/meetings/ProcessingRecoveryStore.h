#pragma once

// The processing-recovery file (processing-recovery.json under the data root): per meeting, the
// processing note, the source recordings a retry needs and a summary whose save failed, which
// the backend row never holds. Shared by every account on this machine; each operation reads
// the whole file and writes it back whole or not at all: a write that fails (a full disk) leaves
// the file as it was, logs the reason and hands it to the caller.

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "foundation/StateFile.h"

namespace tessarine::ProcessingRecoveryStore {

struct Entry {
    std::optional<QString> userId;
    std::optional<QString> note;
    std::optional<QStringList> sourceAudioFileNames;
    std::optional<double> systemOffsetSeconds;
    std::optional<bool> micBleedGated;
    std::optional<QString> pendingSummary;
    std::optional<QDateTime> writtenAt;  // stored as seconds since 2001-01-01 00:00:00 UTC

    // No note, no source files and no pending summary.
    bool isEmpty() const;
    bool operator==(const Entry&) const = default;
};

// Meeting id (upper-case UUID text) -> entry.
using Entries = QMap<QString, Entry>;

QString filePath();

// Every entry that decodes. An entry that does not is skipped with a log line and the others
// are kept; a missing file, or one that is not a JSON object, gives no entries.
Entries loadAll();
// Writes the entries; an empty set removes the file. A file that could not be read at all is
// first set aside beside itself rather than overwritten (an empty one reads as no entries and
// is simply replaced). The write's failure, if it failed.
std::optional<StateFile::WriteFailure> save(const Entries& entries);

// Stores the entry built from a meeting, keeping the pending summary and first-written time
// already stored; drops an empty entry; writes only on a change. The write's failure, if any.
std::optional<StateFile::WriteFailure> saveEntry(Entry entry, const QUuid& meetingId);
std::optional<StateFile::WriteFailure> setPendingSummary(const std::optional<QString>& text,
                                                         const QUuid& meetingId);
void removeEntry(const QUuid& meetingId);
// Drops the entries of `userId` whose meeting is not in `keptIds` and that were first written
// before `cutoff`; entries without a user and entries of other users stay.
void prune(const QSet<QUuid>& keptIds, const QUuid& userId, const QDateTime& cutoff);
QStringList allSourceAudioFileNames();

}  // namespace tessarine::ProcessingRecoveryStore
