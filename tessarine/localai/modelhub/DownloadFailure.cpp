/*
 * Turns an exception from a model download into one sentence for the user, choosing it by the
 * exception's dynamic type and, for the hub's own errors, by their kind. The tests run from the
 * specific types down to a general sentence built from the exception's text. A note about kept
 * bytes is added only to those failures where trying again can go on from them.
 */
#include "localai/modelhub/DownloadFailure.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "murmeltide/hub/CheckpointConverter.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace tessarine::OnDevice {

namespace {

using murmeltide::DownloadError;

// Starts with a space because it is appended after a sentence's full stop.
const std::string keptText = " What arrived is kept: the download goes on from there next time.";

std::string statusText(const DownloadError& error) {
    // The underlying HTTP error's code wins over the error's own status: an underlying 429 gives "
    // (HTTP 429)" whatever statusCode() says.
    const auto& underlying = error.underlying();
    if (underlying && underlying->domain() == murmeltide::kHttpErrorDomain)
        return " (HTTP " + std::to_string(underlying->code()) + ")";
    if (error.statusCode() > 0)
        return " (HTTP " + std::to_string(error.statusCode()) + ")";
    // Without a status the caller's sentence closes with no brackets.
    return {};
}

}  // namespace

std::string downloadFailureText(const std::exception& error, bool keptBytes) {
    const std::string kept = keptBytes ? keptText : std::string();
    if (const auto* download = dynamic_cast<const DownloadError*>(&error)) {
        switch (download->kind()) {
            case DownloadError::Kind::rateLimited:
                return "The model server is busy" + statusText(*download) +
                       ". Try again in a few minutes." + kept;
            case DownloadError::Kind::downloadFailed:
            case DownloadError::Kind::htmlErrorResponse:
            case DownloadError::Kind::invalidResponse:
                return "The model server answered with an error" + statusText(*download) + "." +
                       kept;
            case DownloadError::Kind::invalidArtifact:
                // The kept note is left out here, since the damaged file is gone.
                return "A downloaded model file was damaged and was removed. Try again.";
            case DownloadError::Kind::modelNotFound:
                return "The model server does not have the files of this model.";
            case DownloadError::Kind::networkDisabled:
            case DownloadError::Kind::modelMissing:
                return "Model downloads are turned off on this computer.";
        }
    }
    // The converter's own sentence says what is wrong and with which file.
    if (dynamic_cast<const murmeltide::ConversionError*>(&error))
        return std::string("The model could not be made on this computer: ") + error.what();
    if (dynamic_cast<const murmeltide::UrlError*>(&error))
        return "The download stopped: the model server could not be reached." + kept;
    // File system exceptions derive from std::system_error, so a full disk met while writing files
    // is recognised here; other codes go on to the general sentence.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system && system->code() == std::errc::no_space_on_device)
        return "There is not enough free disk space on this computer for the model.";
    // Anything else is the app's or the file system's own: its text, cut short.
    std::string text = error.what();
    if (text.size() > 200)
        text = text.substr(0, 200) + "\u2026";
    return "The model could not be downloaded: " + text;
}

}  // namespace tessarine::OnDevice
