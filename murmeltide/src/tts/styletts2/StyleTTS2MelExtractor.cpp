/*
 * Turns samples into a normalised log-mel matrix: the signal is mirrored at both ends, cut into
 * overlapping windowed frames, transformed to power spectra, weighted by triangular filters and
 * standardised. The constructor builds the window, the filter rows and their non-zero spans once,
 * and extract only reads them. The transform is borrowed from an AudioMelSpectrogram through its
 * frame and power buffers, which extract overwrites, so two calls must not run on one instance at
 * the same time.
 */
#include "murmeltide/tts/styletts2/StyleTTS2MelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"

namespace murmeltide::tts {

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels,
                                             int sampleRate, float mean, float std, float logEps)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEps),
      nFreqBins_(nFFT / 2 + 1) {
    // These checks must come before the tables are built. hannWindow writes at offset + i without
    // a bounds check, so a window of 8 in an FFT of 4 would start at index -2.
    if (nFFT < 1 || winLength < 1 || winLength > nFFT || hopLength < 1 || nMels < 1)
        throw std::invalid_argument("StyleTTS2MelExtractor: unusable settings");
    window_ = hannWindow(winLength, nFFT);
    const auto rate = static_cast<float>(sampleRate);
    filterbank_ = melFilterbank(nMels, nFFT, rate, 0.0f, rate * 0.5f);
    spans_.resize(static_cast<std::size_t>(nMels));
    // Each span is the half-open range of bins with non-zero weight: a row 0, 0, 0.5, 1, 0.5, 0
    // gives {2, 5}. An all-zero row gives an empty span, and its band then comes out as the log of
    // logEps alone.
    for (int b = 0; b < nMels; ++b) {
        const float* row = filterbank_.data() + static_cast<std::size_t>(b) * nFreqBins_;
        int first = 0, last = nFreqBins_;
        while (first < last && row[first] == 0.0f)
            ++first;
        while (last > first && row[last - 1] == 0.0f)
            --last;
        spans_[static_cast<std::size_t>(b)] = {first, last};
    }
    transform_ = std::make_unique<AudioMelSpectrogram>(sampleRate, nMels, nFFT, hopLength,
                                                       winLength, 0.0f, 1, logEps);
}

StyleTTS2MelExtractor::StyleTTS2MelExtractor()
    : StyleTTS2MelExtractor(StyleTTS2Constants::nFFT, StyleTTS2Constants::winLength,
                            StyleTTS2Constants::hopLength, StyleTTS2Constants::nMels,
                            StyleTTS2Constants::melSampleRate, StyleTTS2Constants::melMean,
                            StyleTTS2Constants::melStd, StyleTTS2Constants::logEps) {}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

// Mirrors around the edge sample without repeating it: 1 2 3 4 with pad 2 becomes 3 2 1 2 3 4 3 2.
// When the input is shorter than the pad, indices are clamped, so the far end sample repeats
// instead of the read leaving the span.
std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> x, std::int64_t pad) {
    const auto n = static_cast<std::int64_t>(x.size());
    if (pad <= 0)
        return {x.begin(), x.end()};
    // Without this case the clamp to n - 1 would index element -1.
    if (n == 0)
        return std::vector<float>(static_cast<std::size_t>(2 * pad), 0.0f);
    std::vector<float> out(static_cast<std::size_t>(n + 2 * pad));
    for (std::int64_t i = 0; i < pad; ++i)
        out[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(std::min(n - 1, pad - i))];
    std::copy(x.begin(), x.end(), out.begin() + pad);
    for (std::int64_t j = 0; j < pad; ++j)
        out[static_cast<std::size_t>(pad + n + j)] =
            x[static_cast<std::size_t>(std::max<std::int64_t>(0, n - 2 - j))];
    return out;
}

// Periodic Hann window, divided by length and not length - 1: length 4 gives 0, 0.5, 1, 0.5. It
// sits centred in fftLength values, with zeros on both sides.
std::vector<float> StyleTTS2MelExtractor::hannWindow(int length, int fftLength) {
    std::vector<float> w(static_cast<std::size_t>(std::max(fftLength, 0)), 0.0f);
    const int offset = (fftLength - length) / 2;
    constexpr float twoPi = 6.2831855f;
    for (int i = 0; i < length; ++i)
        w[static_cast<std::size_t>(offset + i)] =
            0.5f * (1.0f - std::cos(static_cast<float>(i) * twoPi / static_cast<float>(length)));
    return w;
}

std::vector<float> StyleTTS2MelExtractor::melFilterbank(int bands, int fftLength, float sampleRate,
                                                        float fLow, float fHigh) {
    const int bins = fftLength / 2 + 1;
    const float binWidth = sampleRate / static_cast<float>(fftLength);
    const auto toMel = [](float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); };
    const float mLow = toMel(fLow), mHigh = toMel(fHigh);
    // The edges are evenly spaced in mel, not in hertz. Band b uses points b, b + 1 and b + 2, so
    // it peaks where band b + 1 begins, and bands filters need bands + 2 points.
    std::vector<float> hz(static_cast<std::size_t>(bands) + 2);
    for (int i = 0; i < bands + 2; ++i) {
        const float m =
            mLow + (static_cast<float>(i) / static_cast<float>(bands + 1)) * (mHigh - mLow);
        hz[static_cast<std::size_t>(i)] = 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f);
    }
    std::vector<float> fb(static_cast<std::size_t>(bands) * static_cast<std::size_t>(bins), 0.0f);
    for (int b = 0; b < bands; ++b) {
        const float left = hz[static_cast<std::size_t>(b)];
        const float centre = hz[static_cast<std::size_t>(b) + 1];
        const float right = hz[static_cast<std::size_t>(b) + 2];
        for (int k = 0; k < bins; ++k) {
            const float f = binWidth * static_cast<float>(k);
            float w = 0.0f;
            // The triangle peaks at 1 whatever its width; there is no scaling by area. The width
            // tests keep coinciding edges from dividing by zero.
            if (f < left || f > right)
                w = 0.0f;
            else if (f <= centre)
                w = centre - left > 0 ? (f - left) / (centre - left) : 0.0f;
            else
                w = right - centre > 0 ? (right - f) / (right - centre) : 0.0f;
            fb[static_cast<std::size_t>(b) * bins + static_cast<std::size_t>(k)] =
                std::max(w, 0.0f);
        }
    }
    return fb;
}

StyleTTS2MelExtractor::Mel StyleTTS2MelExtractor::extract(std::span<const float> samples) {
    const std::vector<float> padded = reflectPad(samples, nFFT_ / 2);
    Mel mel;
    const auto length = static_cast<std::int64_t>(padded.size());
    if (length < nFFT_)
        return mel;
    // For an even nFFT the padding adds exactly nFFT samples, so n samples give n / hop + 1
    // frames: 1000 samples with hop 300 give 4. Empty input then still yields one frame of zeros.
    const std::int64_t frames = (length - nFFT_) / hopLength_ + 1;
    mel.frames = static_cast<int>(frames);
    mel.values.assign(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(frames), 0.0f);
    std::vector<float>& frame = transform_->frame();
    const std::vector<float>& power = transform_->powerSpec();
    // Only the window's span is non-zero: the rest of the frame stays zero from frame to frame.
    const int offset = (nFFT_ - winLength_) / 2;
    // The buffer belongs to transform_ and outlives this call, so it may hold other contents on
    // entry.
    std::fill(frame.begin(), frame.end(), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* in = padded.data() + t * hopLength_;
        for (int i = offset; i < offset + winLength_; ++i)
            frame[static_cast<std::size_t>(i)] = in[i] * window_[static_cast<std::size_t>(i)];
        transform_->computeFramePowerSpectrum();
        for (int b = 0; b < nMels_; ++b) {
            const auto [first, last] = spans_[static_cast<std::size_t>(b)];
            const float* row = filterbank_.data() + static_cast<std::size_t>(b) * nFreqBins_;
            float e = 0.0f;
            for (int k = first; k < last; ++k)
                e += row[k] * power[static_cast<std::size_t>(k)];
            // The layout is band-major: all frames of band 0, then all of band 1. logEps keeps the
            // logarithm finite when a band has no energy.
            mel.values[static_cast<std::size_t>(b) * static_cast<std::size_t>(frames) +
                       static_cast<std::size_t>(t)] = (std::log(e + logEps_) - mean_) / std_;
        }
    }
    return mel;
}

}  // namespace murmeltide::tts
