#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The model cache's file errors (a model missing, a folder that is no model, a place a download
// may not write to) and a cancellation by the user, with the codes the hub's callers test for.
inline constexpr const char* kFileErrorDomain = "Murmeltide.FileError";
enum class FileErrorCode : long {
    noSuchFile = 4,
    corruptFile = 259,
    writeNoPermission = 513,
    userCancelled = 3072
};
// Transport failures of hub requests (UrlErrorCode).
inline constexpr const char* kUrlErrorDomain = "Murmeltide.URLError";
inline constexpr const char* kHttpErrorDomain = "HTTP";

// An error object in the platform's style: a domain, a code, a user-facing description, an
// optional file path and optionally the error it wraps. Transport, HTTP-status and cache-file
// errors of the hub are all of this type, so callers can walk the chain of underlying errors.
class DomainError : public MurmeltideError {
public:
    DomainError(std::string domain, long code, std::string description,
                std::shared_ptr<const DomainError> underlying = nullptr, std::string filePath = {});

    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }
    std::string description() const { return what(); }
    const std::string& filePath() const noexcept { return filePath_; }
    const std::shared_ptr<const DomainError>& underlying() const noexcept { return underlying_; }
    void setUnderlying(std::shared_ptr<const DomainError> underlying) {
        underlying_ = std::move(underlying);
    }

private:
    std::string domain_;
    long code_;
    std::string filePath_;
    std::shared_ptr<const DomainError> underlying_;
};

// The error of an HTTP status: domain "HTTP", the status as code.
DomainError httpStatusError(int status);

// Transport failures of a hub request, with the platform's URL-loading codes.
enum class UrlErrorCode : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
};

class UrlError : public DomainError {
public:
    UrlError(UrlErrorCode code, std::string description);
    UrlErrorCode urlCode() const noexcept { return static_cast<UrlErrorCode>(code()); }
};

// A cancellation of the calling operation outside a request (for example during a retry pause).
class CancellationError : public MurmeltideError {
public:
    CancellationError() : MurmeltideError("The operation was cancelled.") {}
};

// The one error type of every hub operation.
class DownloadError : public MurmeltideError {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path,
                                        std::shared_ptr<const DomainError> underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    // The same kind for a file transfer: an HTML page answered the resume of `path` (the bytes
    // before it are kept); `reason` says how it showed, as detail.
    static DownloadError htmlInPlaceOfFile(std::string path, std::string reason);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const noexcept { return kind_; }
    std::string errorDescription() const { return what(); }
    int statusCode() const noexcept { return statusCode_; }
    // rateLimited: message; htmlErrorResponse: snippet (a file's: the reason); invalidArtifact:
    // reason; networkDisabled: operation; modelMissing: repo.
    const std::string& detail() const noexcept { return detail_; }
    const std::string& path() const noexcept { return path_; }
    const std::shared_ptr<const DomainError>& underlying() const noexcept { return underlying_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }

private:
    DownloadError(Kind kind, std::string description);

    Kind kind_;
    int statusCode_ = 0;
    std::string detail_;
    std::string path_;
    std::shared_ptr<const DomainError> underlying_;
    std::vector<std::string> missing_;
};

// The user-facing text of any error the hub passes on.
std::string describeError(const std::exception_ptr& error);

struct DownloadConfig {
    double timeout = 1800.0;
    // The request time-out every hub request uses.
    static DownloadConfig defaultConfig() { return {}; }
};

struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };
    Kind kind = Kind::listing;
    std::int64_t completedFiles = 0;
    std::int64_t totalFiles = 0;
    std::string modelName;

    static DownloadPhase downloading(std::int64_t completed, std::int64_t total) {
        return {Kind::downloading, completed, total, {}};
    }
    static DownloadPhase compiling(std::string modelName) {
        return {Kind::compiling, 0, 0, std::move(modelName)};
    }
    static DownloadPhase listing() { return {}; }
    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0.0;
    DownloadPhase phase;
    bool operator==(const DownloadProgress&) const = default;
};

// One file of a hub repository as the listing reports it.
struct RemoteFile {
    std::string path;
    // Bytes; 0 for an empty file, -1 when the listing gave no size.
    std::int64_t size = -1;
    // The lower-case hex SHA-256 of the content (a large file's LFS object id); empty when the
    // listing gave none.
    std::string sha256 = {};
    // The commit the listing was made at (its "X-Repo-Commit"); empty when the hub named none.
    std::string commit = {};
    bool operator==(const RemoteFile&) const = default;
};

}  // namespace murmeltide
