/*
 * Makes sure that the files PocketTTS needs are on disk, and downloads what is absent. The
 * language pack, the Mimi encoder and single voices each have an entry point that looks on disk
 * first and goes to the network on a miss. The pack lives in a subfolder of the repository folder,
 * the encoder at its top, and voices inside the pack's constants_bin. ensureVoice() therefore
 * expects the language root that ensureModels() returned.
 */
#include "murmeltide/tts/pockettts/PocketTtsResourceDownloader.hpp"

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"

namespace murmeltide::tts::pockettts::PocketTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
const AppLogger& logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// The model store tests for the same name when it reports whether the encoder is available, so the
// two must change together.
constexpr const char* kEncoder = "mimi_encoderv2.mlmodelc";

std::string packPath(PocketTtsLanguage language) {
    return Language::repoSubdirectory(language);
}

// Holds the whole body in memory, which suits the small files fetched this way; model folders go
// through ModelHub::download().
std::string fetch(const std::string& remotePath, const std::string& description) {
    const Url url = ModelRegistry::resolveModel(repo::rawValue(Repo::pocketTts), remotePath);
    logger().debug("Fetching " + description + " from " + url.absoluteString);
    return AssetDownloader::fetchData(url, description, ModelHub::session(), logger());
}

// Completes a pack that is on disk without this one file, so the rest need not be downloaded
// again. Errors pass to the caller, which decides how much they matter.
void backfillBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot) {
    const fs::path file = languageRoot / "constants_bin" / "bos_before_voice.bin";
    if (fs::exists(file))
        return;
    createFolders(file.parent_path());
    const std::string raw(Language::rawValue(language));
    logger().info("Backfilling bos_before_voice.bin for cached " + raw + " pack...");
    const std::string body = fetch(packPath(language) + "/constants_bin/bos_before_voice.bin",
                                   "bos_before_voice.bin (" + raw + ")");
    AssetDownloader::defaultDataWriter(body, file);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(body.size()) + " bytes)");
}

// The pack holds both precisions; the one not asked for goes, when this download brought it.
void removeUnusedVariants(const fs::path& repository, PocketTtsLanguage language, bool int8) {
    // Names the variant to delete, so the choice is inverted: a request for int8 yields the fp16
    // file.
    const std::string name(int8 ? ModelNames::PocketTTS::flowlmStepFile(PocketTtsPrecision::fp16)
                                : ModelNames::PocketTTS::flowlmStepFile(PocketTtsPrecision::int8));
    if (ModelHub::removeDownloadedFiles(repository, packPath(language) + "/" + name) > 0)
        logger().info("Removed unused PocketTTS variant on disk: " + name);
}

}  // namespace

// Filter for the pack download; true leaves a file out. The tests look at path parts, so they work
// at whatever depth the file sits.
bool shouldSkipFile(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last == ".DS_Store" || last == "verify.wav")
        return true;
    // Matches both the package itself and everything below it.
    if (path.ends_with(".mlpackage") || path.find(".mlpackage/") != std::string::npos)
        return true;
    // Walks the path one part at a time, because a plain search for "constants" would also drop
    // constants_bin, which is needed. "a/constants/x" is skipped at its second part, while
    // "a/constants_bin/x" passes.
    std::size_t start = 0;
    while (start <= path.size()) {
        // After the last slash, find() returns npos; the clamp turns that into the path's length,
        // and the next start then lies beyond the end and stops the loop.
        const auto end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "constants") == 0 && end - start == 9)
            return true;
        start = end + 1;
    }
    return false;
}

fs::path repositoryDirectory(const std::optional<fs::path>& base) {
    const fs::path root = base ? *base : TtsCacheDirectory::baseDirectory();
    return root / std::string(PocketTtsConstants::modelsDirectoryName) /
           repo::folderName(Repo::pocketTts);
}

// Returns the language root in both cases. The cached case makes no attempt to refresh the pack;
// it adds at most the one file that backfillBosBeforeVoice() handles.
fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& base,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const ModelHub::ProgressHandler& progress) {
    const fs::path repository = repositoryDirectory(base);
    const fs::path languageRoot = repository / packPath(language);
    const std::string raw(Language::rawValue(language));
    const std::string precisionName(Precision::name(precision));

    // What counts as cached depends on precision and placement, so a pack fetched for one
    // combination can still lead to a download for another.
    bool cached = true;
    for (const auto& entry : ModelNames::PocketTTS::requiredModels(precision, placement))
        cached = cached && fs::exists(languageRoot / entry);
    if (cached) {
        logger().info("PocketTTS " + raw + " (" + precisionName + ") models found in cache");
        // A failure here, for example without a network, ends as a warning: the models themselves
        // are present and most uses do not depend on this file.
        try {
            backfillBosBeforeVoice(language, languageRoot);
        } catch (const std::exception& e) {
            logger().warning(
                "Failed to backfill bos_before_voice.bin for " + raw + ": " + e.what() +
                ". Cloned-voice v1 prefill will fail until this file is available; shipped "
                "snapshot voices are unaffected.");
        }
        return languageRoot;
    }

    logger().info("Downloading PocketTTS " + raw + " (" + precisionName +
                  ") language pack from HuggingFace (" + packPath(language) + ")...");
    ModelHub::download(Repo::pocketTts, packPath(language), repository, progress, shouldSkipFile);
    removeUnusedVariants(repository, language, precision == PocketTtsPrecision::int8);
    // The download can succeed without bringing this model, so its presence is tested here, where
    // the message can say which folder it belongs in.
    if (placement == PocketTtsModelPlacement::aneState &&
        !fs::exists(languageRoot / "pocket_state.mlmodelc"))
        throw PocketTTSError::modelNotFound(
            "pocket_state.mlmodelc is required for the "
            "`.aneState` placement but is not published upstream. Install the "
            "Trial 23 multifunction artifact ("
            "pocket_flowlm_mf_state.mlmodelc) at " +
            languageRoot.string() + ".");
    return languageRoot;
}

// The encoder is stored once at the repository level and serves all languages.
fs::path ensureMimiEncoder(const std::optional<fs::path>& base) {
    const fs::path repository = repositoryDirectory(base);
    const fs::path target = repository / kEncoder;
    if (fs::exists(target)) {
        logger().info("Mimi encoder found in cache");
        return target;
    }
    createFolders(repository);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::download(Repo::pocketTts, kEncoder, repository);
    // The download returning normally is not taken as proof; the target has to exist.
    if (!fs::exists(target))
        throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return target;
}

PocketTtsVoiceData ensureVoice(const std::string& name, PocketTtsLanguage language,
                               const fs::path& languageRoot) {
    // The cleaned name forms both the local path and the remote one. A name with nothing left
    // after cleaning is refused before either is built.
    const std::string cleaned = PocketTtsConstantsLoader::sanitizeVoiceName(name);
    if (cleaned.empty())
        throw PocketTTSError::processingFailed("Invalid voice name: " + name);
    const fs::path file = languageRoot / "constants_bin" / (cleaned + ".safetensors");
    if (fs::exists(file))
        return PocketTtsConstantsLoader::loadVoice(name, languageRoot);

    const std::string raw(Language::rawValue(language));
    const std::string remote = packPath(language) + "/constants_bin/" + cleaned + ".safetensors";
    logger().info("Downloading voice '" + cleaned + "' for " + raw + " from HuggingFace (" +
                  cleaned + ".safetensors)...");
    const std::string body = fetch(remote, cleaned + " voice prompt (" + raw + ")");
    // The folder is expected to come with the pack. If it is absent, the error is reported and the
    // folder is not created, so no half pack arises that holds just a voice.
    if (!fs::is_directory(file.parent_path()))
        throw FileError::writeFailed(file,
                                     std::make_error_code(std::errc::no_such_file_or_directory));
    AssetDownloader::defaultDataWriter(body, file);
    // Integer division rounds down: 1500 bytes are logged as 1 KB.
    logger().info("Downloaded voice '" + cleaned + "' (" + std::to_string(body.size() / 1024) +
                  " KB)");
    return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

}  // namespace murmeltide::tts::pockettts::PocketTtsResourceDownloader
