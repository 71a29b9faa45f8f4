#pragma once

#include <cstdint>
#include <filesystem>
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
    // A file read from disk for every request.
    void addFile(const std::string& path, const std::filesystem::path& file);
    // Every file under folder by its path relative to it, in name order; returns those paths.
    std::vector<std::string> addFolder(const std::filesystem::path& folder);

    const std::string& repoId() const { return repoId_; }

private:
    struct Entry {
        std::string path;
        std::int64_t size;  // -1: not announced
    };
    void remember(const std::string& path, std::int64_t size);
    void publish();

    LoopbackHubServer& server_;
    std::string repoId_;
    std::vector<Entry> files_;
};

}  // namespace murmeltide::testing
