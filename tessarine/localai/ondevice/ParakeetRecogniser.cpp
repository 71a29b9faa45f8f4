#include "localai/ondevice/ParakeetRecogniser.h"

#include <QFile>

#include <string>

#include "localai/ondevice/BoundaryErrors.h"
#include "localai/ondevice/ParakeetModelSet.h"

namespace tessarine::OnDevice {

const murmeltide::AsrModels& asrModelsOf(const ModelSetPtr& set) {
    const auto* ours = dynamic_cast<const ParakeetModelSet*>(set.get());
    if (!ours)
        throw std::runtime_error("No on-device model set was given to the recogniser");
    return ours->models();
}

murmeltide::TdtDecoderState freshDecoderState(int layers) {
    try {
        return murmeltide::TdtDecoderState::make(layers);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("The decoder state could not be made: ") +
                                 error.what());
    }
}

ParakeetRecogniser::ParakeetRecogniser(const murmeltide::AsrModels& models)
    : manager_(murmeltide::ASRConfig::defaultConfig()) {
    manager_.loadModels(models);
}

Recognition ParakeetRecogniser::transcribeFile(const QString& path, std::stop_token stop) {
    return acrossBoundary([&] {
        // Every file decodes from scratch.
        murmeltide::TdtDecoderState state = freshDecoderState(manager_.decoderLayerCount());
        const std::filesystem::path file(QFile::encodeName(path).toStdString());
        const murmeltide::ASRResult result = manager_.transcribe(file, state, std::nullopt, stop);
        Recognition recognition;
        recognition.text = QString::fromStdString(result.text);
        for (const auto& word : murmeltide::buildWordTimings(
                 result.tokenTimings.value_or(std::vector<murmeltide::TokenTiming>{}))) {
            recognition.words.push_back(
                {QString::fromStdString(word.word), word.startTime, word.endTime});
        }
        return recognition;
    });
}

}  // namespace tessarine::OnDevice
