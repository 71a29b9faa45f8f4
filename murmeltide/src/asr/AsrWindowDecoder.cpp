/*
 * Chooses the token decoder that suits a loaded model and puts it behind one decode call.
 * AsrWindowDecoder::make builds one of three implementations, each holding its own copy of the
 * configuration with the model's blank id and encoder width set. Every decode call creates a fresh
 * TDT decoder from that copy, so what carries over between windows travels in the caller's
 * TdtDecoderState. The implementations differ in the decoder they run and in the window options
 * they pass on.
 */
#include "AsrWindowDecoder.hpp"

#include <utility>

namespace murmeltide {

namespace {

// Works on a by-value copy, so the caller's configuration keeps its own blank id and encoder
// width. The constructors below call it, so decode can rely on both values matching the model.
ASRConfig fitted(AsrModelVersion version, ASRConfig config) {
    config.tdtConfig.blankId = blankId(version);
    config.encoderHiddenSize = encoderHiddenSize(version);
    return config;
}

// v2 and the fused 110m model: no script filtering, so a language hint is noted and dropped.
class V2WindowDecoder final : public AsrWindowDecoder {
public:
    V2WindowDecoder(AsrModelVersion version, const ASRConfig& config, AppLogger logger)
        : version_(version), config_(fitted(version, config)), logger_(std::move(logger)) {}
    TdtHypothesis decode(const AsrDecodeInput& in, TdtDecoderState& state) const override {
        const AsrWindowOptions& o = in.options;
        if (o.language) {
            logger_.debug(
                "Ignoring `language` hint: script filtering requires the v3 joint decoder; "
                "loaded model is " +
                toString(version_) + ".");
        }
        TdtDecoderV2 decoder(config_);
        return decoder.decodeWithTimings(in.encoderOutput, in.encoderFrames, in.audioFrames,
                                         in.decoder, in.joint, state, o.contextFrameAdjustment,
                                         o.isLastChunk, o.globalFrameOffset, o.stop);
    }

private:
    // Kept beside the fitted configuration because the log message names the loaded model.
    AsrModelVersion version_;
    ASRConfig config_;
    AppLogger logger_;
};

// v3: the language hint filters tokens by script; emission may start at a later global frame.
class V3WindowDecoder final : public AsrWindowDecoder {
public:
    explicit V3WindowDecoder(const ASRConfig& config)
        : config_(fitted(AsrModelVersion::v3, config)) {}
    TdtHypothesis decode(const AsrDecodeInput& in, TdtDecoderState& state) const override {
        const AsrWindowOptions& o = in.options;
        TdtDecoderV3 decoder(config_);
        // Passes on the language together with the vocabulary, and both the emission start and the
        // start frame override; the other two implementations leave these out.
        return decoder.decodeWithTimings(
            in.encoderOutput, in.encoderFrames, in.audioFrames, in.decoder, in.joint, state,
            o.contextFrameAdjustment, o.isLastChunk, o.globalFrameOffset, o.language, in.vocabulary,
            o.emitFromGlobalFrame, o.startFrameOverride, o.stop);
    }

private:
    ASRConfig config_;
};

// The Japanese model: the v3 decoder without script filtering or emission limits.
class JaWindowDecoder final : public AsrWindowDecoder {
public:
    JaWindowDecoder(const ASRConfig& config, AppLogger logger)
        : config_(fitted(AsrModelVersion::tdtJa, config)), logger_(std::move(logger)) {}
    TdtHypothesis decode(const AsrDecodeInput& in, TdtDecoderState& state) const override {
        const AsrWindowOptions& o = in.options;
        if (o.language) {
            logger_.debug(
                "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                "Latin/Cyrillic only; Japanese output is always kept.");
        }
        TdtDecoderV3 decoder(config_);
        // Arguments go by position: the four empty ones stand for language, vocabulary, emission
        // start and start frame override, and keep o.stop in its last place.
        return decoder.decodeWithTimings(in.encoderOutput, in.encoderFrames, in.audioFrames,
                                         in.decoder, in.joint, state, o.contextFrameAdjustment,
                                         o.isLastChunk, o.globalFrameOffset, std::nullopt, nullptr,
                                         std::nullopt, std::nullopt, o.stop);
    }

private:
    ASRConfig config_;
    AppLogger logger_;
};

}  // namespace

std::shared_ptr<const AsrWindowDecoder> AsrWindowDecoder::make(AsrModelVersion version,
                                                               const ASRConfig& config,
                                                               const AppLogger& logger) {
    switch (version) {
        case AsrModelVersion::v2:
        // Both versions share a class but not a fit: the version is handed on so that each gets
        // its own blank id and width.
        case AsrModelVersion::tdtCtc110m:
            return std::make_shared<V2WindowDecoder>(version, config, logger);
        case AsrModelVersion::v3:
            return std::make_shared<V3WindowDecoder>(config);
        case AsrModelVersion::tdtJa:
            return std::make_shared<JaWindowDecoder>(config, logger);
    }
    // Reached when the value equals no case label; the decoder is then fitted as v3.
    return std::make_shared<V3WindowDecoder>(config);
}

}  // namespace murmeltide
