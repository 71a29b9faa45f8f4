#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace murmeltide {
class AudioMelSpectrogram;
}

namespace murmeltide::tts {

// The reference encoder's input: a normalised log-mel spectrogram with reflection padding, a
// periodic Hann window centred in the FFT frame, the power spectrum, an HTK mel filterbank
// without area normalisation and (ln(e + logEps) - mean) / std. Not for concurrent use: the
// transform's buffers are shared by the calls.
class StyleTTS2MelExtractor {
public:
    struct Mel {
        std::vector<float> values;  // nMels x frames, band-major
        int frames = 0;
    };

    // Needs nFFT >= 1, winLength in [1, nFFT] and hopLength >= 1 (std::invalid_argument
    // otherwise). sampleRate builds the filterbank only.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int sampleRate,
                          float mean, float std, float logEps);
    // The engine's settings.
    StyleTTS2MelExtractor();
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    Mel extract(std::span<const float> samples);

    // Mirror padding that repeats the edge sample instead of running off a short signal.
    static std::vector<float> reflectPad(std::span<const float> x, std::int64_t pad);
    static std::vector<float> hannWindow(int length, int fftLength);
    // bands x (fftLength / 2 + 1) weights, row-major.
    static std::vector<float> melFilterbank(int bands, int fftLength, float sampleRate, float fLow,
                                            float fHigh);

    const std::vector<float>& window() const noexcept { return window_; }
    const std::vector<float>& melFilterbankFlat() const noexcept { return filterbank_; }
    int nFreqBins() const noexcept { return nFreqBins_; }
    int nMels() const noexcept { return nMels_; }

private:
    int nFFT_, winLength_, hopLength_, nMels_;
    float mean_, std_, logEps_;
    std::vector<float> window_;
    std::vector<float> filterbank_;
    int nFreqBins_;
    // Per band, the bins [first, last) whose weights are not zero: the rest adds nothing.
    std::vector<std::pair<int, int>> spans_;
    // Its DFT plan and frame buffers; nothing else of it is used.
    std::unique_ptr<AudioMelSpectrogram> transform_;
};

}  // namespace murmeltide::tts
