/*
 * Stores recovery entries in one JSON object keyed by meeting id. Every change follows the same
 * path: read() loads the file and classifies its state, the function edits the map in memory, and
 * writeOver() replaces the file. The state travels from the read to the write because it decides
 * whether the old file is set aside first. The functions that edit a single entry, and the
 * pruning, skip the write when they find nothing to change.
 */
#include "meetings/ProcessingRecoveryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cerrno>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

namespace tessarine::ProcessingRecoveryStore {

namespace {

constexpr QStringView tag = u"ProcessingRecoveryStore";

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

double toReferenceSeconds(const QDateTime& date) {
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

// Rounds instead of truncating because decimal fractions are inexact in binary: 1.005 * 1000 comes
// out just under 1005, and truncation would lose a millisecond on reading back what
// toReferenceSeconds() wrote.
QDateTime fromReferenceSeconds(double seconds) {
    return referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

// One entry, every field typed or absent: a value of the wrong type makes this entry (only)
// unreadable.
std::optional<Entry> decodeEntry(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Entry entry;
    // Cleared by any field of the wrong type. The checks run on regardless, and the half-filled
    // entry is discarded at the end.
    bool ok = true;
    // Leaves the field unset for a missing key and for null alike; neither counts as an error.
    auto text = [&](QStringView key, std::optional<QString>& out) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isString())
            ok = false;
        else
            out = v.toString();
    };
    text(u"userId", entry.userId);
    text(u"note", entry.note);
    text(u"pendingSummary", entry.pendingSummary);
    if (const QJsonValue v = o.value(u"sourceAudioFileNames"); !v.isUndefined() && !v.isNull()) {
        if (!v.isArray()) {
            ok = false;
        } else {
            QStringList names;
            for (const QJsonValue& item : v.toArray()) {
                if (!item.isString())
                    ok = false;
                // A non-string item is appended as an empty string, but ok is already false by
                // then, so the list never leaves this function.
                names.append(item.toString());
            }
            entry.sourceAudioFileNames = names;
        }
    }
    if (const QJsonValue v = o.value(u"systemOffsetSeconds"); !v.isUndefined() && !v.isNull()) {
        if (!v.isDouble())
            ok = false;
        else
            entry.systemOffsetSeconds = v.toDouble();
    }
    if (const QJsonValue v = o.value(u"micBleedGated"); !v.isUndefined() && !v.isNull()) {
        if (!v.isBool())
            ok = false;
        else
            entry.micBleedGated = v.toBool();
    }
    if (const QJsonValue v = o.value(u"writtenAt"); !v.isUndefined() && !v.isNull()) {
        if (!v.isDouble())
            ok = false;
        else
            entry.writtenAt = fromReferenceSeconds(v.toDouble());
    }
    if (!ok)
        return std::nullopt;
    return entry;
}

// Unset fields are left out, which decodeEntry() reads back as unset. A list that is set but empty
// is still written, as [].
QJsonObject encodeEntry(const Entry& entry) {
    QJsonObject o;
    if (entry.userId)
        o.insert(QStringLiteral("userId"), *entry.userId);
    if (entry.note)
        o.insert(QStringLiteral("note"), *entry.note);
    if (entry.sourceAudioFileNames)
        o.insert(QStringLiteral("sourceAudioFileNames"),
                 QJsonArray::fromStringList(*entry.sourceAudioFileNames));
    if (entry.systemOffsetSeconds)
        o.insert(QStringLiteral("systemOffsetSeconds"), *entry.systemOffsetSeconds);
    if (entry.micBleedGated)
        o.insert(QStringLiteral("micBleedGated"), *entry.micBleedGated);
    if (entry.pendingSummary)
        o.insert(QStringLiteral("pendingSummary"), *entry.pendingSummary);
    if (entry.writtenAt)
        o.insert(QStringLiteral("writtenAt"), toReferenceSeconds(*entry.writtenAt));
    return o;
}

// Missing also covers a file that exists but has no bytes. Only Unreadable makes writeOver() set
// the old file aside.
enum class FileState { Missing, Readable, Unreadable };

struct Loaded {
    FileState state = FileState::Missing;
    Entries entries;
};

Loaded read() {
    Loaded loaded;
    QFile file(filePath());
    if (!file.exists())
        return loaded;
    // A file that exists but cannot be opened must not pass for Missing, or the next write would
    // replace it without setting it aside.
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.state = FileState::Unreadable;
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    // Empty (left by a writer of an earlier version on a full disk): nothing to read or keep.
    if (bytes.isEmpty())
        return loaded;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        loaded.state = FileState::Unreadable;
        return loaded;
    }
    loaded.state = FileState::Readable;
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (auto entry = decodeEntry(it.value())) {
            loaded.entries.insert(it.key(), *entry);
        } else {
            logLine(tag, QStringLiteral("skipping an unreadable entry for ") + it.key());
        }
    }
    return loaded;
}

// The one text form for ids, used for the map keys and for comparing users. Text in another letter
// case would not match.
QString key(const QUuid& id) {
    return json::uuidString(id);
}

// `found` is the state of the file as the caller last read it: an unreadable one is set aside
// before it is replaced, for a person to look at. A failed write leaves the file as it was.
std::optional<StateFile::WriteFailure> writeOver(FileState found, const Entries& entries) {
    const QString path = filePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        logLine(tag, QStringLiteral("save failed: the folder could not be created"));
        // mkpath() only returns a bool, so the error code is supplied here.
        return StateFile::WriteFailure{QStringLiteral("the folder could not be created"), ENOENT};
    }
    // Comes before the test for an empty set, so that an unreadable file is moved away and not
    // deleted by the remove() below.
    if (found == FileState::Unreadable) {
        if (const auto aside = StateFile::setAside(path))
            logLine(tag, QStringLiteral("set an unreadable file aside as ") +
                             QFileInfo(*aside).fileName());
    }
    // With no entries the file is removed; the next read() then finds it Missing.
    if (entries.isEmpty()) {
        QFile::remove(path);
        return std::nullopt;
    }
    QJsonObject top;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        top.insert(it.key(), encodeEntry(it.value()));
    const auto failed = StateFile::write(path, QJsonDocument(top).toJson(QJsonDocument::Compact));
    if (failed)
        logLine(tag, QStringLiteral("save failed: ") + failed->message);
    return failed;
}

}  // namespace

// The user, offset, gating flag and time do not count: an entry holding only those is not worth
// keeping. A note that is set but is an empty string does count, whereas an empty file list does
// not.
bool Entry::isEmpty() const {
    return !note && (!sourceAudioFileNames || sourceAudioFileNames->isEmpty()) && !pendingSummary;
}

QString filePath() {
    return Paths::processingRecoveryFile();
}

Entries loadAll() {
    return read().entries;
}

// The file is read only to learn its state; the entries in it are replaced by the ones given.
std::optional<StateFile::WriteFailure> save(const Entries& entries) {
    return writeOver(read().state, entries);
}

std::optional<StateFile::WriteFailure> saveEntry(Entry entry, const QUuid& meetingId) {
    auto [found, entries] = read();
    const QString k = key(meetingId);
    const std::optional<Entry> stored =
        entries.contains(k) ? std::optional<Entry>(entries.value(k)) : std::nullopt;
    // Whatever summary the caller put in is overwritten by the stored one; setPendingSummary() is
    // the way to change it. This has to precede the emptiness test, so that an entry with nothing
    // but a stored summary survives.
    entry.pendingSummary = stored ? stored->pendingSummary : std::nullopt;
    if (entry.isEmpty()) {
        if (entries.remove(k) > 0)
            return writeOver(found, entries);
        return std::nullopt;
    }
    // Reusing the stored time before the comparison lets equal content compare equal. Saving the
    // same note twice writes once: the second call takes over the first time, finds no difference
    // and returns. A fresh time would force a write on each call.
    entry.writtenAt = stored && stored->writtenAt
                          ? stored->writtenAt
                          : std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
    if (stored && *stored == entry)
        return std::nullopt;
    entries.insert(k, entry);
    return writeOver(found, entries);
}

std::optional<StateFile::WriteFailure> setPendingSummary(const std::optional<QString>& text,
                                                         const QUuid& meetingId) {
    auto [found, entries] = read();
    const QString k = key(meetingId);
    // value() gives a default entry for an unknown meeting, so clearing a summary that was never
    // stored matches at the next test and writes nothing.
    Entry entry = entries.value(k);
    if (entry.pendingSummary == text)
        return std::nullopt;
    entry.pendingSummary = text;
    // Clearing the summary drops the entry if that was all it held; one that also has a note
    // stays.
    if (entry.isEmpty()) {
        entries.remove(k);
        return writeOver(found, entries);
    }
    // Set only once, because prune() measures age from the first write.
    if (!entry.writtenAt)
        entry.writtenAt = QDateTime::currentDateTimeUtc();
    entries.insert(k, entry);
    return writeOver(found, entries);
}

// A failed write is logged by writeOver() but not passed on to the caller.
void removeEntry(const QUuid& meetingId) {
    auto [found, entries] = read();
    if (entries.remove(key(meetingId)) > 0)
        writeOver(found, entries);
}

void prune(const QSet<QUuid>& keptIds, const QUuid& userId, const QDateTime& cutoff) {
    auto [found, entries] = read();
    QSet<QString> kept;
    for (const QUuid& id : keptIds)
        kept.insert(key(id));
    const QString user = key(userId);
    const qsizetype before = entries.size();
    for (auto it = entries.begin(); it != entries.end();) {
        const Entry& e = it.value();
        // An entry goes only if all four tests fail. With a cutoff of 1 March 00:00, an entry of
        // this user for a meeting not kept is dropped if written on 28 February and stays if
        // written exactly at the cutoff. One without a time counts as old.
        const bool keep = !e.userId || *e.userId != user || kept.contains(it.key()) ||
                          (e.writtenAt && *e.writtenAt >= cutoff);
        // erase() returns the iterator after the removed entry, so the loop must not advance again
        // itself.
        it = keep ? std::next(it) : entries.erase(it);
    }
    // The loop only removes, so an equal size means nothing changed.
    if (entries.size() != before)
        writeOver(found, entries);
}

// Covers the entries of every user, in the order of their meeting ids. A name listed by two
// entries appears twice.
QStringList allSourceAudioFileNames() {
    QStringList names;
    const Entries entries = loadAll();
    for (const Entry& e : entries) {
        if (e.sourceAudioFileNames)
            names.append(*e.sourceAudioFileNames);
    }
    return names;
}

}  // namespace tessarine::ProcessingRecoveryStore
