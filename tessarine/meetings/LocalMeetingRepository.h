#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <optional>

#include "foundation/Error.h"
#include "shared/Meeting.h"

namespace tessarine {

// DiskFull: the write failed for want of room (a write that may pass once there is room).
enum class LocalMeetingRepositoryErrorKind { FolderUnavailable, WriteFailed, DiskFull };
using LocalMeetingRepositoryError = KindError<LocalMeetingRepositoryErrorKind>;

// The meetings kept only on this machine: one JSON file per meeting in the folder "Meetings"
// under the data root. Stateless; every operation may run on any thread.
namespace LocalMeetingRepository {

// The all-zero user id and the two sources that mark a meeting of the local archive.
QUuid localUserID();
inline constexpr QStringView localSource = u"mac-local";
inline constexpr QStringView granolaSource = u"granola";

// The folder and a meeting's file in it. Neither creates anything.
QString directory();
QString fileURL(const QUuid& id);

// Every meeting file that decodes, in the folder's listing order. A file that does not decode is
// reported on standard output and skipped; a missing or unreadable folder gives an empty list.
// Never writes anything.
QList<Meeting> loadAll();
// loadAll with `transform` applied to each meeting as soon as it is decoded, on the worker threads
// that decode: callers that need only part of each meeting never hold the whole archive at once.
// `options` leave out what the transform does not read. The transform takes the meeting, or the
// meeting and its file's path. Results come in listing order.
template <typename F>
auto loadAllMapped(F transform);
template <typename F>
auto loadAllMapped(const MeetingDecodeOptions& options, F transform);
// `options` leave out what the caller does not read.
std::optional<Meeting> load(const QUuid& id, const MeetingDecodeOptions& options = {});
// Creates the folder when missing and replaces the meeting's file atomically, readable by the
// user alone. Throws LocalMeetingRepositoryError.
void save(const Meeting& meeting);
void remove(const QUuid& id);

bool isLocalMeeting(const Meeting& meeting);
// "Speaker: [m:ss] text" lines for the prompt of the local insights generator.
QString timestampedTranscript(const Meeting& meeting);

// The file form: pretty-printed, keys sorted, whole-second UTC dates.
QByteArray encode(const Meeting& meeting);
// Throws DecodingError.
Meeting decode(const QByteArray& data, const MeetingDecodeOptions& options = {});

namespace detail {
// The threads that decode the archive, apart from the application's global pool: the software
// renderer draws on the global pool's threads and waits for them on the main thread, so a long
// decode there would stall every frame.
QThreadPool* decodePool();
// Lowers the priority of the calling worker thread (a few steps, once): the window's thread and
// the renderer's, which it waits for, come first when the cores are busy decoding.
void yieldToTheWindow();
// The meeting files of the folder, in listing order; empty when it cannot be listed.
QStringList listedFiles();
// One listed file decoded and settled; a file that does not decode is reported and gives none.
std::optional<Meeting> loadListed(const QString& path, const MeetingDecodeOptions& options = {});

template <typename F>
decltype(auto) applyTransform(F& transform, Meeting&& meeting, const QString& path) {
    if constexpr (std::is_invocable_v<F&, Meeting&&, const QString&>) {
        return transform(std::move(meeting), path);
    } else {
        return transform(std::move(meeting));
    }
}
}  // namespace detail

template <typename F>
auto loadAllMapped(F transform) {
    return loadAllMapped(MeetingDecodeOptions{}, std::move(transform));
}

template <typename F>
auto loadAllMapped(const MeetingDecodeOptions& options, F transform) {
    using T = std::decay_t<decltype(detail::applyTransform(transform, std::declval<Meeting>(),
                                                           std::declval<const QString&>()))>;
    const QStringList paths = detail::listedFiles();
    // Decoding dominates on a large archive; files are independent, so use every core.
    QList<std::optional<T>> results = QtConcurrent::blockingMapped<QList<std::optional<T>>>(
        detail::decodePool(), paths, [&](const QString& path) -> std::optional<T> {
            auto meeting = detail::loadListed(path, options);
            if (!meeting)
                return std::nullopt;
            return detail::applyTransform(transform, std::move(*meeting), path);
        });
    QList<T> out;
    out.reserve(results.size());
    for (auto& r : results) {
        if (r)
            out.append(std::move(*r));
    }
    return out;
}

}  // namespace LocalMeetingRepository

}  // namespace tessarine
