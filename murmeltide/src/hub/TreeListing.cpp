/*
 * Walks a model repository's file tree over the hub's paged listing and returns the files a
 * predicate accepts. listTree starts a recursive walk in which listFolder fetches a folder's pages
 * one after another, checks each page as a whole, and descends into accepted folders. One Walk
 * object is shared by all levels, so the limits on pages and entries and the record of requested
 * URLs hold for the entire listing. fetchTreePage can supply the pages and nextPageURL finds the
 * following one in the response's Link header. Faults in a page as a whole end the walk with an
 * exception, while single entries with unusable fields or paths are passed over.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

#include "HubInternal.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"

namespace fs = std::filesystem;

namespace murmeltide::ModelHub {
namespace {

const AppLogger& listLogger() {
    static const AppLogger log("HFTreeLister");
    return log;
}

// Up to `count` whole UTF-8 characters from the start of text.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along with its
        // first byte; a two-byte letter counts as one.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return std::string(text.substr(0, i));
}

// The HTML test of a page; the snippet when it is one.
std::optional<std::string> htmlSnippet(std::string_view body) {
    const std::string_view head = body.substr(0, std::min<std::size_t>(512, body.size()));
    if (internal::isValidUtf8(head)) {
        const std::string_view trimmed = internal::trimWhitespace(head);
        if (trimmed.starts_with("<") || looksLikeHTML(head)) {
            return firstCharacters(trimmed, 100);
        }
        return std::nullopt;
    }
    // A head that is not valid UTF-8 cannot be quoted, so the snippet is empty, which still means
    // HTML to the caller; only nullopt means it is not.
    if (looksLikeHTML(head))
        return std::string();
    return std::nullopt;
}

// Returns -1 when the size is missing or unusable. A whole number written as a float is accepted:
// 1024.0 gives 1024, while 10.5 gives -1.
std::int64_t entrySize(const nlohmann::json& entry) {
    const auto it = entry.find("size");
    if (it == entry.end())
        return -1;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // The bound lies below the largest 64-bit signed value, about 9.22e18, so the cast that
        // follows cannot overflow.
        if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9.0e18) {
            return static_cast<std::int64_t>(v);
        }
    }
    return -1;
}

// A large file's content digest: the LFS object id, which the hub gives as the file's SHA-256;
// empty for a small file, which has none. Anything but 64 hex digits is no digest a transfer
// could be checked against, and taking the file unchecked would turn the check off unseen:
// nullopt, and the listing is refused.
std::optional<std::string> entrySha256(const nlohmann::json& entry) {
    const auto lfs = entry.find("lfs");
    if (lfs == entry.end() || lfs->is_null())
        return std::string();
    if (!lfs->is_object())
        return std::nullopt;
    const auto oid = lfs->find("oid");
    if (oid == lfs->end() || !oid->is_string())
        return std::nullopt;
    // Lower-cased first, so a digest in capitals passes the check below and is returned in one
    // uniform spelling.
    std::string digest = internal::toLower(oid->get<std::string>());
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return digest;
}

// The bytes a download of the entry brings: a large file's LFS size, else its listed size.
std::int64_t entryContentSize(const nlohmann::json& entry) {
    if (const auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
        if (const std::int64_t size = entrySize(*lfs); size >= 0)
            return size;
    }
    return entrySize(entry);
}

// The repository, or its folder, as a user names it in a message.
std::string repositoryPath(const std::string& repoId, const std::string& path) {
    return path.empty() ? repoId : repoId + "/" + path;
}

// An error status of a listing page in one sentence: a 404 means the hub has no such set (or no
// such variant of it), anything else is said by its number.
DownloadError refusedListing(const std::string& repoId, const std::string& path, int status) {
    const std::string code = "HTTP " + std::to_string(status);
    std::string answer;
    if (status == 404)
        answer = "the model hub has no such model set (" + code + ")";
    else if (status == 401 || status == 403)
        answer = "the model hub refused access to it (" + code + ")";
    else
        answer = "the model hub answered " + code;
    // The status travels as the code in kHttpErrorDomain, which is what RetryPolicy::isRetryable
    // looks at: a 500 from here may be retried, a 404 may not.
    return DownloadError::downloadFailed(
        repositoryPath(repoId, path),
        std::make_shared<DomainError>(kHttpErrorDomain, status, std::move(answer)));
}

// A listing past one of its bounds, in one sentence: nothing of it is taken.
DownloadError oversizedListing(const std::string& repoId, const std::string& path,
                               const std::string& what) {
    listLogger().warning("The file list of " + repositoryPath(repoId, path) + " holds " + what +
                         "; refusing it");
    // Filed under kUrlErrorDomain, so isRetryable does not count this failed download as
    // retryable; it accepts only HTTP codes from 500 to 599 there.
    return DownloadError::downloadFailed(
        repositoryPath(repoId, path),
        std::make_shared<DomainError>(kUrlErrorDomain,
                                      static_cast<long>(UrlErrorCode::badServerResponse),
                                      "the model hub's file list of it holds " + what));
}

// State of one listTree call, passed by reference through every level of the recursion. The first
// three members are references, so what they refer to must outlive the walk.
struct Walk {
    const std::string& repoId;
    const IncludePredicate& include;
    const PageFetcher& fetchPage;
    // Page URLs requested anywhere in this walk: a folder met twice is listed once, and a
    // listing whose folders point back at each other ends.
    std::set<std::string> requested;
    int pages = 0;
    std::size_t entries = 0;
};

// Returns the accepted files of one folder and everything below it, depth first: a subfolder's
// files stand where the subfolder was listed. The starting folder has depth 0, and a folder at
// exactly kMaxListingDepth is still listed.
std::vector<RemoteFile> listFolder(Walk& walk, const std::string& path, int depth) {
    if (depth > kMaxListingDepth) {
        listLogger().warning("Folder " + path + " lies deeper than " +
                             std::to_string(kMaxListingDepth) + " levels; refusing the listing");
        throw DownloadError::invalidResponse();
    }
    std::optional<Url> next =
        ModelRegistry::apiModels(walk.repoId, path.empty() ? "tree/main" : "tree/main/" + path);
    std::vector<RemoteFile> files;
    int folderPages = 0;
    while (next) {
        // A repeated URL is not an error: it ends this folder's loop, and the files gathered so
        // far are kept.
        if (walk.requested.contains(next->absoluteString)) {
            listLogger().warning("Pagination cursor for " + (path.empty() ? "repo root" : path) +
                                 " repeats " + next->absoluteString + "; stopping after " +
                                 std::to_string(folderPages) + " page(s).");
            break;
        }
        // Tested before the fetch, so no more than kMaxListingPages requests are made across all
        // folders together.
        if (walk.pages >= kMaxListingPages) {
            listLogger().warning("Listing of " + walk.repoId + " exceeds " +
                                 std::to_string(kMaxListingPages) + " pages; refusing it");
            throw DownloadError::invalidResponse();
        }
        walk.requested.insert(next->absoluteString);
        ++walk.pages;
        ++folderPages;
        const auto [body, response] = walk.fetchPage(*next);

        const int status = response.statusCode;
        // This must come before the general status test: there a 429 would become a failed
        // download, which isRetryable turns down, whereas a rate limit is retried.
        if (status == 429 || status == 503) {
            throw DownloadError::rateLimited(
                status, path.empty() ? "Rate limited while listing files (HTTP " +
                                           std::to_string(status) + ")"
                                     : "Rate limited while listing files in " + path + " (HTTP " +
                                           std::to_string(status) + ")");
        }
        // The status says what the hub answered: an error page's body, whatever it holds,
        // is no listing and no parser's business.
        if (status < 200 || status > 299)
            throw refusedListing(walk.repoId, path, status);
        // fetchTreePage stops one byte past the bound, and that extra byte is what makes a cut-off
        // page fail here instead of reaching the parser as broken JSON.
        if (body.size() > kMaxListingPageBytes) {
            throw oversizedListing(
                walk.repoId, path,
                "a page of more than " + std::to_string(kMaxListingPageBytes >> 20) + " MB");
        }
        // Tried before parsing, so a web page sent with a success status is reported as HTML with
        // a snippet, not merely as something that is not JSON.
        if (auto snippet = htmlSnippet(body)) {
            throw DownloadError::htmlErrorResponse(repositoryPath(walk.repoId, path), *snippet);
        }
        // With the last argument false, bad input yields a discarded value instead of a parse
        // exception.
        nlohmann::json page = nlohmann::json::parse(body, nullptr, false);
        if (page.is_discarded()) {
            listLogger().warning("The file list of " + repositoryPath(walk.repoId, path) +
                                 " is not JSON (" + std::to_string(body.size()) + " bytes)");
            throw DownloadError::invalidResponse();
        }
        if (!page.is_array())
            throw DownloadError::invalidResponse();
        // Counts every entry listed, including those skipped or excluded below, so the bound
        // limits what is processed and not just what is returned.
        walk.entries += page.size();
        if (walk.entries > kMaxListingEntries) {
            throw oversizedListing(walk.repoId, path,
                                   "more than " + std::to_string(kMaxListingEntries) + " entries");
        }
        // The whole page is checked before any entry is used; otherwise subfolders could be
        // requested for a page that is then refused.
        for (const auto& entry : page) {
            if (!entry.is_object())
                throw DownloadError::invalidResponse();
        }

        // Read for each page and stored with each of its files; empty when the header is absent.
        const std::string commit = response.header("X-Repo-Commit").value_or("");
        for (const auto& entry : page) {
            const auto p = entry.find("path");
            const auto t = entry.find("type");
            if (p == entry.end() || t == entry.end() || !p->is_string() || !t->is_string()) {
                continue;
            }
            const std::string entryPath = p->get<std::string>();
            const std::string type = t->get<std::string>();
            if (type != "directory" && type != "file")
                continue;
            // Checked ahead of both the descent and the predicate, so neither a request nor an
            // accepted file is built from a rejected path.
            if (!safeRelativePath(entryPath)) {
                listLogger().warning("Skipping listed entry with an unsafe path: " + entryPath);
                continue;
            }
            if (type == "directory") {
                // A folder the predicate turns down costs no request, and nothing beneath it is
                // seen. entryPath is passed on as it stands, so listed paths must be relative to
                // the repository root, not to the folder.
                if (walk.include(entryPath, true)) {
                    auto inner = listFolder(walk, entryPath, depth + 1);
                    files.insert(files.end(), std::make_move_iterator(inner.begin()),
                                 std::make_move_iterator(inner.end()));
                }
            } else if (walk.include(entryPath, false)) {
                // Only accepted files get this far, so a malformed digest on an excluded file does
                // not refuse the listing.
                auto digest = entrySha256(entry);
                if (!digest) {
                    throw DownloadError::downloadFailed(
                        repositoryPath(walk.repoId, entryPath),
                        std::make_shared<DomainError>(
                            kUrlErrorDomain, static_cast<long>(UrlErrorCode::badServerResponse),
                            "the model hub lists a sha256 for it that is not 64 hex digits, so "
                            "it cannot be checked"));
                }
                // The size may be -1 when the hub gave none that could be used, and an empty
                // digest marks a file without an LFS object.
                files.push_back({entryPath, entryContentSize(entry), std::move(*digest), commit});
            }
        }
        next = nextPageURL(response);
    }
    return files;
}

}  // namespace

// Accepts a path only if every component between slashes is a real name, and rebuilds it from
// those components. "a/b.bin" passes; "/a", "a//b", "a/", "../a" and any path holding a backslash
// or a null character give nullopt.
std::optional<fs::path> safeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    fs::path out;
    std::string_view rest = path;
    while (true) {
        const std::size_t slash = rest.find('/');
        // When no slash is left, the length is npos and the component is all that remains.
        const std::string_view component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        out /= std::string(component);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

std::vector<RemoteFile> listTree(const std::string& repoId, const std::string& path,
                                 const IncludePredicate& include, const PageFetcher& fetchPage) {
    // The walk refers to the arguments of this call, which is sound because it ends before the
    // call returns.
    Walk walk{repoId, include, fetchPage, {}, 0};
    return listFolder(walk, path, 0);
}

std::pair<std::string, HttpResponse> fetchTreePage(const Url& page, const HubSession& hubSession,
                                                   std::stop_token stop) {
    if (offlineMode())
        throw DownloadError::networkDisabled("listTree(" + page.path + ")");
    // The page is held whole to be parsed, so what is held stops one byte past the bound: an
    // endless answer cannot take the memory with it.
    struct PageTooLarge {};
    HttpResponse head;
    std::string body;
    try {
        head = hubSession.stream(
            makeRequest(page.absoluteString),
            [&](const HttpResponse& response) {
                // Kept here as well because an exception from the chunk callback skips the
                // assignment of stream's result, and a cut-off page still needs its status and
                // headers.
                head = response;
                return true;
            },
            [&](std::string_view chunk) {
                // Each chunk that does not throw leaves body at or below the bound, so room is at
                // least 1 and cannot wrap around. With a bound of 10 and 8 bytes held, room is 3:
                // a chunk of 5 adds 3 bytes and ends the transfer at 11.
                const std::size_t room = kMaxListingPageBytes + 1 - body.size();
                body.append(chunk.substr(0, room));
                if (chunk.size() >= room)
                    throw PageTooLarge{};
                return true;
            },
            std::move(stop));
    } catch (const PageTooLarge&) {
    }
    return {std::move(body), std::move(head)};
}

// Finds the link marked as next, or nullopt when there is none, which ends the folder's loop. For
// the header <A>; rel="prev", <B>; rel="next" the first round rejects A and the second returns B.
std::optional<Url> nextPageURL(const HttpResponse& response) {
    const auto header = response.header("Link");
    if (!header)
        return std::nullopt;
    std::string_view rest = *header;
    while (true) {
        const std::size_t open = rest.find('<');
        if (open == std::string_view::npos)
            return std::nullopt;
        const std::size_t close = rest.find('>', open);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view target = rest.substr(open + 1, close - open - 1);
        const std::string_view afterLink = rest.substr(close + 1);
        // The comma is looked for only after the closing bracket, so one inside the target does
        // not split the link.
        const std::size_t comma = afterLink.find(',');
        // Only the parameters are lower-cased; the target is a view of the original header and
        // keeps its case.
        const std::string params = internal::toLower(afterLink.substr(0, comma));
        if (const std::size_t rel = params.find("rel="); rel != std::string::npos) {
            std::string_view value = std::string_view(params).substr(rel + 4);
            value = value.substr(0, value.find(';'));
            value = internal::trimWhitespace(value);
            while (!value.empty() && value.front() == '"')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == '"')
                value.remove_suffix(1);
            std::string_view tokens = value;
            // rel may hold several words separated by blanks, so each is compared whole: "last
            // next" matches, "nextpage" does not.
            while (!tokens.empty()) {
                const std::size_t blank = tokens.find(' ');
                if (tokens.substr(0, blank) == "next")
                    return Url::parse(target);
                if (blank == std::string_view::npos)
                    break;
                tokens.remove_prefix(blank + 1);
            }
        }
        if (comma == std::string_view::npos)
            return std::nullopt;
        rest = afterLink.substr(comma + 1);
    }
}

}  // namespace murmeltide::ModelHub
