#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "murmeltide/asr/ChunkProcessor.hpp"
#include "murmeltide/asr/FileRecognizer.hpp"
#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/asr/streaming/UnifiedConfig.hpp"
#include "murmeltide/asr/streaming/UnifiedModels.hpp"
#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace murmeltide {

// Whole recordings (or everything buffered from a stream) with the offline encoder of the
// Parakeet Unified set: 15 s windows overlapping by 2 s, each encoded on its own and decoded
// from a fresh state, joined with the batch recogniser's overlap merge. A file recogniser, and
// the catalogue's streaming entry "parakeet-unified-offline-15s" as it stands: audio is only
// collected while streaming and recognised in one pass when the stream finishes. Its loads,
// recognitions, finishes and resets take turns; windows run one after another.
class UnifiedAsrManager final : public FileRecognizer, public StreamingAsrManager {
public:
    using ProgressHandler = ModelHub::ProgressHandler;

    explicit UnifiedAsrManager(UnifiedAsrConfig config = {});

    const UnifiedConfig& config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
    const UnifiedBatchLayout& layout() const noexcept { return layout_; }
    MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(const MLModelConfiguration& configuration);
    // "Parakeet Unified 0.6B (offline 15s batch)".
    std::string displayName() const override;

    // The encoder this recogniser runs: the offline encoder of its precision.
    UnifiedEncoder encoder() const;
    // The set's models, with a decoder, a 15 s front end and the merge vocabulary. A set that
    // lacks a part or holds another encoder is refused with ASRError::modelLoadFailed and
    // changes nothing.
    void loadModels(const UnifiedModels& models);

    // The text of 16 kHz mono samples. A failing window ends the whole run; nothing partial is
    // returned.
    std::string transcribe(std::span<const float> samples);
    // A PCM buffer of any format converted to 16 kHz mono, then transcribe; the converter's
    // error passes on.
    std::string transcribe(const AudioPCMBuffer& buffer);
    // The file converted to 16 kHz mono, then transcribe.
    std::string transcribeFile(const std::filesystem::path& file) override;

    // The stream: converted samples collected, nothing recognised before finish.
    void appendAudio(const AudioPCMBuffer& buffer) override;
    // Does nothing and never fails.
    void processBufferedAudio() override;
    // Transcribes the collected samples; on success empties them, keeps the text as the current
    // transcript and hands it to the partial callback; on failure keeps them for another try.
    std::string finish() override;
    // Empties the collected audio and the last text, then the decoder back to the zero state
    // and the blank token (when one is loaded); the runtime's error passes on.
    void reset() override;
    // Resets (its error ignored) and releases the models; never fails.
    void cleanup() noexcept override;
    void setPartialCallback(StreamingTextCallback callback) override;
    // The text of the last finish.
    std::string currentTranscript() const override;
    std::size_t bufferedSampleCount() const;

    // The decoder of the loaded set; none before a load and after cleanup.
    std::shared_ptr<const UnifiedRnntDecoder> rnntDecoder() const;

private:
    struct Models {
        MLModelPtr encoder, decoder, jointDecision;
    };
    std::string transcribeLocked(std::span<const float> samples);
    std::vector<DecodedToken> transcribeWindow(std::span<const float> samples, std::int64_t start,
                                               std::int64_t end);

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;

    std::mutex turn_;
    // Guards every field below; held only briefly, never across a model run.
    mutable std::mutex mutex_;
    Models models_;
    std::shared_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    // The vocabulary as the merge functions take it, made once per load.
    std::shared_ptr<const Vocabulary> mergeVocabulary_;
    std::shared_ptr<UnifiedMelExtractor> melExtractor_;
    MLModelConfiguration mlConfiguration_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    StreamingTextCallback partialCallback_;
};

}  // namespace murmeltide
