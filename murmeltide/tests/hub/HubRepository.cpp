/*
 * Turns a set of files into routes on a loopback server: a download route for a file and a listing
 * route for a folder that has entries. Adding a file registers its download route, then passes
 * through remember, which updates the entry list and has publish rebuild the listings. Handlers
 * run on the server's connection threads, so they work on copies or, for large files, on a shared
 * map guarded by a shared mutex. Through that map serveInstead and cutTransfers change the answers
 * of a route that is already registered.
 */
#include "HubRepository.hpp"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace murmeltide::testing {
namespace {

// Any strong validator does; the size changes whenever a test swaps a file's content.
std::string etagOf(std::uint64_t size) {
    return "\"" + std::to_string(size) + "\"";
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 yields 32 bytes and sets length to that, so the loop below goes by length and not by
    // the larger buffer.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xaf becomes "af".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace

HubRepository::HubRepository(LoopbackHubServer& server, std::string repoId)
    : server_(server), repoId_(std::move(repoId)) {}

void HubRepository::add(const std::string& path, const std::string& body, bool announceSize) {
    server_.on("/" + repoId_ + "/resolve/main/" + path, [body](const HubRequest& r) {
        return LoopbackHubServer::file(r, body, etagOf(body.size()));
    });
    remember(path, announceSize ? static_cast<std::int64_t>(body.size()) : -1);
}

void HubRepository::addLarge(const std::string& path, const std::string& body) {
    {
        // A fresh Large also clears the cuts and the sent count left from an earlier add of the
        // same path.
        const std::lock_guard lock(*largeTurn_);
        (*large_)[path] = Large{body};
    }
    // The handler holds the shared pointers and not this, so its state stays valid even if the
    // server outlives the HubRepository.
    server_.on("/" + repoId_ + "/resolve/main/" + path, [path, turn = largeTurn_,
                                                         large = large_](const HubRequest& r) {
        // Held until the reply is built, because the served bytes, the remaining cuts and the sent
        // count must change together. The bytes go out later, without this lock.
        const std::lock_guard lock(*turn);
        Large& file = (*large)[path];
        const std::size_t size = file.served.size();
        std::size_t from = 0;
        HubReply reply;
        // Without a validator of its own an If-Range cannot match: the whole file.
        if (const auto range = r.header("Range");
            range && range->starts_with("bytes=") && !r.header("If-Range")) {
            // Skips "bytes=" and stops at the dash: "bytes=100-" gives 100.
            from = std::stoull(range->substr(6));
            // With 10 bytes, a start of 10 is refused while 9 still yields "bytes 9-9/10".
            if (from >= size) {
                reply.status = 416;
                reply.with("Content-Range", "bytes */" + std::to_string(size));
                return reply;
            }
            reply.status = 206;
            reply.with("Content-Range", "bytes " + std::to_string(from) + "-" +
                                            std::to_string(size - 1) + "/" + std::to_string(size));
        }
        reply.body = file.served.substr(from);
        std::size_t sending = reply.body.size();
        if (file.cuts > 0) {
            // The body stays whole and only dropAfter is set, so the server announces the full
            // length and stops early: 1000 bytes with cutAfter 300 are announced as 1000 and end
            // after 300. A 416 returned above uses up no cut.
            --file.cuts;
            sending = std::min(sending, file.cutAfter);
            reply.dropAfter = sending;
            reply.afterDrop = file.afterCut;
        }
        // Counts what the reply is set to send, before the server sends it.
        file.sent += sending;
        return reply;
    });
    remember(path, static_cast<std::int64_t>(body.size()), sha256Hex(body));
}

// The listing keeps the size and sha256 that addLarge computed, so a client checking either can
// notice different bytes. Pending cuts and the sent count stay too.
void HubRepository::serveInstead(const std::string& path, const std::string& bytes) {
    const std::lock_guard lock(*largeTurn_);
    (*large_)[path].served = bytes;
}

void HubRepository::cutTransfers(const std::string& path, std::size_t bytes, int times,
                                 std::function<void()> afterCut) {
    const std::lock_guard lock(*largeTurn_);
    // Call this after addLarge, which would replace the whole entry and drop the cuts set here.
    Large& file = (*large_)[path];
    file.cutAfter = bytes;
    file.cuts = times;
    file.afterCut = std::move(afterCut);
}

void HubRepository::setCommit(const std::string& commit) {
    // Listing handlers carry their own copy of the commit, so a new one shows only after
    // publishing again.
    commit_ = commit;
    publish();
}

std::uint64_t HubRepository::bytesSent(const std::string& path) const {
    const std::lock_guard lock(*largeTurn_);
    // A lookup with find leaves the map as it is for an unknown path, which counts as 0.
    const auto it = large_->find(path);
    return it == large_->end() ? 0 : it->second.sent;
}

void HubRepository::addFile(const std::string& path, const fs::path& file) {
    server_.on("/" + repoId_ + "/resolve/main/" + path, [file](const HubRequest& r) {
        return LoopbackHubServer::fileOnDisk(r, file, etagOf(fs::file_size(file)));
    });
    remember(path, static_cast<std::int64_t>(fs::file_size(file)));
}

std::vector<std::string> HubRepository::addFolder(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            paths.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    // Directory iteration has no specified order; sorting keeps the listing the same from run to
    // run.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths)
        addFile(path, folder / path);
    return paths;
}

void HubRepository::remember(const std::string& path, std::int64_t size, std::string sha256) {
    const auto it =
        std::find_if(files_.begin(), files_.end(), [&](const Entry& e) { return e.path == path; });
    if (it == files_.end()) {
        files_.push_back({path, size, std::move(sha256)});
    } else {
        // Both fields are replaced, so a large file added again as a plain one loses its "lfs"
        // part.
        it->size = size;
        it->sha256 = std::move(sha256);
    }
    publish();
}

void HubRepository::publish() {
    std::map<std::string, nlohmann::json> folders;  // folder -> its entries
    std::set<std::string> seenFolders;
    for (const auto& file : files_) {
        std::string parent;
        // For "a/b/c.txt" this lists "a" under the root (the empty key), "a/b" under "a", and
        // leaves parent at "a/b" for the file itself. seenFolders keeps a folder shared by several
        // files to one entry.
        for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
             slash = file.path.find('/', slash + 1)) {
            const std::string folder = file.path.substr(0, slash);
            if (seenFolders.insert(folder).second)
                folders[parent].push_back({{"type", "directory"}, {"path", folder}, {"size", 0}});
            parent = folder;
        }
        nlohmann::json entry = {{"type", "file"}, {"path", file.path}};
        if (file.size >= 0)
            entry["size"] = file.size;
        // The hub's form of a large file: its git pointer's size apart, the content's own.
        if (!file.sha256.empty())
            entry["lfs"] = {{"oid", file.sha256}, {"size", file.size}, {"pointerSize", 134}};
        folders[parent].push_back(entry);
    }
    for (const auto& [folder, entries] : folders) {
        const std::string route =
            "/api/models/" + repoId_ + "/tree/main" + (folder.empty() ? "" : "/" + folder);
        const std::string body = entries.dump();
        server_.on(route, [body, commit = commit_](const HubRequest&) {
            HubReply reply = LoopbackHubServer::json(body);
            if (!commit.empty())
                reply.with("X-Repo-Commit", commit);
            return reply;
        });
    }
}

}  // namespace murmeltide::testing
