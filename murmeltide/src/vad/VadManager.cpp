/*
 * Detects speech by running a model over audio in fixed-size chunks, carrying the model's state
 * from each chunk to the next. A model has to be handed over through loadModels before chunks can
 * be processed. The process overloads turn their input into samples, then processSamples takes
 * mutex_ and processSamplesLocked feeds the chunks one by one through processChunkLocked and
 * runModel. The mutex guards both the model pointer and the reused input buffers, so runModel and
 * the methods ending in Locked expect their caller to hold it.
 */
#include "murmeltide/vad/VadManager.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace murmeltide {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChunk = VadConstants::chunkSize;
constexpr int kContext = VadConstants::contextSize;
constexpr int kState = VadConstants::stateSize;

// tolower is undefined for negative values other than EOF, so each byte goes in as unsigned char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first `count` values of an output as floats, or nothing when it holds fewer.
std::optional<std::vector<float>> leadingValues(const MLMultiArray& array, std::int64_t count) {
    if (array.count() < count) {
        return std::nullopt;
    }
    std::vector<float> out(static_cast<std::size_t>(count));
    // A plain block copy is right only for unbroken float32 storage; other types and layouts are
    // read and converted one element at a time.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
        return out;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<float>(array.numberAt(i));
    }
    return out;
}

}  // namespace

const VadConfig& VadConfig::defaultConfig() {
    static const VadConfig config;
    return config;
}

// The order is hidden state, cell state, context, the same as when outputState is filled. Zeros
// stand for no earlier audio, so a new recording starts from here.
VadState VadState::initial() {
    return {std::vector<float>(kState, 0.0f), std::vector<float>(kState, 0.0f),
            std::vector<float>(kContext, 0.0f)};
}

VadError VadError::modelProcessingFailed(const std::string& message) {
    return {Kind::modelProcessingFailed, "Model processing failed: " + message, message};
}
VadError VadError::notInitialized() {
    return {Kind::notInitialized, "VAD system not initialized", {}};
}
VadError VadError::modelLoadingFailed() {
    return {Kind::modelLoadingFailed, "Failed to load VAD model", {}};
}

// ---- construction and loading -------------------------------------------------------------------

VadModels VadModels::load(const std::filesystem::path& repositoryFolder,
                          MLComputeUnits computeUnits) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    return {MLModel::load(repositoryFolder / std::string(ModelNames::VAD::sileroVadFile),
                          configuration)};
}

VadModels VadModels::downloadAndLoad(const std::optional<std::filesystem::path>& modelsFolder,
                                     MLComputeUnits computeUnits,
                                     const ProgressHandler& progressHandler) {
    const auto started = std::chrono::steady_clock::now();
    const std::string file(ModelNames::VAD::sileroVadFile);
    const auto loaded = ModelHub::loadModels(Repo::vad, {file}, modelsFolderOr(modelsFolder),
                                             computeUnits, std::nullopt, progressHandler);
    const AppLogger logger("VadManager");
    // Only one file was asked for, and the map is searched by its name. A missing entry and a null
    // model are treated alike, so a returned VadModels holds a model.
    const auto it = loaded.find(file);
    if (it == loaded.end() || !it->second) {
        logger.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    logger.info("VAD model loaded successfully");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    logger.info(std::string("VAD system initialized in ") + seconds + "s");
    return {it->second};
}

VadManager::VadManager(VadConfig config) : logger_("VadManager"), config_(config) {}

void VadManager::loadModels(VadModels models) {
    // Checked before anything is changed, so a call without a model leaves the present one in
    // place.
    if (!models.model) {
        throw VadError::modelLoadingFailed();
    }
    // Waits for a recording in progress, because processSamples holds the mutex for its whole
    // length; the model cannot change between two of its chunks.
    std::lock_guard lock(mutex_);
    vadModel_ = std::move(models.model);
    logger_.info("VAD initialized with provided model");
}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

// ---- chunks
// ---------------------------------------------------------------------------------------

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) {
    // Resampling runs before the mutex is taken, so a slow conversion does not hold up other
    // calls.
    return process(audioConverter_.resampleAudioFile(audioFile));
}

std::vector<VadResult> VadManager::process(const AudioPCMBuffer& buffer) {
    return process(audioConverter_.resampleBuffer(buffer));
}

std::vector<VadResult> VadManager::process(const std::vector<float>& samples) {
    return processSamples(samples);
}

// Serves streaming: pass the outputState of one result as the state for the next chunk, in order.
// Without a state the chunk counts as the start of a new stream.
VadResult VadManager::processChunk(const std::vector<float>& chunk,
                                   const std::optional<VadState>& state) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(chunk, state.value_or(VadState::initial()));
}

VadResult VadManager::processChunkLocked(const std::vector<float>& chunk, const VadState& state) {
    if (!vadModel_) {
        throw VadError::notInitialized();
    }
    // Taken once the mutex is held, so processingTime leaves out the wait for it.
    const auto start = Clock::now();
    // A chunk of 4096 samples goes on as it is; others are cut, or extended with copies of
    // their last sample (an empty one becomes silence).
    std::vector<float> fitted;
    const float* samples = chunk.data();
    // The model's input size is fixed. A chunk of 1000 samples keeps them and gains 3096 copies of
    // the last one.
    if (chunk.size() != static_cast<std::size_t>(kChunk)) {
        fitted.assign(chunk.begin(),
                      chunk.begin() + std::min<std::ptrdiff_t>(
                                          static_cast<std::ptrdiff_t>(chunk.size()), kChunk));
        fitted.resize(kChunk, fitted.empty() ? 0.0f : fitted.back());
        samples = fitted.data();
    }
    // The tail of the fitted chunk, padding included, is what the next call places in front of its
    // own samples.
    std::vector<float> context(samples + kChunk - kContext, samples + kChunk);
    ModelOutput out = runModel(samples, state.hiddenState, state.cellState, state.context);
    VadResult result;
    result.probability = out.probability;
    // A probability equal to the threshold counts as speech.
    result.isVoiceActive = out.probability >= config_.defaultThreshold;
    result.processingTime = std::chrono::duration<double>(Clock::now() - start).count();
    result.outputState = {std::move(out.hiddenState), std::move(out.cellState), std::move(context)};
    return result;
}

VadManager::ModelOutput VadManager::runModel(const float* chunk,
                                             const std::vector<float>& hiddenState,
                                             const std::vector<float>& cellState,
                                             const std::vector<float>& context) {
    try {
        // The detector's own pool: the same three inputs serve every chunk.
        const auto audio = memoryOptimizer_.getPooledBuffer(
            "vad_audio_input", {1, kContext + kChunk}, MLMultiArrayDataType::float32);
        const auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, kState},
                                                             MLMultiArrayDataType::float32);
        const auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, kState},
                                                           MLMultiArrayDataType::float32);
        // The pooled buffer can still hold the previous chunk. Clearing it keeps old samples out
        // of the gap that a context shorter than kContext leaves before the chunk.
        audio->fill(0);
        memoryOptimizer_.copyFloats(context.data(), std::min<std::size_t>(context.size(), kContext),
                                    *audio, 0, false);
        // The chunk starts at index kContext, directly after a full context, so the model sees the
        // end of the previous chunk and the new samples as one stretch.
        memoryOptimizer_.copyFloats(chunk, kChunk, *audio, kContext, false);
        // The min keeps a longer state supplied by a caller from running past the end of the
        // buffer.
        memoryOptimizer_.copyFloats(hiddenState.data(),
                                    std::min<std::size_t>(hiddenState.size(), kState), *hidden, 0,
                                    true);
        memoryOptimizer_.copyFloats(
            cellState.data(), std::min<std::size_t>(cellState.size(), kState), *cell, 0, true);

        const MLDictionaryFeatureProvider input(
            {{"audio_input", MLFeatureValue::multiArray(audio)},
             {"hidden_state", MLFeatureValue::multiArray(hidden)},
             {"cell_state", MLFeatureValue::multiArray(cell)}});
        const MLFeatureProviderPtr result = vadModel_->prediction(input);

        const auto required = [&](const char* name, const char* logged, const char* message) {
            MLMultiArrayPtr array = firstOutputArray(*result, {name});
            if (!array) {
                logger_.error(logged);
                throw VadError::modelProcessingFailed(message);
            }
            return array;
        };
        const auto probability = required("vad_output", "No vad output found", "No VAD output");
        const auto newHidden = required("new_hidden_state", "No new hidden state output found",
                                        "No new hidden state output");
        const auto newCell = required("new_cell_state", "No new cell state output found",
                                      "No new cell state output");
        auto p = leadingValues(*probability, 1);
        // Copies the values out, so the result owns its state and does not depend on the model's
        // output arrays.
        auto h = leadingValues(*newHidden, kState);
        auto c = leadingValues(*newCell, kState);
        if (!p || !h || !c) {
            throw VadError::modelProcessingFailed("VAD output holds fewer values than expected");
        }
        return {p->front(), std::move(*h), std::move(*c)};
    } catch (const std::exception& e) {
        // Callers see one error kind for whatever standard exception arises above, with its text
        // kept in the message.
        logger_.error(std::string("Model processing failed: ") + e.what());
        throw VadError::modelProcessingFailed(e.what());
    }
}

std::vector<VadResult> VadManager::processSamples(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    return processSamplesLocked(samples);
}

std::vector<VadResult> VadManager::processSamplesLocked(const std::vector<float>& samples) {
    std::vector<VadResult> results;
    // Comes before the model check in processChunkLocked, so empty audio gives an empty list even
    // when no model is loaded.
    if (samples.empty()) {
        return results;
    }
    // Rounded up: 10000 samples give 14095 / 4096 = 3 chunks, of 4096, 4096 and 1808 samples.
    results.reserve((samples.size() + kChunk - 1) / kChunk);
    VadState state = VadState::initial();
    std::vector<float> chunk;
    for (std::size_t from = 0; from < samples.size(); from += kChunk) {
        const std::size_t to = std::min(samples.size(), from + kChunk);
        chunk.assign(samples.begin() + static_cast<std::ptrdiff_t>(from),
                     samples.begin() + static_cast<std::ptrdiff_t>(to));
        results.push_back(processChunkLocked(chunk, state));
        // Copied, since the result in the list keeps its own state. Chunks must run in this order
        // because each depends on the one before.
        state = results.back().outputState;
    }
    return results;
}

// Exact names are tried first, for all candidates, before any loose match. The second pass ignores
// case and accepts a name contained in a longer one, so "vad_output" finds "VAD_Output_1". Null
// means that neither pass found an array.
MLMultiArrayPtr VadManager::firstOutputArray(const MLFeatureProvider& outputs,
                                             const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (auto array = outputs.multiArray(name)) {
            return array;
        }
    }
    const auto available = outputs.featureNames();
    for (const std::string& name : names) {
        const std::string wanted = lower(name);
        for (const std::string& feature : available) {
            if (lower(feature).find(wanted) != std::string::npos) {
                if (auto array = outputs.multiArray(feature)) {
                    return array;
                }
                break;  // the first containing name decides for this candidate
            }
        }
    }
    return nullptr;
}

}  // namespace murmeltide
