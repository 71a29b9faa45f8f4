#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/SpeechSynthesizer.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2MelExtractor.hpp"

namespace murmeltide::tts {

class G2PModel;
class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// What a StyleTTS2 engine is made with.
struct StyleTTS2EngineConfig {
    // The models folder; none: the synthesis cache's "Models".
    std::optional<std::filesystem::path> directory;
    // Kept and logged per model; every model runs on this computer's processor here.
    MLComputeUnits computeUnits = MLComputeUnits::all;
};

// The StyleTTS2 engine: English text, an IPA string or token ids to 24 kHz mono samples in the
// speaking style of a reference recording. loadModels() fetches and loads what it needs; the
// syntheses then run side by side, each keeping the parts it started with, so cleanup() during
// a synthesis frees nothing in use and that synthesis fails with notInitialized at its next
// stage. Samples only: no file is written and no filter applied.
class StyleTTS2Manager : public SpeechSynthesizer {
public:
    explicit StyleTTS2Manager(StyleTTS2EngineConfig config = {});
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    bool isAvailable() const;
    void loadModels();
    void initialize() { loadModels(); }

    // Seed 0 stands for 0xdeadbeefcafebabe; alpha and beta weigh the predicted style's acoustic
    // and prosodic halves against the reference's.
    std::vector<float> synthesize(std::string_view text,
                                  const std::filesystem::path& referenceAudio,
                                  std::uint64_t seed = 0, float alpha = StyleTTS2Constants::alpha,
                                  float beta = StyleTTS2Constants::beta);
    // The IPA string is encoded whole: beyond 255 known symbols it fails with noBucketAvailable.
    std::vector<float> synthesizeIpa(std::string_view ipa,
                                     const std::filesystem::path& referenceAudio,
                                     std::uint64_t seed = 0,
                                     float alpha = StyleTTS2Constants::alpha,
                                     float beta = StyleTTS2Constants::beta);
    // Token ids as they stand (no pad is added).
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds,
                                  const std::filesystem::path& referenceAudio,
                                  std::uint64_t seed = 0, float alpha = StyleTTS2Constants::alpha,
                                  float beta = StyleTTS2Constants::beta);
    // With a mel made by referenceMel(): 80 x frameCount values, band-major.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds,
                                  const std::vector<float>& referenceMel, std::int64_t frameCount,
                                  std::uint64_t seed = 0, float alpha = StyleTTS2Constants::alpha,
                                  float beta = StyleTTS2Constants::beta);

    // Reads the reference (needed: without one it fails with unsupportedReferenceAudio),
    // `phonemes` (the text an IPA string, as synthesizeIpa), the seed (default 0) and the two
    // style weights (alpha and beta); voice, speed, language, steps, temperature, pause and
    // post-filter are ignored. The WAV is the samples as they are, not normalised.
    SynthesizedSpeech speak(const std::string& text, const SynthesisRequest& request) override;

    // The reference recording's normalised log-mel and its frame count; unsupportedReferenceAudio
    // when it cannot be read.
    StyleTTS2MelExtractor::Mel referenceMel(const std::filesystem::path& referenceAudio);

    void cleanup();

    std::shared_ptr<StyleTTS2ModelStore> store() const;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer() const;

private:
    std::shared_ptr<StyleTTS2Synthesizer> synthesizerOrThrow() const;
    StyleTTS2MelExtractor::Mel readReference(const std::filesystem::path& referenceAudio,
                                             bool requireFrames = true);

    AppLogger logger_{"StyleTTS2Manager"};
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    // One loadModels() at a time; the fields stay readable while it downloads.
    std::mutex initializing_;
    // The extractor's transform buffers serve one reference at a time.
    std::mutex extracting_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace murmeltide::tts
