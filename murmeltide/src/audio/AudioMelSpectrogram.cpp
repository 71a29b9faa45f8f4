#include "murmeltide/audio/AudioMelSpectrogram.hpp"

#include "FftwPlanner.hpp"
#include "LanesDft.hpp"
#include "common/CpuFeatures.hpp"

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
// Batches whose logarithms are gathered before they go out: a mel-major result is then written
// in runs of kBlockFrames values per filter instead of one cache line per filter and batch, and
// the samples a block reads are checked just before they are windowed, while they are at hand.
constexpr int kBlockBatches = 2;
constexpr int kBlockFrames = kBatchFrames * kBlockBatches;

// The batch's loops are lane-parallel: on the AVX2 and AVX-512 paths (common/CpuFeatures.hpp)
// other copies of them run eight or sixteen lanes a step instead of four. Each lane's arithmetic
// is the same (no multiply and add is fused into one, which AVX-512 would allow), so every copy
// gives the same values.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
// What the batch's loops call is inlined into each copy, so it runs at that copy's width.
#if defined(__clang__) || defined(__GNUC__)
#define MURMELTIDE_INLINE __attribute__((always_inline))
#else
#define MURMELTIDE_INLINE
#endif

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
    // Values from one spectrum to the next: `bins` rounded up to even, so every spectrum starts
    // 16-byte aligned and the DFT takes its vectorised codelets for all of them.
    int spectrumStride = 0;
    fftwf_plan plan = nullptr;
    float* in = nullptr;           // kBatchFrames frames of nFFT samples
    fftwf_complex* out = nullptr;  // kBatchFrames spectra of `bins` values, spectrumStride apart
    // An even nFFT takes each frame's n real samples as n / 2 complex ones (even samples real,
    // odd ones imaginary) through a complex DFT of half the size, and builds the real input's
    // spectrum from it: the same transform the real-input plan makes, in about half its work.
    fftwf_plan halfPlan = nullptr;
    fftwf_complex* half = nullptr;  // kBatchFrames spectra of nFFT / 2 values, halfStride apart
    // nFFT / 2 values and the first again after the last, so the mirrored value of every bin
    // lies in the array; one more keeps each spectrum 16-byte aligned.
    int halfStride = 0;
    std::vector<float> twiddleRe, twiddleIm;  // exp(-2 pi i k / nFFT), k = 0 ... nFFT / 4
    std::vector<float> rows;                  // [frame][bin] powers, rowStride apart
    int rowStride = 0;
    std::vector<float> power;     // [bin][frame]
    std::vector<float> energies;  // [filter][frame], then their logarithms
    std::vector<float> sums;      // per frame, to tell a non-finite spectrum
    std::vector<float> block;     // [filter][frame] logarithms of kBlockFrames frames
    // How large a frame's energy can grow per unit of the largest input sample squared: the
    // window's sum squared times the largest sum of one filter's weights.
    double energyBound = 0;
    std::vector<int> first, count;  // each filter's first non-zero bin and span length
    std::vector<std::size_t> at;    // where its weights start in `weights`
    std::vector<float> weights;
    // For power-of-two sizes: the sixteen frames' spectra in the lanes of one vector each.
    std::unique_ptr<detail::LanesDft> lanes;
    // The window where it lies in the DFT frame (nFFT values, zero around it), for the lanes to
    // window a whole batch of frames as they read them; empty when the window does not fit.
    std::vector<float> frameWindow;
    int readBegin = 0, readEnd = 0;  // the positions of a DFT frame a batch may read

    ~Batch() {
        if (plan || halfPlan) {
            std::lock_guard lock(plannerMutex());
            if (plan)
                fftwf_destroy_plan(plan);
            if (halfPlan)
                fftwf_destroy_plan(halfPlan);
        }
        fftwf_free(in);
        fftwf_free(out);
        fftwf_free(half);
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
    batch->spectrumStride = batch->bins + (batch->bins & 1);
    batch->out = fftwf_alloc_complex(static_cast<std::size_t>(kBatchFrames) *
                                     static_cast<std::size_t>(batch->spectrumStride));
    if (!batch->in || !batch->out)
        return;
    const int offset = (nFFT_ - winLength_) / 2;
    batch->readBegin = offset;
    batch->readEnd = offset + winLength_;
    if (detail::LanesDft::fits(nFFT_) && kBatchFrames == detail::LanesDft::kLanes) {
        batch->lanes = std::make_unique<detail::LanesDft>(nFFT_, offset, offset + winLength_);
        if (!batch->lanes->ready()) {
            batch->lanes.reset();
        } else if (offset >= 0) {
            batch->frameWindow.assign(static_cast<std::size_t>(nFFT_), 0.0f);
            std::copy(hannWindow_.begin(), hannWindow_.end(), batch->frameWindow.begin() + offset);
            batch->readBegin = std::min(offset, batch->lanes->readBegin());
            batch->readEnd = std::max(offset + winLength_, batch->lanes->readEnd());
        }
    }
    // The lanes make every spectrum of a power-of-two size; FFTW's plans are for the others.
    if (!batch->lanes) {
        {
            std::lock_guard lock(plannerMutex());
            int n = nFFT_;
            batch->plan = fftwf_plan_many_dft_r2c(1, &n, kBatchFrames, batch->in, nullptr, 1, nFFT_,
                                                  batch->out, nullptr, 1, batch->spectrumStride,
                                                  FFTW_ESTIMATE);
        }
        if (!batch->plan)
            return;
    }
    // Planning may scribble on the arrays; the samples outside the window must stay zero.
    std::memset(batch->in, 0, sizeof(float) * static_cast<std::size_t>(kBatchFrames) * nFFT_);
    // Every lane's spectrum is read, including those a short batch leaves alone.
    std::memset(batch->out, 0,
                sizeof(fftwf_complex) * static_cast<std::size_t>(kBatchFrames) *
                    static_cast<std::size_t>(batch->spectrumStride));
    if (!batch->lanes)
        planHalfSpectra(*batch);
    batch->power.assign(bins * kBatchFrames, 0.0f);
    batch->energies.assign(static_cast<std::size_t>(nMels_) * kBatchFrames, 0.0f);
    batch->sums.assign(kBatchFrames, 0.0f);
    batch->block.assign(static_cast<std::size_t>(nMels_) * kBlockFrames, 0.0f);
    double windowSum = 0;
    for (float w : hannWindow_)
        windowSum += std::fabs(static_cast<double>(w));
    // A negative or non-finite weight (a filter of no width) leaves no bound: every batch is then
    // checked.
    double widestFilter = 0;
    for (const auto& row : melFilterbank_) {
        double weights = 0;
        for (float w : row)
            weights += w >= 0.0f && w <= FLT_MAX ? static_cast<double>(w) : HUGE_VAL;
        widestFilter = std::max(widestFilter, weights);
    }
    batch->energyBound = windowSum * windowSum * widestFilter;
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

// The half-size plan and what building the spectra from it needs; without it (an odd or tiny
// nFFT, a plan FFTW cannot make) every batch takes the real-input plan.
void AudioMelSpectrogram::planHalfSpectra(Batch& batch) const {
    if (nFFT_ % 2 != 0 || nFFT_ < 8)
        return;
    const int m = nFFT_ / 2;
    batch.halfStride = m + 2;
    batch.half = fftwf_alloc_complex(static_cast<std::size_t>(kBatchFrames) *
                                     static_cast<std::size_t>(batch.halfStride));
    if (!batch.half)
        return;
    {
        std::lock_guard lock(plannerMutex());
        int n = m;
        // Planning only reads the layout; the frames' samples are left as they are.
        batch.halfPlan = fftwf_plan_many_dft(
            1, &n, kBatchFrames, reinterpret_cast<fftwf_complex*>(batch.in), nullptr, 1, m,
            batch.half, nullptr, 1, batch.halfStride, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    if (!batch.halfPlan)
        return;
    std::memset(batch.half, 0,
                sizeof(fftwf_complex) * static_cast<std::size_t>(kBatchFrames) *
                    static_cast<std::size_t>(batch.halfStride));
    // Room for whole blocks of eight past the last twiddle and the last bin.
    const std::size_t quarter = static_cast<std::size_t>(m / 2);
    batch.twiddleRe.assign(quarter + 8, 0.0f);
    batch.twiddleIm.assign(quarter + 8, 0.0f);
    for (std::size_t k = 0; k <= quarter; ++k) {
        const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(nFFT_);
        batch.twiddleRe[k] = static_cast<float>(std::cos(angle));
        batch.twiddleIm[k] = static_cast<float>(std::sin(angle));
    }
    batch.rowStride = (batch.bins + 7) / 8 * 8;
    batch.rows.assign(
        static_cast<std::size_t>(kBatchFrames) * static_cast<std::size_t>(batch.rowStride), 0.0f);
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
MURMELTIDE_INLINE void AudioMelSpectrogram::windowInto(float* dst, const Input& input,
                                                       std::int64_t start) const {
    const auto length = static_cast<std::int64_t>(input.audio.size());
    const std::int64_t window = winLength_;
    // Window positions j read input sample start + j - pad.
    const std::int64_t first = start - input.pad;
    const std::int64_t lo = std::clamp<std::int64_t>(-first, 0, window);
    const std::int64_t hi = std::clamp<std::int64_t>(length - first, lo, window);
    // The frame, the samples and the window never overlap: the loops below may run vectorised.
    float* __restrict out = dst;
    const float* __restrict x = input.audio.data();
    const float* __restrict w = hannWindow_.data();
    std::fill(out, out + lo, 0.0f);
    std::int64_t j = lo;
    if (preemph_ != 0.0f) {
        const float p = preemph_;
        if (j < hi && first + j == 0) {
            out[j] = (x[0] - p * input.last) * w[j];
            ++j;
        }
        for (; j < hi; ++j)
            out[j] = (x[first + j] - p * x[first + j - 1]) * w[j];
    } else {
        for (; j < hi; ++j)
            out[j] = x[first + j] * w[j];
    }
    std::fill(out + hi, out + window, 0.0f);
}

void AudioMelSpectrogram::plainFrameEnergies() {
    const auto bins = static_cast<Eigen::Index>(powerSpec_.size());
    Eigen::Map<const RowMajor> bank(melFilterbankFlat_.data(), nMels_, bins);
    Eigen::Map<const Eigen::VectorXf> power(powerSpec_.data(), bins);
    Eigen::Map<Eigen::VectorXf> energies(melEnergies_.data(), nMels_);
    energies.noalias() = bank * power;
}

namespace {

#if defined(__clang__)
using Lanes4 = float __attribute__((vector_size(16)));

inline Lanes4 load4(const float* p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight lanes are two registers without AVX. The values never cross a call (what uses them is
// inlined), so the calling convention for them, which the compiler warns of, never applies.
#pragma clang diagnostic ignored "-Wpsabi"
using Lanes8 = float __attribute__((vector_size(32)));

inline Lanes8 load8(const float* p) {
    Lanes8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four rows of four values into four columns: column i (value i of every row) goes to
// out + i * stride.
inline void storeTurned(float* out, std::size_t stride, Lanes4 r0, Lanes4 r1, Lanes4 r2,
                        Lanes4 r3) {
    const Lanes4 lo01 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Lanes4 lo23 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Lanes4 hi01 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Lanes4 hi23 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    const Lanes4 columns[4] = {__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5),
                               __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7),
                               __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5),
                               __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7)};
    for (std::size_t i = 0; i < 4; ++i)
        std::memcpy(out + i * stride, &columns[i], sizeof(Lanes4));
}

// |X|^2 of the four complex values at p (re, im, re, im, ...).
inline Lanes4 power4(const float* p) {
    const Lanes4 a = load4(p), b = load4(p + 4);
    const Lanes4 a2 = a * a, b2 = b * b;
    return __builtin_shufflevector(a2, b2, 0, 2, 4, 6) +
           __builtin_shufflevector(a2, b2, 1, 3, 5, 7);
}
#endif

}  // namespace

// power[k * kBatchFrames + f] = |spectrum f at bin k|^2 for every bin and lane. Four bins of four
// frames at a time are squared and turned as one block, so no value is stored twice.
MURMELTIDE_INLINE void AudioMelSpectrogram::powerByBin(Batch& b) const noexcept {
    const auto bins = static_cast<std::size_t>(b.bins);
    const auto stride = static_cast<std::size_t>(b.spectrumStride);
    constexpr auto lanes = static_cast<std::size_t>(kBatchFrames);
    const float* spectra = b.out[0];
    float* power = b.power.data();
    std::size_t k = 0;
#if defined(__clang__)
    for (; k + 4 <= bins; k += 4) {
        for (std::size_t f = 0; f < lanes; f += 4) {
            const float* at = spectra + 2 * (f * stride + k);
            storeTurned(power + k * lanes + f, lanes, power4(at), power4(at + 2 * stride),
                        power4(at + 4 * stride), power4(at + 6 * stride));
        }
    }
#endif
    for (; k < bins; ++k) {
        for (std::size_t f = 0; f < lanes; ++f) {
            const float* value = spectra + 2 * (f * stride + k);
            power[k * lanes + f] = value[0] * value[0] + value[1] * value[1];
        }
    }
}

// power[k * kBatchFrames + f] for every bin and lane from the half-size spectra. With Z the DFT
// of z[j] = x[2j] + i x[2j + 1] (m = nFFT / 2 values), E[k] = (Z[k] + conj Z[m - k]) / 2 and
// O[k] = (Z[k] - conj Z[m - k]) / 2i are the spectra of the even and the odd samples, and with
// W = exp(-2 pi i k / nFFT), X[k] = E + W O and X[m - k] = conj(E - W O): one pass over
// k = 0 ... m / 2 gives every bin. The halving is exact, so no sum is larger than the spectra.
// Each frame's powers go to a row of their own, then are turned four bins of four frames at a
// time into the bin-major layout the filterbank reads.
MURMELTIDE_INLINE void AudioMelSpectrogram::powerFromHalves(Batch& b) const noexcept {
    const auto m = static_cast<std::size_t>(nFFT_ / 2);
    const std::size_t quarter = m / 2;
    const auto stride = static_cast<std::size_t>(b.halfStride);
    const auto rowStride = static_cast<std::size_t>(b.rowStride);
    const float* wr = b.twiddleRe.data();
    const float* wi = b.twiddleIm.data();
    for (std::size_t f = 0; f < static_cast<std::size_t>(kBatchFrames); ++f) {
        float* z = b.half[f * stride];
        z[2 * m] = z[0];
        z[2 * m + 1] = z[1];
        float* row = b.rows.data() + f * rowStride;
        std::size_t k = 0;
#if defined(__clang__)
        const Lanes8 halfOf = Lanes8{} + 0.5f;
        for (; k + 7 <= quarter; k += 8) {
            const Lanes8 a = load8(z + 2 * k), c = load8(z + 2 * k + 8);
            const Lanes8 zr = __builtin_shufflevector(a, c, 0, 2, 4, 6, 8, 10, 12, 14);
            const Lanes8 zi = __builtin_shufflevector(a, c, 1, 3, 5, 7, 9, 11, 13, 15);
            // Z[m - k - 7] ... Z[m - k], turned so lane i holds Z[m - k - i].
            const Lanes8 d = load8(z + 2 * (m - k - 7)), e = load8(z + 2 * (m - k - 7) + 8);
            const Lanes8 yr = __builtin_shufflevector(d, e, 14, 12, 10, 8, 6, 4, 2, 0);
            const Lanes8 yi = __builtin_shufflevector(d, e, 15, 13, 11, 9, 7, 5, 3, 1);
            const Lanes8 er = halfOf * (zr + yr), ei = halfOf * (zi - yi);
            const Lanes8 orr = halfOf * (zi + yi), oi = halfOf * (yr - zr);
            const Lanes8 twr = load8(wr + k), twi = load8(wi + k);
            const Lanes8 tr = twr * orr - twi * oi, ti = twr * oi + twi * orr;
            const Lanes8 pr = er + tr, pi = ei + ti, qr = er - tr, qi = ei - ti;
            const Lanes8 low = pr * pr + pi * pi, high = qr * qr + qi * qi;
            std::memcpy(row + k, &low, sizeof low);
            const Lanes8 turned = __builtin_shufflevector(high, high, 7, 6, 5, 4, 3, 2, 1, 0);
            std::memcpy(row + m - k - 7, &turned, sizeof turned);
        }
#endif
        for (; k <= quarter; ++k) {
            const float zr = z[2 * k], zi = z[2 * k + 1];
            const float yr = z[2 * (m - k)], yi = z[2 * (m - k) + 1];
            const float er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
            const float orr = 0.5f * (zi + yi), oi = 0.5f * (yr - zr);
            const float tr = wr[k] * orr - wi[k] * oi, ti = wr[k] * oi + wi[k] * orr;
            const float pr = er + tr, pi = ei + ti, qr = er - tr, qi = ei - ti;
            row[k] = pr * pr + pi * pi;
            row[m - k] = qr * qr + qi * qi;
        }
    }

    const auto bins = static_cast<std::size_t>(b.bins);
    constexpr auto lanes = static_cast<std::size_t>(kBatchFrames);
    float* power = b.power.data();
    const float* rows = b.rows.data();
    std::size_t k = 0;
#if defined(__clang__)
    for (; k + 4 <= bins; k += 4) {
        for (std::size_t f = 0; f < lanes; f += 4) {
            const float* at = rows + f * rowStride + k;
            storeTurned(power + k * lanes + f, lanes, load4(at), load4(at + rowStride),
                        load4(at + 2 * rowStride), load4(at + 3 * rowStride));
        }
    }
#endif
    for (; k < bins; ++k) {
        for (std::size_t f = 0; f < lanes; ++f)
            power[k * lanes + f] = rows[f * rowStride + k];
    }
}

// Whether every value the input can bring about is an ordinary positive number: finite samples
// small enough that no power or energy overflows, and a floor that keeps each energy a normal
// float. Such an input needs neither the check for frames with a non-finite spectrum nor the
// library's logarithm for energies outside the normal range.
// Only samples begin ... end - 1 are looked at: those the frames in question read.
MURMELTIDE_KERNEL_BODY bool AudioMelSpectrogram::isTameBody(const Input& input, std::int64_t begin,
                                                            std::int64_t end) const noexcept {
    if (!(logFloor_ >= FLT_MIN && logFloor_ <= FLT_MAX))
        return false;
    // The magnitudes' bit patterns order as the magnitudes do, and every infinity and NaN lies
    // above the largest finite one: one integer maximum, which vectorises, tells both.
    std::int32_t largest = 0;
    for (float x : input.audio.subspan(static_cast<std::size_t>(begin),
                                       static_cast<std::size_t>(end - begin)))
        largest = std::max(largest, std::bit_cast<std::int32_t>(x) & 0x7fffffff);
    if (largest > std::bit_cast<std::int32_t>(FLT_MAX))
        return false;
    double amplitude = std::bit_cast<float>(largest);
    if (preemph_ != 0.0f) {
        if (!std::isfinite(input.last) || !std::isfinite(preemph_))
            return false;
        amplitude = std::max(amplitude, static_cast<double>(std::fabs(input.last))) *
                    (1.0 + std::fabs(static_cast<double>(preemph_)));
    }
    return batch_->energyBound < HUGE_VAL &&
           amplitude * amplitude * batch_->energyBound + static_cast<double>(logFloor_) <= 1e37;
}

// Frames firstFrame ... firstFrame + frames - 1 (at most a batch) into the logarithms of their
// filter energies, logs[filter * logStride + frame] for every lane (logStride >= kBatchFrames).
MURMELTIDE_KERNEL_BODY void AudioMelSpectrogram::computeBatchBody(int frames, const Input& input,
                                                                  std::int64_t firstFrame,
                                                                  std::int64_t offset, bool tame,
                                                                  float* logs,
                                                                  std::size_t logStride) {
    Batch& b = *batch_;
    const auto n = static_cast<std::size_t>(nFFT_);
    // A whole tame batch without pre-emphasis whose frames lie inside the samples is windowed as
    // the lanes read it, with the same products: the samples outside the window meet its zeros
    // (finite, as the batch is tame), and give zeros whose sign no power keeps.
    const std::int64_t firstRead = firstFrame * hopLength_ - input.pad;
    const bool windowedByLanes = b.lanes && tame && preemph_ == 0.0f && frames == kBatchFrames &&
                                 !b.frameWindow.empty() && firstRead + b.readBegin >= 0 &&
                                 firstRead + (kBatchFrames - 1) * hopLength_ + b.readEnd <=
                                     static_cast<std::int64_t>(input.audio.size());
    if (!windowedByLanes) {
        for (int f = 0; f < frames; ++f) {
            windowInto(b.in + static_cast<std::size_t>(f) * n + static_cast<std::size_t>(offset),
                       input, (firstFrame + f) * hopLength_ + offset);
        }
    }
    // The power of every lane (lanes past `frames` hold the spectra of an earlier batch: finite or
    // not, what comes of them is never read back), turned so the frames of one bin sit side by
    // side, as the filterbank reads them.
    if (windowedByLanes) {
        b.lanes->windowedPowerSpectra(input.audio.data() + firstRead,
                                      static_cast<std::size_t>(hopLength_), b.frameWindow.data(),
                                      b.power.data());
    } else if (b.lanes) {
        b.lanes->powerSpectra(b.in, b.power.data());
    } else if (b.halfPlan) {
        fftwf_execute(b.halfPlan);
        powerFromHalves(b);
    } else {
        fftwf_execute(b.plan);
        powerByBin(b);
    }
    const auto bins = static_cast<std::size_t>(b.bins);
    const float* power = b.power.data();
    float* sums = b.sums.data();
    if (!tame) {
        float acc[kBatchFrames] = {};
        for (std::size_t k = 0; k < bins; ++k) {
            const float* row = power + k * kBatchFrames;
            for (int f = 0; f < kBatchFrames; ++f)
                acc[f] += row[f];
        }
        std::memcpy(sums, acc, sizeof acc);
    }

    // Every energy of a tame batch is a normal float at least the floor: the floor and the
    // logarithm are taken while the filter's sums are in registers, and go straight to `logs`.
    float* energies = b.energies.data();
    const float floor = logFloor_;
    const bool additive = logFloorMode_ == LogFloorMode::additive;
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
        if (!tame) {
            std::memcpy(energies + m * kBatchFrames, acc, sizeof acc);
        } else if (additive) {
            for (int f = 0; f < kBatchFrames; ++f)
                acc[f] = logOfNormal(acc[f] + floor);
            std::memcpy(logs + m * logStride, acc, sizeof acc);
        } else {
            for (int f = 0; f < kBatchFrames; ++f)
                acc[f] = logOfNormal(std::max(acc[f], floor));
            std::memcpy(logs + m * logStride, acc, sizeof acc);
        }
    }
    if (tame)
        return;

    const std::size_t values = static_cast<std::size_t>(nMels_) * kBatchFrames;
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
    if (logs != energies) {
        for (std::size_t m = 0; m < static_cast<std::size_t>(nMels_); ++m)
            std::memcpy(logs + m * logStride, energies + m * kBatchFrames,
                        sizeof(float) * kBatchFrames);
    }
}

// The two bodies above in each vector path's lanes.
struct AudioMelSpectrogram::VectorPaths {
#if MURMELTIDE_CPU_PATHS
    MURMELTIDE_TARGET_AVX2 static bool isTameAvx2(const AudioMelSpectrogram& self,
                                                  const Input& input, std::int64_t begin,
                                                  std::int64_t end) noexcept {
        return self.isTameBody(input, begin, end);
    }
    MURMELTIDE_TARGET_AVX512 static bool isTameAvx512(const AudioMelSpectrogram& self,
                                                      const Input& input, std::int64_t begin,
                                                      std::int64_t end) noexcept {
        return self.isTameBody(input, begin, end);
    }
    MURMELTIDE_TARGET_AVX2 static void computeBatchAvx2(AudioMelSpectrogram& self, int frames,
                                                        const Input& input, std::int64_t firstFrame,
                                                        std::int64_t offset, bool tame, float* logs,
                                                        std::size_t logStride) {
        self.computeBatchBody(frames, input, firstFrame, offset, tame, logs, logStride);
    }
    MURMELTIDE_TARGET_AVX512 static void computeBatchAvx512(AudioMelSpectrogram& self, int frames,
                                                            const Input& input,
                                                            std::int64_t firstFrame,
                                                            std::int64_t offset, bool tame,
                                                            float* logs, std::size_t logStride) {
        self.computeBatchBody(frames, input, firstFrame, offset, tame, logs, logStride);
    }
#endif
};

bool AudioMelSpectrogram::isTame(const Input& input, std::int64_t begin,
                                 std::int64_t end) const noexcept {
#if MURMELTIDE_CPU_PATHS
    switch (cpu::active()) {
        case cpu::Path::avx512:
            return VectorPaths::isTameAvx512(*this, input, begin, end);
        case cpu::Path::avx2:
            return VectorPaths::isTameAvx2(*this, input, begin, end);
        case cpu::Path::portable:
            break;
    }
#endif
    return isTameBody(input, begin, end);
}

void AudioMelSpectrogram::computeBatch(int frames, const Input& input, std::int64_t firstFrame,
                                       std::int64_t offset, bool tame, float* logs,
                                       std::size_t logStride) {
#if MURMELTIDE_CPU_PATHS
    switch (cpu::active()) {
        case cpu::Path::avx512:
            return VectorPaths::computeBatchAvx512(*this, frames, input, firstFrame, offset, tame,
                                                   logs, logStride);
        case cpu::Path::avx2:
            return VectorPaths::computeBatchAvx2(*this, frames, input, firstFrame, offset, tame,
                                                 logs, logStride);
        case cpu::Path::portable:
            break;
    }
#endif
    computeBatchBody(frames, input, firstFrame, offset, tame, logs, logStride);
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
    const std::size_t values = static_cast<std::size_t>(padded) * static_cast<std::size_t>(nMels_);
    result.mel.assign(values, 0.0f);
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

    float* logs = batch_->energies.data();
    float* block = batch_->block.data();
    const auto length = static_cast<std::int64_t>(audio.size());
    for (int t0 = 0; t0 < frames; t0 += kBlockFrames) {
        const int blockCount = std::min(kBlockFrames, frames - t0);
        // The samples the block's windows read, and the one before them for the pre-emphasis.
        // The lanes may read a few samples on either side of each window, which must be finite.
        const std::int64_t begin = static_cast<std::int64_t>(t0) * hopLength_ +
                                   std::min<std::int64_t>(offset, batch_->readBegin) - input.pad;
        const std::int64_t end = static_cast<std::int64_t>(t0 + blockCount - 1) * hopLength_ +
                                 std::max<std::int64_t>(offset + winLength_, batch_->readEnd) -
                                 input.pad;
        const bool tame = isTame(input, std::clamp<std::int64_t>(begin - 1, 0, length),
                                 std::clamp<std::int64_t>(end, 0, length));
        for (int b0 = 0; b0 < blockCount; b0 += kBatchFrames) {
            const int count = std::min(kBatchFrames, blockCount - b0);
            if (layout == Layout::timeMajor) {
                computeBatch(count, input, t0 + b0, offset, tame, logs, kBatchFrames);
                float* out = result.mel.data() + static_cast<std::size_t>(t0 + b0) * mels;
                for (int b = 0; b < count; ++b) {
                    for (std::size_t m = 0; m < mels; ++m)
                        out[static_cast<std::size_t>(b) * mels + m] = logs[m * kBatchFrames + b];
                }
            } else {
                computeBatch(count, input, t0 + b0, offset, tame, block + b0, kBlockFrames);
            }
        }
        if (layout == Layout::melMajor) {
            for (std::size_t m = 0; m < mels; ++m) {
                std::memcpy(result.mel.data() + m * stride + static_cast<std::size_t>(t0),
                            block + m * kBlockFrames,
                            sizeof(float) * static_cast<std::size_t>(blockCount));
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
