#include "localai/LocalMeetingRepository.h"

#include <QThread>
#include <QThreadPool>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

namespace tessarine::LocalMeetingRepository {

namespace {

constexpr Logger log{u"LocalMeetingRepository"};

// Reads the whole file into `data`, with room to spare after the end so the decoder needs no copy.
bool readInto(const QString& path, QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    const qint64 size = file.size();
    if (data.capacity() < size + Meeting::jsonTextPadding()) {
        data = QByteArray();
        data.reserve(size + Meeting::jsonTextPadding());
    }
    data.resize(size);
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(data.data() + done, size - done);
        if (n <= 0) break;
        done += n;
    }
    data.resize(done);  // a file that shrank meanwhile
    return true;
}

std::optional<QByteArray> readFile(const QString& path) {
    QByteArray data;
    if (!readInto(path, data)) return std::nullopt;
    return data;
}

}  // namespace

QUuid localUserID() { return QUuid(); }

QString directory() { return Paths::dataRoot() + QStringLiteral("/Meetings"); }

QString fileURL(const QUuid& id) {
    return directory() + QLatin1Char('/') + json::uuidString(id) + QStringLiteral(".json");
}

QByteArray encode(const Meeting& meeting) {
    // QJsonObject keeps its members sorted by key, so every object comes out sorted.
    return QJsonDocument(meeting.toJson(MeetingDateStyle::OwnFiles)).toJson(QJsonDocument::Indented);
}

Meeting decode(const QByteArray& data, const MeetingDecodeOptions& options) {
    return Meeting::fromJsonText(data, MeetingDateStyle::OwnFiles, options);
}

namespace detail {

QThreadPool* decodePool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // lives as long as the process, like the global pool
        // One more than the cores: the store's listing task waits on this pool for its decode.
        p->setMaxThreadCount(QThread::idealThreadCount() + 1);
        return p;
    }();
    return pool;
}

QStringList listedFiles() {
    const QDir dir(directory());
    if (!dir.exists()) return {};
    QStringList paths;
    // Regular files only: opening a FIFO, socket or device left in the folder would block or fail.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        // Exactly "json": "JSON" and the save's temporary files are not meeting files.
        if (QFileInfo(name).suffix() == u"json") paths.append(dir.filePath(name));
    }
    return paths;
}

std::optional<Meeting> loadListed(const QString& path, const MeetingDecodeOptions& options) {
    // Whole archives are read file after file on the same few threads: one buffer per thread saves
    // mapping and faulting in fresh pages for every file. A huge file's buffer is not kept.
    constexpr qsizetype keptBufferBytes = qsizetype(16) << 20;
    thread_local QByteArray buffer;
    struct Release {
        QByteArray& b;
        ~Release() {
            if (b.capacity() > keptBufferBytes) b = QByteArray();
        }
    } release{buffer};
    if (!readInto(path, buffer)) return std::nullopt;
    std::optional<Meeting> meeting;
    try {
        meeting = decode(buffer, options);
    } catch (const DecodingError& e) {
        log(QStringLiteral("Failed to decode %1: %2").arg(QFileInfo(path).fileName(), e.description()));
        return std::nullopt;
    }
    // A generation that was cut off is settled by what it left behind; the file stays as it is.
    if (meeting->insightsStatus == InsightsStatus::Analyzing) {
        meeting->insightsStatus = meeting->insights ? InsightsStatus::Ready : InsightsStatus::Failed;
    }
    return meeting;
}

}  // namespace detail

QList<Meeting> loadAll() {
    return loadAllMapped([](Meeting&& m) { return std::move(m); });
}

std::optional<Meeting> load(const QUuid& id, const MeetingDecodeOptions& options) {
    const auto data = readFile(fileURL(id));
    if (!data) return std::nullopt;
    try {
        return decode(*data, options);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void save(const Meeting& meeting) {
    const QString folder = Paths::meetings();
    if (!QDir(folder).exists()) {
        throw LocalMeetingRepositoryError(LocalMeetingRepositoryErrorKind::FolderUnavailable,
                                          QStringLiteral("The folder %1 could not be created.").arg(folder));
    }
    const QByteArray bytes = encode(meeting);
    QSaveFile file(fileURL(meeting.id));
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                    file.write(bytes) == bytes.size() && file.commit();
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw LocalMeetingRepositoryError(LocalMeetingRepositoryErrorKind::WriteFailed,
                                          QStringLiteral("The meeting could not be saved: %1").arg(reason));
    }
}

void remove(const QUuid& id) { QFile::remove(fileURL(id)); }

bool isLocalMeeting(const Meeting& meeting) {
    return meeting.userId == localUserID() &&
           (meeting.source == localSource || meeting.source == granolaSource);
}

QString timestampedTranscript(const Meeting& meeting) {
    if (meeting.timestampedTranscript && !meeting.timestampedTranscript->isEmpty()) {
        QStringList lines;
        for (const TranscriptSegment& s : *meeting.timestampedTranscript) {
            const QString name = s.displayName(QStringLiteral("Me"), meeting.speakerNames);
            // A start that is no finite number in range is stamped 0:00.
            const qint64 seconds = json::truncatedInteger(s.startTime).value_or(0);
            const QString stamp =
                QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
            lines.append(name + QStringLiteral(": [") + stamp + QStringLiteral("] ") + s.text);
        }
        return lines.join(u'\n');
    }
    if (!meeting.transcript.isEmpty()) return QStringLiteral("[0:00] ") + meeting.transcript;
    return QString();
}

}  // namespace tessarine::LocalMeetingRepository
