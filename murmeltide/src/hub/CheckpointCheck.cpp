// The note of which cached checkpoint files were checked against the hub's listing. A checkpoint
// of gigabytes is hashed as it arrives; the note spares a second reading of it before each
// conversion, and only for as long as the file keeps the size and time it was checked at.

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <sstream>

#include "CheckpointInternal.hpp"
#include "HubInternal.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;

namespace murmeltide::CheckpointConverter::internal {
namespace {

struct Stamp {
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
};

// A regular file only: a link in the cache is nothing this note vouches for.
std::optional<Stamp> stampOf(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return Stamp{
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::mutex& noteTurn() {
    static std::mutex turn;
    return turn;
}

nlohmann::json readNote(const fs::path& folder) {
    const fs::path file = folder / std::string(kCheckedNote);
    if (!stampOf(file))
        return nlohmann::json::object();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_object())
        return nlohmann::json{{"files", nlohmann::json::object()}};
    return doc;
}

}  // namespace

std::optional<std::string> checkedSha256(const fs::path& folder, const std::string& relative) {
    const std::lock_guard turn(noteTurn());
    const auto safe = ModelHub::safeRelativePath(relative);
    const auto now = safe ? stampOf(folder / *safe) : std::nullopt;
    if (!now)
        return std::nullopt;
    const nlohmann::json doc = readNote(folder);
    if (!doc.contains("files"))
        return std::nullopt;
    const auto entry = doc["files"].find(relative);
    if (entry == doc["files"].end() || !entry->is_object())
        return std::nullopt;
    const auto size = entry->find("size");
    const auto modified = entry->find("modified");
    const auto sha256 = entry->find("sha256");
    if (size == entry->end() || !size->is_number_integer() || modified == entry->end() ||
        !modified->is_number_integer() || size->get<std::int64_t>() != now->size ||
        modified->get<std::int64_t>() != now->modified)
        return std::nullopt;
    return sha256 != entry->end() && sha256->is_string() ? sha256->get<std::string>()
                                                         : std::string();
}

bool stillChecked(const fs::path& folder, const std::string& relative) {
    return checkedSha256(folder, relative).has_value();
}

void noteChecked(const fs::path& folder, const std::string& relative, const std::string& sha256) {
    const std::lock_guard turn(noteTurn());
    const auto safe = ModelHub::safeRelativePath(relative);
    const auto now = safe ? stampOf(folder / *safe) : std::nullopt;
    if (!now)
        return;
    nlohmann::json doc = readNote(folder);
    if (!doc.contains("files"))
        doc["files"] = nlohmann::json::object();
    doc["files"][relative] = {{"sha256", sha256}, {"size", now->size}, {"modified", now->modified}};
    try {
        // A link in the note's place is replaced by the note, never written through.
        writeWholeFile(folder / std::string(kCheckedNote), doc.dump(1) + "\n");
    } catch (const std::exception& e) {
        // Unnoted, the file is only checked again before the next conversion.
        ModelHub::internal::logger().warning("Could not note the checked checkpoint file " +
                                             relative + ": " + e.what());
    }
}

}  // namespace murmeltide::CheckpointConverter::internal
