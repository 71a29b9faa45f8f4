/*
 * Finds, checks and clears the model cache on disk, and holds the offline flag and a few text
 * helpers. Cache paths hang below a per-user data folder taken from the environment, with the home
 * folder as fallback. validateCompiledModel() looks for a model's marker file and then, if a
 * conversion note lies beside the model, walks the noted tree comparing kinds, sizes, times and,
 * where needed, digests. Removal has two strengths: removeCorruptedCache() leaves the choice of
 * files to removeDownloadedFiles(), while the clear functions delete whole trees and ignore
 * errors.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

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

// Tries HOME, then the user database entry for the real user id, then the temporary folder. An
// empty HOME counts as unset.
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
    // Only an absolute path is taken: "/data" is used as it stands, while "data" or an empty value
    // falls through to ~/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        return xdg;
    return homeFolder() / ".local" / "share";
}

}  // namespace

// Composes a path and creates nothing. clearAllCaches() spells out the same "Murmeltide/Models",
// so a change here must be made there too.
fs::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    fs::path dir = userDataFolder() / "Murmeltide" / "Models";
    if (repo)
        dir /= repo::folderName(*repo);
    return dir;
}

namespace ModelHub {
namespace internal {

const AppLogger& logger() {
    // A local static is built at the first call, so the logger can also be used while other
    // statics are being initialised.
    static const AppLogger log("DownloadUtils");
    return log;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the cast through unsigned char.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result points into the caller's text and lives no longer than it does. Text of nothing but
// whitespace gives an empty view.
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
        // The lead byte tells how many continuation bytes follow. 0xC0 and 0xC1 could only begin
        // overlong forms, and bytes above 0xF4 only code points past U+10FFFF, so they are no lead
        // bytes here.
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
        // i + extra is the index of the sequence's last byte. With E2 82 at the end of a two-byte
        // text that is 0 + 2, which is not below 2, so the loop never reads past the end.
        if (i + extra >= bytes.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            // The mask keeps the top two bits, which are 10 in a continuation byte.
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

namespace {

// What the converter notes of a set it wrote, beside the set's models: each entry's kind, size
// and time, and the sha256 of each file.
constexpr std::string_view kConvertedNote = ".murmeltide-converted.json";
// The digests share the note's top-level object with the models' entries. No file name can contain
// a slash, so this key cannot be mistaken for one.
constexpr std::string_view kNoteDigests = "/sha256";
constexpr std::size_t kMaxConvertedNoteBytes = std::size_t{4} << 20;

[[noreturn]] void throwDamagedSet(const fs::path& folder, const std::string& file) {
    internal::logger().error("The converted set in " + folder.string() + " differs from what " +
                             "its conversion wrote at " + file);
    throw DomainError(kFileErrorDomain, static_cast<long>(FileErrorCode::corruptFile),
                      "The model set in " + folder.string() + " is damaged (" + file +
                          " is not as its conversion wrote it); Download, or murmeltide-cli "
                          "convert, makes it again.",
                      nullptr, (folder / file).string());
}

// The entry at `relative` against its noted fingerprint: ["file", size, nanoseconds],
// ["folder", {name: fingerprint}]. A file of the noted size and time is taken as written; one
// whose time differs (a copied set, or one changed in place) is taken only when its sha256 is
// the noted one. A file the note does not name is no part of what was written.
void checkNoted(const fs::path& folder, const std::string& relative, const nlohmann::json& noted,
                const nlohmann::json& digests) {
    // The shape is tested before noted[0] is read; an entry of the wrong shape counts as damage.
    if (!noted.is_array() || noted.empty() || !noted[0].is_string())
        throwDamagedSet(folder, relative);
    const std::string kind = noted[0].get<std::string>();
    struct stat info {};
    const bool present = ::lstat((folder / relative).c_str(), &info) == 0;
    if (kind == "folder") {
        if (!present || !S_ISDIR(info.st_mode) || noted.size() < 2 || !noted[1].is_object())
            throwDamagedSet(folder, relative);
        // The joined path, such as "a.mlmodelc/weights/w.bin", locates the entry on disk and is
        // also its key among the digests.
        for (const auto& [child, inner] : noted[1].items())
            checkNoted(folder, relative + "/" + child, inner, digests);
        return;
    }
    if (kind != "file")
        return;
    if (!present || !S_ISREG(info.st_mode) || noted.size() < 3 || !noted[1].is_number_integer() ||
        noted[1].get<std::int64_t>() != info.st_size)
        throwDamagedSet(folder, relative);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2,000,000,005. The cast comes before the
    // multiplication so that it is done in 64 bits.
    const std::int64_t modified =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    if (noted[2].is_number_integer() && noted[2].get<std::int64_t>() == modified)
        return;
    // A note of an earlier converter holds no digests: its size is all there is to go by.
    const auto digest = digests.find(relative);
    if (digest == digests.end())
        return;
    // The new time is not noted here, so a copied file comes this way again at each check.
    if (!digest->is_string() || internal::sha256Of(folder / relative) != digest->get<std::string>())
        throwDamagedSet(folder, relative);
}

// The model `name` of a converted set against its note; a set the hub delivered has none.
void checkAgainstConversion(const fs::path& folder, const std::string& name) {
    const fs::path file = folder / std::string(kConvertedNote);
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    nlohmann::json note;
    try {
        note = nlohmann::json::parse(readBoundedFile(file, kMaxConvertedNoteBytes), nullptr, false);
    } catch (const FileError&) {
        // A note that is there but cannot be read within the limit is treated as damage, not as a
        // missing note.
        throwDamagedSet(folder, std::string(kConvertedNote));
    }
    if (!note.is_object())
        throwDamagedSet(folder, std::string(kConvertedNote));
    const auto entry = note.find(name);
    // A model that the note does not mention passes without comparison.
    if (entry == note.end())
        return;
    const auto digests = note.find(std::string(kNoteDigests));
    // Stands in when the note has no digests, so that the lookup in checkNoted() simply finds
    // nothing and the size decides.
    const nlohmann::json none = nlohmann::json::object();
    checkNoted(folder, name, *entry,
               digests != note.end() && digests->is_object() ? *digests : none);
}

}  // namespace

void validateCompiledModel(const fs::path& model, const std::string& name) {
    std::error_code ec;
    // status() follows links, so the model may be a symbolic link to a directory.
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
    // The note is sought in the folder that holds the model, with name as the key.
    checkAgainstConversion(model.parent_path(), name);
}

// Walks down from the root. The first missing component hands the rest to createFolders(); a
// component that is not a directory is deleted and replaced by one. For /a/b/c with a file at b, b
// is replaced, then c is found missing and created.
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
        // symlink_status() sees a dangling link as present, where status() would call it missing.
        // The link is then replaced by the test below.
        const auto status = fs::symlink_status(running, ec);
        if (!fs::exists(status)) {
            createFolders(target);
            return;
        }
        if (!fs::is_directory(fs::status(running, ec))) {
            internal::logger().warning("Removing file blocking directory creation: " +
                                       running.string());
            // Both calls can return false without setting an error, so file_exists fills in and
            // the exception never carries a success code.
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

// A folder that is not there is no error for remove_all, and other failures are dropped with ec.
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

// Prefers the compiled model, then the .mlpackage of the same stem. With neither present it
// returns the compiled path, so a later error names that one.
fs::path compiledOrPackage(const fs::path& compiled) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(compiled, ec)))
        return compiled;
    fs::path package = compiled;
    package.replace_extension(".mlpackage");
    return fs::exists(fs::symlink_status(package, ec)) ? package : compiled;
}

// Tests presence only, not contents; a dangling link counts as present. Sorting makes the result
// independent of the set's own order.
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
