#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "HubInternal.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"
#include "murmeltide/hub/RetryPolicy.hpp"

namespace fs = std::filesystem;

namespace murmeltide::ModelHub {
namespace {

using internal::logger;

// Only names that cannot resolve elsewhere: "127.0.0.1.example" starts like a loopback address
// but is anyone's host.
bool isLoopbackHost(std::string_view host) {
    const std::string name = internal::toLower(host);
    if (name == "localhost" || name == "[::1]" || name == "::1") {
        return true;
    }
    in_addr address{};
    return ::inet_pton(AF_INET, name.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

int effectivePort(const Url& url, const std::string& scheme) {
    if (url.port)
        return *url.port;
    return scheme == "https" ? 443 : 80;
}

// Scheme, host and port alike, as a browser judges where a credential may go.
bool sameOrigin(const Url& url, const std::optional<Url>& hub) {
    if (!hub)
        return false;
    const std::string scheme = internal::toLower(url.scheme);
    const std::string hubScheme = internal::toLower(hub->scheme);
    return scheme == hubScheme && internal::toLower(url.host) == internal::toLower(hub->host) &&
           effectivePort(url, scheme) == effectivePort(*hub, hubScheme);
}

// Two transfers to one destination would share its partial file; the second waits for the
// first and then finds the file in place. A cancelled caller stops waiting at once rather than
// after the other transfer, however long that takes.
class DestinationLock {
public:
    DestinationLock(const fs::path& destination, std::stop_token stop)
        : key_(fs::absolute(destination).lexically_normal().string()) {
        std::unique_lock lock(mutex());
        if (!released().wait(lock, stop, [&] { return !active().contains(key_); })) {
            throw CancellationError();
        }
        active().insert(key_);
    }
    ~DestinationLock() {
        {
            std::lock_guard lock(mutex());
            active().erase(key_);
        }
        released().notify_all();
    }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable_any& released() {
        static std::condition_variable_any cv;
        return cv;
    }
    static std::set<std::string>& active() {
        static std::set<std::string> set;
        return set;
    }
    std::string key_;
};

fs::path withExtension(const fs::path& path, const std::string& extension) {
    return fs::path(path.string() + "." + extension);
}

// A file of ours put in its place; the failure names where it was going.
void moveInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw FileError::writeFailed(to, ec);
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void discardPartial(const fs::path& partial, const fs::path& validator) {
    removeQuietly(partial);
    removeQuietly(validator);
}

// What a partial is resumed by when the download names no entity tag or date: the listing's
// digest, size and commit of the content it was started for. The bytes the server sends for a
// range are then only as good as the digest of the whole file, which is checked at the end.
std::string listingValidator(const RemoteFile& file) {
    if (file.sha256.empty() || file.size < 1)
        return {};
    return "listing sha256=" + file.sha256 + " size=" + std::to_string(file.size) +
           " commit=" + file.commit;
}

bool isListingValidator(std::string_view validator) {
    return validator.starts_with("listing ");
}

// The whole file against the digest the listing gives; without one there is nothing to check.
void checkDigest(const RemoteFile& file, const std::string& actual) {
    if (!file.sha256.empty() && actual != file.sha256) {
        throw DownloadError::invalidArtifact(file.path, "sha256 mismatch (the listing gives " +
                                                            file.sha256 + ", the file that " +
                                                            "arrived has " + actual + ")");
    }
}

std::optional<std::string> resumeValidator(const HttpResponse& response) {
    if (auto etag = response.header("ETag"); etag && !etag->starts_with("W/")) {
        return etag;
    }
    return response.header("Last-Modified");
}

// A validator that cannot be written only costs a later resume its head start.
void writeAtomically(const fs::path& file, const std::string& text) {
    try {
        writeWholeFile(file, text);
    } catch (const FileError& e) {
        logger().warning("Could not keep the resume validator " + file.string() + ": " + e.what());
        removeQuietly(file);
    }
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

[[noreturn]] void throwWriteFailed(const fs::path& path) {
    throw FileError::writeFailed(path, std::error_code(errno, std::generic_category()));
}

// The open partial file of one streamed response.
class PartialFile {
public:
    ~PartialFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Never through a link: the partial is the transfer's own file.
    void open(const fs::path& path, bool append) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throwWriteFailed(path);
        if (append ? ::lseek(fd_, 0, SEEK_END) < 0 : ::ftruncate(fd_, 0) != 0) {
            throwWriteFailed(path);
        }
        path_ = path;
    }
    bool isOpen() const { return fd_ >= 0; }
    void write(std::string_view chunk) {
        while (!chunk.empty()) {
            const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throwWriteFailed(path_);
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    fs::path path_;
};

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::int64_t expectedTotal(const HttpResponse& response, std::int64_t base) {
    if (auto range = response.header("Content-Range")) {
        std::string_view last;
        std::string_view rest = *range;
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            std::string_view piece = rest.substr(0, slash);
            if (!piece.empty())
                last = piece;
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        if (auto total = parseDecimal(last))
            return *total;
    }
    const std::int64_t length = response.expectedContentLength();
    return length < 0 ? -1 : length + base;
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(const std::string& value) {
    char day[4] = {0};
    char month[4] = {0};
    char zone[8] = {0};
    int dd = 0, yyyy = 0, hh = 0, mm = 0, ss = 0, consumed = 0;
    if (std::sscanf(value.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %7s%n", day, &dd,
                    month, &yyyy, &hh, &mm, &ss, zone, &consumed) != 8 ||
        static_cast<std::size_t>(consumed) != value.size()) {
        return std::nullopt;
    }
    if (std::string_view(day).size() != 3 || value.size() < 4 || value[3] != ',') {
        return std::nullopt;
    }
    bool knownDay = false;
    for (const char* d : kDays)
        knownDay = knownDay || std::string_view(day, 3) == d;
    if (!knownDay)
        return std::nullopt;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::string_view(month) == kMonths[i])
            monthIndex = i;
    }
    const std::string_view z(zone);
    // Years the clock can hold (its nanoseconds reach 1677 to 2262); others are no date a
    // server means.
    if (monthIndex < 0 || (z != "GMT" && z != "UTC") || dd < 1 || dd > 31 || hh > 23 || mm > 59 ||
        ss > 60 || yyyy < 1970 || yyyy > 2200) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = yyyy - 1900;
    tm.tm_mon = monthIndex;
    tm.tm_mday = dd;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// A 429 or 503 is retried after the server's Retry-After when it gave one.
[[noreturn]] void throwRateLimited(int status, const std::string& message,
                                   const HttpResponse& response) {
    auto error =
        DownloadError::rateLimited(status, message + " (HTTP " + std::to_string(status) + ")");
    if (auto delay = retryAfterDelay(response)) {
        throw RetryAfterHint(std::make_exception_ptr(error), *delay);
    }
    throw error;
}

// The lower-cased Content-Type of an error page served in place of the artifact.
std::optional<std::string> htmlContentType(const HttpResponse& response) {
    if (auto type = response.header("Content-Type")) {
        std::string lower = internal::toLower(*type);
        if (lower.find("text/html") != std::string::npos)
            return lower;
    }
    return std::nullopt;
}

void rejectHtmlContentType(const HttpResponse& response, const std::string& path) {
    if (auto type = htmlContentType(response))
        throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + *type);
}

// The first byte of a "Content-Range: bytes <first>-<last>/<total>" answer.
std::optional<std::int64_t> rangeStart(const HttpResponse& response) {
    const auto range = response.header("Content-Range");
    if (!range)
        return std::nullopt;
    std::string_view value = internal::trimWhitespace(*range);
    if (!value.starts_with("bytes "))
        return std::nullopt;
    value.remove_prefix(6);
    return parseDecimal(internal::trimWhitespace(value.substr(0, value.find('-'))));
}

// Why an answer to a resume is not the rest of the file, judged on its head before any byte is
// written: an error page, a range other than the one asked for, or a length the listing does
// not give. A whole file in answer (the file changed, or the server ignores ranges) is judged
// when it has arrived.
std::optional<std::string> refusalOfResumedHead(const HttpResponse& head, std::int64_t offset,
                                                std::int64_t fileSize) {
    if (auto type = htmlContentType(head))
        return "server returned Content-Type: " + *type;
    if (head.statusCode == 206) {
        // Without a Content-Range the length is still checked, here and when it has arrived.
        if (const auto start = rangeStart(head); start && *start != offset) {
            return "range from byte " + std::to_string(*start) +
                   " in answer to a resume from byte " + std::to_string(offset);
        }
        const std::int64_t total = expectedTotal(head, offset);
        if (fileSize > 0 && total >= 0 && total != fileSize) {
            return "range of a file of " + std::to_string(total) + " bytes, expected " +
                   std::to_string(fileSize);
        }
        return std::nullopt;
    }
    const std::int64_t length = head.expectedContentLength();
    if (fileSize > 0 && length >= 0 && length != fileSize) {
        return "whole file of " + std::to_string(length) + " bytes, expected " +
               std::to_string(fileSize);
    }
    return std::nullopt;
}

}  // namespace

const HubSession& session() {
    static const HubSession shared(SessionConfiguration{ModelRegistry::proxyConfiguration()});
    return shared;
}

std::optional<std::string> hubAccessToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (const char* value = std::getenv(name))
            return std::string(value);
    }
    return std::nullopt;
}

HttpRequest makeRequest(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = DownloadConfig::defaultConfig().timeout;
    if (auto token = hubAccessToken()) {
        // The token never crosses the network in the clear, and goes only to the hub itself: a
        // listing's next-page link may name any host.
        const auto parsed = Url::parse(url);
        const std::string scheme = parsed ? internal::toLower(parsed->scheme) : std::string();
        const bool secure = scheme == "https" || (scheme == "http" && isLoopbackHost(parsed->host));
        if (secure && sameOrigin(*parsed, Url::parse(ModelRegistry::baseURL()))) {
            request.setHeader("Authorization", "Bearer " + *token);
        }
    }
    return request;
}

std::optional<double> retryAfterDelay(const HttpResponse& response,
                                      std::chrono::system_clock::time_point now) {
    const auto value = response.header("Retry-After");
    if (!value)
        return std::nullopt;
    if (!value->empty() && !std::isspace(static_cast<unsigned char>(value->front()))) {
        char* end = nullptr;
        const double seconds = std::strtod(value->c_str(), &end);
        if (end == value->c_str() + value->size()) {
            return (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
        }
    }
    if (auto date = parseHttpDate(*value)) {
        const std::chrono::duration<double> delta = *date - now;
        return delta.count() > 0 ? delta.count() : 0.0;
    }
    return std::nullopt;
}

bool looksLikeHTML(std::string_view bytes) {
    const std::string text = internal::toLower(
        internal::trimWhitespace(bytes.substr(0, std::min<std::size_t>(512, bytes.size()))));
    return text.starts_with("<!doctype html") || text.starts_with("<html") ||
           text.starts_with("<?xml");
}

void validateDownloadedFile(const fs::path& file, const HttpResponse* response,
                            const std::string& path, std::int64_t expectedSize) {
    if (response != nullptr) {
        rejectHtmlContentType(*response, path);
    }
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size == 0)
        throw DownloadError::invalidArtifact(path, "empty file");
    if (std::ifstream in(file, std::ios::binary); in) {
        std::string head(512, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        if (looksLikeHTML(head)) {
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
        }
    }
    if (expectedSize > 0 && static_cast<std::int64_t>(size) != expectedSize) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " +
                                                       std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
}

namespace {

// An answer to a resume that is not the rest of the file is refused and the bytes that arrived
// before it are kept for a later resume. An error page is no reason to try again at once, so
// the error is one the retries pass on.
DownloadError refusedResume(const std::string& path, std::int64_t offset,
                            const std::string& reason) {
    logger().warning("Refused the answer to resuming " + path + " from byte " +
                     std::to_string(offset) + " (" + reason + "); the bytes before it are kept");
    if (internal::toLower(reason).find("html") != std::string::npos)
        return DownloadError::htmlInPlaceOfFile(path, reason);
    return DownloadError::invalidResponse();
}

// What a file that runs past the size the listing gives is refused with: the bytes beyond it
// are never written, so an endless answer cannot fill the disk.
DownloadError overlongFile(const std::string& path, std::int64_t limit) {
    return DownloadError::invalidArtifact(
        path, "size mismatch (expected " + std::to_string(limit) + " bytes, the server sent more)");
}

// One streamed answer: a 206 is appended to `partial`, any other 2xx is written from byte 0 to
// `whole`. `accept` sees each 2xx head first; an answer it refuses stops the transfer before a
// byte is written anywhere. With a `limit` (the listed size), an answer that would take the file
// past it stops there with overlongFile(`name`).
HttpResponse streamAnswer(const HttpRequest& request, const fs::path& partial,
                          const fs::path& whole, std::int64_t resumeOffset, std::int64_t limit,
                          const std::string& name,
                          const std::optional<SessionConfiguration>& configuration,
                          const ByteProgress& onProgress,
                          const std::function<void(const HttpResponse&)>& onResponse,
                          const std::function<bool(const HttpResponse&)>& accept,
                          const std::function<void(std::string_view)>& onWritten,
                          std::stop_token stop) {
    const HubSession transferSession(configuration ? *configuration : session().configuration());
    PartialFile file;
    std::int64_t bytesWritten = 0;
    std::int64_t total = -1;
    const HttpResponse response = transferSession.stream(
        request,
        [&](const HttpResponse& head) {
            if (onResponse)
                onResponse(head);
            if (head.statusCode < 200 || head.statusCode > 299)
                return true;
            if (accept && !accept(head))
                return false;
            const bool resumed = head.statusCode == 206;
            file.open(resumed ? partial : whole, resumed);
            const std::int64_t base = resumed ? resumeOffset : 0;
            total = expectedTotal(head, base);
            bytesWritten = base;
            return true;
        },
        [&](std::string_view chunk) {
            if (!file.isOpen())
                return true;
            if (limit > 0 && static_cast<std::int64_t>(chunk.size()) > limit - bytesWritten)
                throw overlongFile(name, limit);
            file.write(chunk);
            if (onWritten)
                onWritten(chunk);
            bytesWritten += static_cast<std::int64_t>(chunk.size());
            if (onProgress)
                onProgress(bytesWritten, total);
            return true;
        },
        std::move(stop));
    return response;
}

}  // namespace

HttpResponse streamDownload(const HttpRequest& request, const fs::path& to,
                            std::int64_t resumeOffset,
                            const std::optional<SessionConfiguration>& configuration,
                            const ByteProgress& onProgress,
                            const std::function<void(const HttpResponse&)>& onResponse,
                            std::stop_token stop) {
    return streamAnswer(request, to, to, resumeOffset, -1, {}, configuration, onProgress,
                        onResponse, {}, {}, std::move(stop));
}

DownloadOutcome downloadRemoteFile(const RemoteFile& file, const std::string& repoId,
                                   const fs::path& destination, bool clearBlockingFiles,
                                   const std::optional<SessionConfiguration>& configuration,
                                   const ByteProgress& onProgress, std::stop_token stop) {
    return internal::transferFile(file, repoId, destination, clearBlockingFiles, false,
                                  configuration, onProgress, std::move(stop));
}

DownloadOutcome internal::transferFile(const RemoteFile& file, const std::string& repoId,
                                       const fs::path& destination, bool clearBlockingFiles,
                                       bool replace,
                                       const std::optional<SessionConfiguration>& configuration,
                                       const ByteProgress& onProgress, std::stop_token stop) {
    const DestinationLock lock(destination, stop);
    std::error_code ec;
    if (!replace && fs::exists(fs::symlink_status(destination, ec)))
        return DownloadOutcome::alreadyPresent;

    const fs::path parent = destination.parent_path();
    if (!parent.empty()) {
        if (clearBlockingFiles) {
            ensureDirectory(parent);
        } else {
            createFolders(parent);
        }
    }
    if (file.size == 0) {
        std::ofstream(destination, std::ios::binary | std::ios::trunc);
        return DownloadOutcome::createdEmpty;
    }

    const Url url = ModelRegistry::resolveModel(repoId, percentEncodePath(file.path));
    const HttpRequest baseRequest = makeRequest(url.absoluteString);
    const fs::path partialPath = withExtension(destination, "partial");
    const fs::path validatorPath = withExtension(partialPath, "etag");
    // A whole file sent in answer to a resume goes here until it proves to be the file: the
    // partial's bytes, often most of a large file, are worth more than an answer that may be
    // an error page.
    const fs::path wholePath = withExtension(partialPath, "whole");
    const std::string listed = listingValidator(file);

    auto attempt = [&](int n) -> fs::path {
        if (offlineMode())
            throw DownloadError::networkDisabled("download(" + file.path + ")");
        removeQuietly(wholePath);
        // Anything but a regular file in the partial's place (a link to a file elsewhere) is
        // nothing this transfer wrote: it goes, unfollowed, and the transfer starts afresh.
        std::error_code kind;
        if (const auto status = fs::symlink_status(partialPath, kind);
            fs::exists(status) && !fs::is_regular_file(status)) {
            discardPartial(partialPath, validatorPath);
        }
        HttpRequest request = baseRequest;
        std::error_code sizeError;
        const auto partialSize = fs::file_size(partialPath, sizeError);
        const std::int64_t existing = sizeError ? 0 : static_cast<std::int64_t>(partialSize);
        const std::string validator(internal::trimWhitespace(readText(validatorPath)));
        const bool byListing = isListingValidator(validator);

        std::int64_t offset = 0;
        // A partial of content the listing no longer names is no prefix of this file.
        if (existing >= 1 && (validator.empty() || (byListing && validator != listed))) {
            discardPartial(partialPath, validatorPath);
        } else if (existing >= 1 && (file.size < 1 || existing < file.size)) {
            offset = existing;
            request.setHeader("Range", "bytes=" + std::to_string(existing) + "-");
            if (!byListing)
                request.setHeader("If-Range", validator);
            logger().info("Resuming " + file.path + " from byte " + std::to_string(existing) +
                          " (attempt " + std::to_string(n) + ")");
        } else if (existing >= 1) {
            try {
                validateDownloadedFile(partialPath, nullptr, file.path, file.size);
                if (!file.sha256.empty())
                    checkDigest(file, internal::sha256Of(partialPath, stop));
                removeQuietly(validatorPath);
                return partialPath;
            } catch (const DownloadError&) {
                discardPartial(partialPath, validatorPath);
            }
        }

        const bool resuming = offset > 0;
        std::optional<std::string> refusal;
        // Hashed as it is written; a resumed file's bytes before the range once, from disk.
        std::unique_ptr<internal::Sha256> digest;
        HttpResponse response;
        try {
            response = streamAnswer(
                request, partialPath, resuming ? wholePath : partialPath, offset, file.size,
                file.path, configuration, onProgress,
                [&](const HttpResponse& head) {
                    // A resume's validator stays until its partial is replaced.
                    if (resuming || head.statusCode < 200 || head.statusCode > 299 ||
                        head.statusCode == 206) {
                        return;
                    }
                    if (auto v = resumeValidator(head)) {
                        writeAtomically(validatorPath, *v);
                    } else if (!listed.empty()) {
                        writeAtomically(validatorPath, listed);
                    } else {
                        removeQuietly(validatorPath);
                    }
                },
                [&](const HttpResponse& head) {
                    if (resuming)
                        refusal = refusalOfResumedHead(head, offset, file.size);
                    if (refusal)
                        return false;
                    if (!file.sha256.empty()) {
                        digest = std::make_unique<internal::Sha256>();
                        if (head.statusCode == 206)
                            digest->addFile(partialPath, offset, stop);
                    }
                    return true;
                },
                [&](std::string_view chunk) {
                    if (digest)
                        digest->add(chunk);
                },
                stop);
        } catch (const DownloadError& invalid) {
            removeQuietly(wholePath);
            if (invalid.kind() != DownloadError::Kind::invalidArtifact)
                throw;
            // A resumed tail that ran long is taken back off; the bytes before it stay.
            std::error_code trimError;
            if (resuming)
                fs::resize_file(partialPath, static_cast<std::uintmax_t>(offset), trimError);
            if (!resuming || trimError)
                discardPartial(partialPath, validatorPath);
            throw;
        } catch (...) {
            removeQuietly(wholePath);
            if (refusal)
                throw refusedResume(file.path, offset, *refusal);
            throw;
        }

        const int status = response.statusCode;
        if (status == 429 || status == 503) {
            throwRateLimited(status, "Rate limited while downloading " + file.path, response);
        }
        if (status == 416) {
            discardPartial(partialPath, validatorPath);
            throw DownloadError::invalidArtifact(file.path, "server rejected resume range (416)");
        }
        if (status < 200 || status > 299) {
            throw DownloadError::downloadFailed(
                file.path, std::make_shared<DomainError>(httpStatusError(status)));
        }
        if (resuming && status != 206) {
            try {
                validateDownloadedFile(wholePath, &response, file.path, file.size);
            } catch (const DownloadError& invalid) {
                removeQuietly(wholePath);
                throw refusedResume(file.path, offset, invalid.detail());
            }
            // Not the content the listing names: the partial, which may still be, stays.
            try {
                if (!file.sha256.empty())
                    checkDigest(file, digest ? digest->hex() : internal::sha256Of(wholePath, stop));
            } catch (...) {
                removeQuietly(wholePath);
                throw;
            }
            moveInto(wholePath, partialPath);
            removeQuietly(validatorPath);
            return partialPath;
        }
        // A stop while the file is hashed from disk keeps it for the next run.
        const std::string arrived =
            file.sha256.empty() ? std::string()
                                : (digest ? digest->hex() : internal::sha256Of(partialPath, stop));
        try {
            validateDownloadedFile(partialPath, &response, file.path, file.size);
            checkDigest(file, arrived);
        } catch (const DownloadError& invalid) {
            // A resumed tail that leaves the file at the wrong length is taken back off; the
            // bytes before it were not in question.
            std::error_code trimError;
            if (resuming && invalid.detail().starts_with("size mismatch")) {
                fs::resize_file(partialPath, static_cast<std::uintmax_t>(offset), trimError);
                if (!trimError)
                    throw refusedResume(file.path, offset, invalid.detail());
            }
            discardPartial(partialPath, validatorPath);
            throw;
        } catch (...) {
            discardPartial(partialPath, validatorPath);
            throw;
        }
        removeQuietly(validatorPath);
        return partialPath;
    };

    const fs::path complete = RetryPolicy::withRetries(file.path, 4, 1.0, logger(), attempt, stop);
    // The rename replaces a file in one step, so a file being replaced stands whole until the
    // new one does; only a folder in the way has to go first.
    if (fs::is_directory(fs::symlink_status(destination, ec)))
        fs::remove_all(destination, ec);
    moveInto(complete, destination);
    return DownloadOutcome::downloaded;
}

std::int64_t resumableBytes(const fs::path& folder) {
    std::int64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code kind;
        if (path.extension() != ".partial" || !fs::is_regular_file(it->symlink_status(kind)))
            continue;
        if (internal::trimWhitespace(readText(withExtension(path, "etag"))).empty())
            continue;
        std::error_code sizeError;
        const auto size = fs::file_size(path, sizeError);
        if (!sizeError)
            bytes += static_cast<std::int64_t>(size);
    }
    return bytes;
}

std::string fetchAttempt(const std::string& description, const HttpRequest& request,
                         const HubSession& hubSession, std::stop_token stop) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    auto result = hubSession.data(request, std::move(stop));
    const int status = result.response.statusCode;
    if (status == 429 || status == 503) {
        throwRateLimited(status, "Rate limited while fetching " + description, result.response);
    }
    if (status < 200 || status > 299) {
        throw DownloadError::downloadFailed(description,
                                            std::make_shared<DomainError>(httpStatusError(status)));
    }
    rejectHtmlContentType(result.response, description);
    if (result.body.empty())
        throw DownloadError::invalidArtifact(description, "empty file");
    if (looksLikeHTML(result.body)) {
        throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
    }
    return std::move(result.body);
}

}  // namespace murmeltide::ModelHub
