/*
 * Gets a PocketTTS language pack onto disk, loads its models, tensor names and constants, and
 * hands them to sessions from behind one mutex. loadIfNeeded() comes first: it asks the resource
 * downloader for the pack, then follows one of two paths by placement, a set of key-value models
 * or one stateful model file. The getters for required parts copy a member under the lock and
 * throw while it is unset. Voices and the buffers derived from them are built on demand and
 * cached. Downloads, model loads and conversions run without the lock, which guards just the reads
 * and writes of members.
 */
#include "murmeltide/tts/pockettts/PocketTtsModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/tts/pockettts/PocketTtsResourceDownloader.hpp"
#include "murmeltide/tts/pockettts/PocketTtsVoiceCloner.hpp"

namespace murmeltide::tts::pockettts {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateModel = "pocket_state.mlmodelc";
constexpr const char* kMimiDecoder = "mimi_decoder.mlmodelc";
constexpr const char* kEncoder = "mimi_encoderv2.mlmodelc";

// Uses the steady clock, so a change of the system time during a load cannot distort the figure.
// An elapsed 1.234 s gives "1.23".
std::string seconds(std::chrono::steady_clock::time_point since) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    return text;
}

// The function name picks one entry point of a model file that holds several. Left empty, as for
// the single-function models, it stays unset in the configuration.
MLModelConfiguration units(MLComputeUnits computeUnits, std::optional<std::string> function = {}) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.functionName = std::move(function);
    return configuration;
}

// Unwraps an optional member or throws. The result is a reference into the member, so it must be
// copied while the caller still holds the mutex. The getters do so by returning by value: the
// return value is built before their lock_guard is destroyed.
template <typename T>
const T& present(const std::optional<T>& value, const char* sentence) {
    if (!value)
        throw PocketTTSError::modelNotFound(sentence);
    return *value;
}

// Takes the members that are pointers. An optional would match this template too, but overload
// resolution prefers the more specialised one above, which returns the contained value and not the
// optional.
template <typename T>
const T& present(const T& pointer, const char* sentence) {
    if (!pointer)
        throw PocketTTSError::modelNotFound(sentence);
    return pointer;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language,
                                         std::optional<fs::path> directory,
                                         PocketTtsPrecision precision,
                                         PocketTtsModelPlacement placement)
    : directory_(std::move(directory)),
      language_(language),
      precision_(precision),
      placement_(placement) {}

// The lock is taken for short reads and writes and released for the slow work between them, so
// getters on other threads do not wait for a download. Parts are published as they become ready,
// which means a getter can succeed while a later one still throws.
void PocketTtsModelStore::loadIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (condStepModel_ || stateModels_)
            return;
    }
    const fs::path root =
        PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);
    {
        // Published before the models: repositoryDirectory() and voiceData() need just the files
        // on disk.
        std::lock_guard lock(mutex_);
        languageRoot_ = root;
    }
    logger_.info("Loading PocketTTS TorchScript models (language=" +
                 std::string(Language::rawValue(language_)) +
                 ", precision=" + std::string(Precision::name(precision_)) + ")...");
    // Support is tested before the load, so an unsuitable runtime gets this message and not a
    // failure from inside the model loader.
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!MLModel::supportsStatefulModels())
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement needs stateful models with several functions, "
                "which this build's model runtime does not offer.");
        loadStatePipeline(root);
    } else {
        loadKeyValuePipeline(root);
    }
    // Built outside the lock and shared as const, so sessions can keep reading one bundle without
    // locking.
    auto bundle =
        std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    {
        std::lock_guard lock(mutex_);
        constants_ = std::move(bundle);
    }
    logger_.info("PocketTTS constants loaded");
}

// The ane flag changes three things here: which cond and step files are read, the compute units of
// the step model, and whether the layer key names are fixed or read from the models. The flow
// decoder and Mimi decoder load the same way in both cases.
void PocketTtsModelStore::loadKeyValuePipeline(const fs::path& root) {
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    const auto a = units(MLComputeUnits::all);
    const auto b = units(ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all);
    const auto c = units(MLComputeUnits::all);
    // The Mimi decoder is kept on the CPU in both pipelines.
    const auto d = units(MLComputeUnits::cpuOnly);
    const auto started = std::chrono::steady_clock::now();
    // Precision plays no part in the ane file names; it selects the step file just in the other
    // case.
    const std::string condFile = ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc";
    const std::string stepFile =
        ane ? "flowlm_step_ane.mlmodelc" : ModelNames::PocketTTS::flowlmStepFile(precision_);
    auto load = [&](const std::string& file, const MLModelConfiguration& configuration) {
        auto model = MLModel::load(root / file, configuration);
        logger_.info("Loaded " + file +
                     " (computeUnits=" + std::to_string(int(configuration.computeUnits)) + ")");
        return model;
    };
    // The four handles stay local until the last load has succeeded. If one throws, no model
    // member has been changed and a later loadIfNeeded() starts again.
    auto cond = load(condFile, a);
    auto step = load(stepFile, b);
    auto flow = load("flow_decoder_fused.mlmodelc", c);
    auto mimi = load(kMimiDecoder, d);
    {
        std::lock_guard lock(mutex_);
        condStepModel_ = cond;
        // One model serves both roles: condStep() and condPrefill() return the same object, and
        // hasCondPrefill() is true from here on.
        condPrefillModel_ = cond;
        flowlmStepModel_ = step;
        flowDecoderModel_ = flow;
        mimiDecoderModel_ = mimi;
    }
    const int layers = Language::layerCount(language_);
    // With ane the names follow from the layer count alone. Otherwise they are looked up in the
    // loaded model, with the layer count and a label passed along.
    PocketTtsLayerKeys condKeys =
        ane ? PocketTtsLayerKeys::fixed(layers, false)
            : PocketTtsLayerKeys::discover(*cond, false, layers, "cond_prefill");
    {
        std::lock_guard lock(mutex_);
        condLayerKeys_ = condKeys;
    }
    PocketTtsLayerKeys stepKeys =
        ane ? PocketTtsLayerKeys::fixed(layers, true)
            : PocketTtsLayerKeys::discover(*step, true, layers, "flowlm_step");
    {
        std::lock_guard lock(mutex_);
        flowlmLayerKeys_ = stepKeys;
        // Prefill runs on the cond model, so it takes the same keys.
        condPrefillLayerKeys_ = condKeys;
    }
    PocketTtsMimiKeys mimiKeys = PocketTtsMimiKeys::discover(*mimi);
    {
        std::lock_guard lock(mutex_);
        mimiKeys_ = std::move(mimiKeys);
    }
    logger_.info("All PocketTTS models loaded in " + seconds(started) + "s");
}

// Fills the stateful counterpart of the key-value members. The cond, step and flow members and the
// layer keys stay unset on this path, so their getters throw under this placement.
void PocketTtsModelStore::loadStatePipeline(const fs::path& root) {
    const auto started = std::chrono::steady_clock::now();
    const fs::path file = root / kStateModel;
    // The same file is loaded twice, once for each function, and the two handles travel together
    // as one value.
    PocketTtsStateModels models{
        MLModel::load(file, units(MLComputeUnits::cpuAndNeuralEngine, "prefill")),
        MLModel::load(file, units(MLComputeUnits::cpuAndNeuralEngine, "generate"))};
    {
        std::lock_guard lock(mutex_);
        stateModels_ = models;
    }
    logger_.info(std::string("Loaded ") + kStateModel +
                 " (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
    auto mimi = MLModel::load(root / kMimiDecoder, units(MLComputeUnits::cpuOnly));
    {
        std::lock_guard lock(mutex_);
        mimiDecoderModel_ = mimi;
    }
    PocketTtsMimiKeys mimiKeys = PocketTtsMimiKeys::discover(*mimi);
    {
        std::lock_guard lock(mutex_);
        mimiKeys_ = std::move(mimiKeys);
    }
    logger_.info(std::string("Loaded ") + kMimiDecoder + " (computeUnits=cpuOnly)");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(started) + "s");
}

// Calls the getters for their exceptions alone and drops the results.
void PocketTtsModelStore::requireComplete() const {
    // In the order of the load, so the first failure names the step that did not finish.
    repositoryDirectory();
    // The two branches mirror the two load paths: a stateful store has no layer keys, so asking
    // for them here would reject a complete load.
    if (placement_ == PocketTtsModelPlacement::aneState) {
        stateModels();
        mimiDecoder();
    } else {
        condStep();
        flowlmStep();
        flowDecoder();
        mimiDecoder();
        condLayerKeys();
        flowlmLayerKeys();
    }
    mimiDecoderKeys();
    constants();
}

MLModelPtr PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return present(condStepModel_, "PocketTTS cond_step model not loaded");
}

MLModelPtr PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return present(condPrefillModel_, "PocketTTS cond_prefill model not loaded");
}

// Lets a caller choose between prefill and single steps without catching an exception.
bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return condPrefillModel_ != nullptr;
}

MLModelPtr PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return present(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}

MLModelPtr PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return present(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}

MLModelPtr PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return present(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}

PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    return present(stateModels_, "PocketTTS state models not loaded");
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return present(constants_, "PocketTTS constants not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condLayerKeys() const {
    std::lock_guard lock(mutex_);
    return present(condLayerKeys_, "PocketTTS cond_step layer keys not discovered");
}

// An unset value comes back as an empty optional; condLayerKeys() throws in the same situation.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillLayerKeys() const {
    std::lock_guard lock(mutex_);
    return condPrefillLayerKeys_;
}

PocketTtsLayerKeys PocketTtsModelStore::flowlmLayerKeys() const {
    std::lock_guard lock(mutex_);
    return present(flowlmLayerKeys_, "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return present(mimiKeys_, "PocketTTS mimi_decoder keys not discovered");
}

// Returns the folder of the language pack, one or more levels below the folder that the
// downloader's function of the same name returns.
fs::path PocketTtsModelStore::repositoryDirectory() const {
    std::lock_guard lock(mutex_);
    return present(languageRoot_, "PocketTTS repository not loaded");
}

MLModelPtr PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return present(mimiEncoderModel_,
                   "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// The cache key is the name as given, while the downloader cleans it for the file name. Two
// spellings that clean to the same file therefore get an entry each.
std::shared_ptr<const PocketTtsVoiceData> PocketTtsModelStore::voiceData(const std::string& name) {
    fs::path root;
    {
        std::lock_guard lock(mutex_);
        if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end())
            return cached->second;
        root = present(languageRoot_, "PocketTTS repository not loaded");
    }
    // Runs unlocked because it may download. Two threads that miss together both load the voice;
    // the later one replaces the entry, and the earlier pointer stays valid for its holder.
    auto voice = std::make_shared<const PocketTtsVoiceData>(
        PocketTtsResourceDownloader::ensureVoice(name, language_, root));
    std::lock_guard lock(mutex_);
    voiceCache_[name] = voice;
    return voice;
}

// Converts a voice's stored snapshot into key-value caches once and shares the result as const. A
// null result means there is nothing to convert: no voice, or a voice without a snapshot. A caller
// that writes to the caches must copy them first, since others hold the same object.
std::shared_ptr<const PocketTtsSynthesizer::KVCacheState> PocketTtsModelStore::snapshotCaches(
    const std::shared_ptr<const PocketTtsVoiceData>& voice) {
    if (!voice || !voice->cacheSnapshot)
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (const auto cached = snapshotCaches_.find(voice); cached != snapshotCaches_.end())
            return cached->second;
    }
    // This getter locks the mutex itself, so it is called between the two locked blocks and not
    // inside one. It throws if the key-value models have not been loaded.
    const PocketTtsLayerKeys keys = condLayerKeys();
    auto caches = std::make_shared<const PocketTtsSynthesizer::KVCacheState>(
        PocketTtsSynthesizer::kvCacheFromSnapshot(
            voice->cacheSnapshot->layers, voice->cacheSnapshot->cacheSeqLen,
            int(keys.cacheKeys.size()), keys.vCacheKeys.has_value()));
    std::lock_guard lock(mutex_);
    // Voices no longer held by anyone give their caches back.
    std::erase_if(snapshotCaches_, [](const auto& entry) { return entry.first.expired(); });
    // If another thread stored its result in the meantime, try_emplace keeps that one and it is
    // returned here, so both callers end up sharing one object.
    return snapshotCaches_.try_emplace(voice, std::move(caches)).first->second;
}

// Keeps one converted snapshot per voice together with its layer count. If the entry was made for
// 6 layers and 24 are asked for, the lookup counts as a miss and the new buffers take its place.
std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot> PocketTtsModelStore::stateSnapshot(
    const std::shared_ptr<const PocketTtsVoiceData>& voice, int layers) {
    if (!voice || !voice->cacheSnapshot)
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (const auto cached = stateSnapshots_.find(voice);
            cached != stateSnapshots_.end() && cached->second.layers == layers)
            return cached->second.buffers;
    }
    auto buffers = std::make_shared<const PocketTtsStateEngine::Fp16Snapshot>(
        PocketTtsStateEngine::makeFp16Snapshot(voice->cacheSnapshot->layers,
                                               voice->cacheSnapshot->cacheSeqLen, layers));
    std::lock_guard lock(mutex_);
    // The keys are weak references, so the map does not keep voices alive; entries whose voice is
    // gone are dropped whenever a new one is stored.
    std::erase_if(stateSnapshots_, [](const auto& entry) { return entry.first.expired(); });
    stateSnapshots_[voice] = StateSnapshot{layers, buffers};
    return buffers;
}

// Independent of loadIfNeeded(): it works from the base directory and not from the language root,
// so voice cloning can be prepared first.
void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (mimiEncoderModel_)
            return;
    }
    const fs::path file = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto started = std::chrono::steady_clock::now();
    auto encoder = MLModel::load(file, units(MLComputeUnits::cpuAndGPU));
    {
        std::lock_guard lock(mutex_);
        mimiEncoderModel_ = std::move(encoder);
    }
    logger_.info("Mimi encoder loaded in " + seconds(started) + "s");
}

// Answers from the disk without downloading or loading, and says false until a language root is
// known.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::optional<fs::path> root;
    {
        std::lock_guard lock(mutex_);
        root = languageRoot_;
    }
    if (!root)
        return false;
    std::error_code error;
    // Goes up two levels: from /r/a/b it looks in /r. The downloader puts the encoder at the top
    // of the repository, so this relies on pack paths of two parts. With the error_code overload,
    // a failed lookup counts as absent and does not throw.
    return fs::exists(root->parent_path().parent_path() / kEncoder, error);
}

// Needs loadMimiEncoderIfNeeded() first, or mimiEncoder() throws before the audio is read. The
// local handle lets the encoding run without the lock. The result goes to the caller and is not
// put in the voice cache.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& file) const {
    const MLModelPtr encoder = mimiEncoder();
    return PocketTtsVoiceCloner::encodeVoice(PocketTtsVoiceCloner::loadAudio(file), *encoder);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::vector<float>& samples) const {
    const MLModelPtr encoder = mimiEncoder();
    return PocketTtsVoiceCloner::encodeVoice(samples, *encoder);
}

}  // namespace murmeltide::tts::pockettts
