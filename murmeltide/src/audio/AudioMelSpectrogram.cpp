#include "murmeltide/audio/AudioMelSpectrogram.hpp"

#include <kiss_fft.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace murmeltide {

namespace {

constexpr float kFSp = 66.666664f;  // 200 / 3
constexpr float kMinLogHz = 1000.0f;
constexpr float kMinLogMel = 15.000001f;  // 1000 / 66.666664 in single precision
constexpr float kLogStep = 0.068751775f;  // ln(6.4) / 27

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace

float AudioMelSpectrogram::hzToMel(float hz) {
    if (hz < kMinLogHz)
        return hz / kFSp;
    return kMinLogMel + std::log(hz / kMinLogHz) / kLogStep;
}

float AudioMelSpectrogram::melToHz(float mel) {
    if (mel >= kMinLogMel)
        return kMinLogHz * std::exp((mel - kMinLogMel) * kLogStep);
    return mel * kFSp;
}

std::vector<float> AudioMelSpectrogram::makeHannWindow(int length, bool periodic) {
    std::vector<float> w(static_cast<std::size_t>(std::max(length, 0)));
    const float d = static_cast<float>(periodic ? length : length - 1);
    for (int n = 0; n < length; ++n) {
        w[static_cast<std::size_t>(n)] =
            0.5f * (1.0f - std::cos((static_cast<float>(n) * 6.283185f) / d));
    }
    return w;
}

std::vector<std::vector<float>> AudioMelSpectrogram::makeMelFilterbank(int nFFT, int nMels,
                                                                       int sampleRate, float fMin,
                                                                       float fMax) {
    const int bins = nFFT / 2 + 1;
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i) {
        float mel =
            (static_cast<float>(i) * (melMax - melMin)) / static_cast<float>(nMels + 1) + melMin;
        hz[static_cast<std::size_t>(i)] = melToHz(mel);
    }
    std::vector<std::vector<float>> bank(static_cast<std::size_t>(nMels),
                                         std::vector<float>(static_cast<std::size_t>(bins)));
    for (int i = 0; i < nMels; ++i) {
        const float l = hz[static_cast<std::size_t>(i)];
        const float c = hz[static_cast<std::size_t>(i + 1)];
        const float r = hz[static_cast<std::size_t>(i + 2)];
        const float e = 2.0f / (r - l);
        for (int k = 0; k < bins; ++k) {
            const float f =
                (static_cast<float>(k) * static_cast<float>(sampleRate)) / static_cast<float>(nFFT);
            float weight = 0;
            if (l <= f && f < c) {
                weight = ((f - l) * e) / (c - l);
            } else if (c <= f && f <= r) {
                weight = ((r - f) * e) / (r - c);
            }
            bank[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = weight;
        }
    }
    return bank;
}

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength,
                                         int winLength, float preemph, int padTo, float logFloor,
                                         LogFloorMode logFloorMode, bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMin_(0),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(padTo < 2 ? 1 : padTo),
      windowPeriodic_(windowPeriodic) {
    hannWindow_ = makeHannWindow(winLength_, windowPeriodic_);
    melFilterbank_ = makeMelFilterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
    const std::size_t bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels_) * bins);
    for (const auto& row : melFilterbank_)
        melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    if (nFFT_ > 0)
        fftSetup_ = kiss_fft_alloc(nFFT_, 0, nullptr, nullptr);
    fftIn_.assign(2 * static_cast<std::size_t>(std::max(nFFT_, 0)), 0.0f);
    fftOut_.assign(fftIn_.size(), 0.0f);
    powerSpec_.assign(bins, 0.0f);
    melEnergies_.assign(static_cast<std::size_t>(nMels_), 0.0f);
    frame_.assign(static_cast<std::size_t>(std::max(nFFT_, 0)), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() {
    if (fftSetup_)
        kiss_fft_free(fftSetup_);
}

void AudioMelSpectrogram::computeFramePowerSpectrum() {
    if (!fftSetup_)
        return;
    for (int i = 0; i < nFFT_; ++i) {
        fftIn_[2 * static_cast<std::size_t>(i)] = frame_[static_cast<std::size_t>(i)];
        fftIn_[2 * static_cast<std::size_t>(i) + 1] = 0.0f;
    }
    kiss_fft(static_cast<kiss_fft_cfg>(fftSetup_),
             reinterpret_cast<const kiss_fft_cpx*>(fftIn_.data()),
             reinterpret_cast<kiss_fft_cpx*>(fftOut_.data()));
    for (std::size_t k = 0; k < powerSpec_.size(); ++k) {
        const float re = fftOut_[2 * k];
        const float im = fftOut_[2 * k + 1];
        powerSpec_[k] = re * re + im * im;
    }
}

int AudioMelSpectrogram::frameCount(std::int64_t samples, PaddingMode paddingMode) const noexcept {
    if (hopLength_ <= 0)
        return 0;
    const std::int64_t numerator = paddingMode == PaddingMode::center
                                       ? samples + 2 * (nFFT_ / 2) - winLength_
                                       : samples - nFFT_;
    const std::int64_t frames = numerator / hopLength_ + 1;  // truncates toward zero
    return static_cast<int>(std::clamp<std::int64_t>(frames, 0, INT32_MAX));
}

float AudioMelSpectrogram::logOf(float energy) const noexcept {
    return logFloorMode_ == LogFloorMode::additive ? std::log(energy + logFloor_)
                                                   : std::log(std::max(energy, logFloor_));
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatImpl(
    std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
    std::optional<int> expectedFrameCount, Layout layout) {
    FlatResult result;
    const int frames = expectedFrameCount
                           ? *expectedFrameCount
                           : frameCount(static_cast<std::int64_t>(audio.size()), paddingMode);
    if (audio.empty() || frames <= 0) {
        result.mel.assign(static_cast<std::size_t>(nMels_), 0.0f);
        result.melLength = 0;
        result.numFrames = 1;
        return result;
    }
    const int padded = (frames + padTo_ - 1) / padTo_ * padTo_;

    const std::size_t pad =
        paddingMode == PaddingMode::center ? static_cast<std::size_t>(nFFT_ / 2) : 0;
    std::vector<float> signal(audio.size() + 2 * pad, 0.0f);
    float* x = signal.data() + pad;
    if (preemph_ != 0.0f) {
        x[0] = audio[0] - preemph_ * lastAudioSample;
        for (std::size_t i = 1; i < audio.size(); ++i)
            x[i] = audio[i] - preemph_ * audio[i - 1];
    } else {
        std::memcpy(x, audio.data(), audio.size() * sizeof(float));
    }

    result.mel.assign(static_cast<std::size_t>(padded) * static_cast<std::size_t>(nMels_), 0.0f);
    result.melLength = frames;
    result.numFrames = padded;

    const std::size_t bins = powerSpec_.size();
    Eigen::Map<const RowMajor> bank(melFilterbankFlat_.data(), nMels_,
                                    static_cast<Eigen::Index>(bins));
    Eigen::Map<const Eigen::VectorXf> power(powerSpec_.data(), static_cast<Eigen::Index>(bins));
    Eigen::Map<Eigen::VectorXf> energies(melEnergies_.data(), nMels_);
    const std::int64_t offset = (nFFT_ - winLength_) / 2;
    const auto signalLength = static_cast<std::int64_t>(signal.size());

    for (int t = 0; t < frames; ++t) {
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        const std::int64_t start = static_cast<std::int64_t>(t) * hopLength_ + offset;
        const std::int64_t n = std::min<std::int64_t>(signalLength - start, winLength_);
        if (n > 0 && start >= 0) {
            const float* s = signal.data() + start;
            float* f = frame_.data() + offset;
            for (std::int64_t j = 0; j < n; ++j)
                f[j] = s[j] * hannWindow_[static_cast<std::size_t>(j)];
        }
        computeFramePowerSpectrum();
        energies.noalias() = bank * power;
        if (layout == Layout::timeMajor) {
            float* out =
                result.mel.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(nMels_);
            for (int m = 0; m < nMels_; ++m)
                out[m] = logOf(melEnergies_[static_cast<std::size_t>(m)]);
        } else {
            for (int m = 0; m < nMels_; ++m) {
                result.mel[static_cast<std::size_t>(m) * static_cast<std::size_t>(padded) +
                           static_cast<std::size_t>(t)] =
                    logOf(melEnergies_[static_cast<std::size_t>(m)]);
            }
        }
    }
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(
    std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
    std::optional<int> expectedFrameCount) {
    return computeFlatImpl(audio, lastAudioSample, paddingMode, expectedFrameCount,
                           Layout::timeMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(
    std::span<const float> audio, float lastAudioSample) {
    return computeFlatImpl(audio, lastAudioSample, PaddingMode::center, std::nullopt,
                           Layout::timeMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                 float lastAudioSample) {
    return computeFlatImpl(audio, lastAudioSample, PaddingMode::center, std::nullopt,
                           Layout::melMajor);
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    NestedResult result;
    if (hopLength_ <= 0)
        return result;
    const std::int64_t framesMinusOne =
        (static_cast<std::int64_t>(audio.size()) - winLength_) / hopLength_;
    if (framesMinusOne < 0)
        return result;
    const auto frames = static_cast<std::size_t>(framesMinusOne + 1);

    std::vector<std::vector<float>> perMel(static_cast<std::size_t>(nMels_),
                                           std::vector<float>(frames));
    for (std::size_t t = 0; t < frames; ++t) {
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        for (int j = 0; j < winLength_ && j < nFFT_; ++j) {
            const std::size_t index =
                t * static_cast<std::size_t>(hopLength_) + static_cast<std::size_t>(j);
            if (index < audio.size())
                frame_[static_cast<std::size_t>(j)] =
                    audio[index] * hannWindow_[static_cast<std::size_t>(j)];
        }
        if (fftSetup_) {
            computeFramePowerSpectrum();
        } else {
            std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
        }
        for (int m = 0; m < nMels_; ++m) {
            const auto& weights = melFilterbank_[static_cast<std::size_t>(m)];
            float energy = 0;
            for (std::size_t k = 0; k < weights.size(); ++k)
                energy += weights[k] * powerSpec_[k];
            perMel[static_cast<std::size_t>(m)][t] = logOf(energy);
        }
    }
    result.mel.push_back(std::move(perMel));
    result.melLength = static_cast<int>(frames);
    return result;
}

}  // namespace murmeltide
