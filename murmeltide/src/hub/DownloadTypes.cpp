/*
 * Builds the errors that downloads throw. The factories put together a message to read and, where
 * there are parts worth keeping, store them in fields, so that a handler can decide by kind or
 * detail instead of taking the message apart. A DomainError holds a domain and a numeric code, and
 * can hang below a DownloadError as its cause.
 */
#include "murmeltide/hub/DownloadTypes.hpp"

namespace murmeltide {

DomainError::DomainError(std::string domain, long code, std::string description,
                         std::shared_ptr<const DomainError> underlying, std::string filePath)
    : MurmeltideError(std::move(description)),
      domain_(std::move(domain)),
      code_(code),
      filePath_(std::move(filePath)),
      underlying_(std::move(underlying)) {}

// The status is both the code and part of the text: 404 gives code 404 and "(HTTP error 404.)".
DomainError httpStatusError(int status) {
    return DomainError(
        kHttpErrorDomain, status,
        "The operation couldn\u2019t be completed. (HTTP error " + std::to_string(status) + ".)");
}

UrlError::UrlError(UrlErrorCode code, std::string description)
    : DomainError(kUrlErrorDomain, static_cast<long>(code), std::move(description)) {}

DownloadError::DownloadError(Kind kind, std::string description)
    : MurmeltideError(std::move(description)), kind_(kind) {}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    // The text is composed before the argument is moved into its field; the other way round it
    // would lose that part. The factories below keep the same order.
    DownloadError e(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    e.statusCode_ = statusCode;
    e.detail_ = std::move(message);
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path,
                                            std::shared_ptr<const DomainError> underlying) {
    // Without an underlying error the message simply ends after the colon.
    const std::string cause = underlying ? underlying->description() : std::string();
    DownloadError e(Kind::downloadFailed, "Failed to download " + path + ": " + cause);
    e.path_ = std::move(path);
    e.underlying_ = std::move(underlying);
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Kind::modelNotFound, "Model file not found: " + path);
    e.path_ = std::move(path);
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError e(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " +
                                                 path +
                                                 " (rate limit or server issue): " + snippet);
    e.path_ = std::move(path);
    e.detail_ = std::move(snippet);
    return e;
}

// Shares its kind with htmlErrorResponse. The kind matters to transferFile, which cuts back or
// discards the partial when streaming throws invalidArtifact but passes this one on. The reason is
// found only in detail(), not in the message.
DownloadError DownloadError::htmlInPlaceOfFile(std::string path, std::string reason) {
    DownloadError e(Kind::htmlErrorResponse,
                    "HuggingFace sent an HTML page instead of the rest of " + path +
                        "; what arrived before is kept.");
    e.path_ = std::move(path);
    e.detail_ = std::move(reason);
    return e;
}

// The reason is kept bare in detail_, and its wording counts: transferFile trims a resumed file
// only when it starts with "size mismatch", and refusedResume looks for "html" in it.
DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Kind::invalidArtifact, "Downloaded artifact for " + path + " is invalid (" +
                                               reason + "); refusing to cache it.");
    e.path_ = std::move(path);
    e.detail_ = std::move(reason);
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Kind::networkDisabled, "Murmeltide offline mode: " + operation + " blocked");
    e.detail_ = std::move(operation);
    return e;
}

// The names are joined in the order given, so "a" and "b" read "a, b". The repository goes into
// detail_, not path_.
DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0)
            joined += ", ";
        joined += missing[i];
    }
    DownloadError e(Kind::modelMissing,
                    "Murmeltide offline mode: required models missing for " + repo + ": " + joined);
    e.detail_ = std::move(repo);
    e.missing_ = std::move(missing);
    return e;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

// An exception_ptr can only be looked into by throwing it again. Null gives an empty text, and
// anything not derived from std::exception a fixed one.
std::string describeError(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace murmeltide
