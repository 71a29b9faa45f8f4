// YIN over the user's turns. The autocorrelation of each 1024-sample window is taken through a
// real FFT (FFTW) long enough that the circular correlation equals the linear one at every lag
// searched; the rest is the difference function, its cumulative-mean normalisation and the
// first dip under the threshold, all in 32-bit floats.

#include "voice/YinPitchTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "foundation/Fftw.h"
#include "foundation/ParallelFor.h"
#include "voice/VoiceStats.h"

namespace tessarine::YinPitchTracker {

namespace {

// 1024 + 247 samples at least; 1280 = 2^8 × 5 is a fast FFTW size.
constexpr int fftSize = 1280;
constexpr int bins = fftSize / 2 + 1;
constexpr int halfWindow = int(windowSize / 2);
constexpr float normalisationGuard = 1.1754944e-38f;  // the smallest normal float

// Executing a plan on arrays of the same alignment is reentrant; planning once is enough.
struct Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

const Plans& plans() {
    // FFTW's planner has global state, which the speech library's spectrogram also plans with:
    // the library's opening makes it thread-safe.
    static const Plans made = [] {
        const Fftw::Api& fftw = Fftw::api();
        float* real = fftw.allocReal(fftSize);
        fftwf_complex* spectrum = fftw.allocComplex(bins);
        Plans p{fftw.planR2c(fftSize, real, spectrum, FFTW_ESTIMATE),
                fftw.planC2r(fftSize, spectrum, real, FFTW_ESTIMATE)};
        fftw.free(real);
        fftw.free(spectrum);
        return p;
    }();
    return made;
}

struct FftwFree {
    void operator()(void* p) const { Fftw::api().free(p); }
};

// The lag index of the pitch in the 208 normalised differences: the first dip below the
// threshold, else the smallest value (the first of equals).
int chooseLag(const float* c) {
    constexpr int last = int(lagCount) - 1;
    if (c[0] < c[1] && c[0] < threshold)
        return 0;
    for (int l = 1; l < last; ++l)
        if (c[l - 1] > c[l] && c[l] <= c[l + 1] && c[l] < threshold)
            return l;
    if (c[last - 1] > c[last] && c[last] < threshold)
        return last;
    return int(std::min_element(c, c + lagCount) - c);
}

float refinedShift(const float* c, int m) {
    if (m < 1 || m > int(lagCount) - 2)
        return 0;
    const float a = c[m - 1], b = c[m], e = c[m + 1];
    const float o = (e - a) / 2;
    const float q = a + e - 2 * b;
    return std::abs(o) < std::abs(q) ? -o / q : 0;
}

}  // namespace

void estimateBlock(const Block& block) {
    const Plans& plan = plans();
    const Fftw::Api& fftw = Fftw::api();
    std::unique_ptr<float, FftwFree> window(fftw.allocReal(fftSize));
    std::unique_ptr<float, FftwFree> r(fftw.allocReal(fftSize));
    std::unique_ptr<fftwf_complex, FftwFree> spectrum(fftw.allocComplex(bins));
    if (!window || !r || !spectrum)
        throw std::bad_alloc();
    float d[maxLag + 1];
    float c[lagCount];
    float* x = window.get();
    // Only samples that exist are read, whatever span a caller names.
    const std::int64_t readFrom = std::clamp<std::int64_t>(block.from, 0, block.sampleCount);
    const std::int64_t readTo = std::clamp<std::int64_t>(block.to, readFrom, block.sampleCount);
    for (std::int64_t f = 0; f < block.count; ++f) {
        const std::int64_t frame = block.first + f;
        // The window centred on the frame's sample, zeros outside the span.
        const std::int64_t start = block.from + frame * hopSize - halfWindow;
        const std::int64_t lo = std::clamp<std::int64_t>(readFrom - start, 0, windowSize);
        const std::int64_t hi = std::clamp<std::int64_t>(readTo - start, lo, windowSize);
        std::fill(x, x + lo, 0.0f);
        std::copy(block.samples + start + lo, block.samples + start + hi, x + lo);
        std::fill(x + hi, x + fftSize, 0.0f);

        fftw.executeR2c(plan.forward, x, spectrum.get());
        fftwf_complex* s = spectrum.get();
        for (int b = 0; b < bins; ++b) {
            s[b][0] = s[b][0] * s[b][0] + s[b][1] * s[b][1];
            s[b][1] = 0;
        }
        fftw.executeC2r(plan.inverse, s, r.get());
        const float scale = 1.0f / float(fftSize);
        const float r0 = r.get()[0] * scale;

        // d(τ) = 2 (r(0) − r(τ)) − Σ_{k<τ} x_k², the squared difference on the zero-extended
        // window.
        d[0] = 0;
        float head = 0;
        for (int tau = 1; tau <= int(maxLag); ++tau) {
            head += x[tau - 1] * x[tau - 1];
            d[tau] = 2 * (r0 - r.get()[tau] * scale) - head;
        }
        float running = 0;
        for (int tau = 1; tau <= int(maxLag); ++tau) {
            running += d[tau];
            if (tau >= int(minLag))
                c[tau - minLag] = d[tau] / (running / float(tau) + normalisationGuard);
        }
        const int m = chooseLag(c);
        block.out[f] = float(sampleRate) / (float(minLag + m) + refinedShift(c, m));
    }
}

std::vector<float> pitchFrames(const std::vector<float>& samples, std::int64_t from,
                               std::int64_t to) {
    const std::int64_t span = to - from;
    if (span < 1)
        return {};
    const std::int64_t frames = span / hopSize + 1;
    std::vector<float> out(std::size_t(frames), 0.0f);
    const std::int64_t blocks = (frames + blockFrames - 1) / blockFrames;
    parallelFor(blocks, [&](std::int64_t b) {
        const std::int64_t begin = b * blockFrames;
        estimateBlock({samples.data(), std::int64_t(samples.size()), from, to, begin,
                       std::min(blockFrames, frames - begin), out.data() + begin});
    });
    return out;
}

std::vector<double> track(const std::vector<float>& samples, const std::vector<double>& levels,
                          const QList<MeetingAnalysis::Turn>& turns) {
    const auto n = std::int64_t(samples.size());
    const std::int64_t frameCount = n / hopSize + 1;
    const std::int64_t lastFrame = frameCount - 1;
    // 1 Hz is below the band, so a frame never analysed never counts as voiced.
    std::vector<float> pitch(std::size_t(frameCount), 1.0f);

    std::vector<std::pair<double, double>> spans;
    bool anyMine = false;
    for (const MeetingAnalysis::Turn& turn : turns) {
        if (!turn.speaker.is(u"Me"))
            continue;
        anyMine = true;
        if (std::isfinite(turn.start) && std::isfinite(turn.end))
            spans.emplace_back(turn.start, turn.end);
    }
    if (!anyMine)
        spans.emplace_back(0.0, double(n) / double(sampleRate));
    for (const auto& [start, end] : spans) {
        // In doubles until clamped, so no time converts out of range.
        const double margin = double(hopSize);
        const auto lo = std::int64_t(
            std::clamp(std::trunc(start * double(sampleRate)) - margin, 0.0, double(n)));
        const auto hi =
            std::int64_t(std::clamp(std::trunc(end * double(sampleRate)) + margin, 0.0, double(n)));
        if (hi - lo < 2048)
            continue;
        const std::vector<float> frames = pitchFrames(samples, lo, hi);
        const std::int64_t base = lo / hopSize;
        const std::int64_t count =
            std::min<std::int64_t>(std::int64_t(frames.size()), lastFrame - base + 1);
        std::copy_n(frames.begin(), std::max<std::int64_t>(0, count), pitch.begin() + base);
    }

    const std::int64_t gated = std::min<std::int64_t>(std::int64_t(levels.size()), frameCount);
    const double loudness = VoiceStats::percentile(std::span(levels.data(), std::size_t(gated)), 35)
                                .value_or(std::numeric_limits<double>::infinity());
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> semitones(std::size_t(frameCount), nan);
    const auto low = float(minFrequency), high = float(maxFrequency);
    for (std::int64_t i = 0; i < gated; ++i) {
        const float f = pitch[std::size_t(i)];
        if (levels[std::size_t(i)] > loudness && f > low && f < high)
            semitones[std::size_t(i)] = 12 * std::log2(double(std::max(1.0f, f)) / 55.0);
    }

    return removeOutliers(semitones);
}

std::vector<double> removeOutliers(const std::vector<double>& semitones) {
    const auto count = std::int64_t(semitones.size());
    std::vector<double> filtered = semitones;
    double neighbours[11];
    for (std::int64_t i = 0; i < count; ++i) {
        const double value = semitones[std::size_t(i)];
        if (std::isnan(value))
            continue;
        int k = 0;
        for (std::int64_t j = std::max<std::int64_t>(0, i - 5); j <= std::min(i + 5, count - 1);
             ++j)
            if (!std::isnan(semitones[std::size_t(j)]))
                neighbours[k++] = semitones[std::size_t(j)];
        std::sort(neighbours, neighbours + k);  // VoiceStats::median's rule, without its copy
        const double middle =
            k % 2 == 1 ? neighbours[k / 2] : (neighbours[k / 2 - 1] + neighbours[k / 2]) / 2;
        if (std::abs(value - middle) > 7.0)
            filtered[std::size_t(i)] = std::numeric_limits<double>::quiet_NaN();
    }
    return filtered;
}

}  // namespace tessarine::YinPitchTracker
