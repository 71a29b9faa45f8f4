/*
 * Checks a folder that holds a converted language model before it is used. check() reads the
 * folder's manifest.json, compares the files it lists with what is on disk, and hands back the
 * model's path and size with the manifest's descriptive fields. Cheap tests (kind, size, GGUF
 * magic) come before hashing, and a matching hash is noted so that a later check can skip it. A
 * mismatch is thrown as a damagedSet error carrying a command line that makes the set again, built
 * by the helpers from whatever has been read of the manifest by then.
 */
#include "murmeltide/hub/LanguageModelSet.hpp"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "CheckpointInternal.hpp"
#include "HubInternal.hpp"
#include "murmeltide/hub/CheckpointConverter.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;

namespace murmeltide::LanguageModelSet {
namespace {

constexpr std::string_view kManifest = "manifest.json";
// 1,048,576 bytes. check() compares the size on disk with this before it reads the manifest into
// memory.
constexpr std::int64_t kManifestLimit = 1 << 20;

// The source whose set the folder is, by the manifest's word or else by where the folder lies
// (<repository's folder>/<precision>).
const CheckpointSource* sourceOf(const fs::path& folder, const std::string& repository) {
    // A repository of another runtime is not accepted here, even when the converter knows it; the
    // search then goes by the folder.
    if (const CheckpointSource* named = CheckpointConverter::source(repository);
        named && named->runtime == CheckpointSource::Runtime::languageModel)
        return named;
    const std::string parent = folder.parent_path().filename().string();
    for (const auto& s : CheckpointConverter::sources())
        if (s.runtime == CheckpointSource::Runtime::languageModel &&
            repo::folderName(s.set) == parent)
            return &s;
    // remakeCommand() copes with null by naming the last source in the converter's table.
    return nullptr;
}

// Must work with an empty repository and precision, since check() can fail before it has read
// either.
std::string remakeCommand(const fs::path& folder, const std::string& repository,
                          const std::string& precision) {
    const auto& precisions = CheckpointConverter::languageModelPrecisions();
    const CheckpointSource* source = sourceOf(folder, repository);
    std::string command =
        "murmeltide-cli convert " +
        std::string(source ? source->repository : CheckpointConverter::sources().back().repository);
    if (source && !source->repository.empty()) {
        // A precision the converter does not list, the empty one included, gives way to the
        // folder's own name. If that is not listed either, or is the first in the list, the option
        // is left out.
        std::string named = precision;
        if (std::find(precisions.begin(), precisions.end(), named) == precisions.end())
            named = folder.filename().string();
        if (std::find(precisions.begin(), precisions.end(), named) != precisions.end() &&
            named != precisions.front())
            command += " --precision " + named;
        // The models folder lies two levels above the set: /data/models/some-set/q4 gives
        // /data/models.
        const fs::path models = folder.parent_path().parent_path();
        std::error_code ec;
        // With an error code, equivalent() returns false instead of throwing when a path is
        // missing, and the command then names the folder explicitly.
        if (!fs::equivalent(models, MLModelConfigurationUtils::defaultModelsDirectory(), ec))
            command += " --models '" + models.string() + "'";
    }
    return command;
}

// Accepts one path component, so that folder / name stays directly inside the folder: "a.gguf"
// passes, "../a.gguf" and "/a.gguf" do not. A NUL is refused because c_str() would end the name
// there for lstat.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

Checked check(const fs::path& given, std::stop_token stop) {
    const fs::path folder = fs::absolute(given).lexically_normal();
    std::string repository, precision;
    // Captures by reference, so an error thrown after the manifest is parsed carries the
    // repository and precision found in it.
    const auto damaged = [&](const std::string& reason) {
        return ConversionError::damagedSet(folder, reason,
                                           remakeCommand(folder, repository, precision));
    };
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder is refused as well.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw damaged("it is not a folder");
    const fs::path manifestPath = folder / std::string(kManifest);
    if (::lstat(manifestPath.c_str(), &info) != 0)
        throw damaged("it has no manifest.json");
    if (!S_ISREG(info.st_mode) || info.st_size > kManifestLimit)
        throw damaged("its manifest.json is not the converter's");
    std::ifstream in(manifestPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so fails the next test.
    const auto manifest = nlohmann::json::parse(text.str(), nullptr, false);
    if (!manifest.is_object())
        throw damaged("its manifest.json is not JSON");
    // Read ahead of the stricter tests below, so that their errors can already use both fields.
    if (const auto r = manifest.find("repository"); r != manifest.end() && r->is_string())
        repository = r->get<std::string>();
    if (const auto p = manifest.find("precision"); p != manifest.end() && p->is_string())
        precision = p->get<std::string>();
    const auto model = manifest.find("model");
    const auto files = manifest.find("files");
    // The model has to be a key of "files": that is what guarantees that the loop meets it and
    // fills in checked.model and checked.size.
    if (manifest.value("format", "") != "gguf" || model == manifest.end() || !model->is_string() ||
        files == manifest.end() || !files->is_object() ||
        !files->contains(model->get<std::string>()))
        throw damaged("its manifest.json does not name its GGUF file");

    Checked checked;
    for (const auto& [name, entry] : files->items()) {
        if (!isPlainName(name) || !entry.is_object() || !entry.contains("size") ||
            !entry["size"].is_number_integer() || !entry.contains("sha256") ||
            !entry["sha256"].is_string())
            throw damaged("its manifest.json records " + name + " wrongly");
        const fs::path file = folder / name;
        if (::lstat(file.c_str(), &info) != 0)
            throw damaged(name + " is missing");
        if (!S_ISREG(info.st_mode))
            throw damaged(name + " is not a regular file");
        const auto size = entry["size"].get<std::int64_t>();
        // A file cut short is found here, without reading its contents.
        if (static_cast<std::int64_t>(info.st_size) != size)
            throw damaged(name + " has " + std::to_string(info.st_size) + " bytes, not " +
                          std::to_string(size));
        const std::string sha256 = entry["sha256"].get<std::string>();
        if (name == model->get<std::string>()) {
            char magic[4] = {};
            std::ifstream head(file, std::ios::binary);
            head.read(magic, 4);
            // A file of fewer than four bytes sets the stream's fail state and is refused in the
            // same way.
            if (!head || std::string_view(magic, 4) != "GGUF")
                throw damaged(name + " is not a GGUF file");
            checked.model = file;
            checked.size = size;
        }
        // Hashing gigabytes at every start is slow: a file hashed once is vouched for by its
        // note for as long as it keeps its size and time.
        if (CheckpointConverter::internal::checkedSha256(folder, name) == sha256)
            continue;
        if (ModelHub::internal::sha256Of(file, stop) != sha256)
            throw damaged(name + " is not the file it was made as (its sha256 differs)");
        // Noted only after the digest has matched, so a file that failed is hashed again next
        // time.
        CheckpointConverter::internal::noteChecked(folder, name, sha256);
    }
    checked.repository = repository;
    checked.precision = precision;
    checked.architecture = manifest.value("architecture", "");
    return checked;
}

}  // namespace murmeltide::LanguageModelSet
