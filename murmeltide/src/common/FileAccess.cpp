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

namespace {

// A file opened for reading with what fstat says of it, closed when it goes.
struct OpenForReading {
    OpenForReading(const fs::path& file, int flags) {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | flags);
        if (fd < 0)
            throw FileError::readFailed(file, lastError(ENOENT));
        if (::fstat(fd, &info) != 0) {
            const auto error = lastError();
            ::close(fd);
            throw FileError::readFailed(file, error);
        }
    }
    ~OpenForReading() { ::close(fd); }
    OpenForReading(const OpenForReading&) = delete;
    OpenForReading& operator=(const OpenForReading&) = delete;

    // Reads on into `bytes` from `have`, growing it when `grow`, else up to its size.
    std::size_t readInto(const fs::path& file, std::string& bytes, std::size_t have, bool grow) {
        for (;;) {
            if (have == bytes.size()) {
                if (!grow)
                    return have;
                bytes.resize(std::max<std::size_t>(2 * bytes.size(), 4096));
            }
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileError::readFailed(file, lastError());
            if (got == 0)
                return have;
            have += static_cast<std::size_t>(got);
        }
    }

    int fd = -1;
    struct stat info {};
};

}  // namespace

std::string readBoundedFile(const fs::path& file, std::size_t maxBytes) {
    // Not blocking: a FIFO with no writer would hold the open, and the reader, for ever.
    OpenForReading in(file, O_NONBLOCK | O_NOCTTY);
    if (!S_ISREG(in.info.st_mode))
        throw FileError::invalidContent(file.string(), "it is not a regular file");
    const std::string bound = maxBytes % (1 << 20) == 0 ? std::to_string(maxBytes >> 20) + " MB"
                                                        : std::to_string(maxBytes) + " bytes";
    const auto tooLarge = [&] {
        return FileError::invalidContent(file.string(), "it is larger than " + bound);
    };
    if (static_cast<std::uintmax_t>(in.info.st_size) > maxBytes)
        throw tooLarge();
    // One byte past the bound tells a file that grew since from one that ends there.
    std::string bytes(maxBytes + 1, '\0');
    const std::size_t have = in.readInto(file, bytes, 0, false);
    if (have > maxBytes)
        throw tooLarge();
    bytes.resize(have);
    return bytes;
}

std::string readWholeFile(const fs::path& file) {
    OpenForReading in(file, 0);
    // A folder opens, and its read fails with EISDIR; said before anything is read.
    if (S_ISDIR(in.info.st_mode))
        throw FileError::readFailed(file, std::make_error_code(std::errc::is_a_directory));
    // The size is where reading starts, not a promise: the file may grow or shrink meanwhile.
    std::string bytes(S_ISREG(in.info.st_mode) ? static_cast<std::size_t>(in.info.st_size) : 0,
                      '\0');
    bytes.resize(in.readInto(file, bytes, 0, true));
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
