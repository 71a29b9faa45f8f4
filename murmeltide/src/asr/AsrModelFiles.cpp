// The recogniser's set as files: its repository and file names, whether a folder holds it, and its
// download without the loads. Only the hub client is used here, so that a program that downloads
// the set links no model engine (the loads are in AsrModelsLoading.cpp).

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "AsrModelFiles.hpp"
#include "VocabularyFile.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"

namespace murmeltide {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

// The last step of download. The vocabulary is not among the names download hands to the hub, so
// this fetches it when the model download has not left it in place. An existing file ends the call
// at once, whatever it contains.
void ensureVocabulary(AsrModelVersion version, const fs::path& folder, std::stop_token stop) {
    const std::string fileName = AsrModels::vocabularyFileName(version);
    const Repo r = AsrModels::repo(version);
    const fs::path target = detail::modelsRootOf(folder) / repo::folderName(r) / fileName;
    // The error_code form keeps a failed check from throwing: it counts as absent and leads to a
    // fetch.
    std::error_code ec;
    if (fs::exists(target, ec)) {
        return;
    }
    logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    const Url url = ModelRegistry::resolveModel(repo::remotePath(r), fileName);
    const std::string bytes = ModelHub::fetchFile(url, fileName, 4, 1.0, stop);
    createFolders(target.parent_path());
    // A temporary file of its own per download, so two loaders fetching at once never write
    // into each other's bytes.
    AssetDownloader::defaultDataWriter(bytes, target);
    // Recorded only after the write has returned, so an exception from the write leaves no record
    // of the file.
    ModelHub::recordDownloadedFile(target.parent_path(), fileName);
    logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) +
                  " KB)");
}

}  // namespace

namespace detail {

std::optional<std::string> asrVariantOf(AsrModelVersion version,
                                        ParakeetEncoderPrecision precision) {
    if (version != AsrModelVersion::v3) {
        return std::nullopt;
    }
    return std::string(toString(precision));
}

std::string asrPreprocessorFileName() {
    return std::string(ModelNames::ASR::preprocessorFile);
}

}  // namespace detail

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a version is added. A value outside the enumeration falls through to the v3
// repository.
Repo AsrModels::repo(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2:
            return Repo::parakeetV2;
        case AsrModelVersion::v3:
            return Repo::parakeetV3;
        case AsrModelVersion::tdtCtc110m:
            return Repo::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa:
            return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

std::string AsrModels::encoderFileName(AsrModelVersion version,
                                       ParakeetEncoderPrecision precision) {
    // Both conditions must hold: only v3 has an int4 file of its own. For example, v2 with int4
    // still gets the common encoder name, so precision has no effect outside v3.
    if (version == AsrModelVersion::v3 && precision == ParakeetEncoderPrecision::int4) {
        return std::string(ModelNames::ASR::encoderInt4File);
    }
    return std::string(ModelNames::ASR::encoderFile);
}

std::string AsrModels::decoderFileName(AsrModelVersion version) {
    return version == AsrModelVersion::tdtJa ? "Decoderv2.mlmodelc"
                                             : std::string(ModelNames::ASR::decoderFile);
}

std::string AsrModels::jointFileName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3:
            return std::string(ModelNames::ASR::jointV3File);
        case AsrModelVersion::tdtJa:
            return "Jointerv2.mlmodelc";
        // Covers v2 and tdtCtc110m, which share the common joint file name.
        default:
            return std::string(ModelNames::ASR::jointFile);
    }
}

std::string AsrModels::vocabularyFileName(AsrModelVersion version) {
    return version == AsrModelVersion::tdtJa ? "vocab.json"
                                             : std::string(ModelNames::ASR::vocabularyFile);
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

// The set is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::set<std::string>& AsrModels::requiredModelNames() {
    static const std::set<std::string> names = ModelNames::ASR::requiredModels();
    return names;
}

// True only when every file that load insists on is there, the vocabulary included. The optional
// CTC head is not looked at, so its absence never triggers a download. The folder is put together
// just as in ensureVocabulary and loadVocabulary; the three have to stay alike, or a set would be
// fetched to one place and looked for in another.
bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision precision) {
    const fs::path folder = detail::modelsRootOf(directory) / repo::folderName(repo(version));
    std::vector<std::string> names = {detail::asrPreprocessorFileName()};
    // The encoder of tdtCtc110m is fused into another model, so there is no file to ask for.
    // Listing one here would make the answer false for good and send download to the hub on each
    // call.
    if (version != AsrModelVersion::tdtCtc110m) {
        names.push_back(encoderFileName(version, precision));
    }
    names.push_back(decoderFileName(version));
    names.push_back(jointFileName(version));
    names.push_back(vocabularyFileName(version));
    // A compiled model's folder counts once its marker is in it: a download that stopped
    // part-way leaves the folder, but not the marker, which the hub transfers last.
    std::error_code ec;
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
        const fs::path path = folder / n;
        return n.ends_with(".mlmodelc") ? fs::exists(path / ModelHub::kCompiledModelMarker, ec)
                                        : fs::exists(path, ec);
    });
}

// Works out the version from the path itself, for callers that know only the folder. Only the path
// is lowered, so a repository's folder name is found only if it is lower case already.
bool AsrModels::modelsExist(const fs::path& directory) {
    std::string path = directory.string();
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    AsrModelVersion version = AsrModelVersion::v3;
    // The first match wins, so the order of this list decides when a path contains more than one
    // of the names. Without a match the version stays v3.
    for (auto candidate : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3,
                           AsrModelVersion::tdtJa}) {
        if (path.find(repo::folderName(repo(candidate))) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    // The precision cannot be told from the path, so int8 is assumed: a v3 folder that holds just
    // the int4 encoder answers false here.
    return modelsExist(directory, version, ParakeetEncoderPrecision::int8);
}

// Returns the folder it was given, or the version's default one, and not the root below which the
// files are stored. Callers pass that result on to the loading step, which derives the root again
// in the same way.
fs::path AsrModels::download(const std::optional<fs::path>& directory, bool force,
                             AsrModelVersion version, ParakeetEncoderPrecision precision,
                             const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = directory ? *directory : defaultCacheDirectory(version);
    logger().info("Downloading ASR models to: " + folder.string());
    const fs::path root = detail::modelsRootOf(folder);
    // A complete set returns here without any request to the hub. With force the check is skipped,
    // so even a complete set is fetched again.
    if (!force && modelsExist(folder, version, precision)) {
        logger().info("ASR models already present at: " + folder.string());
        return folder;
    }
    std::vector<std::string> names = {detail::asrPreprocessorFileName()};
    if (version != AsrModelVersion::tdtCtc110m)
        names.push_back(encoderFileName(version, precision));
    names.push_back(decoderFileName(version));
    names.push_back(jointFileName(version));
    const auto variant = detail::asrVariantOf(version, precision);
    // Forced: the set comes again, each file swapped in once whole; the loads below then find
    // it in place.
    if (force) {
        ModelHub::fetchAgain(repo(version), root, variant, NameSet(names.begin(), names.end()),
                             progressHandler, stop);
    }
    // One model a call, each with the hub's second chance of its own.
    for (const std::string& name : names)
        ModelHub::downloadModels(repo(version), {name}, root, variant, progressHandler, stop);
    // Comes after the models, since their download may already have brought the file and then
    // nothing is left to do.
    ensureVocabulary(version, folder, stop);
    logger().info("Successfully downloaded ASR models");
    return folder;
}

}  // namespace murmeltide
