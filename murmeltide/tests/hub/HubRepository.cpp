#include "HubRepository.hpp"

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

}  // namespace

HubRepository::HubRepository(LoopbackHubServer& server, std::string repoId)
    : server_(server), repoId_(std::move(repoId)) {}

void HubRepository::add(const std::string& path, const std::string& body, bool announceSize) {
    server_.on("/" + repoId_ + "/resolve/main/" + path, [body](const HubRequest& r) {
        return LoopbackHubServer::file(r, body, etagOf(body.size()));
    });
    remember(path, announceSize ? static_cast<std::int64_t>(body.size()) : -1);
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
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths)
        addFile(path, folder / path);
    return paths;
}

void HubRepository::remember(const std::string& path, std::int64_t size) {
    const auto it =
        std::find_if(files_.begin(), files_.end(), [&](const Entry& e) { return e.path == path; });
    if (it == files_.end()) {
        files_.push_back({path, size});
    } else {
        it->size = size;
    }
    publish();
}

void HubRepository::publish() {
    std::map<std::string, nlohmann::json> folders;  // folder -> its entries
    std::set<std::string> seenFolders;
    for (const auto& file : files_) {
        std::string parent;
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
        folders[parent].push_back(entry);
    }
    for (const auto& [folder, entries] : folders) {
        const std::string route =
            "/api/models/" + repoId_ + "/tree/main" + (folder.empty() ? "" : "/" + folder);
        const std::string body = entries.dump();
        server_.on(route, [body](const HubRequest&) { return LoopbackHubServer::json(body); });
    }
}

}  // namespace murmeltide::testing
