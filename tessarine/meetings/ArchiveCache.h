#pragma once

// Decoded meeting files kept between reads of the local archive. Every read lists the folder
// once (names, sizes, modification and change times, inode numbers) and decodes again only the
// files whose listing changed; a removed file drops out. Nothing is written to disk.

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "meetings/LocalMeetingRepository.h"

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
// The creation time of the meeting in a file's text (the top-level "created_at"), read from the
// start of the text alone. None when that start does not say it plainly: the member comes later
// (`needMore` is then set) or not at all, a key before it or its value holds an escape, or the
// date is not one the decoder takes. When the text decodes, a time given here is exactly its
// meeting's `createdAt`.
std::optional<QDateTime> createdAtInHead(QByteArrayView head, bool* needMore = nullptr);
// The same for a file, reading no more than the start of it.
std::optional<QDateTime> createdAtAhead(const QString& path);
}  // namespace detail

// What a read that decodes many files hands over before it is done: the values of the files
// decoded first (in listing order), and the creation time that every meeting still to come was
// created at or before (none when nothing is still to come).
template <typename T>
struct EarlyValues {
    QList<T> values;
    std::optional<QDateTime> restCreatedAtOrBefore;
};

// The values a transform makes of the archive's meetings, kept per file between calls. One
// instance per way of reading (options and transform); calls are serialised.
template <typename T>
class ArchiveCache {
public:
    using Transform = std::function<T(Meeting&&, const QString& path)>;
    ArchiveCache(MeetingDecodeOptions options, Transform transform)
        : options_(std::move(options)), transform_(std::move(transform)) {}

    // Newest first on a long read: when at least `minimumFiles` files must be decoded, the
    // `newest` of them whose meetings were created last (and every file whose creation time
    // cannot be read ahead) are decoded before the others, and `deliver` gets them together with
    // every kept value, on the reading thread, before load() goes on with the rest.
    struct NewestFirst {
        qsizetype newest = 0;
        qsizetype minimumFiles = 0;
        std::function<void(EarlyValues<T>)> deliver;
    };

    // What loadAllMapped(options, transform) gives, in listing order: every listed file that
    // decodes, as it is now.
    QList<T> load(const NewestFirst& early = {}) {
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

        // Each stale file decoded, by listing position.
        std::vector<Fresh> fresh(listed.size());
        std::vector<bool> isStale(listed.size(), false);
        for (const qsizetype i : stale)
            isStale[size_t(i)] = true;
        const auto decode = [&](const std::vector<qsizetype>& positions) {
            // Decoding dominates on a large archive; files are independent, so use every core.
            const QList<Fresh> done = QtConcurrent::blockingMapped<QList<Fresh>>(
                detail::decodePool(), positions, [&](qsizetype i) {
                    Fresh f;
                    const QString& path = listed[size_t(i)].path;
                    auto meeting = detail::loadListedKeeping(path, options_, &f.kept);
                    if (meeting)
                        f.value = transform_(std::move(*meeting), path);
                    return f;
                });
            for (size_t k = 0; k < positions.size(); ++k)
                fresh[size_t(positions[k])] = done[qsizetype(k)];
        };

        const auto split =
            early.deliver && qsizetype(stale.size()) >= std::max<qsizetype>(early.minimumFiles, 1)
                ? newestFirst(listed, stale, early.newest)
                : std::nullopt;
        if (split) {
            decode(split->first);
            EarlyValues<T> values;
            values.restCreatedAtOrBefore = split->restAtOrBefore;
            std::vector<bool> inFirst(listed.size(), false);
            for (const qsizetype i : split->first)
                inFirst[size_t(i)] = true;
            for (size_t i = 0; i < listed.size(); ++i) {
                if (!isStale[i]) {
                    values.values.append(entries_.constFind(listed[i].path)->value);
                } else if (inFirst[i] && fresh[i].value) {
                    values.values.append(*fresh[i].value);
                }
            }
            early.deliver(std::move(values));
            decode(split->rest);
        } else {
            decode(stale);
        }

        // Files decoded now that may not be kept are answered from `fresh` and dropped.
        for (const qsizetype i : stale) {
            const QString& path = listed[size_t(i)].path;
            const Fresh& f = fresh[size_t(i)];
            if (f.value && f.kept) {
                entries_.insert(path, Entry{*f.kept, *f.value});
            } else {
                entries_.remove(path);
            }
        }
        QSet<QString> present;
        present.reserve(qsizetype(listed.size()));
        QList<T> out;
        out.reserve(qsizetype(listed.size()));
        for (size_t i = 0; i < listed.size(); ++i) {
            present.insert(listed[i].path);
            if (isStale[i] && !fresh[i].kept) {
                if (fresh[i].value)
                    out.append(*fresh[i].value);
            } else if (const auto e = entries_.constFind(listed[i].path);
                       e != entries_.constEnd()) {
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
    struct Fresh {
        std::optional<T> value;
        std::optional<FileIdentity> kept;
    };
    struct Split {
        std::vector<qsizetype> first, rest;
        std::optional<QDateTime> restAtOrBefore;
    };

    // The stale files in the order to decode them: those whose creation time cannot be read
    // ahead and the `newest` created last, then the rest. None when nothing would be left for
    // later.
    static std::optional<Split> newestFirst(const std::vector<detail::ListedFile>& listed,
                                            const std::vector<qsizetype>& stale, qsizetype newest) {
        const QList<std::optional<QDateTime>> ahead =
            QtConcurrent::blockingMapped<QList<std::optional<QDateTime>>>(
                detail::decodePool(), stale,
                [&](qsizetype i) { return detail::createdAtAhead(listed[size_t(i)].path); });
        Split split;
        std::vector<size_t> known;
        for (size_t k = 0; k < stale.size(); ++k) {
            if (ahead[qsizetype(k)]) {
                known.push_back(k);
            } else {
                split.first.push_back(stale[k]);
            }
        }
        const size_t taken = std::min(known.size(), size_t(std::max<qsizetype>(newest, 0)));
        if (taken == known.size())
            return std::nullopt;
        std::stable_sort(known.begin(), known.end(), [&](size_t a, size_t b) {
            return *ahead[qsizetype(a)] > *ahead[qsizetype(b)];
        });
        for (size_t j = 0; j < known.size(); ++j)
            (j < taken ? split.first : split.rest).push_back(stale[known[j]]);
        split.restAtOrBefore = *ahead[qsizetype(known[taken])];
        return split;
    }

    const MeetingDecodeOptions options_;
    const Transform transform_;
    std::mutex mutex_;
    QString folder_;
    QHash<QString, Entry> entries_;
};

}  // namespace tessarine::LocalMeetingRepository
