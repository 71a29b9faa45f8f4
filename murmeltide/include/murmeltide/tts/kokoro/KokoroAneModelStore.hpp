#pragma once

#include <array>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/kokoro/KokoroAneVocab.hpp"
#include "murmeltide/tts/mandarin/MandarinG2P.hpp"

namespace murmeltide::tts {

enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

namespace kokoroAneStage {
inline constexpr std::array<KokoroAneStage, 7> allCases{
    KokoroAneStage::albert,  KokoroAneStage::postAlbert, KokoroAneStage::alignment,
    KokoroAneStage::prosody, KokoroAneStage::noise,      KokoroAneStage::vocoder,
    KokoroAneStage::tail};
// "albert", "postAlbert", ...
std::string_view rawValue(KokoroAneStage stage) noexcept;
std::optional<KokoroAneStage> fromRawValue(std::string_view raw) noexcept;
// "KokoroAlbert.mlmodelc", ...
std::string_view modelFileName(KokoroAneStage stage) noexcept;
}  // namespace kokoroAneStage

// One compute-unit choice per stage. Kept, logged and handed to the runtime, which runs every
// stage on the CPU.
struct KokoroAneComputeUnits {
    MLComputeUnits albert = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits postAlbert = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits alignment = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits prosody = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits noise = MLComputeUnits::cpuAndGPU;
    MLComputeUnits vocoder = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits tail = MLComputeUnits::cpuAndGPU;

    static const KokoroAneComputeUnits& preset(TtsComputeUnitPreset preset);
    MLComputeUnits forStage(KokoroAneStage stage) const noexcept;
    bool operator==(const KokoroAneComputeUnits&) const = default;
};

// One voice's style table: 510 rows of 256 floats, each row timbre half then prosody half.
class KokoroAneVoicePack {
public:
    static constexpr std::size_t rows = 510;
    static constexpr std::size_t elementCount = rows * 256;

    static KokoroAneVoicePack fromFile(const std::filesystem::path& file);
    static KokoroAneVoicePack fromStorage(std::vector<float> storage);

    // (prosody half, timbre half) of row clamp(phonemeCount - 1, 0, 509).
    std::pair<std::vector<float>, std::vector<float>> styleVectors(long long phonemeCount) const;
    const std::vector<float>& storage() const noexcept { return storage_; }

private:
    explicit KokoroAneVoicePack(std::vector<float> s) : storage_(std::move(s)) {}
    std::vector<float> storage_;
};

// Everything the engine loads from disk for one variant. Thread-safe: the fields sit behind a
// mutex that is let go around downloads and model loading, so `isLoaded` never waits; a second
// `loadIfNeeded` waits for the running one and takes its outcome.
class KokoroAneModelStore {
public:
    KokoroAneModelStore(std::optional<std::filesystem::path> directory,
                        KokoroAneComputeUnits computeUnits, KokoroAneVariant variant);

    void loadIfNeeded();
    // The stage's model, shared: unloading the store never frees a model a prediction holds.
    MLModelPtr model(KokoroAneStage stage) const;
    KokoroAneVocab vocabulary() const;
    std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string& name);
    bool isLoaded() const;
    void unloadAll();

    // The Mandarin front end from the loaded folder, built once; the dictionaries are required,
    // word segmentation and the polyphone model are used when they load.
    std::shared_ptr<const MandarinG2P> loadMandarinG2P();
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // The front end from a Mandarin model folder ("g2p", "g2pw"); `onMissing` hears why an
    // optional part is left out.
    static MandarinG2P buildMandarinG2P(const std::filesystem::path& modelFolder,
                                        const std::function<void(const std::string&)>& onMissing);
    // The same with the optional parts the downloader made present; `report` hears each part
    // loaded or left out and the summary line.
    static MandarinG2P buildMandarinG2P(
        const std::filesystem::path& modelFolder, bool withJieba, bool withG2pw,
        const std::function<void(AppLogger::Level, const std::string&)>& report);

    KokoroAneVariant variant() const noexcept { return variant_; }
    const KokoroAneComputeUnits& computeUnits() const noexcept { return computeUnits_; }
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    AppLogger logger_{"KokoroAneModelStore"};
    mutable std::mutex mutex_;
    std::condition_variable loadDone_;
    bool loading_ = false;
    std::map<KokoroAneStage, MLModelPtr> models_;
    std::optional<KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<const MandarinG2P> mandarinG2P_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
};

// Makes the engine's files present below the models folder, fetching what is missing from
// "Kestrelhaven/kokoro-82m-coreml".
namespace KokoroAneResourceDownloader {
// The variant's model folder with its seven stages, "vocab.json" and default voice. A download's
// progress goes to `progressHandler`.
std::filesystem::path ensureModels(KokoroAneVariant variant,
                                   const std::optional<std::filesystem::path>& directory,
                                   const ModelHub::ProgressHandler& progressHandler = {});
// The voice pack's file in `modelDirectory`; a name with no letter, digit or "_" fails with
// downloadFailed and touches nothing.
std::filesystem::path ensureVoicePack(const std::string& name,
                                      const std::filesystem::path& modelDirectory,
                                      KokoroAneVariant variant);
// The Mandarin front end's files inside the Mandarin model folder: the dictionaries in "g2p"
// (required), the jieba tables beside them and the g2pW files in "g2pw" (nothing when absent).
std::filesystem::path ensureMandarinG2PAssets(const std::filesystem::path& modelDirectory);
std::optional<std::filesystem::path> ensureJiebaHmmAssets(
    const std::filesystem::path& modelDirectory);
std::optional<std::filesystem::path> ensureG2pwAssets(const std::filesystem::path& modelDirectory);
// "kokoro" below the models folder holding "us_lexicon_cache.json", or nothing (logged).
std::optional<std::filesystem::path> ensureEnglishLexiconCache(
    const std::optional<std::filesystem::path>& directory);
// The shared English G2P model files in "kokoro" below the models folder; a download's progress
// goes to `progressHandler`.
void ensureSharedG2PAssets(const std::optional<std::filesystem::path>& directory,
                           const ModelHub::ProgressHandler& progressHandler = {});
}  // namespace KokoroAneResourceDownloader

}  // namespace murmeltide::tts
