// The chunk diarizer's models, its segmentation step and its audio checks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/diarization/chunk/ChunkDiarizerModels.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

namespace murmeltide {
namespace {

// The function-local static is built on first use, so the logger does not depend on the
// initialisation order of globals in other translation units.
const AppLogger& modelsLogger() {
    static const AppLogger logger("DiarizerModels");
    return logger;
}

double since(std::chrono::system_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::system_clock::now() - t0).count();
}

// Powerset class -> its local speakers.
constexpr int powerset[7][2] = {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}};

}  // namespace

// CI is tested for presence alone: even an empty value selects the CPU and Neural Engine. The two
// loaders below hand only computeUnits on to the hub.
MLModelConfiguration DiarizerModels::defaultConfiguration() {
    MLModelConfiguration c;
    c.allowLowPrecisionAccumulationOnGPU = true;
    c.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return c;
}

const std::set<std::string>& DiarizerModels::requiredModels() {
    return ModelNames::Diarizer::requiredModels();
}

// The hub gets the parent of the target, so folder must name the model directory itself: /m/x
// makes the hub work under /m. A trailing separator matters, because parent_path() of /m/x/ is
// /m/x.
DiarizerModels DiarizerModels::downloadAndLoad(
    const std::optional<std::filesystem::path>& folder,
    const std::optional<MLModelConfiguration>& configuration,
    const ModelHub::ProgressHandler& progress, std::stop_token stop) {
    modelsLogger().info("Checking for diarizer models...");
    const auto start = std::chrono::system_clock::now();
    const std::filesystem::path target =
        folder ? *folder : MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const std::vector<std::string> names(requiredModels().begin(), requiredModels().end());
    // The hub's loader already deletes what it delivered and loads once more after a failed
    // first load (not offline, not cancelled), with the log lines that go with it.
    auto loaded = ModelHub::loadModels(Repo::diarizer, names, target.parent_path(),
                                       config.computeUnits, std::nullopt, progress, stop);
    const auto segmentation = loaded.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = loaded.find(std::string(ModelNames::Diarizer::embeddingFile));
    // Both networks are needed, so one missing entry fails the whole call and no half-filled
    // DiarizerModels is returned.
    if (segmentation == loaded.end() || embedding == loaded.end())
        throw DiarizerError::modelDownloadFailed();
    // The timer started before the hub call, so the reported seconds include any download as well
    // as the load itself.
    return {segmentation->second, embedding->second, since(start)};
}

// Unlike downloadAndLoad, this passes folder on unchanged, not its parent.
DiarizerModels DiarizerModels::load(const std::filesystem::path& folder,
                                    const std::optional<MLModelConfiguration>& configuration) {
    modelsLogger().info("Loading predownloaded models");
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::system_clock::now();
    const std::string segmentation(ModelNames::Diarizer::segmentationFile);
    const std::string embedding(ModelNames::Diarizer::embeddingFile);
    auto models = ModelHub::loadLocalModels(folder, {segmentation, embedding}, config.computeUnits);
    return {models.at(segmentation), models.at(embedding), since(start)};
}

// Runs one window through the segmentation model and returns activity as batch, frame, speaker.
// Audio beyond windowSamples is ignored; the min() in the copy keeps it from overrunning the input
// array.
SegmentationProcessor::Activity SegmentationProcessor::getSegments(
    std::span<const float> audio, const MLModel& model, std::int64_t windowSamples) const {
    const auto input =
        memoryOptimizer_->createAlignedArray({1, 1, windowSamples}, MLMultiArrayDataType::float32);
    memoryOptimizer_->copyFloats(audio.data(),
                                 std::min<std::size_t>(audio.size(), std::size_t(windowSamples)),
                                 *input, 0, true);
    const auto output = model.prediction(
        ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::multiArray(input)}}));
    // A null prediction and an absent "segments" feature both end up as nullopt, so one check
    // below covers them.
    const auto value = output ? output->featureValue("segments") : std::nullopt;
    if (!value || !value->multiArrayValue())
        throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    return decodePowerset(readSegmentsOutput(*value->multiArrayValue()));
}

// Copies the flat tensor into nested vectors and wraps the frames in a single batch. Only the
// first batch is read, whatever shape[0] says.
std::vector<std::vector<std::vector<float>>> SegmentationProcessor::readSegmentsOutput(
    const MLMultiArray& output) {
    const auto& shape = output.shape();
    if (shape.size() < 3 || output.dataType() != MLMultiArrayDataType::float32)
        throw DiarizerError::processingFailed(
            "segments output must be [1, frames, classes] floats");
    const std::int64_t F = shape[1], C = shape[2];
    // Wider outputs name classes the powerset has no speakers for, and a buffer shorter than
    // its shape would be read past its end.
    if (C < 1 || C > classes)
        throw DiarizerError::processingFailed("segments output has " + std::to_string(C) +
                                              " classes; at most 7 are understood");
    // Zero frames is accepted and gives one empty batch, which DiarizerManager::processChunk
    // treats as a chunk without speakers.
    if (F < 0 || F * C > output.count())
        throw DiarizerError::processingFailed("segments output holds fewer values than its shape");
    // Rows lie back to back, C values each: with C = 7, frame 2 takes values 14 to 20.
    const float* data = output.data<float>();
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(F));
    for (std::int64_t f = 0; f < F; ++f)
        frames[std::size_t(f)].assign(data + f * C, data + (f + 1) * C);
    return {std::move(frames)};
}

// Turns class scores into hard 0 or 1 flags for three local speakers. If class 4 scores highest,
// powerset[4] is {0, 1} and the frame becomes 1, 1, 0; class 0 has no speakers and leaves the
// frame silent.
SegmentationProcessor::Activity SegmentationProcessor::decodePowerset(
    const std::vector<std::vector<std::vector<float>>>& scores) const {
    Activity activity;
    activity.reserve(scores.size());
    for (const auto& batch : scores) {
        std::vector<std::vector<float>> frames(batch.size(), std::vector<float>(3, 0.0f));
        for (std::size_t f = 0; f < batch.size(); ++f) {
            const auto& row = batch[f];
            // An empty row has no row[0] to compare against, so the frame stays silent.
            if (row.empty())
                continue;
            // The first largest wins; NaN never replaces a score.
            std::size_t best = 0;
            // The bound of 7 keeps best inside powerset. A NaN in class 0 stays the best, since no
            // comparison with it is true, and the frame decodes as silence.
            for (std::size_t c = 1; c < row.size() && c < 7; ++c)
                if (row[c] > row[best])
                    best = c;
            for (const int speaker : powerset[best])
                if (speaker >= 0)
                    frames[f][std::size_t(speaker)] = 1.0f;
        }
        activity.push_back(std::move(frames));
    }
    return activity;
}

namespace AudioValidation {

// Empty input returns 0 instead of dividing by zero. Samples 0.6 and 0.8 give sqrt(1.0 / 2), about
// 0.707.
float calculateRMS(std::span<const float> samples) {
    if (samples.empty())
        return 0.0f;
    float sum = 0;
    for (const float x : samples)
        sum += x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

// Issues are collected, not returned at the first one, so empty input reports all three. The
// duration assumes 16000 samples per second: 8000 samples count as 0.5 s and are too short, while
// exactly 16000 pass the length check.
AudioValidationResult validateAudio(std::span<const float> samples) {
    AudioValidationResult r;
    r.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (r.durationSeconds < 1.0f)
        r.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty())
        r.issues.emplace_back("No audio data");
    if (calculateRMS(samples) < 0.01f)  // a NaN level is not below, and is not flagged here
        r.issues.emplace_back("Audio too quiet or silent");
    r.isValid = r.issues.empty();
    return r;
}

// Accepts an embedding only if it is non-empty, finite throughout and longer than 0.1 in Euclidean
// norm. The norm test is what rejects the all-zero rows EmbeddingExtractor returns for speakers it
// skipped, so they never reach speaker assignment.
bool validateEmbedding(const std::vector<float>& embedding) {
    if (embedding.empty())
        return false;
    float sum = 0;
    for (const float x : embedding) {
        if (!std::isfinite(x))
            return false;
        sum += x * x;
    }
    return std::sqrt(sum) > 0.1f;
}

}  // namespace AudioValidation

}  // namespace murmeltide
