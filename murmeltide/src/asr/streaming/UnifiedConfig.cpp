// The Parakeet Unified family's shared pieces: configuration, window layouts, front end, input
// providers and the greedy decoder.
#include "murmeltide/asr/streaming/UnifiedConfig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "StreamingTensors.hpp"
#include "UnifiedModelSet.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"

namespace murmeltide {

namespace names = UnifiedModelSet;

// Joins the three context sizes in the order left, chunk, right: 70, 8 and 4 frames give "70_8_4".
std::string UnifiedConfig::variant() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" +
           std::to_string(rightFrames);
}

// ---- offline layout -------------------------------------------------------------------------

std::int64_t UnifiedBatchLayout::windowSamples() const noexcept {
    // Fifteen seconds, cut down to whole encoder frames by the integer division. At 16000 Hz with
    // 1280-sample frames, 240000 / 1280 is 187, so a window has 239360 samples.
    return config.frameSamples * ((config.sampleRate * 15) / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const noexcept {
    // Two seconds, but at most half a window, again cut to whole frames. For the 239360-sample
    // window the minimum is 32000, which is exactly 25 frames of 1280.
    return config.frameSamples *
           (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

// Returns the sample offsets at which the offline windows begin. Any non-empty recording gets a
// window at 0, even one shorter than a window, and an empty one gets none.
std::vector<std::int64_t> UnifiedBatchLayout::windowStarts(std::int64_t n) const {
    std::vector<std::int64_t> starts;
    if (n <= 0) {
        return starts;
    }
    starts.push_back(0);
    const std::int64_t step = stride();
    // A step that does not advance would keep the loop below from ending, so the first window is
    // all there is.
    if (step <= 0) {
        return starts;
    }
    for (std::int64_t k = 1; k * step < n; ++k) {
        // A further window is worth encoding only if it reaches past the overlap it shares with
        // its predecessor. With a step of 207360 and an overlap of 32000, 239360 samples need one
        // window and 239361 need two.
        if (k * step + overlapSamples() < n) {
            starts.push_back(k * step);
        }
    }
    return starts;
}

// ---- front end ------------------------------------------------------------------------------

UnifiedMelExtractor::UnifiedMelExtractor(int melBins, std::int64_t window)
    : mel(std::make_shared<AudioMelSpectrogram>(
          16000, melBins, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
          AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels(melBins),
      windowSamples(window),
      totalFrames(window / 160 + 1) {}

// Computes a fixed number of mel frames, normalises each bin over the frames backed by real
// samples, and returns the array with its valid length. The array keeps its full shape whatever
// the input length, so the encoder sees a constant input size.
std::pair<MLMultiArrayPtr, MLMultiArrayPtr> UnifiedMelExtractor::extract(
    std::span<const float> samples, std::int64_t validSampleCount) const {
    const auto frames = static_cast<int>(totalFrames);
    const AudioMelSpectrogram::FlatResult flat =
        mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, frames);
    // Only whole hops count, and a negative sample count is treated as zero. With a hop of 160,
    // 1000 samples give 6 valid frames; the upper bound keeps the loops below inside the array.
    const std::int64_t valid = std::clamp<std::int64_t>(
        std::max<std::int64_t>(validSampleCount, 0) / hopLength, 0, totalFrames);
    const auto bins = static_cast<std::size_t>(nMels);
    MLMultiArrayPtr out =
        MLMultiArray::make({1, nMels, totalFrames}, MLMultiArrayDataType::float32);
    float* dst = out->data<float>();  // zero-filled: frames beyond the valid ones stay 0
    if (valid > 0) {
        // Mean and spread of each bin over the valid frames (time-major input, so every pass
        // runs along the bins), then the normalised values written bin-major.
        std::vector<double> mean(bins, 0.0), spread(bins, 0.0);
        const float* src = flat.mel.data();
        for (std::int64_t f = 0; f < valid; ++f) {
            const float* row = src + static_cast<std::size_t>(f) * bins;
            for (std::size_t b = 0; b < bins; ++b) {
                mean[b] += row[b];
            }
        }
        for (double& m : mean) {
            m /= static_cast<double>(valid);
        }
        for (std::int64_t f = 0; f < valid; ++f) {
            const float* row = src + static_cast<std::size_t>(f) * bins;
            for (std::size_t b = 0; b < bins; ++b) {
                const double d = row[b] - mean[b];
                spread[b] += d * d;
            }
        }
        // The sample variance divides by one less than the frame count. A single frame would
        // divide by zero, so it uses 1; its deviations are zero and it normalises to zeros.
        const double divisor = valid > 1 ? static_cast<double>(valid - 1) : 1.0;
        std::vector<float> meanF(bins), scale(bins);
        for (std::size_t b = 0; b < bins; ++b) {
            meanF[b] = static_cast<float>(mean[b]);
            // The small addend keeps a bin that never changes, such as one in digital silence,
            // from dividing by zero.
            scale[b] = static_cast<float>(1.0 / (std::sqrt(spread[b] / divisor) + 1e-5));
        }
        for (std::int64_t f = 0; f < valid; ++f) {
            const float* row = src + static_cast<std::size_t>(f) * bins;
            for (std::size_t b = 0; b < bins; ++b) {
                // Transposes while writing: the source holds all bins of a frame together, the
                // output all frames of a bin. With 101 total frames, bin 2 of frame 5 lands at 2 *
                // 101 + 5 = 207. The stride is the total frame count, not the valid one.
                dst[b * static_cast<std::size_t>(totalFrames) + static_cast<std::size_t>(f)] =
                    (row[b] - meanF[b]) * scale[b];
            }
        }
    }
    MLMultiArrayPtr length = streaming::int32Filled({1}, static_cast<std::int32_t>(valid));
    return {std::move(out), std::move(length)};
}

// ---- input providers ------------------------------------------------------------------------

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(MLMultiArrayPtr mel,
                                                             MLMultiArrayPtr melLength)
    : mel_(MLFeatureValue::multiArray(std::move(mel))),
      melLength_(MLFeatureValue::multiArray(std::move(melLength))) {}

std::set<std::string> UnifiedEncoderFeatureProvider::featureNames() const {
    return {names::Encoder::mel, names::Encoder::melLength};
}

// Answers exactly the names that featureNames lists; any other name gives an empty optional rather
// than an error. The two providers below follow the same pattern, so a new input has to be added
// in both methods.
std::optional<MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(
    const std::string& name) const {
    if (name == names::Encoder::mel) {
        return mel_;
    }
    if (name == names::Encoder::melLength) {
        return melLength_;
    }
    return std::nullopt;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(MLMultiArrayPtr hIn,
                                                             MLMultiArrayPtr cIn,
                                                             MLMultiArrayPtr targets,
                                                             MLMultiArrayPtr targetLength)
    : hIn_(MLFeatureValue::multiArray(std::move(hIn))),
      cIn_(MLFeatureValue::multiArray(std::move(cIn))),
      targets_(MLFeatureValue::multiArray(std::move(targets))),
      targetLength_(MLFeatureValue::multiArray(std::move(targetLength))) {}

std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const {
    return {names::Decoder::targets, names::Decoder::targetLength, names::Decoder::hiddenIn,
            names::Decoder::cellIn};
}

std::optional<MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(
    const std::string& name) const {
    if (name == names::Decoder::targets) {
        return targets_;
    }
    if (name == names::Decoder::targetLength) {
        return targetLength_;
    }
    if (name == names::Decoder::hiddenIn) {
        return hIn_;
    }
    if (name == names::Decoder::cellIn) {
        return cIn_;
    }
    return std::nullopt;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(
    MLMultiArrayPtr encoderStep, MLMultiArrayPtr decoderStep)
    : encoderStep_(MLFeatureValue::multiArray(std::move(encoderStep))),
      decoderStep_(MLFeatureValue::multiArray(std::move(decoderStep))) {}

std::set<std::string> UnifiedJointDecisionFeatureProvider::featureNames() const {
    return {names::Joint::encoderStep, names::Joint::decoderStep};
}

std::optional<MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(
    const std::string& name) const {
    if (name == names::Joint::encoderStep) {
        return encoderStep_;
    }
    if (name == names::Joint::decoderStep) {
        return decoderStep_;
    }
    return std::nullopt;
}

// ---- decoder --------------------------------------------------------------------------------

UnifiedRnntDecoder::UnifiedRnntDecoder(MLModelPtr decoderModel, MLModelPtr jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)),
      targets_(streaming::int32Filled({1, 1}, 0)),
      targetLength_(streaming::int32Filled({1}, 1)) {
    // The blank is fed to the prediction network as a 32-bit token: a larger id would be cut.
    if (config_.blankIdx < std::numeric_limits<std::int32_t>::min() ||
        config_.blankIdx > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("Unified blank id " + std::to_string(config_.blankIdx) +
                                         " does not fit a 32-bit token id");
    }
    // Checked before reset allocates the two state arrays with this shape.
    EncoderCacheManager::validateShape("Unified decoder state",
                                       {config_.decoderLayers, 1, config_.decoderHidden});
    // Only the output handed to the joint is listed here. The hidden and cell outputs are not,
    // because decode keeps them as the state for later calls.
    decoderOptions_ = streaming::reusableOutputs(*decoderModel_, {names::Decoder::decoder});
    jointOptions_ = streaming::reusableOutputs(*jointDecisionModel_,
                                               {names::Joint::tokenId, names::Joint::tokenProb});
    reset();
}

// Returns to the start of an utterance: zero state, with the blank as the token to feed first.
// Needed between unrelated recordings, since decode otherwise carries on from the previous call.
void UnifiedRnntDecoder::reset() {
    const std::vector<std::int64_t> shape{config_.decoderLayers, 1, config_.decoderHidden};
    // Both arrays exist before either member changes, so a failed allocation leaves the old state
    // whole.
    auto h = EncoderCacheManager::makeZeroArray(shape, MLMultiArrayDataType::float32);
    auto c = EncoderCacheManager::makeZeroArray(shape, MLMultiArrayDataType::float32);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// Runs one step and returns its outputs without touching hState_, cState_ or lastToken_; decode
// decides what becomes state. The token goes into the shared targets_ array, so two steps must not
// run at once.
UnifiedRnntDecoder::Prediction UnifiedRnntDecoder::runPredictionNetwork(std::int32_t token,
                                                                        const MLMultiArrayPtr& h,
                                                                        const MLMultiArrayPtr& c) {
    targets_->data<std::int32_t>()[0] = token;
    const MLFeatureProviderPtr out = decoderModel_->prediction(
        UnifiedDecoderFeatureProvider(h, c, targets_, targetLength_), decoderOptions_);
    Prediction p{out->multiArray(names::Decoder::decoder),
                 out->multiArray(names::Decoder::hiddenOut),
                 out->multiArray(names::Decoder::cellOut)};
    // All three are required: the first goes to the joint, the other two become the next step's
    // input state.
    if (!p.decoder || !p.hidden || !p.cell) {
        throw ASRError::processingFailed("Unified decoder failed");
    }
    return p;
}

// Greedy transducer search over the frames from startFrame up to, but not including, endFrame. The
// saved state is the last token together with the hidden and cell arrays that go in with it, not
// those that come out. Each call therefore repeats that one prediction step to regain its output,
// and a recording can be decoded in consecutive pieces.
std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(
    const MLMultiArray& encoderOutput, std::int64_t startFrame, std::int64_t endFrame,
    std::int64_t frameOffset) {
    std::vector<Emission> emissions;
    // An empty range returns before any network runs, leaving the state as it was.
    if (startFrame >= endFrame) {
        return emissions;
    }
    const auto layout =
        streaming::frameLayout(encoderOutput, "Unified encoder failed to produce output");
    startFrame = std::max<std::int64_t>(startFrame, 0);
    // The caller's range is cut to the frames the encoder really produced, so copyFrame stays
    // within the array.
    endFrame = std::min(endFrame, layout.frames);
    // Committed only when the whole call succeeds.
    std::int32_t fedToken = lastToken_;
    MLMultiArrayPtr fedH = hState_;
    MLMultiArrayPtr fedC = cState_;
    Prediction g = runPredictionNetwork(fedToken, fedH, fedC);
    // One buffer serves the whole call: column refers to encoderStep_, which is refilled for each
    // frame and then read by every joint step of that frame.
    MLMultiArray& column = streaming::reusable(encoderStep_, {1, layout.channels, 1});
    for (std::int64_t t = startFrame; t < endFrame; ++t) {
        streaming::copyFrame(encoderOutput, t, column.data<float>());
        // A frame may emit several tokens. The cap ends a frame whose joint never answers blank:
        // with a limit of 3, three tokens are emitted and decoding moves to the next frame.
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const MLFeatureProviderPtr joint = jointDecisionModel_->prediction(
                UnifiedJointDecisionFeatureProvider(encoderStep_, g.decoder), jointOptions_);
            const MLMultiArrayPtr tokenId = joint->multiArray(names::Joint::tokenId);
            if (!tokenId) {
                throw ASRError::processingFailed("Unified joint decision missing token_id");
            }
            const std::int32_t k =
                streaming::tokenAt0(*tokenId, "Unified joint decision missing token_id");
            // Blank means nothing more in this frame. The prediction output stays as it is, since
            // only emitted tokens advance the network.
            if (k == config_.blankIdx) {
                break;
            }
            const MLMultiArrayPtr prob = joint->multiArray(names::Joint::tokenProb);
            // The offset turns an index within this window into one on the caller's timeline:
            // frame 5 with offset 100 is reported as 105. A missing probability is not an error
            // and counts as 0.
            emissions.push_back({k, t + frameOffset, prob ? streaming::floatAt0(*prob) : 0.0f});
            fedToken = k;
            // Taken before g is replaced, so the saved arrays are those that go in with token k.
            // Saving them after the step would make the next call feed k a second time on top of
            // itself.
            fedH = g.hidden;
            fedC = g.cell;
            g = runPredictionNetwork(fedToken, fedH, fedC);
        }
    }
    // Reached only without an exception, so after a failed call the same frames can be decoded
    // again from the old state.
    lastToken_ = fedToken;
    hState_ = std::move(fedH);
    cState_ = std::move(fedC);
    return emissions;
}

// ---- streaming windows ----------------------------------------------------------------------

std::optional<UnifiedStreamingWindower::Window> UnifiedStreamingWindower::nextWindow(std::int64_t n,
                                                                                     bool isFinal) {
    // n is the total number of samples since the start, and consumedSamples is the end of the last
    // window, look-ahead included. With chunks of 10240 and a look-ahead of 5120, windows end at
    // 15360, 25600, 35840 and so on. Once the final window is out, every later call returns
    // nothing.
    if (finalFlushEmitted) {
        return std::nullopt;
    }
    std::int64_t end = consumedSamples + config.chunkSamples();
    if (consumedSamples == 0) {
        end += config.rightSamples();  // the first window also needs its look-ahead
    }
    bool last = false;
    if (end > n) {
        if (!isFinal) {
            // Not enough audio for a full chunk yet; nothing has changed, so the caller can ask
            // again when more has arrived.
            return std::nullopt;
        }
        // A last pass re-encodes the tail to decode the look-ahead the previous window held back.
        if (consumedSamples < n || (consumedSamples == n && n > 0)) {
            // The last window ends where the audio ends. If 25600 samples were already covered and
            // the input stops there, one more window ends at 25600, now with no frames held back.
            // Empty input yields no window.
            end = n;
            last = true;
        } else {
            return std::nullopt;
        }
    } else if (isFinal && end == n) {
        // The audio ends exactly on a regular window's end, so this window is made the last one
        // and no extra pass is needed.
        last = true;
    }
    if (last) {
        finalFlushEmitted = true;
    }
    const std::int64_t frame = config.frameSamples;
    std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
    // Rounded up to a frame boundary, so the frame index is exact and the window never exceeds its
    // size. With 1280-sample frames, a window of 20480 and an end of 30000, the start moves from
    // 9520 to 10240. Rounding down to 8960 would give 21040 samples, too many.
    start = (start + frame - 1) / frame * frame;
    consumedSamples = end;
    // The third value places the window's first frame on the whole timeline, and the fourth is how
    // many trailing frames to hold back. The last window holds back none, as no later one will
    // decode them.
    return Window{start, end, start / frame, last ? 0 : config.rightFrames};
}

}  // namespace murmeltide

namespace murmeltide::UnifiedModelSet {

MLModelConfiguration encoderConfiguration(const MLModelConfiguration& configured,
                                          UnifiedEncoderPrecision precision) {
    if (precision == UnifiedEncoderPrecision::int8 &&
        configured.computeUnits == MLComputeUnits::all) {
        // Starts from a default configuration, so nothing else set in the configured one carries
        // over.
        MLModelConfiguration fresh;
        fresh.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
        return fresh;
    }
    return configured;
}

MLModelConfiguration networkConfiguration() {
    MLModelConfiguration fresh;
    fresh.computeUnits = MLComputeUnits::cpuOnly;
    return fresh;
}

void load(const std::filesystem::path& folder, const std::string& encoderFile,
          const MLModelConfiguration& encoderConfig,
          const std::function<void(const Loaded& soFar)>& keep) {
    Loaded loaded;
    loaded.encoder = MLModel::load(folder / encoderFile, encoderConfig);
    // The set grows between calls: at this point only the encoder is filled in, and each later
    // call repeats the earlier parts.
    keep(loaded);
    loaded.decoder =
        MLModel::load(folder / ModelNames::ParakeetUnified::decoderFile, networkConfiguration());
    keep(loaded);
    loaded.jointDecision = MLModel::load(folder / ModelNames::ParakeetUnified::jointDecisionFile,
                                         networkConfiguration());
    keep(loaded);
    loaded.tokenizer =
        std::make_shared<const Tokenizer>(folder / std::string(ModelNames::ParakeetUnified::vocab));
    keep(loaded);
}

Encoded encode(const MLModel& encoder, const UnifiedMelExtractor& extractor,
               std::span<const float> window, std::int64_t validSampleCount) {
    const auto [mel, melLength] = extractor.extract(window, validSampleCount);
    const MLFeatureProviderPtr out =
        encoder.prediction(UnifiedEncoderFeatureProvider(mel, melLength), MLPredictionOptions{});
    Encoded encoded;
    encoded.frames = out->multiArray(Encoder::encoder);
    const MLMultiArrayPtr length = out->multiArray(Encoder::encoderLength);
    if (!encoded.frames || !length || length->count() < 1) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }
    const auto layout =
        streaming::frameLayout(*encoded.frames, "Unified encoder failed to produce output");
    // A length that is no number of frames counts as none.
    const double reported = length->numberAt(0);
    // Converting a double beyond the integer range is undefined, so the value is bounded before
    // the cast and then cut to the frames present. With 188 frames, a reported 190 becomes 188,
    // and a negative value or NaN becomes 0.
    encoded.validFrames =
        std::isfinite(reported)
            ? std::clamp<std::int64_t>(static_cast<std::int64_t>(std::clamp(reported, 0.0, 1e15)),
                                       0, layout.frames)
            : 0;
    return encoded;
}

}  // namespace murmeltide::UnifiedModelSet
