#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace murmeltide {

// Log-mel spectrograms of mono audio. Construction precomputes the window, the Slaney mel
// filterbank and the DFT plans and allocates every per-frame buffer, so a flat computation
// allocates only its output (samples are pre-emphasised and padded where they are read). Not for
// concurrent use: computations share the work buffers.
//
// The flat forms run frames in batches: one DFT call per batch (for an even nFFT each frame's
// samples taken as half as many complex ones through a DFT of half the size, the real input's
// spectrum built from it), then the power spectrum, the filterbank (each triangle as its span of
// non-zero weights) and the logarithm with the frames of the batch side by side, so each step is
// one vectorised loop. A frame whose power spectrum is not finite is computed again the plain way
// (complex DFT, dense product), which is what decides how NaN and infinite samples spread into its
// values; an input whose samples are finite and small enough that no energy can overflow skips that
// check.
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames computed
        int numFrames = 0;  // frames held, a multiple of padTo
    };
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
        int melLength = 0;
    };

    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512,
                                 int hopLength = 160, int winLength = 400, float preemph = 0.97f,
                                 int padTo = 1, float logFloor = 5.9604645e-8f,
                                 LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // Time-major: frame after frame, nMels values each.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                     PaddingMode paddingMode,
                                     std::optional<int> expectedFrameCount = std::nullopt);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0);
    // Mel-major: mel m of frame t at m * numFrames + t; centre padding, computed frame count.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
    // No padding and no pre-emphasis; the window sits at the start of each DFT frame.
    NestedResult compute(std::span<const float> audio);

    static std::vector<float> makeHannWindow(int length, bool periodic);
    static std::vector<std::vector<float>> makeMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                             float fMin, float fMax);
    static float hzToMel(float hz);
    static float melToHz(float mel);

    // Analyses frame() into powerSpec() (|X[k]|^2 for k = 0 ... nFFT/2, unscaled).
    void computeFramePowerSpectrum();
    std::vector<float>& frame() noexcept { return frame_; }
    const std::vector<float>& powerSpec() const noexcept { return powerSpec_; }

    int sampleRate() const noexcept { return sampleRate_; }
    int nFFT() const noexcept { return nFFT_; }
    int hopLength() const noexcept { return hopLength_; }
    int winLength() const noexcept { return winLength_; }
    float fMin() const noexcept { return fMin_; }
    float fMax() const noexcept { return fMax_; }
    float preemph() const noexcept { return preemph_; }
    float logFloor() const noexcept { return logFloor_; }
    LogFloorMode logFloorMode() const noexcept { return logFloorMode_; }
    float padValue() const noexcept { return 0.0f; }
    int nMels() const noexcept { return nMels_; }
    int padTo() const noexcept { return padTo_; }
    bool windowPeriodic() const noexcept { return windowPeriodic_; }
    const std::vector<float>& hannWindow() const noexcept { return hannWindow_; }
    const std::vector<std::vector<float>>& melFilterbank() const noexcept { return melFilterbank_; }
    const std::vector<float>& melFilterbankFlat() const noexcept { return melFilterbankFlat_; }

    // The frame count for `samples` input samples, before rounding up to padTo.
    int frameCount(std::int64_t samples, PaddingMode paddingMode) const noexcept;

private:
    enum class Layout { timeMajor, melMajor };
    FlatResult computeFlatImpl(std::span<const float> audio, float lastAudioSample,
                               PaddingMode paddingMode, std::optional<int> expectedFrameCount,
                               Layout layout);
    float logOf(float energy) const noexcept;
    // A computation's input: the samples, the previous chunk's last sample and the padding.
    struct Input {
        std::span<const float> audio;
        float last;
        std::int64_t pad;
    };
    void windowInto(float* dst, const Input& input, std::int64_t start) const;
    void plainFrameEnergies();
    struct Batch;
    bool isTame(const Input& input, std::int64_t begin, std::int64_t end) const noexcept;
    void powerByBin(Batch& batch) const noexcept;
    void planHalfSpectra(Batch& batch) const;
    void powerFromHalves(Batch& batch) const noexcept;
    void computeBatch(int frames, const Input& input, std::int64_t firstFrame, std::int64_t offset,
                      bool tame, float* logs, std::size_t logStride);
    // isTame and computeBatch take the copy of their body built for the active vector path.
    struct VectorPaths;
    bool isTameBody(const Input& input, std::int64_t begin, std::int64_t end) const noexcept;
    void computeBatchBody(int frames, const Input& input, std::int64_t firstFrame,
                          std::int64_t offset, bool tame, float* logs, std::size_t logStride);

    int sampleRate_, nFFT_, hopLength_, winLength_;
    float fMin_, fMax_, preemph_, logFloor_;
    LogFloorMode logFloorMode_;
    int nMels_, padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    void* fftSetup_ = nullptr;           // kiss_fft_cfg
    std::vector<float> fftIn_, fftOut_;  // interleaved complex, nFFT each
    std::vector<float> powerSpec_;
    std::vector<float> melEnergies_;
    std::vector<float> frame_;
    std::unique_ptr<Batch> batch_;  // absent when the batched DFT cannot be planned
};

}  // namespace murmeltide
