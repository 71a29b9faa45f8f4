/*
 * Lists a model repository on the hub, fetches the files a set needs one after the other, and
 * decides whether a set that failed to load is worth fetching again. First-time and repeated
 * downloads of a set both run through internal::downloadRepository, and the files written are
 * noted in the folder's download record. That record is the state the parts share: it tells which
 * files may be replaced and whether recovery may touch the set at all. downloadModels ties the
 * parts together: prepareRepository fills the folder, then the models are validated, all inside
 * detail::withRecovery.
 */
#include <algorithm>
#include <cstdio>
#include <set>

#include "HubInternal.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/RetryPolicy.hpp"

namespace fs = std::filesystem;

namespace murmeltide::ModelHub {
namespace {

using internal::logger;

std::string lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

PageFetcher sharedPageFetcher(const std::stop_token& stop) {
    return [stop](const Url& page) { return fetchTreePage(page, session(), stop); };
}

// dest / relative, refusing anything that would land outside dest.
fs::path destinationInside(const fs::path& dest, std::string_view relative) {
    // One listed path that cannot be kept inside dest ends the whole download; the file is not
    // just skipped.
    const auto safe = safeRelativePath(relative);
    if (!safe) {
        logger().error("Refusing to store a listed file outside its folder: " +
                       std::string(relative));
        throw DownloadError::invalidResponse();
    }
    return dest / *safe;
}

// The first folder on the way from `folder` to folder/relative that is a link, if any. The
// folder itself may be one the user chose (a models folder on another disk); from there down, a
// link is the user's too, and no download writes through it.
std::optional<fs::path> linkOnTheWay(const fs::path& folder, const fs::path& relative) {
    fs::path running;
    // The parent folders alone are walked: for a/b/c.bin that is a and then a/b. The result is
    // relative to `folder`, and the file's own name is not examined here.
    for (const auto& part : relative.parent_path()) {
        running /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(folder / running, ec);
        if (fs::is_symlink(status))
            return running;
        if (!fs::exists(status))
            return std::nullopt;  // made by the download, so no link of anybody's
    }
    return std::nullopt;
}

// Whether the listed file is already there through a link in the set, and so left as it is; one
// that would be created through such a link is refused, naming the file and the link.
bool thereThroughALink(const fs::path& folder, const std::string& relative,
                       const fs::path& destination) {
    const auto link = linkOnTheWay(folder, relative);
    if (!link)
        return false;
    std::error_code ec;
    // symlink_status leaves the last component unfollowed, so even a link whose target is gone
    // counts as there. Neither size nor content is compared.
    if (fs::exists(fs::symlink_status(destination, ec)))
        return true;  // there already, and nothing is written through the link to leave it so
    const std::string reason = link->string() + " in " + folder.string() +
                               " is a link, and a download never writes through a link";
    logger().error("Refusing to store " + relative + ": " + reason);
    throw DownloadError::downloadFailed(
        relative, std::make_shared<DomainError>(kFileErrorDomain,
                                                static_cast<long>(FileErrorCode::writeNoPermission),
                                                reason, nullptr, destination.string()));
}

// Answers two questions: for a folder, whether the listing should go into it, and for a file,
// whether to take it. The patterns end in a slash, so the folder 160ms/enc itself does not start
// with 160ms/enc/; patternInside adds the slash to p and catches it, along with the folders
// further up.
bool repositoryFileFilter(const std::string& p, bool isDirectory,
                          const std::optional<std::string>& sub,
                          const std::vector<std::string>& patterns) {
    auto startsWithPattern = [&] {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& w) { return p.starts_with(w); });
    };
    auto patternInside = [&] {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& w) { return w.starts_with(p + "/"); });
    };
    if (sub) {
        if (isDirectory) {
            if (p == *sub || p.starts_with(*sub + "/"))
                return true;
            return !patterns.empty() && (startsWithPattern() || patternInside());
        }
        if (!p.starts_with(*sub + "/"))
            return false;
        // Inside the variant's folder these three endings pass without a pattern, so
        // 160ms/vocab.json is taken although no pattern matches it.
        return p.ends_with(".json") || p.ends_with(".model") || p.ends_with(".bin") ||
               patterns.empty() || startsWithPattern();
    }
    if (isDirectory)
        return patterns.empty() || startsWithPattern() || patternInside();
    return patterns.empty() || startsWithPattern() || p.ends_with(".json") || p.ends_with(".txt");
}

// A set that lacks a file, and a hub that refuses to list it: the file is what the user has to
// hear of, with the hub's answer as the reason it could not be fetched. Any other failure
// stands as it is.
DownloadError namingTheMissingFile(const DownloadError& error, Repo repo, const fs::path& folder,
                                   const std::vector<std::string>& missing) {
    const std::string remote = repo::remotePath(repo);
    const auto& answer = error.underlying();
    // The error must carry an HTTP answer and concern this very repository. The slash in the
    // prefix keeps org/ab from passing for org/a.
    const bool listingRefused =
        error.kind() == DownloadError::Kind::downloadFailed &&
        (error.path() == remote || error.path().starts_with(remote + "/")) && answer &&
        answer->domain() == kHttpErrorDomain;
    if (missing.empty() || !listingRefused)
        return error;
    return DownloadError::downloadFailed(
        missing.front(), std::make_shared<DomainError>(kHttpErrorDomain, answer->code(),
                                                       "it is missing from " + folder.string() +
                                                           " and " + answer->description()));
}

// `total` must be above zero; the callers test it or pass a file count of at least one. The cap
// matters when a file turns out larger than listed.
double clampedFraction(double done, double total) {
    return std::min(1.0, done / total);
}

}  // namespace

void download(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
              const NameSet& additionalModelNames, const ProgressHandler& progressHandler,
              std::stop_token stop) {
    internal::downloadRepository(repo, directory, variant, additionalModelNames, progressHandler,
                                 std::move(stop), false);
}

// Differs from download() in the last argument alone: files named in the folder's download record
// are marked as replaceable, while others that are present are not.
void fetchAgain(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                const NameSet& additionalModelNames, const ProgressHandler& progressHandler,
                std::stop_token stop) {
    internal::downloadRepository(repo, directory, variant, additionalModelNames, progressHandler,
                                 std::move(stop), true);
}

void internal::downloadRepository(Repo repo, const fs::path& directory,
                                  const std::optional<std::string>& variant,
                                  const NameSet& additionalModelNames,
                                  const ProgressHandler& progressHandler, std::stop_token stop,
                                  bool replaceDownloaded) {
    const std::string folderName = repo::folderName(repo);
    if (offlineMode())
        throw DownloadError::networkDisabled("download(" + folderName + ")");
    logger().info("Downloading " + folderName + " from HuggingFace...");
    const fs::path folder = directory / folderName;
    createFolders(folder);

    NameSet wanted = ModelNames::requiredModels(repo, variant);
    wanted.insert(additionalModelNames.begin(), additionalModelNames.end());
    const std::optional<std::string> sub = repo::subPath(repo);
    std::vector<std::string> patterns;
    // The closing slash limits a pattern to that one folder: with the subfolder 160ms,
    // enc.mlmodelc becomes 160ms/enc.mlmodelc/, which a file in 160ms/enc.mlmodelc.old does not
    // match.
    for (const auto& w : wanted)
        patterns.push_back(sub ? *sub + "/" + w + "/" : w + "/");

    if (progressHandler)
        progressHandler({0.0, DownloadPhase::listing()});
    const std::string remote = repo::remotePath(repo);
    const PageFetcher fetchPage = sharedPageFetcher(stop);
    std::vector<RemoteFile> files = listTree(
        remote, sub.value_or(""),
        [&](const std::string& p, bool isDirectory) {
            return repositoryFileFilter(p, isDirectory, sub, patterns);
        },
        fetchPage);

    // The listing above started at the variant's folder, so a plain file kept at the root is not
    // in it. If vocab.json is wanted and was not found under 160ms, the root is listed as well;
    // compiled models and packages are left out of this search.
    if (sub) {
        std::set<std::string> listedNames;
        for (const auto& f : files)
            listedNames.insert(lastComponent(f.path));
        std::set<std::string> rootNames;
        for (const auto& w : wanted) {
            if (!w.ends_with(".mlmodelc") && !w.ends_with(".mlpackage") &&
                !listedNames.contains(lastComponent(w))) {
                rootNames.insert(w);
            }
        }
        if (!rootNames.empty()) {
            auto rootFiles = listTree(
                remote, "",
                [&](const std::string& p, bool isDirectory) {
                    return !isDirectory && rootNames.contains(lastComponent(p));
                },
                fetchPage);
            files.insert(files.end(), rootFiles.begin(), rootFiles.end());
        }
    }

    // A compiled model is whole once its marker is there, so every marker comes after the other
    // files: a transfer that stops part-way leaves no folder that looks complete to a presence
    // check.
    std::stable_partition(files.begin(), files.end(), [](const RemoteFile& f) {
        return lastComponent(f.path) != kCompiledModelMarker;
    });
    const auto count = static_cast<std::int64_t>(files.size());
    logger().info("Found " + std::to_string(count) + " files to download");
    // A negative size adds nothing, here and in doneBytes, so the two sums stay comparable.
    std::int64_t totalBytes = 0;
    for (const auto& f : files)
        totalBytes += std::max<std::int64_t>(f.size, 0);
    std::int64_t doneBytes = 0;
    // Read once before the loop, since recordDownloadedFile adds to the record while the loop
    // runs. In a first-time download it stays empty, and no present file counts as replaceable.
    std::set<std::string> replaceable;
    if (replaceDownloaded) {
        for (std::string& path : downloadedFiles(folder))
            replaceable.insert(std::move(path));
    }

    for (std::int64_t i = 0; i < count; ++i) {
        const RemoteFile& file = files[static_cast<std::size_t>(i)];
        std::string local = file.path;
        // `folder` already stands for the variant, so 160ms/enc/a.bin is stored as enc/a.bin.
        // Files found at the root do not have the prefix and keep their path.
        if (sub && local.starts_with(*sub + "/"))
            local = local.substr(sub->size() + 1);
        if (local == kDownloadRecord)
            continue;  // the name of our own record: a listed file never takes its place
        const fs::path destination = destinationInside(folder, local);
        if (thereThroughALink(folder, local, destination)) {
            // Counted as done although nothing was transferred; otherwise the fraction could not
            // reach its end.
            doneBytes += std::max<std::int64_t>(file.size, 0);
            continue;
        }

        ByteProgress relay;
        if (progressHandler) {
            // `before` is a copy of the bytes finished ahead of this file, while `written` counts
            // within the file. With 400 bytes in all, 100 before and 100 written, the handler gets
            // 200 / 400 * 0.5 = 0.25.
            relay = [&, i, before = doneBytes](std::int64_t written, std::int64_t) {
                if (totalBytes <= 0)
                    return;
                progressHandler({clampedFraction(static_cast<double>(before + written),
                                                 static_cast<double>(totalBytes)) *
                                     0.5,
                                 DownloadPhase::downloading(i, count)});
            };
        }
        const DownloadOutcome outcome =
            internal::transferFile(file, remote, destination, true, replaceable.contains(local),
                                   std::nullopt, relay, stop);
        // Recorded at once and not after the loop, so an interrupted download still knows its
        // files. A file that was already there is not entered: it may be the user's own, and the
        // record is what allows replacement later.
        if (outcome != DownloadOutcome::alreadyPresent)
            recordDownloadedFile(folder, local);
        doneBytes += std::max<std::int64_t>(file.size, 0);
        if (outcome != DownloadOutcome::downloaded)
            continue;
        const std::int64_t m = i + 1;
        // With 23 files downloaded, this logs at 10, 20 and 23.
        if (m % 10 == 0 || m == count) {
            logger().info("Downloaded " + std::to_string(m) + "/" + std::to_string(count) +
                          " files");
        }
        if (progressHandler) {
            // Without any known size the file count takes over: the third of four files gives 0.75
            // * 0.5 = 0.375.
            const double fraction =
                totalBytes > 0
                    ? clampedFraction(static_cast<double>(doneBytes),
                                      static_cast<double>(totalBytes))
                    : clampedFraction(static_cast<double>(m), static_cast<double>(count));
            progressHandler({fraction * 0.5, DownloadPhase::downloading(m, count)});
        }
    }

    // The hub may not list a wanted model at all, in which case no transfer has failed; so the
    // folder itself is examined at the end. The error names the first missing model.
    const auto missing = missingModels(folder, wanted);
    if (!missing.empty())
        throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + folderName);
}

// Fetches what one subdirectory holds, apart from what shouldSkip turns down. Unlike
// downloadRepository it keeps the full listed path below `to`, takes the files in listing order,
// and reports progress over the whole range from 0 to 1.
void download(Repo repo, const std::string& subdirectory, const fs::path& to,
              const ProgressHandler& progressHandler,
              const std::function<bool(const std::string&)>& shouldSkip, std::stop_token stop) {
    const std::string folderName = repo::folderName(repo);
    if (offlineMode()) {
        throw DownloadError::networkDisabled("download(" + folderName + "/" + subdirectory + ")");
    }
    if (progressHandler)
        progressHandler({0.0, DownloadPhase::listing()});
    const std::string remote = repo::remotePath(repo);
    const std::vector<RemoteFile> files = listTree(
        remote, subdirectory,
        [&](const std::string& p, bool) { return !(shouldSkip && shouldSkip(p)); },
        sharedPageFetcher(stop));

    const auto count = static_cast<std::int64_t>(files.size());
    logger().info("Found " + std::to_string(count) + " files in " + subdirectory);
    std::int64_t totalBytes = 0;
    for (const auto& f : files)
        totalBytes += std::max<std::int64_t>(f.size, 0);
    // With nothing to fetch the loop never runs, so completion has to be reported here.
    if (progressHandler) {
        progressHandler({count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});
    }

    std::int64_t doneBytes = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const RemoteFile& file = files[static_cast<std::size_t>(i)];
        if (file.path == kDownloadRecord)
            continue;
        const fs::path destination = destinationInside(to, file.path);
        if (thereThroughALink(to, file.path, destination)) {
            doneBytes += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        ByteProgress relay;
        // For a file listed as empty or without a size, the report after the transfer is enough.
        if (progressHandler && file.size >= 1) {
            relay = [&, i, before = doneBytes](std::int64_t written, std::int64_t) {
                if (totalBytes <= 0)
                    return;
                progressHandler({clampedFraction(static_cast<double>(before + written),
                                                 static_cast<double>(totalBytes)),
                                 DownloadPhase::downloading(i, count)});
            };
        }
        const DownloadOutcome outcome =
            downloadRemoteFile(file, remote, destination, false, std::nullopt, relay, stop);
        if (outcome != DownloadOutcome::alreadyPresent)
            recordDownloadedFile(to, file.path);
        doneBytes += std::max<std::int64_t>(file.size, 0);
        const std::int64_t m = i + 1;
        if (progressHandler) {
            const double fraction =
                totalBytes >= 1
                    ? clampedFraction(static_cast<double>(doneBytes),
                                      static_cast<double>(totalBytes))
                    : clampedFraction(static_cast<double>(m), static_cast<double>(count));
            progressHandler({fraction, DownloadPhase::downloading(m, count)});
        }
        if (outcome != DownloadOutcome::alreadyPresent && (m % 5 == 0 || m == count)) {
            logger().info("Downloaded " + std::to_string(m) + "/" + std::to_string(count) + " " +
                          subdirectory + " files");
        }
    }
    logger().info("Downloaded " + subdirectory + " from " + folderName);
}

// Returns the body of one file held in memory, for small files rather than models. The stop token
// goes both to the retry policy and to each attempt.
std::string fetchFile(const Url& url, const std::string& description, int maxAttempts,
                      double minBackoff, std::stop_token stop) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    const HttpRequest request = makeRequest(url.absoluteString);
    return RetryPolicy::withRetries(
        description, maxAttempts, minBackoff, logger(),
        [&](int) { return fetchAttempt(description, request, session(), stop); }, stop);
}

HubSession::DataResult fetchWithAuth(const Url& url, std::stop_token stop) {
    if (offlineMode()) {
        throw DownloadError::networkDisabled("fetchWithAuth(" + url.absoluteString + ")");
    }
    return session().data(makeRequest(url.absoluteString), std::move(stop));
}

// Looks for a cancellation at any depth: a domain error that wraps a cancelled URL request counts
// as one. Null and exceptions of other types give false.
bool isCancellationError(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const DomainError& top) {
        // Remembers the errors visited, so a chain that leads back to itself ends the walk instead
        // of looping for ever.
        std::set<const DomainError*> seen{&top};
        const DomainError* current = &top;
        while (true) {
            if (current->domain() == kUrlErrorDomain &&
                current->code() == static_cast<long>(UrlErrorCode::cancelled)) {
                return true;
            }
            if (current->domain() == kFileErrorDomain &&
                current->code() == static_cast<long>(FileErrorCode::userCancelled))
                return true;
            const DomainError* next = current->underlying().get();
            if (next == nullptr || seen.contains(next))
                return false;
            seen.insert(next);
            current = next;
        }
    } catch (...) {
        return false;
    }
}

namespace detail {

// Makes sure the set is in its folder and returns that folder. A download starts if a required or
// additional model is missing, or if fetchAgain asks for one; otherwise the files are used as they
// are.
fs::path prepareRepository(Repo repo, const std::vector<std::string>& modelNames,
                           const fs::path& directory, const std::optional<std::string>& variant,
                           const ProgressHandler& progressHandler, std::stop_token stop,
                           bool fetchAgain) {
    SystemInfo::logOnce(logger());
    createFolders(directory);
    const std::string folderName = repo::folderName(repo);
    const fs::path folder = directory / folderName;
    const NameSet required = ModelNames::requiredModels(repo, variant);
    // Names the set requires anyway are filtered out; the rest is what downloadRepository gets as
    // additional models.
    NameSet extra;
    for (const auto& n : modelNames) {
        if (!required.contains(n))
            extra.insert(n);
    }
    NameSet all = required;
    all.insert(extra.begin(), extra.end());

    // Taken before the download, because the catch block below has to name what was missing at the
    // start.
    const auto missing = missingModels(folder, all);
    if (!missing.empty() || fetchAgain) {
        if (offlineMode()) {
            logger().error("Offline mode: required models missing at " + folder.string() + ": " +
                           quotedList(missing));
            throw DownloadError::modelMissing(folderName, missing);
        }
        logger().info(missing.empty()
                          ? "Fetching the downloaded files again into " + folder.string()
                          : "Models not found in cache at " + folder.string());
        try {
            internal::downloadRepository(repo, directory, variant, extra, progressHandler, stop,
                                         fetchAgain);
        } catch (const DownloadError& e) {
            throw namingTheMissingFile(e, repo, folder, missing);
        }
    } else {
        logger().info("Found " + folderName + " locally, no download needed");
        // Half way, the point a finished download also reaches, so the caller's second half starts
        // alike in both cases.
        if (progressHandler)
            progressHandler({0.5, DownloadPhase::downloading(0, 0)});
    }
    return folder;
}

void logCompiled(const std::string& name, double milliseconds) {
    // The host stays what it is for the whole run, and reading it (/proc/cpuinfo among others)
    // takes longer than loading a small model: read once.
    static const std::string host = SystemInfo::summary();
    char ms[64];
    std::snprintf(ms, sizeof ms, "%.2f", milliseconds);
    logger().info("Compiled model " + name + " in " + ms + " ms :: " + host);
}

namespace {

// modelMissing is left out because prepareRepository throws it in offline mode, before any
// transfer; modelNotFound, thrown at the end of downloadRepository, does count. `error` must not
// be null, as rethrowing a null pointer is undefined behaviour.
bool isTransferFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        return e.kind() != DownloadError::Kind::modelMissing;
    } catch (const UrlError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Tells whether a failed load deserves a second attempt that fetches the downloaded files again:
// true asks for it, false leaves the first error standing. Cancellation is looked for before
// transfer failures, since a download error can wrap one. Nothing is deleted in this function; the
// decision is all it returns.
bool recoverFromFailedLoad(Repo repo, const fs::path& directory, const std::exception_ptr& error,
                           std::stop_token stop) {
    const std::string description = describeError(error);
    if (offlineMode()) {
        logger().warning("Offline mode: load failed and re-download blocked. " + description);
        return false;
    }
    if (isCancellationError(error)) {
        logger().info("Load cancelled; preserving model cache. " + description);
        return false;
    }
    // The download failed, not the load: deleting the cache would only throw away what arrived,
    // partial files included, and the hub would fail the second download alike.
    if (isTransferFailure(error)) {
        logger().warning("Download failed; keeping the model cache to resume. " + description);
        return false;
    }
    // The load itself failed, but the caller has given up: deleting the cache now would leave
    // the user with nothing, as the download that should refill it stops at once.
    if (stop.stop_requested()) {
        logger().info("Load cancelled; preserving model cache. " + description);
        throw CancellationError();
    }
    // A set the user placed is theirs: it is left as it is, and its own fault is the answer.
    const fs::path folder = directory / repo::folderName(repo);
    if (downloadedFiles(folder).empty()) {
        logger().info("Load failed; keeping " + folder.string() +
                      ", whose files this library did not download. " + description);
        return false;
    }
    // What the downloads wrote is fetched again, each file kept until its successor is whole: a
    // hub that cannot be reached now must not cost the set the files it has.
    logger().warning("First load failed: " + description);
    logger().info("Deleting cache and re-downloading\u2026");
    return true;
}

// Chooses which of two errors is passed on. If the second download failed, say because the hub was
// out of reach, the first load error still explains what is wrong with the set and is returned. A
// cancellation or a renewed load failure is returned itself. retryError must not be null.
std::exception_ptr failedSecondAttempt(const std::exception_ptr& loadError,
                                       const std::exception_ptr& retryError) {
    if (isCancellationError(retryError) || !isTransferFailure(retryError))
        return retryError;
    logger().warning("Downloading the set again failed: " + describeError(retryError));
    return loadError;
}

}  // namespace detail

void downloadModels(Repo repo, const std::vector<std::string>& modelNames,
                    const fs::path& directory, const std::optional<std::string>& variant,
                    const ProgressHandler& progressHandler, std::stop_token stop) {
    // `again` becomes prepareRepository's fetchAgain, so a repeated run fetches even when no model
    // is missing.
    detail::withRecovery(repo, directory, stop, [&](bool again) {
        const fs::path folder = detail::prepareRepository(repo, modelNames, directory, variant,
                                                          progressHandler, stop, again);
        // Validation belongs inside the lambda: an exception from it reaches withRecovery like one
        // from the download, and 1.0 is not reported.
        for (const std::string& name : modelNames)
            validateCompiledModel(folder / name, name);
        if (progressHandler)
            progressHandler({1.0, DownloadPhase::downloading(0, 0)});
    });
}

}  // namespace murmeltide::ModelHub
