/*
 * Finds, downloads and loads the files the pipeline needs, then hands them out from memory. The
 * downloader functions look on disk first and go to the hub when something is missing; the store
 * calls them, loads the stage models and the vocabulary together, and adds voice packs and the
 * Mandarin front end when they are first asked for. loadIfNeeded has to come first, because it
 * records the repository folder that voicePack and loadMandarinG2P build on. One mutex guards the
 * store's state, but downloads and model loads run outside it and publish their results under it
 * afterwards.
 */
#include "murmeltide/tts/kokoro/KokoroAneModelStore.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"
#include "murmeltide/tts/mandarin/MandarinBertTokenizer.hpp"
#include "murmeltide/tts/mandarin/MandarinG2pwModel.hpp"
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"
#include "murmeltide/tts/mandarin/MandarinPinyinDict.hpp"
#include "murmeltide/tts/mandarin/MandarinPolyphoneCatalog.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;

namespace kokoroAneStage {

namespace {
struct StageName {
    std::string_view raw;
    std::string_view file;
};
// Indexed by the numeric value of KokoroAneStage, so the rows must stay in the order of the enum.
// Swapping two rows would load one stage's model under another stage's name without any error
// here.
constexpr std::array<StageName, 7> kNames{{
    {"albert", "KokoroAlbert.mlmodelc"},
    {"postAlbert", "KokoroPostAlbert.mlmodelc"},
    {"alignment", "KokoroAlignment.mlmodelc"},
    {"prosody", "KokoroProsody.mlmodelc"},
    {"noise", "KokoroNoise_v2.mlmodelc"},
    {"vocoder", "KokoroVocoder.mlmodelc"},
    {"tail", "KokoroTail.mlmodelc"},
}};
}  // namespace

std::string_view rawValue(KokoroAneStage stage) noexcept {
    return kNames[static_cast<int>(stage)].raw;
}
std::string_view modelFileName(KokoroAneStage stage) noexcept {
    return kNames[static_cast<int>(stage)].file;
}
// Inverse of rawValue: the row index of an exact, case-sensitive match becomes the stage. "noise"
// sits at index 4 and gives the stage with value 4; an unknown name gives nullopt.
std::optional<KokoroAneStage> fromRawValue(std::string_view raw) noexcept {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i].raw == raw)
            return static_cast<KokoroAneStage>(i);
    return std::nullopt;
}

}  // namespace kokoroAneStage

// ---- compute units ---------------------------------------------------------------------------

const KokoroAneComputeUnits& KokoroAneComputeUnits::preset(TtsComputeUnitPreset preset) {
    // Fills the seven fields by position, one per stage, so a field added to the struct has to be
    // added here too.
    auto uniform = [](MLComputeUnits u) { return KokoroAneComputeUnits{u, u, u, u, u, u, u}; };
    // Takes the defaults declared on the struct itself. These objects are static, which is what
    // lets the function return a reference that stays valid.
    static const KokoroAneComputeUnits mixed{};
    static const KokoroAneComputeUnits ane = uniform(MLComputeUnits::cpuAndNeuralEngine);
    static const KokoroAneComputeUnits gpu = uniform(MLComputeUnits::cpuAndGPU);
    static const KokoroAneComputeUnits cpu = uniform(MLComputeUnits::cpuOnly);
    switch (preset) {
        case TtsComputeUnitPreset::allAne:
            return ane;
        case TtsComputeUnitPreset::cpuAndGpu:
            return gpu;
        case TtsComputeUnitPreset::cpuOnly:
            return cpu;
        // Both presets mean the mixed defaults, as does a value outside the enum.
        case TtsComputeUnitPreset::defaultPreset:
        case TtsComputeUnitPreset::aneTailGpu:
            break;
    }
    return mixed;
}

MLComputeUnits KokoroAneComputeUnits::forStage(KokoroAneStage stage) const noexcept {
    switch (stage) {
        case KokoroAneStage::albert:
            return albert;
        case KokoroAneStage::postAlbert:
            return postAlbert;
        case KokoroAneStage::alignment:
            return alignment;
        case KokoroAneStage::prosody:
            return prosody;
        case KokoroAneStage::noise:
            return noise;
        case KokoroAneStage::vocoder:
            return vocoder;
        case KokoroAneStage::tail:
            return tail;
    }
    // Reached only by a value that is not a declared stage; the cases above cover the seven named
    // ones.
    return tail;
}

// ---- voice packs -----------------------------------------------------------------------------

KokoroAneVoicePack KokoroAneVoicePack::fromFile(const fs::path& file) {
    if (!fs::exists(file))
        throw KokoroAneError::voicePackMissing(file.string());
    // An unreadable file is a file error, not a malformed pack.
    const std::string bytes = readWholeFile(file);
    // The file is a bare run of floats with no header. With 4-byte floats, 1024 bytes become 256
    // values, while 1026 bytes leave a remainder of 2 and are refused.
    if (bytes.size() % sizeof(float) != 0)
        throw KokoroAneError::invalidVoicePack(
            "file size " + std::to_string(bytes.size()) +
            " is not a multiple of sizeof(Float)=" + std::to_string(sizeof(float)));
    std::vector<float> storage(bytes.size() / sizeof(float));
    // An empty file has no storage to copy into (its data pointer is null); the size check
    // below refuses it.
    if (!bytes.empty())
        std::memcpy(storage.data(), bytes.data(), bytes.size());
    return fromStorage(std::move(storage));
}

// The one length check for a pack. styleVectors does no bounds check of its own, so a pack of
// another size must not get past this point.
KokoroAneVoicePack KokoroAneVoicePack::fromStorage(std::vector<float> storage) {
    if (storage.size() != elementCount)
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) +
                                               " fp32 elements, got " +
                                               std::to_string(storage.size()));
    return KokoroAneVoicePack(std::move(storage));
}

// A row holds 256 floats, and its second half is returned first: callers unpack the pair as
// prosody, then timbre. Returning the halves in stored order would swap the two styles without a
// type error.
std::pair<std::vector<float>, std::vector<float>> KokoroAneVoicePack::styleVectors(
    long long phonemeCount) const {
    // Rows start at a count of one, so a count of 3 picks row 2, which begins at float 512: the
    // first vector is floats 640 to 767 and the second 512 to 639. A count of 0 gives -1 and is
    // raised to row 0; a count beyond the table uses the last row.
    const long long row = std::clamp<long long>(phonemeCount - 1, 0, rows - 1);
    const auto base = storage_.begin() + 256 * row;
    return {std::vector<float>(base + 128, base + 256), std::vector<float>(base, base + 128)};
}

// ---- downloader ------------------------------------------------------------------------------

namespace {

const AppLogger& downloaderLogger() {
    static const AppLogger logger("KokoroAneResourceDownloader");
    return logger;
}

Repo repoOf(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::mandarin:
            return Repo::kokoroAneZh;
        case KokoroAneVariant::japanese:
            return Repo::kokoroAneJa;
        case KokoroAneVariant::english:
            break;
    }
    return Repo::kokoroAne;
}

// An explicit directory is taken as the models folder itself; "Models" is appended only to the
// default cache location.
fs::path modelsFolder(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsCacheDirectory::baseDirectory() / "Models";
}

// Letters, numbers and "_" only, so a voice name can never leave its folder.
std::string sanitizeVoiceName(const std::string& name) {
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        // Moves i past one whole code point, so the append below copies complete UTF-8 sequences.
        // Malformed bytes give a negative c and are dropped.
        U8_NEXT(name.data(), i, length, c);
        // Other characters are removed, not replaced: "../a-b" becomes "ab". The result can
        // therefore be empty, which ensureVoicePack has to check.
        if (c == '_' || (c >= 0 && (u_isalpha(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                    u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)))
            out.append(name, start, i - start);
    }
    return out;
}

// One hub file of the Kokoro repository, written atomically; returns the body's size.
std::size_t fetchSingleFile(const std::string& hubPath, const std::string& description,
                            const fs::path& destination) {
    // Checked here as well as in ensureVoicePack, because the Mandarin asset functions rely on
    // this test alone.
    if (ModelHub::offlineMode())
        throw DownloadError::networkDisabled("download(" + hubPath + ")");
    // The repository is the same for the three variants; what belongs to one variant is told apart
    // by the folder at the start of hubPath.
    const Url url = ModelRegistry::resolveModel(repo::remotePath(Repo::kokoroAne), hubPath);
    // The whole body is held in memory before it is written, which suits small assets better than
    // model files.
    const std::string body =
        AssetDownloader::fetchData(url, description, ModelHub::session(), downloaderLogger());
    AssetDownloader::defaultDataWriter(body, destination);
    return body.size();
}

constexpr const char* kMandarinAssetsPrefix = "ANE-zh/assets/";
constexpr const char* kMandarinAssetsFrom = "Kestrelhaven/kokoro-82m-coreml/ANE-zh/assets/...";

}  // namespace

namespace KokoroAneResourceDownloader {

// Returns the variant's repository folder, downloading when a required entry is absent. Only
// existence is tested, so a damaged entry counts as cached until it is deleted. Download errors
// propagate.
fs::path ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                      const ModelHub::ProgressHandler& progressHandler) {
    const fs::path models = modelsFolder(directory);
    const Repo repo = repoOf(variant);
    const fs::path folder = models / repo::folderName(repo);
    const std::string word{kokoroAneVariant::toString(variant)};
    const NameSet required = ModelNames::requiredModels(repo);
    bool cached = true;
    for (const std::string& name : required)
        if (!fs::exists(folder / name))
            cached = false;
    if (cached) {
        downloaderLogger().info("Kestrelhaven Kokoro models (" + word + ") found in cache at " +
                                folder.string());
        return folder;
    }
    downloaderLogger().info("Downloading Kestrelhaven Kokoro models (" + word +
                            ") from HuggingFace...");
    // Receives the parent folder, not the repository folder, while the cache test and the return
    // value use the folder below it.
    ModelHub::download(repo, models, std::nullopt, {}, progressHandler);
    return folder;
}

// Maps a voice name to its local .bin file and downloads it on a miss. A file already on disk is
// returned before the offline test, so cached voices keep working without a network.
fs::path ensureVoicePack(const std::string& name, const fs::path& modelDirectory,
                         KokoroAneVariant variant) {
    const std::string clean = sanitizeVoiceName(name);
    if (clean.empty())
        throw KokoroAneError::downloadFailed("Invalid voice name: " + name);
    // English packs lie directly in the model folder and the others under voices/: "af" becomes
    // af.bin for English and voices/af.bin for Mandarin.
    const std::string relative =
        (variant == KokoroAneVariant::english ? "" : "voices/") + clean + ".bin";
    const fs::path destination = modelDirectory / relative;
    if (fs::exists(destination))
        return destination;
    const Repo repo = repoOf(variant);
    // Offline means no hub request of any kind, single files included.
    if (ModelHub::offlineMode())
        throw DownloadError::networkDisabled("download(" + repo::folderName(repo) + "/" + relative +
                                             ")");
    // The voices folder may not exist yet, and it has to be there before the file is written.
    createFolders(destination.parent_path());
    downloaderLogger().info("Downloading voice pack '" + clean + "' (" +
                            std::string(kokoroAneVariant::toString(variant)) +
                            ") from HuggingFace...");
    const auto sub = repo::subPath(repo);
    // The subfolder goes in front only on the hub side, since the local folder already stands for
    // it.
    const std::size_t bytes =
        fetchSingleFile(sub ? *sub + "/" + relative : relative, clean + " voice pack", destination);
    downloaderLogger().info("Downloaded voice pack '" + clean + "' (" +
                            std::to_string(bytes / 1024) + " KB)");
    return destination;
}

// Both dictionaries are required, so a failed download throws here, unlike in the two functions
// below that handle optional assets.
fs::path ensureMandarinG2PAssets(const fs::path& modelDirectory) {
    const fs::path folder = modelDirectory / KokoroAneConstants::g2pFolder;
    createFolders(folder);
    for (const char* name :
         {KokoroAneConstants::pinyinPhrasesFile, KokoroAneConstants::pinyinSingleFile}) {
        // Files are checked one by one, so a run that broke off after the first file fetches just
        // the second next time.
        if (fs::exists(folder / name))
            continue;
        downloaderLogger().info(std::string("Downloading Mandarin G2P asset '") + name + "' from " +
                                kMandarinAssetsFrom);
        const std::string description = std::string("Mandarin G2P asset ") + name;
        const std::size_t bytes =
            fetchSingleFile(kMandarinAssetsPrefix + std::string(name), description, folder / name);
        downloaderLogger().info("Cached " + description + " (" + std::to_string(bytes / 1024) +
                                " KB)");
    }
    return folder;
}

// Gives the folder only when the three tables are present. Errors from creating the folder or
// fetching a table become a logged warning and nullopt, so Mandarin synthesis can go on without
// HMM segmentation.
std::optional<fs::path> ensureJiebaHmmAssets(const fs::path& modelDirectory) {
    const fs::path folder = modelDirectory / KokoroAneConstants::g2pFolder;
    std::error_code error;
    // The error_code form is used because this call stands outside the try block, where an
    // exception would escape to the caller.
    fs::create_directories(folder, error);
    if (error) {
        downloaderLogger().warning("Could not create jieba HMM cache dir: " + error.message());
        return std::nullopt;
    }
    for (const char* name :
         {KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmTransFile,
          KokoroAneConstants::jiebaHmmEmitFile}) {
        if (fs::exists(folder / name))
            continue;
        try {
            downloaderLogger().info(std::string("Downloading jieba HMM asset '") + name +
                                    "' from " + kMandarinAssetsFrom);
            const std::string description = std::string("jieba HMM asset ") + name;
            // The size is logged with integer division by 1024, so a file of 900 bytes shows as 0
            // KB.
            const std::size_t bytes = fetchSingleFile(kMandarinAssetsPrefix + std::string(name),
                                                      description, folder / name);
            downloaderLogger().info("Cached " + description + " (" + std::to_string(bytes / 1024) +
                                    " KB)");
        } catch (const std::exception& e) {
            downloaderLogger().warning(std::string("Jieba HMM asset '") + name + "' unavailable (" +
                                       e.what() + "); HMM segmentation disabled.");
            // One missing table gives up on the whole set. Tables fetched earlier stay on disk and
            // are skipped on the next attempt.
            return std::nullopt;
        }
    }
    return folder;
}

// Fetches the two small text assets but not the model bundle, whose presence is only checked.
// Without the bundle the answer is nullopt even when both small files are there.
std::optional<fs::path> ensureG2pwAssets(const fs::path& modelDirectory) {
    const fs::path folder = modelDirectory / KokoroAneConstants::g2pwFolder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        downloaderLogger().info(
            "g2pW assets unavailable (could not create cache dir: " + error.message() + ")");
        return std::nullopt;
    }
    for (const char* name :
         {KokoroAneConstants::g2pwVocabFile, KokoroAneConstants::polyphonicCharsFile}) {
        if (fs::exists(folder / name))
            continue;
        try {
            const std::string description = std::string("Mandarin g2pW asset ") + name;
            const std::size_t bytes =
                fetchSingleFile("ANE-zh/g2pw/" + std::string(name), description, folder / name);
            downloaderLogger().info("Cached " + description + " (" + std::to_string(bytes / 1024) +
                                    " KB)");
        } catch (const std::exception& e) {
            downloaderLogger().info(std::string("g2pW asset '") + name + "' unavailable (" +
                                    e.what() + ") — Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    // Tested last, so the small files may already be cached when the bundle turns out to be
    // absent.
    const fs::path bundle = folder / KokoroAneConstants::g2pwModelFile;
    if (!fs::exists(bundle)) {
        downloaderLogger().info("g2pW model missing at " + bundle.string() +
                                " — Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

// Returns the folder that holds the lexicon file, not the file itself, since the lexicon cache
// loads from a folder. Whatever fails inside, the caller sees nullopt and carries on without the
// lexicon.
std::optional<fs::path> ensureEnglishLexiconCache(const std::optional<fs::path>& directory) {
    try {
        const fs::path folder = modelsFolder(directory) / "kokoro";
        createFolders(folder);
        const fs::path target = folder / "us_lexicon_cache.json";
        if (fs::exists(target))
            return folder;
        // Thrown inside the try block on purpose of control flow: the handler below turns it into
        // the same warning and nullopt as a failed download.
        if (ModelHub::offlineMode())
            throw DownloadError::networkDisabled("download(kokoro/us_lexicon_cache.json)");
        AssetDownloader::Descriptor descriptor{
            "us_lexicon_cache.json",
            ModelRegistry::resolveModel(repo::remotePath(Repo::kokoro), "us_lexicon_cache.json"),
            target, true, AssetDownloader::TransferMode{}};
        AssetDownloader::ensure(descriptor, ModelHub::session(), downloaderLogger());
        return folder;
    } catch (const std::exception& e) {
        downloaderLogger().warning(std::string("English lexicon cache unavailable (") + e.what() +
                                   ") — falling back to BART G2P only");
        return std::nullopt;
    }
}

// Downloads the G2P part of the shared repository when one of its required files is absent. Errors
// are not caught, so an English preload fails if these files cannot be fetched.
void ensureSharedG2PAssets(const std::optional<fs::path>& directory,
                           const ModelHub::ProgressHandler& progressHandler) {
    const fs::path models = modelsFolder(directory);
    bool cached = true;
    for (const std::string& name : ModelNames::requiredModels(Repo::kokoro))
        cached = cached && fs::exists(models / "kokoro" / name);
    if (cached)
        return;
    downloaderLogger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, models, std::string("g2p-only"), {}, progressHandler);
}

}  // namespace KokoroAneResourceDownloader

// ---- store -----------------------------------------------------------------------------------

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory,
                                         KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant) {}

// Loads once for however many threads ask: the first sets loading_ and works without the lock,
// while the others wait. A failed load leaves models_ empty, so a waiting thread that wakes up
// tries the load itself.
void KokoroAneModelStore::loadIfNeeded() {
    {
        std::unique_lock lock(mutex_);
        loadDone_.wait(lock, [&] { return !loading_; });
        // Tested after the wait, so a thread that waited out a successful load returns here
        // without loading again.
        if (!models_.empty())
            return;
        loading_ = true;
    }
    // Clears the flag on every way out, exceptions included. Without it a failed download would
    // leave loading_ set and the waiting threads would sleep forever.
    struct Finish {
        KokoroAneModelStore& self;
        ~Finish() {
            std::lock_guard lock(self.mutex_);
            self.loading_ = false;
            self.loadDone_.notify_all();
        }
    } finish{*this};

    using Clock = std::chrono::steady_clock;
    const fs::path folder = KokoroAneResourceDownloader::ensureModels(variant_, directory_);
    logger_.info("Loading 7 KokoroAne TorchScript models from " + folder.string() + "...");
    const auto started = Clock::now();
    // Models gather in a local table, so an error at a later stage leaves the store as it was and
    // not half filled.
    std::map<KokoroAneStage, MLModelPtr> table;
    for (KokoroAneStage stage : kokoroAneStage::allCases) {
        const std::string file{kokoroAneStage::modelFileName(stage)};
        if (!fs::exists(folder / file))
            throw KokoroAneError::modelNotLoaded(file);
        MLModelConfiguration configuration =
            MLModelConfigurationUtils::defaultConfiguration(computeUnits_.forStage(stage));
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto t0 = Clock::now();
        table[stage] = MLModel::load(folder / file, configuration);
        char line[64];
        std::snprintf(line, sizeof line, "%.0f",
                      std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        logger_.info("  loaded " + file + " in " + line + " ms");
        logger_.debug(file + " asked for " + toString(configuration.computeUnits) + ", runs on " +
                      toString(table[stage]->effectiveComputeUnits()));
    }
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(Clock::now() - started).count());
    logger_.info(std::string("All 7 KokoroAne models loaded in ") + seconds + "s");
    KokoroAneVocab vocab = KokoroAneVocab::load(folder / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(vocab.map.size()) + " entries)");
    {
        // Models, vocabulary and folder appear in one locked step, so a reader does not find the
        // models without the vocabulary that belongs to them.
        std::lock_guard lock(mutex_);
        models_ = std::move(table);
        vocab_ = std::move(vocab);
        repoDirectory_ = folder;
    }
    // Has to follow the block above, because voicePack reads repoDirectory_ and takes the mutex
    // itself. If it throws, the models stay loaded and a later loadIfNeeded returns at once; the
    // voice is then fetched when it is asked for.
    voicePack(std::string(kokoroAneVariant::defaultVoice(variant_)));
}

// Does not load on demand: before loadIfNeeded, or after unloadAll, it throws with the name of the
// stage's file.
MLModelPtr KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    auto it = models_.find(stage);
    if (it == models_.end())
        throw KokoroAneError::modelNotLoaded(std::string(kokoroAneStage::modelFileName(stage)));
    return it->second;
}

// Hands out a copy, so an encoder that is still using it is not affected by unloadAll.
KokoroAneVocab KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_)
        throw KokoroAneError::modelNotLoaded("vocab.json");
    return *vocab_;
}

// Looks in memory, then on disk, then on the hub. The lock is released in between, so two threads
// asking for a new voice may both read it; each gets a usable pack and the later one stays cached.
std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string& name) {
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        // The key is the name as given, before sanitizing, so "a-b" and "ab" take two entries
        // though both read ab.bin.
        if (auto it = voicePacks_.find(name); it != voicePacks_.end())
            return it->second;
        if (!repoDirectory_)
            throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
        folder = *repoDirectory_;
    }
    const fs::path file = KokoroAneResourceDownloader::ensureVoicePack(name, folder, variant_);
    // Shared ownership lets a synthesis keep its pack alive after unloadAll has emptied the cache.
    auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::fromFile(file));
    {
        std::lock_guard lock(mutex_);
        voicePacks_[name] = pack;
    }
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

// Tries both optional parts and forwards only the messages about trouble.
MandarinG2P KokoroAneModelStore::buildMandarinG2P(
    const fs::path& zh, const std::function<void(const std::string&)>& onMissing) {
    // The caller hears only what was left out, not what loaded.
    return buildMandarinG2P(zh, true, true, [&](AppLogger::Level, const std::string& line) {
        // Depends on the wording below: success lines must go on starting with "Loaded ", or
        // onMissing would report them as missing parts.
        if (!line.starts_with("Loaded "))
            onMissing(line);
    });
}

// Builds the front end from files already on disk and downloads nothing. Only the dictionaries can
// make it throw; a failure in the jieba tables or the g2pW model is reported and leaves that part
// null.
MandarinG2P KokoroAneModelStore::buildMandarinG2P(
    const fs::path& zh, bool withJieba, bool withG2pw,
    const std::function<void(AppLogger::Level, const std::string&)>& report) {
    const fs::path assets = zh / KokoroAneConstants::g2pFolder;
    // Outside the try blocks below, so a missing or unreadable dictionary reaches the caller.
    auto dict = std::make_shared<const MandarinPinyinDict>(
        MandarinPinyinDict::load(assets / KokoroAneConstants::pinyinSingleFile,
                                 assets / KokoroAneConstants::pinyinPhrasesFile));
    std::shared_ptr<const MandarinJiebaHmm> hmm;
    if (withJieba) {
        try {
            auto tables = MandarinJiebaHmmTables::loadFromDirectory(assets);
            report(AppLogger::Level::info, "Loaded jieba HMM tables (emit chars=" +
                                               std::to_string(tables.emit.size()) + ")");
            hmm = std::make_shared<const MandarinJiebaHmm>(std::move(tables));
        } catch (const std::exception& e) {
            report(AppLogger::Level::warning, std::string("Jieba HMM tables failed to parse (") +
                                                  e.what() + "); HMM segmentation disabled.");
        }
    }
    // Stays null when g2pW is switched off or fails to load, and the summary line then says
    // "g2pw=off".
    std::shared_ptr<MandarinG2pwModel> g2pw;
    if (withG2pw) {
        try {
            const fs::path folder = zh / KokoroAneConstants::g2pwFolder;
            g2pw = std::make_shared<MandarinG2pwModel>(
                MLModel::load(zh / ModelNames::KokoroAne::g2pwModelZh,
                              MLModelConfigurationUtils::defaultConfiguration(
                                  MLComputeUnits::cpuAndNeuralEngine)),
                MandarinBertTokenizer::loadVocabulary(folder / KokoroAneConstants::g2pwVocabFile),
                MandarinPolyphoneCatalog::load(folder / KokoroAneConstants::polyphonicCharsFile),
                512);
        } catch (const std::exception& e) {
            report(AppLogger::Level::info, std::string("g2pW load failed (") + e.what() +
                                               ") — Mandarin G2P will run dict-only");
        }
    }
    report(AppLogger::Level::info,
           "Loaded Mandarin G2P (phrases=" + std::to_string(dict->phrases.size()) +
               ", singles=" + std::to_string(dict->singles.size()) +
               ", jieba=" + (hmm ? "true" : "false") + ", g2pw=" + (g2pw ? "on" : "off") + ")");
    return MandarinG2P(dict, hmm, g2pw);
}

// Returns the cached front end or builds it once the repository folder is known. What is built
// stays cached until unloadAll, so one made without jieba or g2pW is not upgraded if those assets
// turn up later.
std::shared_ptr<const MandarinG2P> KokoroAneModelStore::loadMandarinG2P() {
    if (variant_ != KokoroAneVariant::mandarin)
        throw KokoroAneError::inputProcessingFailed(
            "Mandarin G2P requested on a non-mandarin store");
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_)
            return mandarinG2P_;
        if (!repoDirectory_)
            throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        folder = *repoDirectory_;
    }
    // The dictionaries are required; segmentation and polyphones only make it better, and the
    // downloader has already said why one of them is unavailable.
    KokoroAneResourceDownloader::ensureMandarinG2PAssets(folder);
    const bool withJieba = KokoroAneResourceDownloader::ensureJiebaHmmAssets(folder).has_value();
    const bool withG2pw = KokoroAneResourceDownloader::ensureG2pwAssets(folder).has_value();
    auto g2p = std::make_shared<MandarinG2P>(buildMandarinG2P(
        folder, withJieba, withG2pw,
        [this](AppLogger::Level level, const std::string& line) { logger_.log(level, line); }));
    std::lock_guard lock(mutex_);
    // Applied under the lock and after the long build, so a lexicon set in the meantime is the one
    // used. setMandarinCustomLexicon would have found no front end to update and only stored the
    // words.
    g2p->setCustomLexicon(mandarinCustomLexicon_);
    mandarinG2P_ = g2p;
    return mandarinG2P_;
}

// Keeps the words for a front end built later and, if one exists already, swaps in an updated
// copy.
void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = lexicon;
    // A running phonemization keeps the front end it holds; the next one sees the new words.
    if (mandarinG2P_) {
        // The object may be in use in another thread without the lock, so it is copied and
        // replaced rather than changed in place.
        auto copy = std::make_shared<MandarinG2P>(*mandarinG2P_);
        copy->setCustomLexicon(std::move(lexicon));
        mandarinG2P_ = std::move(copy);
    }
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    // The number is the count of pipeline stages and must change with them. The default voice is
    // not part of the test, so this can be true while that pack is still being fetched.
    return models_.size() == 7 && vocab_.has_value();
}

// Drops what was loaded but keeps the custom lexicon, which the next Mandarin front end picks up
// again. Files on disk stay, so a reload normally needs no download.
void KokoroAneModelStore::unloadAll() {
    std::lock_guard lock(mutex_);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    // With the folder gone, a request for a voice or the Mandarin G2P throws until loadIfNeeded
    // has run again.
    repoDirectory_.reset();
    mandarinG2P_.reset();
}

// Empty before the first successful load and again after unloadAll.
std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

}  // namespace murmeltide::tts
