// transcribe --family cohere: the q8 set from the hub, the v2 decoder, greedy decoding.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "murmeltide/asr/CohereAsr.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

// Turns one audio file into text with the Cohere pipeline, in a fixed order. The language is
// checked first, so a code outside the list throws before any download or audio work starts. The
// set is then fetched and loaded, and the file's resampled audio goes through the pipeline;
// longAudio only picks between transcribeLong and transcribe, which get the same arguments.
std::string transcribeCohere(const fs::path& file, const std::string& language, bool longAudio,
                             const std::optional<fs::path>& models) {
    const auto chosen = CohereAsrConfig::languageFromRawValue(language);
    if (!chosen) {
        throw std::invalid_argument("--language is one of en, fr, de, es, it, pt, nl, pl, el, ar, ja, zh, vi, ko");
    }
    const fs::path root = models.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    ModelHub::download(Repo::cohereTranscribeCoreml, root, std::nullopt, {});
    const fs::path folder = root / repo::folderName(Repo::cohereTranscribeCoreml);
    // The download leaves the set in a single folder, so that folder is passed for all three of
    // the directories loadModels takes.
    const auto loaded = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2);
    CohereMelSpectrogram::Config config;
    CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(config));
    const AudioConverter converter;
    const std::vector<float> samples = converter.resampleAudioFile(file);
    // 98 new tokens fill the decoder's 108 positions after the ten of the prompt.
    const auto result = longAudio ? pipeline.transcribeLong(samples, loaded, *chosen, 98, 1.0f, 0)
                                  : pipeline.transcribe(samples, loaded, *chosen, 98, 1.0f, 0);
    return result.text;
}
