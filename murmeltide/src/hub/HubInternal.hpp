#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace murmeltide::ModelHub::internal {

// The "DownloadUtils" logger of the hub client.
const AppLogger& logger();

std::string toLower(std::string_view text);
// Trims white space and line breaks at both ends.
std::string_view trimWhitespace(std::string_view text);
// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// A SHA-256 fed as the bytes pass: a transfer hashes what it writes, so a file of gigabytes is
// read once, not once more after it arrived.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    // Adds the first `count` bytes of `file` (all of it when count < 0). A stop request ends it
    // with CancellationError; a file that cannot be read, or ends early, throws FileError.
    void addFile(const std::filesystem::path& file, std::int64_t count, std::stop_token stop = {});
    // The lower-case hex digest; the hash starts afresh after it.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The lower-case hex SHA-256 of a whole file.
std::string sha256Of(const std::filesystem::path& file, std::stop_token stop = {});

// downloadRemoteFile; with `replace`, a file already at the destination is fetched again: it
// stays as it is until the new one has arrived whole and is renamed over it.
DownloadOutcome transferFile(const RemoteFile& file, const std::string& repoId,
                             const std::filesystem::path& destination, bool clearBlockingFiles,
                             bool replace, const std::optional<SessionConfiguration>& configuration,
                             const ByteProgress& onProgress, std::stop_token stop);

// The repository download; with `replaceDownloaded`, the files the downloads wrote into the
// folder (and nobody changed since) are fetched again too, each replaced only once its
// successor is whole: a hub that cannot be reached leaves the set as it was.
void downloadRepository(Repo repo, const std::filesystem::path& directory,
                        const std::optional<std::string>& variant,
                        const NameSet& additionalModelNames, const ProgressHandler& progressHandler,
                        std::stop_token stop, bool replaceDownloaded);

}  // namespace murmeltide::ModelHub::internal
