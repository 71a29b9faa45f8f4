/*
 * Turns recorded audio into text and timed words, for a whole file or for chosen stretches of it,
 * with one manager that gets its models at construction. Both paths run inside acrossBoundary and
 * make a new decoder state for each transcription, so none made here outlives its own. The two
 * free functions also serve the live utterance session.
 */
#include "localai/ondevice/ParakeetRecogniser.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <string>

#include "localai/ondevice/BoundaryErrors.h"
#include "localai/ondevice/ParakeetModelSet.h"
#include "murmeltide/audio/AudioConverter.hpp"

namespace tessarine::OnDevice {

const murmeltide::AsrModels& asrModelsOf(const ModelSetPtr& set) {
    // The cast gives null for an empty pointer as well as for a set of another class, so one test
    // covers both. The reference returned points into the set, which the caller must keep alive
    // while using it.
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
        // A result without token timings gives its text and no words.
        for (const auto& word : murmeltide::buildWordTimings(
                 result.tokenTimings.value_or(std::vector<murmeltide::TokenTiming>{}))) {
            recognition.words.push_back(
                {QString::fromStdString(word.word), word.startTime, word.endTime});
        }
        return recognition;
    });
}

}  // namespace tessarine::OnDevice

namespace tessarine::OnDevice {

StretchRecognition ParakeetRecogniser::transcribeStretches(const QString& path,
                                                           const std::vector<Stretch>& stretches,
                                                           std::stop_token stop) {
    return acrossBoundary([&] {
        constexpr double rate = 16000;
        // The recogniser's shortest input; shorter audio is padded with silence.
        constexpr std::size_t shortest = 17600;
        constexpr std::size_t fewest = 1600;  // a tenth of a second
        StretchRecognition out;
        std::vector<float> samples;
        bool read = false;
        for (const Stretch& stretch : stretches) {
            // Read once, on the first stretch: an empty list never opens the file.
            if (!read) {
                const std::filesystem::path file(QFile::encodeName(path).toStdString());
                samples = murmeltide::AudioConverter().resampleAudioFile(file);
                read = true;
            }
            // Seconds to a sample index within 0 and samples.size(): 2.5 s gives 40000. The
            // negated test sends NaN to 0 too, and the bound is compared as double because casting
            // an out-of-range value is undefined.
            const auto index = [&](double seconds) {
                if (!(seconds > 0))
                    return std::size_t(0);
                const double at = std::round(seconds * rate);
                return at >= double(samples.size()) ? samples.size() : std::size_t(at);
            };
            const std::size_t from = index(stretch.start);
            // An end before the start gives an empty stretch; otherwise the unsigned subtraction
            // below would wrap.
            const std::size_t to = std::max(from, index(stretch.end));
            if (to - from < fewest)
                continue;
            // Throwing discards the words of the stretches already done.
            if (stop.stop_requested())
                throw std::runtime_error("The recognition was stopped");
            std::vector<float> part(samples.begin() + std::ptrdiff_t(from),
                                    samples.begin() + std::ptrdiff_t(to));
            // Counted before the padding: 0.5 s of audio is 8000 samples and adds 0.5, though
            // 17600 are recognised.
            out.recognisedSeconds += double(part.size()) / rate;
            if (part.size() < shortest)
                part.resize(shortest, 0.0f);
            murmeltide::TdtDecoderState state = freshDecoderState(manager_.decoderLayerCount());
            const murmeltide::ASRResult result =
                manager_.transcribe(part, state, std::nullopt, stop);
            // Word times count from the first sample of the part, so a word at 0.4 s in a stretch
            // from 2.5 s lands at 2.9 s.
            const double offset = double(from) / rate;
            for (const auto& word : murmeltide::buildWordTimings(
                     result.tokenTimings.value_or(std::vector<murmeltide::TokenTiming>{}))) {
                out.words.push_back({QString::fromStdString(word.word), offset + word.startTime,
                                     offset + word.endTime});
            }
        }
        return out;
    });
}

}  // namespace tessarine::OnDevice
