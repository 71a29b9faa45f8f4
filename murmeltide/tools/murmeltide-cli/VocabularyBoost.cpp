#include "VocabularyBoost.hpp"

#include <algorithm>

#include "murmeltide/asr/customvocabulary/ContextBiasingConstants.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;

namespace murmeltide::cli {
namespace {

// The live recogniser's margin around a span's words when it compares their CTC scores.
constexpr double kMarginSeconds = 0.5;

}  // namespace

CustomVocabularyContext readTermsToBoost(const fs::path& file) {
    CustomVocabularyContext vocabulary = CustomVocabularyContext::load(file);
    if (!vocabulary.hasBoostableTerm()) {
        const int n = vocabulary.minTermLength;
        throw FileError::invalidContent(file.string(), "it holds no term of at least " +
                                                           std::to_string(n) +
                                                           (n == 1 ? " character" : " characters") +
                                                           " with a letter or a digit");
    }
    return vocabulary;
}

TermsWithCtcSet loadTermsWithCtcSet(CustomVocabularyContext vocabulary, CtcModelVariant variant,
                                    const std::optional<fs::path>& models) {
    TermsWithCtcSet loaded;
    loaded.folder = models ? *models / repo::folderName(ctcModelVariant::repo(variant))
                           : CtcModels::defaultCacheDirectory(variant);
    loaded.models = CtcModels::downloadAndLoad(loaded.folder, variant);
    loaded.vocabulary = std::move(vocabulary);
    loaded.vocabulary.encodeForCtc(loaded.folder);
    return loaded;
}

VocabularyBoost::VocabularyBoost(CustomVocabularyContext vocabulary, CtcModelVariant variant,
                                 const std::optional<fs::path>& models) {
    TermsWithCtcSet loaded = loadTermsWithCtcSet(std::move(vocabulary), variant, models);
    vocabulary_ = std::move(loaded.vocabulary);
    spotter_ = std::make_shared<CtcKeywordSpotter>();
    spotter_->loadModels(std::move(loaded.models));
    rescorer_ = VocabularyRescorer::create(
        spotter_, vocabulary_, VocabularyRescorer::Config::defaultConfig(), loaded.folder);
}

// A file longer than the spotter's one window is boosted in stretches of whole words that fit
// one window with the margin on both sides, as the live recogniser boosts window after window: the
// spotter's frames of a long file, joined chunk by chunk, drift from the recogniser's word times
// by more than the margin within a few minutes.
VocabularyBoost::Result VocabularyBoost::apply(const std::vector<float>& samples,
                                               const std::vector<TokenTiming>& timings,
                                               const std::string& text) const {
    const auto size = ContextBiasingConstants::vocabSizeConfig(
        static_cast<std::int64_t>(vocabulary_.distinctTermCount()));
    const float minSimilarity = std::max(size.minSimilarity, vocabulary_.minSimilarity);
    const double rate = spotter_->sampleRate;
    const double window = spotter_->maxModelSamples / rate;
    const double duration = static_cast<double>(samples.size()) / rate;

    const auto words = VocabularyRescorer::groupTokensIntoWords(timings);
    Result result;
    std::vector<std::string> pieces;
    for (std::size_t first = 0; first < words.size();) {
        const double start =
            first == 0 ? 0.0 : std::max(0.0, words[first].startTime - kMarginSeconds);
        std::size_t end = first + 1;
        while (end < words.size() && words[end].endTime + kMarginSeconds <= start + window) {
            ++end;
        }
        // Up to where the next stretch's first word begins: a term the spotter hears in audio
        // without a word of the stretch would be put on the stretch's nearest word.
        const double stop =
            end == words.size()
                ? std::min(duration, start + window)
                : std::min(start + window, std::max(words[end].startTime, words[end - 1].endTime));
        std::vector<VocabularyRescorer::WordTiming> stretch(words.begin() + first,
                                                            words.begin() + end);
        std::string heard;
        for (auto& w : stretch) {
            heard += (heard.empty() ? "" : " ") + w.word;
            w.startTime -= start;
            w.endTime -= start;
        }
        const auto from = static_cast<std::size_t>(start * rate);
        const auto to = std::clamp(static_cast<std::size_t>(stop * rate), from, samples.size());
        const std::vector<float> audio(samples.begin() + from, samples.begin() + to);
        const auto spotted = spotter_->spotKeywords(audio, vocabulary_);
        const auto output = spotted.logProbs.empty()
                                ? VocabularyRescorer::RescoreOutput{heard, {}, false}
                                : rescorer_->rescoreTermCentric(heard, stretch, spotted.logProbs,
                                                                spotted.frameDuration, size.cbw,
                                                                kMarginSeconds, minSimilarity);
        if (!output.text.empty()) {
            pieces.push_back(output.text);
        }
        result.replacements.insert(result.replacements.end(), output.replacements.begin(),
                                   output.replacements.end());
        first = end;
    }
    if (result.replacements.empty()) {
        result.text = text;
        return result;
    }
    for (const std::string& piece : pieces) {
        result.text += (result.text.empty() ? "" : " ") + piece;
    }
    return result;
}

}  // namespace murmeltide::cli
