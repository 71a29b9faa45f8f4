#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "HubInternal.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return fs::temp_directory_path();
}

// The per-user data folder that stands in for Application Support.
fs::path userDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        return xdg;
    return homeFolder() / ".local" / "share";
}

}  // namespace

fs::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    fs::path dir = userDataFolder() / "Murmeltide" / "Models";
    if (repo)
        dir /= repo::folderName(*repo);
    return dir;
}

namespace ModelHub {
namespace internal {

const AppLogger& logger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimWhitespace(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= bytes.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace internal

namespace {
std::atomic<bool> gOfflineMode{false};
}  // namespace

bool offlineMode() {
    return gOfflineMode.load();
}
void setOfflineMode(bool on) {
    gOfflineMode.store(on);
}

void validateCompiledModel(const fs::path& model, const std::string& name) {
    std::error_code ec;
    const auto status = fs::status(model, ec);
    if (!fs::exists(status)) {
        throw DomainError(kFileErrorDomain, static_cast<long>(FileErrorCode::noSuchFile),
                          "Model file not found: " + name, nullptr, model.string());
    }
    if (!fs::is_directory(status)) {
        throw DomainError(kFileErrorDomain, static_cast<long>(FileErrorCode::corruptFile),
                          "Model path is not a directory: " + name, nullptr, model.string());
    }
    const fs::path marker = model / kCompiledModelMarker;
    if (!fs::exists(marker, ec)) {
        const std::string file(kCompiledModelMarker);
        internal::logger().error("Missing " + file + " in " + name);
        throw DomainError(kFileErrorDomain, static_cast<long>(FileErrorCode::corruptFile),
                          "Missing " + file + " in model: " + name, nullptr, marker.string());
    }
}

void ensureDirectory(const fs::path& folder) {
    const fs::path target = fs::absolute(folder);
    std::error_code ec;
    if (fs::is_directory(target, ec))
        return;
    fs::path running = target.root_path();
    for (const auto& component : target.relative_path()) {
        if (component.empty())
            continue;
        running /= component;
        const auto status = fs::symlink_status(running, ec);
        if (!fs::exists(status)) {
            createFolders(target);
            return;
        }
        if (!fs::is_directory(fs::status(running, ec))) {
            internal::logger().warning("Removing file blocking directory creation: " +
                                       running.string());
            if (!fs::remove(running, ec) || !fs::create_directory(running, ec)) {
                throw FileError::writeFailed(
                    running, ec ? ec : std::make_error_code(std::errc::file_exists));
            }
        }
    }
}

void removeCorruptedCache(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return;
    // Resumable partial files are never recorded, so a transfer cut off goes on from where it
    // stopped.
    if (removeDownloadedFiles(folder) > 0)
        internal::logger().info("Successfully deleted corrupted cache at " + folder.string());
}

void clearCache(Repo repo, const fs::path& directory) {
    std::error_code ec;
    fs::remove_all(directory / repo::folderName(repo), ec);
}

void clearAllCaches() {
    std::error_code ec;
    fs::remove_all(userDataFolder() / "Murmeltide" / "Models", ec);
    fs::remove_all(homeFolder() / ".cache" / "murmeltide", ec);
    internal::logger().info("All model caches cleared");
}

fs::path compiledOrPackage(const fs::path& compiled) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(compiled, ec)))
        return compiled;
    fs::path package = compiled;
    package.replace_extension(".mlpackage");
    return fs::exists(fs::symlink_status(package, ec)) ? package : compiled;
}

std::vector<std::string> missingModels(const fs::path& folder, const NameSet& names) {
    std::vector<std::string> missing;
    std::error_code ec;
    for (const auto& name : names) {
        if (!fs::exists(fs::symlink_status(folder / name, ec)))
            missing.push_back(name);
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

}  // namespace ModelHub
}  // namespace murmeltide
