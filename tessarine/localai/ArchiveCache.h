#pragma once

// Decoded meeting files kept between reads of the local archive. Every read lists the folder
// once (names, sizes, modification and change times, inode numbers) and decodes again only the
// files whose listing changed; a removed file drops out. Nothing is written to disk.

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "localai/LocalMeetingRepository.h"

namespace tessarine::LocalMeetingRepository {

// What tells one version of a file from another. The change time moves with every write and
// every change of the inode (even one that sets the modification time back); the inode number
// tells a file renamed over another with the same size and times.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

namespace detail {
struct ListedFile {
    QString path;
    std::optional<FileIdentity> identity;  // none when the file could not be looked at
};
// listedFiles() with each file's identity.
std::vector<ListedFile> listedFilesWithIdentity();
// loadListed() that also says whether what it decoded may be kept: `kept` is set to the file's
// identity when the file stood still while it was read and its last change is old enough that a
// later change is sure to show in its times (file systems keep times in coarse steps).
std::optional<Meeting> loadListedKeeping(const QString& path, const MeetingDecodeOptions& options,
                                         std::optional<FileIdentity>* kept);
}  // namespace detail

// The values a transform makes of the archive's meetings, kept per file between calls. One
// instance per way of reading (options and transform); calls are serialised.
template <typename T>
class ArchiveCache {
public:
    using Transform = std::function<T(Meeting&&, const QString& path)>;
    ArchiveCache(MeetingDecodeOptions options, Transform transform)
        : options_(std::move(options)), transform_(std::move(transform)) {}

    // What loadAllMapped(options, transform) gives, in listing order: every listed file that
    // decodes, as it is now.
    QList<T> load() {
        std::lock_guard lock(mutex_);
        const QString folder = directory();
        if (folder != folder_) {
            entries_.clear();
            folder_ = folder;
        }
        const std::vector<detail::ListedFile> listed = detail::listedFilesWithIdentity();
        std::vector<qsizetype> stale;
        for (qsizetype i = 0; i < qsizetype(listed.size()); ++i) {
            const auto it = entries_.constFind(listed[size_t(i)].path);
            if (it == entries_.constEnd() || !listed[size_t(i)].identity ||
                it->identity != *listed[size_t(i)].identity) {
                stale.push_back(i);
            }
        }
        struct Fresh {
            std::optional<T> value;
            std::optional<FileIdentity> kept;
        };
        // Decoding dominates on a large archive; files are independent, so use every core.
        const QList<Fresh> fresh = QtConcurrent::blockingMapped<QList<Fresh>>(
            detail::decodePool(), stale, [&](qsizetype i) {
                Fresh f;
                const QString& path = listed[size_t(i)].path;
                auto meeting = detail::loadListedKeeping(path, options_, &f.kept);
                if (meeting) f.value = transform_(std::move(*meeting), path);
                return f;
            });

        // Files decoded now that may not be kept are answered from `fresh` and dropped.
        QHash<QString, qsizetype> unkept;
        for (qsizetype k = 0; k < fresh.size(); ++k) {
            const QString& path = listed[size_t(stale[size_t(k)])].path;
            if (fresh[k].value && fresh[k].kept) {
                entries_.insert(path, Entry{*fresh[k].kept, *fresh[k].value});
            } else {
                entries_.remove(path);
                if (fresh[k].value) unkept.insert(path, k);
            }
        }
        QSet<QString> present;
        present.reserve(qsizetype(listed.size()));
        QList<T> out;
        out.reserve(qsizetype(listed.size()));
        for (const detail::ListedFile& file : listed) {
            present.insert(file.path);
            if (const auto u = unkept.constFind(file.path); u != unkept.constEnd()) {
                out.append(*fresh[*u].value);
            } else if (const auto e = entries_.constFind(file.path); e != entries_.constEnd()) {
                out.append(e->value);
            }
        }
        entries_.removeIf([&](const auto& it) { return !present.contains(it.key()); });
        return out;
    }

    // Forgets everything kept: the next call reads the whole archive again.
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    struct Entry {
        FileIdentity identity;
        T value;
    };
    const MeetingDecodeOptions options_;
    const Transform transform_;
    std::mutex mutex_;
    QString folder_;
    QHash<QString, Entry> entries_;
};

}  // namespace tessarine::LocalMeetingRepository
