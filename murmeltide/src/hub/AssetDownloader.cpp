/*
 * Downloads an asset to its destination, or returns a small one as a string, and supplies the
 * default ways of putting bytes or a finished file in place. ensure either collects the body in
 * memory for a writer or streams it into a temporary file for a mover, as the transfer mode says.
 * Both ways check the status before the writer or mover is called, so a refused download leaves
 * the destination as it was. TemporaryFile owns its file until release, so an exception on the way
 * removes it.
 */
#include "murmeltide/hub/AssetDownloader.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace fs = std::filesystem;

namespace murmeltide::AssetDownloader {
namespace {

// Reads errno, so it has to be called straight after the failed call, before another one can
// overwrite the reason.
[[noreturn]] void throwWriteFailed(const fs::path& path) {
    throw FileError::writeFailed(path, std::error_code(errno, std::generic_category()));
}

// An open temporary file made with mkstemp; removed on destruction unless released.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& folder, const std::string& stem) {
        std::string pattern = (folder / (stem + ".XXXXXX")).string();
        // mkstemp writes the chosen name over the six X in place, so the path is taken from the
        // pattern only afterwards.
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0)
            throwWriteFailed(folder);
        path_ = pattern;
    }
    // An empty path after release is what keeps a file that was moved into place from being
    // deleted here. The error code keeps the destructor from throwing.
    ~TemporaryFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            // The system may take fewer bytes than offered; the loop goes on with the rest, and
            // repeats a call that a signal interrupted.
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throwWriteFailed(path_);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // A failed close can be the first news of a lost write, so it counts as one.
    void close() {
        if (fd_ >= 0 && ::close(fd_) != 0) {
            // The descriptor is given up even on failure; closing the number again in the
            // destructor could hit a file opened since.
            fd_ = -1;
            throwWriteFailed(path_);
        }
        fd_ = -1;
    }
    const fs::path& path() const { return path_; }
    // The file now belongs to whoever moved it.
    void release() { path_.clear(); }

private:
    int fd_ = -1;
    fs::path path_;
};

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace

// The temporary file lies in the destination's own folder, so the rename stays on one filesystem
// and a reader finds either the old file or the whole new one.
void defaultDataWriter(const std::string& body, const fs::path& destination) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    TemporaryFile temp(folder, "." + destination.filename().string());
    temp.write(body);
    temp.close();
    std::error_code ec;
    fs::rename(temp.path(), destination, ec);
    if (ec)
        throw FileError::writeFailed(destination, ec);
    temp.release();
}

void defaultFileMover(const fs::path& temporary, const fs::path& destination) {
    std::error_code ec;
    // The link itself is looked at, so one that leads nowhere also counts as present and is
    // removed, while a link's target is left alone.
    if (fs::exists(fs::symlink_status(destination, ec))) {
        fs::remove_all(destination, ec);
        if (ec)
            throw FileError::writeFailed(destination, ec);
    }
    fs::rename(temporary, destination, ec);
    // A rename can't cross filesystems, and the system's temporary folder is often on another one
    // than the destination; then the file is copied.
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        std::error_code left;
        if (fs::copy_file(temporary, destination, ec))
            fs::remove(temporary, left);  // a temporary left behind is its owner's to remove
    }
    if (ec)
        throw FileError::writeFailed(destination, ec);
}

fs::path ensure(const Descriptor& descriptor, const HubSession& session, const AppLogger& logger,
                std::stop_token stop) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code ec;
    // Presence alone decides here: the content isn't read, and a folder or a link counts too.
    if (descriptor.skipIfExists && fs::exists(fs::symlink_status(destination, ec))) {
        return destination;
    }
    if (destination.has_parent_path())
        createFolders(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    HttpRequest request;
    request.url = descriptor.remoteURL.absoluteString;
    if (descriptor.transferMode.kind == TransferMode::Kind::data) {
        auto result = session.data(request, std::move(stop));
        if (!isSuccess(result.response.statusCode)) {
            throw Error::invalidResponse(descriptor.description, result.response.statusCode);
        }
        descriptor.transferMode.writer(result.body, destination);
    } else {
        TemporaryFile temp(fs::temp_directory_path(), "murmeltide-asset");
        // The body is written whatever the status, since the first callback accepts every
        // response. An error page therefore ends up in the temporary file, which the throw below
        // deletes.
        const HttpResponse response = session.stream(
            request, [](const HttpResponse&) { return true; },
            [&](std::string_view chunk) {
                temp.write(chunk);
                return true;
            },
            std::move(stop));
        // Closed before the mover runs, so a write error that shows only now stops the download.
        temp.close();
        if (!isSuccess(response.statusCode)) {
            throw Error::invalidResponse(descriptor.description, response.statusCode);
        }
        descriptor.transferMode.mover(temp.path(), destination);
        // A mover that renamed the file leaves nothing to clean up; one that copied it leaves the
        // temporary to the destructor.
        if (!fs::exists(fs::symlink_status(temp.path(), ec)))
            temp.release();
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string fetchData(const Url& url, const std::string& description, const HubSession& session,
                      const AppLogger& logger, std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url.absoluteString);
    HttpRequest request;
    request.url = url.absoluteString;
    auto result = session.data(request, std::move(stop));
    if (!isSuccess(result.response.statusCode)) {
        throw Error::invalidResponse(description, result.response.statusCode);
    }
    // A member of a local isn't moved by a plain return, so without this the whole body would be
    // copied.
    return std::move(result.body);
}

}  // namespace murmeltide::AssetDownloader
