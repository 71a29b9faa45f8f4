#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace murmeltide::detail {

// Power spectra of sixteen real frames at once, frame f in lane f of every vector: the transform
// is the same sequence of additions and multiplications for every frame, so each step works on
// all sixteen with no shuffle, and its twiddle is one scalar broadcast to every lane. A frame's n
// real samples are taken as n / 2 complex ones (even samples real, odd ones imaginary) through a
// radix-2 transform of half the size, two stages per pass over the data, and the real input's
// spectrum is parted from it. Only power-of-two sizes from 16 up fit.
//
// The vector paths (common/CpuFeatures.hpp: four, eight or sixteen lanes a step) run the same
// operations in the same order on each lane, without fused multiply-adds, so they give the same
// values bit for bit; each transform takes the active path.
class LanesDft {
public:
    static constexpr int kLanes = 16;

    static bool fits(int nFFT) noexcept;

    // Samples outside [firstSample, endSample) of every row are zero, and are not read.
    LanesDft(int nFFT, int firstSample, int endSample);

    // rows: kLanes frames of nFFT samples, one after another. power: (nFFT / 2 + 1) * kLanes
    // values, bin k of frame f at k * kLanes + f.
    // False when the working memory could not be had; nothing may then be run.
    bool ready() const noexcept { return plan_.z != nullptr; }
    void powerSpectra(const float* rows, float* power) noexcept {
        run({rows, static_cast<std::size_t>(plan_.n), nullptr}, power);
    }

    // Frames read where they lie, windowing on the way in: sample s of frame f is
    // samples[f * hop + s] * window[s], for s in [readBegin(), readEnd()) (window: nFFT values,
    // zero outside [firstSample, endSample)); the frames may overlap. The samples read must be
    // finite. Bit for bit the power of rows holding those products.
    int readBegin() const noexcept { return plan_.first / kLanes * kLanes; }
    int readEnd() const noexcept {
        return std::min(plan_.n, (plan_.end + kLanes - 1) / kLanes * kLanes);
    }
    void windowedPowerSpectra(const float* samples, std::size_t hop, const float* window,
                              float* power) noexcept {
        run({samples, hop, window}, power);
    }

    struct Frames {
        const float* rows;  // frame f at rows + f * stride
        std::size_t stride;
        const float* window;  // multiplies each frame on the way in; null: taken as it is
    };

    struct Plan {
        int n = 0, m = 0;                  // DFT size and half of it
        int first = 0, end = 0;            // the samples of each row that may be other than zero
        bool oddStages = false;            // log2(m) odd: one radix-2 stage before the paired ones
        std::vector<int> slot;             // where sample s of a frame goes: float offset in `z`
        std::vector<float> stageTwiddles;  // per paired stage and k: W_2h^k and W_4h^k (re, im)
        std::vector<float> splitTwiddles;  // exp(-2 pi i k / n), k = 0 ... m / 2 (re, im)
        float* z = nullptr;  // m complex values of kLanes lanes: re lanes, then im lanes
    };

private:
    void run(Frames frames, float* power) noexcept;

    Plan plan_;
    std::unique_ptr<float, void (*)(void*)> storage_;
};

}  // namespace murmeltide::detail
