// The record of what the downloads wrote into a folder. A model set may be the user's own work,
// placed by hand, with notes beside it; repairing a broken set or fetching it again must never
// cost the user a file. So each download notes every file it wrote, with the size and time it
// left it at, and the repairs delete only what the record holds and the disk still matches.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include "HubInternal.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;

namespace murmeltide::ModelHub {
namespace {

using internal::logger;

struct Entry {
    std::string path;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
};

// One read-modify-write of a record at a time in this process: loaders of two families may
// download into one repository folder together.
std::mutex& recordTurn() {
    static std::mutex turn;
    return turn;
}

fs::path recordFile(const fs::path& folder) {
    return folder / std::string(kDownloadRecord);
}

// The folder that holds folder/relative, reached by a walk that follows no link: a recorded path
// is data, not a place, and a link inside the set (to a folder or a file elsewhere) never leads
// a repair outside it. The folder itself is where the caller keeps its models, links and all.
class RecordedPlace {
public:
    RecordedPlace(const fs::path& folder, const std::string& relative) {
        const auto safe = safeRelativePath(relative);
        if (!safe)
            return;
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (auto part = safe->begin(); fd >= 0 && std::next(part) != safe->end(); ++part) {
            const int inner =
                ::openat(fd, part->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = inner;
        }
        if (fd < 0)
            return;
        folder_ = fd;
        name_ = safe->filename().string();
    }
    ~RecordedPlace() {
        if (folder_ >= 0)
            ::close(folder_);
    }
    RecordedPlace(const RecordedPlace&) = delete;
    RecordedPlace& operator=(const RecordedPlace&) = delete;

    // The regular file there (never a link), as it lies now.
    std::optional<struct stat> regularFile() const {
        struct stat info {};
        if (folder_ < 0 || ::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return info;
    }
    // Deletes the file; the system's error when it could not.
    std::error_code remove() const {
        if (::unlinkat(folder_, name_.c_str(), 0) == 0)
            return {};
        return {errno, std::generic_category()};
    }

private:
    int folder_ = -1;
    std::string name_;
};

// The file as the download left it: a regular file inside the folder, its size and its
// modification time.
std::optional<Entry> stamp(const RecordedPlace& place, const std::string& relative) {
    const auto info = place.regularFile();
    if (!info)
        return std::nullopt;
    // Nanoseconds since 1970, so that the record reads as a date.
    const std::int64_t since1970 =
        static_cast<std::int64_t>(info->st_mtim.tv_sec) * 1'000'000'000 + info->st_mtim.tv_nsec;
    return Entry{relative, static_cast<std::uintmax_t>(info->st_size), since1970};
}

std::optional<Entry> stamp(const fs::path& folder, const std::string& relative) {
    return stamp(RecordedPlace(folder, relative), relative);
}

bool unchanged(const RecordedPlace& place, const Entry& entry) {
    const auto now = stamp(place, entry.path);
    return now && now->size == entry.size && now->modified == entry.modified;
}

// The record's text: only a regular file in the folder is ours. A link in its place leads to
// somebody else's file, whose entries would make a repair delete what this set's downloads never
// wrote.
std::string recordText(const fs::path& folder) {
    const int fd = ::open(recordFile(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[16384];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                text.clear();
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

std::vector<Entry> readRecord(const fs::path& folder) {
    const std::string text = recordText(folder);
    if (text.empty())
        return {};
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    std::vector<Entry> entries;
    if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array())
        return entries;
    for (const auto& file : doc["files"]) {
        if (!file.is_object())
            continue;
        const auto path = file.find("path");
        const auto size = file.find("size");
        const auto modified = file.find("modified");
        if (path == file.end() || !path->is_string() || size == file.end() ||
            !size->is_number_unsigned() || modified == file.end() ||
            !modified->is_number_integer()) {
            continue;
        }
        // A record that names a place outside its folder is nobody's record of this folder.
        const std::string relative = path->get<std::string>();
        if (!safeRelativePath(relative))
            continue;
        entries.push_back({relative, size->get<std::uintmax_t>(), modified->get<std::int64_t>()});
    }
    return entries;
}

// Written whole or not at all. Whatever stands in the record's place and is not a regular file
// (a link above all) is replaced by the record itself, never followed.
void writeRecord(const fs::path& folder, const std::vector<Entry>& entries) {
    const fs::path file = recordFile(folder);
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (entries.empty()) {
        if (fs::is_regular_file(status))
            fs::remove(file, ec);
        return;
    }
    if (fs::is_symlink(status))
        fs::remove(file, ec);  // the link itself; what it leads to is not touched
    nlohmann::json files = nlohmann::json::array();
    for (const Entry& e : entries)
        files.push_back({{"path", e.path}, {"size", e.size}, {"modified", e.modified}});
    writeWholeFile(file, nlohmann::json{{"files", files}}.dump(1) + "\n");
}

bool isUnder(const std::string& path, const std::string& under) {
    return under.empty() || path == under || path.starts_with(under + "/");
}

// The folders below `folder` that held a removed file and hold nothing now, deepest first.
void removeEmptiedFolders(const fs::path& folder, const std::vector<std::string>& removed) {
    std::set<fs::path, std::greater<>> parents;
    for (const std::string& path : removed) {
        for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path())
            parents.insert(p);
    }
    for (const fs::path& p : parents) {
        std::error_code ec;
        const fs::path dir = folder / p;
        if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec))
            fs::remove(dir, ec);
    }
}

}  // namespace

void recordDownloadedFile(const fs::path& folder, const std::string& relative) {
    const std::lock_guard turn(recordTurn());
    const auto entry = stamp(folder, relative);
    if (!entry)
        return;
    std::vector<Entry> entries = readRecord(folder);
    std::erase_if(entries, [&](const Entry& e) { return e.path == relative; });
    entries.push_back(*entry);
    try {
        writeRecord(folder, entries);
    } catch (const std::exception& e) {
        // Unrecorded, the file counts as the user's: it is kept, never deleted by mistake.
        logger().warning("Could not record the downloaded file " + relative + " in " +
                         folder.string() + ": " + e.what());
    }
}

std::vector<std::string> downloadedFiles(const fs::path& folder, const std::string& under) {
    const std::lock_guard turn(recordTurn());
    std::vector<std::string> paths;
    for (const Entry& e : readRecord(folder)) {
        if (isUnder(e.path, under) && unchanged(RecordedPlace(folder, e.path), e))
            paths.push_back(e.path);
    }
    return paths;
}

std::size_t removeDownloadedFiles(const fs::path& folder, const std::string& under) {
    const std::lock_guard turn(recordTurn());
    std::vector<Entry> kept;
    std::vector<std::string> removed;
    for (Entry& e : readRecord(folder)) {
        if (!isUnder(e.path, under)) {
            kept.push_back(std::move(e));
            continue;
        }
        // A file replaced since (another size or time) is the user's now, and so is its place
        // in the folder: it stays, and leaves the record.
        const RecordedPlace place(folder, e.path);
        if (!unchanged(place, e))
            continue;
        if (const std::error_code ec = place.remove(); !ec) {
            removed.push_back(e.path);
        } else if (ec != std::errc::no_such_file_or_directory) {
            logger().warning("Failed to delete downloaded file " + (folder / e.path).string() +
                             ": " + ec.message());
            kept.push_back(std::move(e));
        }
    }
    removeEmptiedFolders(folder, removed);
    try {
        writeRecord(folder, kept);
    } catch (const std::exception& e) {
        logger().warning("Could not update the record of downloads in " + folder.string() + ": " +
                         e.what());
    }
    return removed.size();
}

}  // namespace murmeltide::ModelHub
