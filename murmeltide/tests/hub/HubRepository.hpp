#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackHubServer.hpp"

namespace murmeltide::testing {

// One repository on a loopback hub, in the hub's formats: every file at
// "/<repo>/resolve/main/<path>" (strong ETag, ranges) and every folder listed at
// "/api/models/<repo>/tree/main[/<folder>]" with its files and sub-folders, in the order they
// were added.
class HubRepository {
public:
    HubRepository(LoopbackHubServer& server, std::string repoId);

    // A file held in memory; announceSize false: the listing gives no size for it. Adding a path
    // again replaces its content and keeps its place.
    void add(const std::string& path, const std::string& body, bool announceSize = true);
    // A large file as the public hub serves one: listed with its LFS sha256 and size, downloaded
    // with ranges honoured but neither an ETag nor a Last-Modified to resume by.
    void addLarge(const std::string& path, const std::string& body);
    // The large file's answers send these bytes in place of the listed content.
    void serveInstead(const std::string& path, const std::string& bytes);
    // The next `times` answers for the large file end after `bytes` body bytes; `afterCut` runs
    // once those went out, before the connection closes (a hub that stalls there).
    void cutTransfers(const std::string& path, std::size_t bytes, int times,
                      std::function<void()> afterCut = {});
    // The commit the listing names ("X-Repo-Commit" on its pages).
    void setCommit(const std::string& commit);
    // Body bytes the large file's answers sent, over all requests.
    std::uint64_t bytesSent(const std::string& path) const;
    // A file read from disk for every request.
    void addFile(const std::string& path, const std::filesystem::path& file);
    // Every file under folder by its path relative to it, in name order; returns those paths.
    std::vector<std::string> addFolder(const std::filesystem::path& folder);

    const std::string& repoId() const { return repoId_; }

private:
    struct Entry {
        std::string path;
        std::int64_t size;  // -1: not announced
        std::string sha256 = {};
    };
    struct Large {
        std::string served;
        std::size_t cutAfter = 0;
        int cuts = 0;
        std::function<void()> afterCut = {};
        std::uint64_t sent = 0;
    };
    void remember(const std::string& path, std::int64_t size, std::string sha256 = {});
    void publish();

    LoopbackHubServer& server_;
    std::string repoId_;
    std::vector<Entry> files_;
    std::string commit_;
    std::shared_ptr<std::mutex> largeTurn_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<std::string, Large>> large_ =
        std::make_shared<std::map<std::string, Large>>();
};

}  // namespace murmeltide::testing
