#include "meetings/LocalMeetingRepository.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>
#include <QThreadPool>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"
#include "foundation/Text.h"
#include "meetings/ArchiveCache.h"

namespace tessarine::LocalMeetingRepository {

namespace {

constexpr Logger localMeetingRepositoryLog{u"LocalMeetingRepository"};

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// File times move in coarse steps (a clock tick, or whole seconds on some file systems): a file
// changed this recently may change again without its times showing it, so it is not kept.
constexpr qint64 settledNs = qint64(2) * 1000000000;

qint64 nowNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads the whole file into `data` in one pass, with room to spare after the end so the decoder
// needs no copy. When `kept` is given, it receives the file's identity if the file stood still
// while it was read (same identity before and after, every byte read) and had settled.
bool readInto(const QString& path, QByteArray& data, std::optional<FileIdentity>* kept = nullptr) {
    detail::yieldToTheWindow();
    if (kept)
        kept->reset();
    const qint64 started = nowNs();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        ::close(fd);
        return false;
    }
    const qint64 size = before.st_size;
    if (data.capacity() < size + Meeting::jsonTextPadding()) {
        data = QByteArray();
        data.reserve(size + Meeting::jsonTextPadding());
    }
    data.resize(size);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data.data() + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    data.resize(done);  // a file that shrank meanwhile
    struct stat after {};
    if (kept && done == size && ::fstat(fd, &after) == 0) {
        const FileIdentity identity = identityOf(before);
        if (identityOf(after) == identity && identity.modifiedNs < started - settledNs &&
            identity.changedNs < started - settledNs) {
            *kept = identity;
        }
    }
    ::close(fd);
    return true;
}

std::optional<QByteArray> readFile(const QString& path) {
    QByteArray data;
    if (!readInto(path, data))
        return std::nullopt;
    return data;
}

}  // namespace

QUuid localUserID() {
    return QUuid();
}

QString directory() {
    return Paths::dataRoot() + QStringLiteral("/Meetings");
}

QString fileURL(const QUuid& id) {
    return directory() + QLatin1Char('/') + json::uuidString(id) + QStringLiteral(".json");
}

QByteArray encode(const Meeting& meeting) {
    // QJsonObject keeps its members sorted by key, so every object comes out sorted.
    return QJsonDocument(meeting.toJson(MeetingDateStyle::OwnFiles))
        .toJson(QJsonDocument::Indented);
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

void yieldToTheWindow() {
    // Once per thread, and never on the main thread (a blocking map also works on the thread
    // that waits for it). A thread cannot be given its priority back once it has lowered it.
    thread_local bool lowered = false;
    if (lowered || ::gettid() == ::getpid())
        return;  // the main thread's id is the process's
    lowered = true;
    ::setpriority(PRIO_PROCESS, id_t(::gettid()),
                  std::min(::getpriority(PRIO_PROCESS, id_t(::gettid())) + 5, 19));
}

QStringList listedFiles() {
    const QDir dir(directory());
    if (!dir.exists())
        return {};
    QStringList paths;
    // Regular files only: opening a FIFO, socket or device left in the folder would block or fail.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        // Exactly "json": "JSON" and the save's temporary files are not meeting files.
        if (QFileInfo(name).suffix() == u"json")
            paths.append(dir.filePath(name));
    }
    return paths;
}

std::vector<ListedFile> listedFilesWithIdentity() {
    std::vector<ListedFile> out;
    for (QString& path : listedFiles()) {
        struct stat st {};
        std::optional<FileIdentity> identity;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            identity = identityOf(st);
        out.push_back(ListedFile{std::move(path), identity});
    }
    return out;
}

std::optional<Meeting> loadListedKeeping(const QString& path, const MeetingDecodeOptions& options,
                                         std::optional<FileIdentity>* kept) {
    // Whole archives are read file after file on the same few threads: one buffer per thread saves
    // mapping and faulting in fresh pages for every file. A huge file's buffer is not kept.
    constexpr qsizetype keptBufferBytes = qsizetype(16) << 20;
    thread_local QByteArray buffer;
    struct Release {
        QByteArray& b;
        ~Release() {
            if (b.capacity() > keptBufferBytes)
                b = QByteArray();
        }
    } release{buffer};
    if (!readInto(path, buffer, kept))
        return std::nullopt;
    std::optional<Meeting> meeting;
    try {
        meeting = decode(buffer, options);
    } catch (const DecodingError& e) {
        localMeetingRepositoryLog(QStringLiteral("Failed to decode %1: %2")
                                      .arg(QFileInfo(path).fileName(), e.description()));
        return std::nullopt;
    }
    // A generation that was cut off is settled by what it left behind; the file stays as it is.
    if (meeting->insightsStatus == InsightsStatus::Analyzing) {
        meeting->insightsStatus =
            meeting->insights ? InsightsStatus::Ready : InsightsStatus::Failed;
    }
    return meeting;
}

std::optional<Meeting> loadListed(const QString& path, const MeetingDecodeOptions& options) {
    return loadListedKeeping(path, options, nullptr);
}

namespace {

// Just enough of a JSON reader to walk the members of the top-level object up to one of them.
// It checks little: a text it walks wrongly does not decode, so what it reads there never counts.
class HeadReader {
public:
    enum class Read { Done, Escaped, Truncated, Bad };

    explicit HeadReader(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() const { return p_ == end_; }
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    bool take(char c) {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }
    // A string without escapes, from its opening quote; `out` gets what is between the quotes.
    Read plainString(QByteArrayView* out) {
        if (p_ == end_)
            return Read::Truncated;
        if (*p_ != '"')
            return Read::Bad;
        const char* start = ++p_;
        for (; p_ != end_ && *p_ != '"'; ++p_)
            if (*p_ == '\\')
                return Read::Escaped;
        if (p_ == end_)
            return Read::Truncated;
        *out = QByteArrayView(start, p_ - start);
        ++p_;
        return Read::Done;
    }
    Read skipValue() {
        if (p_ == end_)
            return Read::Truncated;
        if (*p_ == '"')
            return skipString();
        if (*p_ == '{' || *p_ == '[') {
            int depth = 0;
            while (p_ != end_) {
                const char c = *p_;
                if (c == '"') {
                    if (const Read r = skipString(); r != Read::Done)
                        return r;
                    continue;
                }
                ++p_;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return Read::Done;
                }
            }
            return Read::Truncated;
        }
        // A number or a literal runs to the next delimiter.
        const char* start = p_;
        while (p_ != end_ && !isDelimiter(*p_))
            ++p_;
        if (p_ == end_)
            return Read::Truncated;
        return p_ == start ? Read::Bad : Read::Done;
    }

private:
    Read skipString() {
        for (++p_; p_ != end_; ++p_) {
            if (*p_ == '\\') {
                if (++p_ == end_)
                    break;
            } else if (*p_ == '"') {
                ++p_;
                return Read::Done;
            }
        }
        return Read::Truncated;
    }
    static bool isDelimiter(char c) {
        return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
    }

    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<QDateTime> createdAtInHead(QByteArrayView head, bool* needMore) {
    using Read = HeadReader::Read;
    if (needMore)
        *needMore = false;
    // Nothing to say; `more` when a longer start of the text might say it.
    const auto none = [needMore](bool more) {
        if (needMore)
            *needMore = more;
        return std::optional<QDateTime>();
    };
    HeadReader r(head);
    r.skipSpace();
    if (r.atEnd())
        return none(true);
    if (!r.take('{'))
        return none(false);
    for (bool first = true;; first = false) {
        r.skipSpace();
        if (r.atEnd())
            return none(true);
        if (first && r.take('}'))
            return none(false);
        QByteArrayView key;
        if (const Read k = r.plainString(&key); k != Read::Done)
            return none(k == Read::Truncated);
        r.skipSpace();
        if (r.atEnd())
            return none(true);
        if (!r.take(':'))
            return none(false);
        r.skipSpace();
        if (key == "created_at") {
            QByteArrayView text;
            if (const Read v = r.plainString(&text); v != Read::Done)
                return none(v == Read::Truncated);
            // As the decoder reads the member: nothing else counts as a date of these files.
            bool wellFormed = false;
            const auto date = json::parseInternetDateTime(QString::fromUtf8(text), &wellFormed);
            return wellFormed ? date : std::nullopt;
        }
        if (const Read v = r.skipValue(); v != Read::Done)
            return none(v == Read::Truncated);
        r.skipSpace();
        if (r.atEnd())
            return none(true);
        if (!r.take(','))
            return none(false);  // the object ends without the member
    }
}

std::optional<QDateTime> createdAtAhead(const QString& path) {
    // The member comes a few hundred bytes in as this application writes the files; a file whose
    // start says nothing in 64 KiB is decoded among the first, as if it were the newest.
    constexpr qsizetype firstRead = qsizetype(4) << 10, limit = qsizetype(64) << 10;
    yieldToTheWindow();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[limit];
    qsizetype have = 0;
    std::optional<QDateTime> date;
    for (qsizetype want = firstRead; want <= limit; want *= 4) {
        while (have < want) {
            const ssize_t n = ::read(fd, buffer + have, size_t(want - have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            have += n;
        }
        bool needMore = false;
        date = createdAtInHead(QByteArrayView(buffer, have), &needMore);
        if (!needMore || have < want)
            break;
    }
    ::close(fd);
    return date;
}

}  // namespace detail

QList<Meeting> loadAll() {
    return loadAllMapped([](Meeting&& m) { return std::move(m); });
}

std::optional<Meeting> load(const QUuid& id, const MeetingDecodeOptions& options) {
    const auto data = readFile(fileURL(id));
    if (!data)
        return std::nullopt;
    try {
        return decode(*data, options);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void save(const Meeting& meeting) {
    const QString folder = Paths::meetings();
    if (!QDir(folder).exists()) {
        throw LocalMeetingRepositoryError(
            LocalMeetingRepositoryErrorKind::FolderUnavailable,
            QStringLiteral("The folder %1 could not be created.").arg(folder));
    }
    if (const auto failed = StateFile::write(fileURL(meeting.id), encode(meeting)))
        throw LocalMeetingRepositoryError(
            failed->diskFull() ? LocalMeetingRepositoryErrorKind::DiskFull
                               : LocalMeetingRepositoryErrorKind::WriteFailed,
            QStringLiteral("The meeting could not be saved: %1").arg(failed->message));
}

void remove(const QUuid& id) {
    QFile::remove(fileURL(id));
}

bool isLocalMeeting(const Meeting& meeting) {
    return meeting.userId == localUserID() &&
           (meeting.source == localSource || meeting.source == granolaSource);
}

QString timestampedTranscript(const Meeting& meeting) {
    if (meeting.timestampedTranscript && !meeting.timestampedTranscript->isEmpty()) {
        QStringList lines;
        for (const TranscriptSegment& s : *meeting.timestampedTranscript) {
            const QString name = s.displayName(QStringLiteral("Me"), meeting.speakerNames);
            lines.append(name + QStringLiteral(": [") + minutesSeconds(s.startTime) +
                         QStringLiteral("] ") + s.text);
        }
        return lines.join(u'\n');
    }
    if (!meeting.transcript.isEmpty())
        return QStringLiteral("[0:00] ") + meeting.transcript;
    return QString();
}

}  // namespace tessarine::LocalMeetingRepository
