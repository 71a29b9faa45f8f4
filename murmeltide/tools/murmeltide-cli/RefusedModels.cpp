/*
 * Wraps a model load so that a refusal by the hub leaves no empty folders behind. loadRefusable
 * records the folder tree in a FoldersBefore, runs the load, and on a 401 or 403 compares the tree
 * with that record, removes what is new and empty, and throws one plain message. The record has to
 * be made before the load starts, or new folders could not be told from old ones.
 */
#include "RefusedModels.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;

namespace murmeltide::cli {
namespace {

// symlink_status looks at the link itself, so a link to a folder gives false, as does a path that
// is missing or cannot be read.
bool isRealFolder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Every folder below `root`, links neither followed nor counted.
std::set<fs::path> foldersBelow(const fs::path& root) {
    std::set<fs::path> found;
    std::error_code ec;
    if (!isRealFolder(root)) {
        return found;
    }
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (isRealFolder(it->path())) {
            found.insert(it->path());
        }
    }
    return found;
}

// The status with which the hub refused the request (401 or 403), when it did.
std::optional<long> refusedStatus(const DownloadError& e) {
    // The HTTP status may sit several causes deep, so the whole chain is walked. The domain is
    // compared too, since a code of 403 means a refusal only among HTTP errors.
    for (auto cause = e.underlying(); cause; cause = cause->underlying()) {
        if (cause->domain() == kHttpErrorDomain && (cause->code() == 401 || cause->code() == 403))
            return cause->code();
    }
    return std::nullopt;
}

}  // namespace

FoldersBefore::FoldersBefore(fs::path root)
    : root_(std::move(root)), folders_(foldersBelow(root_)) {
    std::error_code ec;
    // With root /a/b/c where only /a exists, this collects /a/b/c and then /a/b.
    for (fs::path p = root_; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
         p = p.parent_path()) {
        missing_.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
}

void FoldersBefore::removeEmptyNewOnes() const {
    std::vector<fs::path> made;
    for (const fs::path& p : foldersBelow(root_)) {
        if (!folders_.contains(p)) {
            made.push_back(p);
        }
    }
    // Deepest first, so that a folder emptied of empty folders goes too.
    std::sort(made.begin(), made.end(), [](const fs::path& a, const fs::path& b) {
        // Depth is the number of path components: /m/x/y has four, counting the root, and goes
        // before /m/x with three.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    // These are root_ and folders above it, already deepest first, so they belong after everything
    // found below root_.
    made.insert(made.end(), missing_.begin(), missing_.end());
    for (const fs::path& p : made) {
        std::error_code ec;
        if (isRealFolder(p) && fs::is_empty(p, ec) && !ec) {
            fs::remove(p, ec);  // a folder something was put in meanwhile stays
        }
    }
}

void loadRefusable(const std::string& diarizer, const std::optional<fs::path>& models,
                   const std::function<void()>& load) {
    const FoldersBefore before(
        models.value_or(MLModelConfigurationUtils::defaultModelsDirectory()));
    try {
        load();
    } catch (const DownloadError& e) {
        const std::optional<long> status = refusedStatus(e);
        if (!status) {
            throw;
        }
        before.removeEmptyNewOnes();
        throw std::runtime_error("no " + diarizer +
                                 " model is served for Linux here: the model hub refused " +
                                 e.path() + " (HTTP " + std::to_string(*status) + ")");
    }
}

}  // namespace murmeltide::cli
