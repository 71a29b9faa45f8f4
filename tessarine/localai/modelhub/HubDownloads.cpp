#include "localai/modelhub/HubDownloads.h"

#include <set>
#include <stdexcept>

#include "localai/modelhub/DownloadFailure.h"
#include "localai/ondevice/BoundaryErrors.h"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/hub/CheckpointConverter.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"
#include "murmeltide/vad/VadManager.hpp"

namespace tessarine::OnDevice {

namespace {

using murmeltide::DownloadError;

// The hub refused the ready-made set's repository: the public hub has none in the format this
// build loads, which is made on this computer from the publisher's checkpoint instead. A hub that
// serves ready-made sets (the local hub of the tests and of `make run`) is downloaded from, and a
// set it lists with files missing stays that set's own failure.
bool notServed(const DownloadError& error) {
    const auto& status = error.underlying();
    return error.kind() == DownloadError::Kind::downloadFailed && status &&
           status->domain() == murmeltide::kHttpErrorDomain &&
           (status->code() == 401 || status->code() == 403 || status->code() == 404);
}

constexpr const char* kRecogniserCheckpoint = "nvidia/parakeet-tdt-0.6b-v3";

// The checkpoint's transfer is most of the time (2.5 GB for Parakeet v3), the conversion the rest.
constexpr double kTransferShare = 0.7;

void convertOnThisComputer(const std::string& repository, const std::filesystem::path& folder,
                           const DownloadProgress& progress, std::stop_token stop) {
    murmeltide::CheckpointConverter::convert(
        {.repository = repository,
         .setFolder = folder,
         .progress =
             [&](const murmeltide::ConversionProgress& p) {
                 if (!progress)
                     return;
                 if (p.stage == murmeltide::ConversionProgress::Stage::downloading)
                     progress({kTransferShare * p.fraction, DownloadReport::Phase::Fetching,
                               p.bytes, p.totalBytes});
                 else
                     progress({kTransferShare + (1 - kTransferShare) * p.fraction,
                               DownloadReport::Phase::Making});
             }},
        stop);
}

std::function<void(const murmeltide::DownloadProgress&)> setProgress(
    const DownloadProgress& progress) {
    if (!progress)
        return {};
    return [progress](const murmeltide::DownloadProgress& report) {
        progress({report.fractionCompleted, DownloadReport::Phase::Fetching});
    };
}

const murmeltide::CheckpointSource& recogniserCheckpoint() {
    return *murmeltide::CheckpointConverter::source(kRecogniserCheckpoint);
}

}  // namespace

void HubDownloads::downloadRecogniser(const std::filesystem::path& folder,
                                      const DownloadProgress& progress, std::stop_token stop) {
    try {
        try {
            // The engine's set: v3 with the library's default (8-bit) encoder.
            murmeltide::AsrModels::download(folder, false, murmeltide::AsrModelVersion::v3,
                                            murmeltide::ParakeetEncoderPrecision::int8,
                                            setProgress(progress), stop);
        } catch (const DownloadError& error) {
            if (!notServed(error))
                throw;
            convertOnThisComputer(kRecogniserCheckpoint, folder, progress, stop);
            // The checkpoint was only the way to the set: kept, it would double what the
            // download leaves on this computer.
            removeRecogniserCheckpoint();
        }
    } catch (const std::exception& error) {
        // Whichever transfer failed, the set's or the checkpoint's, left its partials there.
        const bool kept = murmeltide::ModelHub::resumableBytes(folder) > 0 ||
                          murmeltide::ModelHub::resumableBytes(
                              murmeltide::CheckpointConverter::checkpointsDirectory() /
                              kRecogniserCheckpoint) > 0;
        throw std::runtime_error(downloadFailureText(error, kept));
    }
}

std::int64_t HubDownloads::keptRecogniserBytes(const std::filesystem::path& folder) const {
    // The set's folder is the download's own: its whole files are taken as they are next
    // time, its partials resumed. Links are neither followed nor counted.
    std::int64_t bytes = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code kind;
        if (!it->is_symlink(kind) && it->is_regular_file(kind))
            bytes += static_cast<std::int64_t>(it->file_size(kind));
    }
    for (const auto& file : murmeltide::CheckpointConverter::fetchedFiles(recogniserCheckpoint())) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (!ec)
            bytes += static_cast<std::int64_t>(size);
    }
    return bytes;
}

void HubDownloads::removeRecogniserCheckpoint() {
    murmeltide::CheckpointConverter::removeFetched(recogniserCheckpoint());
}

bool HubDownloads::convertsRecogniser() const {
    return murmeltide::ModelRegistry::baseURL() == murmeltide::ModelRegistry::defaultBaseURL;
}

void HubDownloads::downloadVoiceActivity() {
    acrossBoundary([] {
        try {
            murmeltide::VadModels::download();
        } catch (const DownloadError& error) {
            if (!notServed(error))
                throw;
            convertOnThisComputer("silero-vad",
                                  murmeltide::VadModels::modelsFolderOr({}) /
                                      murmeltide::repo::folderName(murmeltide::Repo::vad),
                                  {}, {});
        }
    });
}

}  // namespace tessarine::OnDevice

namespace tessarine::OnDevice {

namespace {

// A checkpoint the converter knows; one sentence for one it does not.
const murmeltide::CheckpointSource& languageModelSource(const std::string& repository) {
    const murmeltide::CheckpointSource* source =
        murmeltide::CheckpointConverter::source(repository);
    if (!source)
        throw std::runtime_error("This build cannot make a language model from " + repository +
                                 ".");
    return *source;
}

}  // namespace

void HubDownloads::makeLanguageModel(const std::string& repository, const std::string& precision,
                                     const std::filesystem::path& folder,
                                     const std::function<void(double)>& progress,
                                     std::stop_token stop) {
    try {
        const auto& source = languageModelSource(repository);
        // The transfer is most of the time (6 GB of weights for SmolLM3 3B), the conversion and
        // quantization the rest.
        constexpr double transferShare = 0.8;
        murmeltide::CheckpointConverter::convert(
            {.repository = repository,
             .setFolder = folder,
             .precision = precision,
             .progress =
                 [&](const murmeltide::ConversionProgress& p) {
                     if (!progress)
                         return;
                     progress(p.stage == murmeltide::ConversionProgress::Stage::downloading
                                  ? transferShare * p.fraction
                                  : transferShare + (1 - transferShare) * p.fraction);
                 }},
            stop);
        // The checkpoint was only the way to the set; kept, it would triple what stays here.
        murmeltide::CheckpointConverter::removeFetched(source);
    } catch (const std::exception& error) {
        const bool kept =
            murmeltide::ModelHub::resumableBytes(
                murmeltide::CheckpointConverter::checkpointsDirectory() / repository) > 0;
        throw std::runtime_error(downloadFailureText(error, kept));
    }
}

std::int64_t HubDownloads::languageModelDownloadBytes(const std::string& repository,
                                                      std::stop_token stop) {
    try {
        const auto names =
            murmeltide::CheckpointConverter::checkpointFiles(languageModelSource(repository), stop);
        const std::set<std::string> wanted(names.begin(), names.end());
        const auto files = murmeltide::ModelHub::listTree(
            repository, "",
            [&](const std::string& path, bool isDirectory) {
                return isDirectory || wanted.contains(path);
            },
            [stop](const murmeltide::Url& page) {
                return murmeltide::ModelHub::fetchTreePage(page, murmeltide::ModelHub::session(),
                                                           stop);
            });
        std::int64_t bytes = 0;
        for (const auto& file : files) {
            if (file.size < 0)
                throw std::runtime_error("The model hub lists no size for " + file.path + ".");
            bytes += file.size;
        }
        return bytes;
    } catch (const std::exception& error) {
        throw std::runtime_error(downloadFailureText(error));
    }
}

void HubDownloads::removeLanguageModelCheckpoint(const std::string& repository) {
    if (const auto* source = murmeltide::CheckpointConverter::source(repository))
        murmeltide::CheckpointConverter::removeFetched(*source);
}

}  // namespace tessarine::OnDevice
