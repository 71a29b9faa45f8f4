#pragma once

// The diarizers' models as the model hub here answers them: it serves none of them for Linux
// and refuses each request (HTTP 403). Such a refusal is said in one line, and the folders the
// attempt made on the way are taken away again.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murmeltide::cli {

// The folders below a models folder (and the missing folders above it, when it is itself
// missing) as they are now, so that those made afterwards can be told apart.
class FoldersBefore {
public:
    explicit FoldersBefore(std::filesystem::path root);
    // Removes every folder made since that is still empty, deepest first. A folder that was
    // there, a link, or a folder with anything in it stays.
    void removeEmptyNewOnes() const;

private:
    std::filesystem::path root_;
    std::set<std::filesystem::path> folders_;
    std::vector<std::filesystem::path> missing_;  // root_ and its missing parents, root_ first
};

// Runs `load`. When the hub refuses the models (HTTP 401 or 403), the empty folders the attempt
// made below `models` (else the library's models folder) are removed, and the error becomes "no
// DIARIZER model is served for Linux here: …"; any other error passes unchanged.
void loadRefusable(const std::string& diarizer, const std::optional<std::filesystem::path>& models,
                   const std::function<void()>& load);

}  // namespace murmeltide::cli
