#include "FrameProfiles.hpp"

#include <algorithm>

#include "common/CpuFeatures.hpp"

namespace murmeltide::detail {

namespace {

// First the bins' sums over the frames in order for the mean, then each output frame's sums,
// `sums` holding both. Two reads of the band cost less than keeping every frame's mean (as many
// doubles as the band has values) until the recording's mean is known. Each bin's sums run frame
// by frame in every copy, so the wider lanes give the same values.
MURMELTIDE_KERNEL_BODY void profileBandBody(const float* mel, std::int64_t M, std::int64_t T,
                                            std::int64_t f, std::int64_t B, std::int64_t b0,
                                            std::int64_t b1, double* centre, float* profiles,
                                            double* sums) {
    const std::int64_t width = b1 - b0;
    // Sums of their own, which nothing else can alias, so that the adds run across the bins.
    double* __restrict total = sums;
    double* __restrict row = sums + width;
    std::fill(total, total + width, 0.0);
    for (std::int64_t i = 0; i < M; ++i) {
        const float* __restrict frame = mel + i * B + b0;
        for (std::int64_t b = 0; b < width; ++b)
            total[b] += frame[b];
    }
    for (std::int64_t b = b0; b < b1; ++b)
        centre[b] = total[b - b0] / double(M);
    const double* __restrict mean = centre + b0;
    for (std::int64_t t = 0; t < T; ++t) {
        std::fill(row, row + width, 0.0);
        const std::int64_t last = std::min(M, (t + 1) * f);
        for (std::int64_t i = t * f; i < last; ++i) {
            const float* __restrict frame = mel + i * B + b0;
            for (std::int64_t b = 0; b < width; ++b)
                row[b] += frame[b];
        }
        const double n = double(last - t * f);
        float* __restrict out = profiles + t * B + b0;
        for (std::int64_t b = 0; b < width; ++b)
            out[b] = float(row[b] / n - mean[b]);
    }
}

}  // namespace

void profileBand(const float* mel, std::int64_t M, std::int64_t T, std::int64_t f, std::int64_t B,
                 std::int64_t b0, std::int64_t b1, double* centre, float* profiles, double* sums) {
#if MURMELTIDE_CPU_PATHS
    // The AVX-512 path takes the AVX2 copy too: the pass has never had a wider one.
    if (cpu::active() != cpu::Path::portable)
        return cpu::copyAvx2<profileBandBody>(mel, M, T, f, B, b0, b1, centre, profiles, sums);
#endif
    profileBandBody(mel, M, T, f, B, b0, b1, centre, profiles, sums);
}

}  // namespace murmeltide::detail
