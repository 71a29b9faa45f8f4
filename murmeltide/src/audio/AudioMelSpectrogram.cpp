#include "murmeltide/audio/AudioMelSpectrogram.hpp"

#include "FftwPlanner.hpp"

#include <fftw3.h>
#include <kiss_fft.h>

#include <Eigen/Core>
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

namespace murmeltide {

std::mutex& detail::plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

constexpr float kFSp = 66.666664f;  // 200 / 3
constexpr float kMinLogHz = 1000.0f;
constexpr float kMinLogMel = 15.000001f;  // 1000 / 66.666664 in single precision
constexpr float kLogStep = 0.068751775f;  // ln(6.4) / 27

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Frames analysed side by side: the lanes of every per-bin and per-filter loop.
constexpr int kBatchFrames = 16;

using detail::plannerMutex;

// Natural logarithm of a positive normal float, written without branches so the loops that call
// it vectorise: the exponent is split off, the mantissa brought to [sqrt(1/2), sqrt(2)), and
// log(1 + f) taken from a minimax polynomial (relative error below 1e-7 over that interval).
inline float logOfNormal(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    auto exponent = static_cast<std::int32_t>(bits >> 23) - 126;
    float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);  // [0.5, 1)
    const bool low = m < 0.70710677f;
    exponent -= low ? 1 : 0;
    m = low ? m + m - 1.0f : m - 1.0f;
    const float z = m * m;
    float y = 7.0376836292e-2f;
    y = y * m - 1.1514610310e-1f;
    y = y * m + 1.1676998740e-1f;
    y = y * m - 1.2420140846e-1f;
    y = y * m + 1.4249322787e-1f;
    y = y * m - 1.6668057665e-1f;
    y = y * m + 2.0000714765e-1f;
    y = y * m - 2.4999993993e-1f;
    y = y * m + 3.3333331174e-1f;
    y *= m * z;
    const auto e = static_cast<float>(exponent);
    y += -2.12194440e-4f * e;
    y += -0.5f * z;
    return m + y + 0.693359375f * e;
}

}  // namespace

// The batched path's plan and buffers, and the filterbank as per-filter spans.
struct AudioMelSpectrogram::Batch {
    int bins = 0;
    fftwf_plan plan = nullptr;
    float* in = nullptr;            // kBatchFrames frames of nFFT samples
    fftwf_complex* out = nullptr;   // kBatchFrames spectra of `bins` values
    std::vector<float> power;       // [bin][frame]
    std::vector<float> energies;    // [filter][frame], then their logarithms
    std::vector<float> sums;        // per frame, to tell a non-finite spectrum
    std::vector<int> first, count;  // each filter's first non-zero bin and span length
    std::vector<std::size_t> at;    // where its weights start in `weights`
    std::vector<float> weights;

    ~Batch() {
        if (plan) {
            std::lock_guard lock(plannerMutex());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(in);
        fftwf_free(out);
    }
};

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

    if (nFFT_ <= 0 || winLength_ <= 0 || winLength_ > nFFT_ || !fftSetup_)
        return;
    auto batch = std::make_unique<Batch>();
    batch->bins = static_cast<int>(bins);
    batch->in = fftwf_alloc_real(static_cast<std::size_t>(kBatchFrames) * nFFT_);
    batch->out = fftwf_alloc_complex(static_cast<std::size_t>(kBatchFrames) * bins);
    if (!batch->in || !batch->out)
        return;
    {
        std::lock_guard lock(plannerMutex());
        int n = nFFT_;
        batch->plan =
            fftwf_plan_many_dft_r2c(1, &n, kBatchFrames, batch->in, nullptr, 1, nFFT_, batch->out,
                                    nullptr, 1, static_cast<int>(bins), FFTW_ESTIMATE);
    }
    if (!batch->plan)
        return;
    // Planning may scribble on the arrays; the samples outside the window must stay zero.
    std::memset(batch->in, 0, sizeof(float) * static_cast<std::size_t>(kBatchFrames) * nFFT_);
    batch->power.assign(bins * kBatchFrames, 0.0f);
    batch->energies.assign(static_cast<std::size_t>(nMels_) * kBatchFrames, 0.0f);
    batch->sums.assign(kBatchFrames, 0.0f);
    for (const auto& row : melFilterbank_) {
        std::size_t lo = 0;
        while (lo < row.size() && row[lo] == 0.0f)
            ++lo;
        std::size_t hi = row.size();
        while (hi > lo && row[hi - 1] == 0.0f)
            --hi;
        batch->first.push_back(static_cast<int>(lo));
        batch->count.push_back(static_cast<int>(hi - lo));
        batch->at.push_back(batch->weights.size());
        batch->weights.insert(batch->weights.end(), row.begin() + static_cast<std::ptrdiff_t>(lo),
                              row.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    batch_ = std::move(batch);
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

// Writes the window's winLength samples of the frame whose window starts at `start` in the
// working signal (pad zeros, the pre-emphasised input, pad zeros) without building that signal:
// each sample is pre-emphasised where it is read, with the same single-precision operations.
void AudioMelSpectrogram::windowInto(float* dst, const Input& input, std::int64_t start) const {
    const auto length = static_cast<std::int64_t>(input.audio.size());
    const std::int64_t window = winLength_;
    // Window positions j read input sample start + j - pad.
    const std::int64_t first = start - input.pad;
    const std::int64_t lo = std::clamp<std::int64_t>(-first, 0, window);
    const std::int64_t hi = std::clamp<std::int64_t>(length - first, lo, window);
    const float* x = input.audio.data();
    const float* w = hannWindow_.data();
    std::fill(dst, dst + lo, 0.0f);
    std::int64_t j = lo;
    if (preemph_ != 0.0f) {
        const float p = preemph_;
        if (j < hi && first + j == 0) {
            dst[j] = (x[0] - p * input.last) * w[j];
            ++j;
        }
        for (; j < hi; ++j)
            dst[j] = (x[first + j] - p * x[first + j - 1]) * w[j];
    } else {
        for (; j < hi; ++j)
            dst[j] = x[first + j] * w[j];
    }
    std::fill(dst + hi, dst + window, 0.0f);
}

void AudioMelSpectrogram::plainFrameEnergies() {
    const auto bins = static_cast<Eigen::Index>(powerSpec_.size());
    Eigen::Map<const RowMajor> bank(melFilterbankFlat_.data(), nMels_, bins);
    Eigen::Map<const Eigen::VectorXf> power(powerSpec_.data(), bins);
    Eigen::Map<Eigen::VectorXf> energies(melEnergies_.data(), nMels_);
    energies.noalias() = bank * power;
}

// Frames firstFrame ... firstFrame + frames - 1 (at most a batch) into the logarithms of their
// filter energies, batch_->energies[filter * kBatchFrames + frame].
void AudioMelSpectrogram::computeBatch(int frames, const Input& input, std::int64_t firstFrame,
                                       std::int64_t offset) {
    Batch& b = *batch_;
    const auto n = static_cast<std::size_t>(nFFT_);
    for (int f = 0; f < frames; ++f) {
        windowInto(b.in + static_cast<std::size_t>(f) * n + static_cast<std::size_t>(offset), input,
                   (firstFrame + f) * hopLength_ + offset);
    }
    fftwf_execute(b.plan);

    const auto bins = static_cast<std::size_t>(b.bins);
    float* power = b.power.data();
    for (int f = 0; f < frames; ++f) {
        const float* spectrum = b.out[static_cast<std::size_t>(f) * bins];
        for (std::size_t k = 0; k < bins; ++k) {
            const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
            power[k * kBatchFrames + static_cast<std::size_t>(f)] = re * re + im * im;
        }
    }
    // Lanes past `frames` hold the spectra of an earlier batch: finite or not, they are never
    // read back.
    float* sums = b.sums.data();
    std::fill(sums, sums + kBatchFrames, 0.0f);
    for (std::size_t k = 0; k < bins; ++k) {
        const float* row = power + k * kBatchFrames;
        for (int f = 0; f < kBatchFrames; ++f)
            sums[f] += row[f];
    }

    float* energies = b.energies.data();
    for (std::size_t m = 0; m < static_cast<std::size_t>(nMels_); ++m) {
        float acc[kBatchFrames] = {};
        const float* weights = b.weights.data() + b.at[m];
        const float* rows = power + static_cast<std::size_t>(b.first[m]) * kBatchFrames;
        for (int j = 0; j < b.count[m]; ++j) {
            const float weight = weights[j];
            const float* row = rows + static_cast<std::size_t>(j) * kBatchFrames;
            for (int f = 0; f < kBatchFrames; ++f)
                acc[f] += weight * row[f];
        }
        std::memcpy(energies + m * kBatchFrames, acc, sizeof acc);
    }

    const std::size_t values = static_cast<std::size_t>(nMels_) * kBatchFrames;
    const float floor = logFloor_;
    if (logFloorMode_ == LogFloorMode::additive) {
        for (std::size_t i = 0; i < values; ++i)
            energies[i] += floor;
    } else {
        for (std::size_t i = 0; i < values; ++i)
            energies[i] = std::max(energies[i], floor);
    }
    int outsideNormal = 0;
    for (std::size_t i = 0; i < values; ++i)
        outsideNormal |= !(energies[i] >= FLT_MIN && energies[i] <= FLT_MAX) ? 1 : 0;
    if (outsideNormal) {
        // Zero, subnormal, infinite or NaN energies (a zero floor, non-finite input) take the
        // library's logarithm, which the polynomial does not reproduce there.
        for (std::size_t i = 0; i < values; ++i) {
            const float e = energies[i];
            energies[i] = e >= FLT_MIN && e <= FLT_MAX ? logOfNormal(e) : std::log(e);
        }
    } else {
        for (std::size_t i = 0; i < values; ++i)
            energies[i] = logOfNormal(energies[i]);
    }

    for (int f = 0; f < frames; ++f) {
        if (std::isfinite(sums[f]))
            continue;
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        windowInto(frame_.data() + offset, input, (firstFrame + f) * hopLength_ + offset);
        computeFramePowerSpectrum();
        plainFrameEnergies();
        for (std::size_t m = 0; m < static_cast<std::size_t>(nMels_); ++m)
            energies[m * kBatchFrames + static_cast<std::size_t>(f)] = logOf(melEnergies_[m]);
    }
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

    const Input input{audio, lastAudioSample,
                      paddingMode == PaddingMode::center ? std::int64_t{nFFT_ / 2} : 0};
    result.mel.assign(static_cast<std::size_t>(padded) * static_cast<std::size_t>(nMels_), 0.0f);
    result.melLength = frames;
    result.numFrames = padded;

    const std::int64_t offset = (nFFT_ - winLength_) / 2;
    const auto mels = static_cast<std::size_t>(nMels_);
    const auto stride = static_cast<std::size_t>(padded);

    if (!batch_) {
        for (int t = 0; t < frames; ++t) {
            std::fill(frame_.begin(), frame_.end(), 0.0f);
            if (winLength_ <= nFFT_)
                windowInto(frame_.data() + offset, input,
                           static_cast<std::int64_t>(t) * hopLength_ + offset);
            computeFramePowerSpectrum();
            plainFrameEnergies();
            for (std::size_t m = 0; m < mels; ++m) {
                const float v = logOf(melEnergies_[m]);
                if (layout == Layout::timeMajor)
                    result.mel[static_cast<std::size_t>(t) * mels + m] = v;
                else
                    result.mel[m * stride + static_cast<std::size_t>(t)] = v;
            }
        }
        return result;
    }

    const float* logs = batch_->energies.data();
    for (int t0 = 0; t0 < frames; t0 += kBatchFrames) {
        const int count = std::min(kBatchFrames, frames - t0);
        computeBatch(count, input, t0, offset);
        if (layout == Layout::timeMajor) {
            float* out = result.mel.data() + static_cast<std::size_t>(t0) * mels;
            for (int b = 0; b < count; ++b) {
                for (std::size_t m = 0; m < mels; ++m)
                    out[static_cast<std::size_t>(b) * mels + m] = logs[m * kBatchFrames + b];
            }
        } else {
            for (std::size_t m = 0; m < mels; ++m) {
                std::memcpy(result.mel.data() + m * stride + static_cast<std::size_t>(t0),
                            logs + m * kBatchFrames,
                            sizeof(float) * static_cast<std::size_t>(count));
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
