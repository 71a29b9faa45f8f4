/*
 * Runs three float row loops through cpu::onActivePath, which takes the loop body as a template
 * argument and the row arguments as an ordinary call. The bodies hold the arithmetic, and the
 * public functions only forward to them.
 */
#include "common/RowKernels.hpp"

#include "common/CpuFeatures.hpp"

namespace murmeltide::detail {

namespace {

// The restrict qualifiers promise that the two rows do not overlap, so scaling a row in place is
// undefined behaviour.
MURMELTIDE_KERNEL_BODY void scaleBody(const float* __restrict from, std::size_t n, float scale,
                                      float* __restrict to) {
    for (std::size_t i = 0; i < n; ++i)
        to[i] = from[i] * scale;
}

MURMELTIDE_KERNEL_BODY void addScaledBody(float* __restrict to, float scale,
                                          const float* __restrict from, std::size_t n) {
    // The product and the sum stay two roundings (AVX-512 would fuse them), so every path gives
    // the same values.
#pragma clang fp contract(off)
    for (std::size_t i = 0; i < n; ++i)
        to[i] += scale * from[i];
}

MURMELTIDE_KERNEL_BODY void setScaledBody(float* __restrict to, float scale,
                                          const float* __restrict from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        to[i] = scale * from[i];
}

}  // namespace

void scaleInto(const float* __restrict from, std::size_t n, float scale, float* __restrict to) {
    cpu::onActivePath<scaleBody>(from, n, scale, to);
}

void addScaledRow(float* __restrict to, float scale, const float* __restrict from, std::size_t n) {
    cpu::onActivePath<addScaledBody>(to, scale, from, n);
}

void setScaledRow(float* __restrict to, float scale, const float* __restrict from, std::size_t n) {
    cpu::onActivePath<setScaledBody>(to, scale, from, n);
}

}  // namespace murmeltide::detail
