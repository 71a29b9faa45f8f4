#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/HubSession.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/hub/Url.hpp"

namespace murmeltide {

class MLModel;
enum class MLComputeUnits : int;

namespace MLModelConfigurationUtils {
// "$XDG_DATA_HOME/Murmeltide/Models" (default "~/.local/share/Murmeltide/Models"), or the
// repository's folder inside it.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);
}  // namespace MLModelConfigurationUtils

// The model hub client: cache layout and repair, file transfer, listing, repository download,
// fetches and the loader pattern every model family uses.
namespace ModelHub {

// The file whose presence marks a compiled-model folder as a whole model.
inline constexpr std::string_view kCompiledModelMarker = "manifest.json";

// While on, no hub request is made.
bool offlineMode();
void setOfflineMode(bool on);

// The shared client of hub requests, made on first use with the registry's proxies.
const HubSession& session();

// The first of "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN" that is set.
std::optional<std::string> hubAccessToken();

// GET with the 1800-second time-out and the bearer token when one is set. The token goes only
// over https, or over plain http to this machine's loopback address.
HttpRequest makeRequest(const std::string& url);

// ---- cache ----------------------------------------------------------------------------------

void validateCompiledModel(const std::filesystem::path& model, const std::string& name);
// Creates the folder and its parents, replacing plain files that stand where a folder must be.
void ensureDirectory(const std::filesystem::path& folder);
// Deletes, of the files the downloads wrote into the folder, those still as they were left, and
// the folders that leaves empty: never a file the user placed or replaced there. Never throws.
void removeCorruptedCache(const std::filesystem::path& folder);
void clearCache(Repo repo, const std::filesystem::path& directory);
void clearAllCaches();
// The record each download keeps in the folder it writes into: the files it wrote, with the
// size and modification time it left them at.
inline constexpr std::string_view kDownloadRecord = ".murmeltide-downloads.json";
// Notes the file at folder/relative (a regular file) as written by a download. A record that
// cannot be written is logged; the file then counts as the user's.
void recordDownloadedFile(const std::filesystem::path& folder, const std::string& relative);
// The recorded files (below the folder path `under`, when given) still as the download left them.
std::vector<std::string> downloadedFiles(const std::filesystem::path& folder,
                                         const std::string& under = {});
// Deletes those files and the folders they leave empty, and forgets them and every recorded file
// that is gone or changed; returns how many were deleted. Errors are logged, never thrown.
std::size_t removeDownloadedFiles(const std::filesystem::path& folder,
                                  const std::string& under = {});
// A compiled model's place (a ".mlmodelc" path) as it lies: the path when anything is there, else
// the package of the same name (".mlpackage") when that is there, else the path.
std::filesystem::path compiledOrPackage(const std::filesystem::path& compiled);
// The names with nothing at folder/name, in ascending order.
std::vector<std::string> missingModels(const std::filesystem::path& folder, const NameSet& names);

// ---- file transfer --------------------------------------------------------------------------

enum class DownloadOutcome { alreadyPresent = 0, createdEmpty = 1, downloaded = 2 };

// Bytes in the partial file so far and the expected total (-1 when unknown).
using ByteProgress = std::function<void(std::int64_t written, std::int64_t total)>;

// Fetches one repository file to destination, resuming "<destination>.partial" when its
// validator ("<destination>.partial.etag": the server's ETag or date, else the listing's sha256,
// size and commit) allows, validating before the final move (the size, and the whole file's
// sha256 when the listing gives one), with up to four attempts. Transfers to one destination run
// one at a time.
DownloadOutcome downloadRemoteFile(const RemoteFile& file, const std::string& repoId,
                                   const std::filesystem::path& destination,
                                   bool clearBlockingFiles,
                                   const std::optional<SessionConfiguration>& configuration = {},
                                   const ByteProgress& onProgress = {}, std::stop_token stop = {});

// The bytes below `folder` that a later transfer resumes from: partial files with their resume
// validator beside them. A failure can say that what arrived is kept only when this is above 0.
std::int64_t resumableBytes(const std::filesystem::path& folder);

// Sends one request and streams a 2xx body into `to` (appending for 206, else from byte 0).
// Returns the response whatever its status.
HttpResponse streamDownload(const HttpRequest& request, const std::filesystem::path& to,
                            std::int64_t resumeOffset,
                            const std::optional<SessionConfiguration>& configuration,
                            const ByteProgress& onProgress,
                            const std::function<void(const HttpResponse&)>& onResponse,
                            std::stop_token stop = {});

// One attempt of fetchFile: the whole body, checked for status and content.
std::string fetchAttempt(const std::string& description, const HttpRequest& request,
                         const HubSession& session, std::stop_token stop = {});

std::optional<double> retryAfterDelay(
    const HttpResponse& response,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
bool looksLikeHTML(std::string_view bytes);
void validateDownloadedFile(const std::filesystem::path& file, const HttpResponse* response,
                            const std::string& path, std::int64_t expectedSize);

// ---- listing --------------------------------------------------------------------------------

using IncludePredicate = std::function<bool(const std::string& path, bool isDirectory)>;
using PageFetcher = std::function<std::pair<std::string, HttpResponse>(const Url& page)>;

// Limits on a hostile or broken listing: how deep folders nest, how many pages one walk asks,
// how large one page may be and how many entries the whole walk may hold. The hub's own pages
// are well under a megabyte, and no model set lists more than a few thousand files.
inline constexpr int kMaxListingDepth = 32;
inline constexpr int kMaxListingPages = 10000;
inline constexpr std::size_t kMaxListingPageBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxListingEntries = 100000;

std::vector<RemoteFile> listTree(const std::string& repoId, const std::string& path,
                                 const IncludePredicate& include, const PageFetcher& fetchPage);
// One page of a listing; a body that runs past kMaxListingPageBytes is cut off there, one byte
// beyond the limit, and listTree refuses it.
std::pair<std::string, HttpResponse> fetchTreePage(const Url& page, const HubSession& session,
                                                   std::stop_token stop = {});
std::optional<Url> nextPageURL(const HttpResponse& response);

// A listed path as a relative local path: none when it is empty, absolute, or holds an empty,
// "." or ".." component, a backslash or a NUL.
std::optional<std::filesystem::path> safeRelativePath(std::string_view path);

// ---- repository and folder download ---------------------------------------------------------

using ProgressHandler = std::function<void(const DownloadProgress&)>;

void download(Repo repo, const std::filesystem::path& directory,
              const std::optional<std::string>& variant, const NameSet& additionalModelNames,
              const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// A forced download: the repository listed as download() lists it, and what is not in the folder
// fetched, as is every file the downloads wrote and nobody changed since. Each of those stays as
// it is until its successor has arrived whole and is renamed over it, so a hub out of reach
// fails the call and leaves the set as it was; a file the user placed or changed is kept.
void fetchAgain(Repo repo, const std::filesystem::path& directory,
                const std::optional<std::string>& variant, const NameSet& additionalModelNames,
                const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

void download(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
              const ProgressHandler& progressHandler = {},
              const std::function<bool(const std::string&)>& shouldSkip = {},
              std::stop_token stop = {});

std::string fetchFile(const Url& url, const std::string& description, int maxAttempts,
                      double minBackoff, std::stop_token stop = {});

HubSession::DataResult fetchWithAuth(const Url& url, std::stop_token stop = {});

bool isCancellationError(const std::exception_ptr& error);

// ---- loading --------------------------------------------------------------------------------

namespace detail {
// Steps before the loads: the models directory, the cache check and the download of what is
// missing. `fetchAgain`: the repository is listed even when every name is there, and what is not
// in the folder is fetched, as is every file the downloads wrote and nobody changed since (each
// kept until its successor has arrived whole). Returns the repository folder.
std::filesystem::path prepareRepository(Repo repo, const std::vector<std::string>& modelNames,
                                        const std::filesystem::path& directory,
                                        const std::optional<std::string>& variant,
                                        const ProgressHandler& progressHandler,
                                        std::stop_token stop, bool fetchAgain = false);
void logCompiled(const std::string& name, double milliseconds);
// Logs a failed first load and decides: true when a second attempt is to fetch the set again.
// A stop already requested ends the load with a cancellation and keeps the cache.
bool recoverFromFailedLoad(Repo repo, const std::filesystem::path& directory,
                           const std::exception_ptr& error, std::stop_token stop);
// The error a second attempt ends with: the first load's own cause when the second could not
// fetch the set again (the transfer's failure is logged), else the second's.
std::exception_ptr failedSecondAttempt(const std::exception_ptr& loadError,
                                       const std::exception_ptr& retryError);
}  // namespace detail

// One attempt: make sure the repository is cached, then validate and load each requested model
// with `loader` (which applies the caller's compute units).
template <class Model>
std::map<std::string, Model> ensureAndLoadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
    const std::function<Model(const std::filesystem::path&)>& loader,
    const std::optional<std::string>& variant = std::nullopt,
    const ProgressHandler& progressHandler = {}, std::stop_token stop = {},
    bool fetchAgain = false) {
    const auto folder = detail::prepareRepository(repo, modelNames, directory, variant,
                                                  progressHandler, stop, fetchAgain);
    std::map<std::string, Model> models;
    const auto count = static_cast<double>(modelNames.size());
    for (std::size_t k = 0; k < modelNames.size(); ++k) {
        const std::string& name = modelNames[k];
        const auto path = folder / name;
        validateCompiledModel(path, name);
        if (progressHandler) {
            progressHandler(
                {0.5 + 0.5 * static_cast<double>(k) / count, DownloadPhase::compiling(name)});
        }
        const auto start = std::chrono::steady_clock::now();
        Model model = loader(path);
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        models.insert_or_assign(name, std::move(model));
        detail::logCompiled(name, elapsed.count());
    }
    if (progressHandler)
        progressHandler({1.0, DownloadPhase::compiling("")});
    return models;
}

namespace detail {
// The loader pattern's second chance: one attempt; after a failure that is neither offline nor a
// cancellation, the attempt runs once more, fetching again the files the downloads wrote into
// the repository folder. Each stays until its successor is whole, so a hub out of reach leaves
// the set as it was. A set with none of them is left as it is.
template <class Attempt>
auto withRecovery(Repo repo, const std::filesystem::path& directory, std::stop_token stop,
                  const Attempt& attempt) {
    std::exception_ptr loadError;
    try {
        return attempt(false);
    } catch (...) {
        if (!recoverFromFailedLoad(repo, directory, std::current_exception(), stop))
            throw;
        loadError = std::current_exception();
    }
    try {
        return attempt(true);
    } catch (...) {
        std::rethrow_exception(failedSecondAttempt(loadError, std::current_exception()));
    }
}
}  // namespace detail

// The loader pattern: each requested model made sure of and loaded, with one second chance.
template <class Model>
std::map<std::string, Model> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
    const std::function<Model(const std::filesystem::path&)>& loader,
    const std::optional<std::string>& variant = std::nullopt,
    const ProgressHandler& progressHandler = {}, std::stop_token stop = {}) {
    return detail::withRecovery(repo, directory, stop, [&](bool again) {
        return ensureAndLoadModels<Model>(repo, modelNames, directory, loader, variant,
                                          progressHandler, stop, again);
    });
}

// The loader pattern without the loads: each requested model fetched when missing and its folder
// checked for the marker of a whole model, with the same second chance; the last report is 1.
// The hub client alone does this, so a program that only downloads maps no model engine.
void downloadModels(Repo repo, const std::vector<std::string>& modelNames,
                    const std::filesystem::path& directory,
                    const std::optional<std::string>& variant = std::nullopt,
                    const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The models of a set's folder as they lie, each checked for its marker and loaded like the
// loader pattern's (the same configuration of the compute units): nothing is fetched, a missing
// or broken model is the error.
std::map<std::string, std::shared_ptr<MLModel>> loadLocalModels(
    const std::filesystem::path& folder, const std::vector<std::string>& modelNames,
    MLComputeUnits computeUnits);

// The loader pattern over the model runtime: each model loaded with the given compute units.
std::map<std::string, std::shared_ptr<MLModel>> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
    MLComputeUnits computeUnits, const std::optional<std::string>& variant = std::nullopt,
    const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

}  // namespace ModelHub
}  // namespace murmeltide
