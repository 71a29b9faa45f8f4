#include "murmeltide/common/FileAccess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <sstream>
#include <utility>

namespace murmeltide {

namespace fs = std::filesystem;

namespace {

std::string inQuotes(const fs::path& file) {
    return "\"" + file.string() + "\"";
}

std::error_code lastError(int fallback = EIO) {
    return {errno != 0 ? errno : fallback, std::generic_category()};
}

}  // namespace

FileError::FileError(Kind kind, fs::path path, std::error_code code, std::string reason,
                     const std::string& description)
    : MurmeltideError(description),
      kind_(kind),
      path_(std::move(path)),
      code_(code),
      reason_(std::move(reason)) {}

FileError FileError::readFailed(const fs::path& file, std::error_code reason) {
    return {Kind::readFailed, file, reason, reason.message(),
            "Cannot read " + inQuotes(file) + ": " + reason.message()};
}

FileError FileError::writeFailed(const fs::path& file, std::error_code reason) {
    return {Kind::writeFailed, file, reason, reason.message(),
            "Cannot write " + inQuotes(file) + ": " + reason.message()};
}

FileError FileError::invalidContent(const std::string& source, const std::string& reason) {
    return {Kind::invalidContent,
            source,
            {},
            reason,
            "Cannot read " + inQuotes(source) + ": " + reason};
}

void createFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw FileError::writeFailed(folder, error);
}

std::string readWholeFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError::readFailed(file, lastError(ENOENT));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileError::readFailed(file, lastError());
    // A folder opens, and its read fails with EISDIR; said before anything is read.
    if (S_ISDIR(info.st_mode))
        throw FileError::readFailed(file, std::make_error_code(std::errc::is_a_directory));
    // The size is where reading starts, not a promise: the file may grow or shrink meanwhile.
    std::string bytes(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size())
            bytes.resize(std::max<std::size_t>(2 * bytes.size(), 4096));
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError::readFailed(file, lastError());
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
}

namespace {

// A new, empty file beside `file`; answers its descriptor and sets `temporary` to its name. A
// name of its own: a fixed one such as "x.wav.partial" could be a file of the user's, a link, or
// another process's temporary.
int openTemporaryBeside(const fs::path& file, fs::path& temporary) {
    std::error_code kind;
    if (fs::is_directory(file, kind))
        throw FileError::writeFailed(file, std::make_error_code(std::errc::is_a_directory));
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::ostringstream name;
        name << file.string() << ".partial-" << std::hex << random() << random();
        const std::string candidate = name.str();
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = candidate;
            return fd;
        }
        if (errno != EEXIST || attempt == 16)
            throw FileError::writeFailed(file, lastError());
    }
}

}  // namespace

WholeFileWriter::WholeFileWriter(const fs::path& file) : file_(file) {
    fd_ = openTemporaryBeside(file, temporary_);
}

WholeFileWriter::~WholeFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!placed_)
        ::unlink(temporary_.c_str());
}

void WholeFileWriter::write(std::string_view bytes) {
    if (fd_ < 0)
        throw FileError::writeFailed(file_, std::make_error_code(std::errc::bad_file_descriptor));
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = ::write(fd_, bytes.data() + at, bytes.size() - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw FileError::writeFailed(file_, lastError(ENOSPC));
        at += static_cast<std::size_t>(wrote);
    }
}

void WholeFileWriter::commit() {
    if (fd_ < 0)
        throw FileError::writeFailed(file_, std::make_error_code(std::errc::bad_file_descriptor));
    if (::fsync(fd_) != 0)
        throw FileError::writeFailed(file_, lastError());
    // A close that fails (a network file system's deferred write) means the bytes are not there.
    if (::close(std::exchange(fd_, -1)) != 0)
        throw FileError::writeFailed(file_, lastError());
    if (::rename(temporary_.c_str(), file_.c_str()) != 0)
        throw FileError::writeFailed(file_, lastError());
    placed_ = true;
}

void checkWholeFileWritable(const fs::path& file) {
    const WholeFileWriter probe(file);  // removed again as it goes
}

void writeWholeFile(const fs::path& file, std::string_view bytes) {
    WholeFileWriter writer(file);
    writer.write(bytes);
    writer.commit();
}

}  // namespace murmeltide
