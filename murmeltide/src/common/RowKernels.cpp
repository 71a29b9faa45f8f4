#include "common/RowKernels.hpp"

#include "common/CpuFeatures.hpp"

namespace murmeltide::detail {

namespace {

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

#if MURMELTIDE_CPU_PATHS
MURMELTIDE_TARGET_AVX2 void scaleAvx2(const float* __restrict from, std::size_t n, float scale,
                                      float* __restrict to) {
    scaleBody(from, n, scale, to);
}
MURMELTIDE_TARGET_AVX512 void scaleAvx512(const float* __restrict from, std::size_t n, float scale,
                                          float* __restrict to) {
    scaleBody(from, n, scale, to);
}
MURMELTIDE_TARGET_AVX2 void addScaledAvx2(float* __restrict to, float scale,
                                          const float* __restrict from, std::size_t n) {
    addScaledBody(to, scale, from, n);
}
MURMELTIDE_TARGET_AVX512 void addScaledAvx512(float* __restrict to, float scale,
                                              const float* __restrict from, std::size_t n) {
    addScaledBody(to, scale, from, n);
}
MURMELTIDE_TARGET_AVX2 void setScaledAvx2(float* __restrict to, float scale,
                                          const float* __restrict from, std::size_t n) {
    setScaledBody(to, scale, from, n);
}
MURMELTIDE_TARGET_AVX512 void setScaledAvx512(float* __restrict to, float scale,
                                              const float* __restrict from, std::size_t n) {
    setScaledBody(to, scale, from, n);
}
#endif

}  // namespace

void scaleInto(const float* __restrict from, std::size_t n, float scale, float* __restrict to) {
#if MURMELTIDE_CPU_PATHS
    switch (cpu::active()) {
        case cpu::Path::avx512:
            return scaleAvx512(from, n, scale, to);
        case cpu::Path::avx2:
            return scaleAvx2(from, n, scale, to);
        case cpu::Path::portable:
            break;
    }
#endif
    scaleBody(from, n, scale, to);
}

void addScaledRow(float* __restrict to, float scale, const float* __restrict from, std::size_t n) {
#if MURMELTIDE_CPU_PATHS
    switch (cpu::active()) {
        case cpu::Path::avx512:
            return addScaledAvx512(to, scale, from, n);
        case cpu::Path::avx2:
            return addScaledAvx2(to, scale, from, n);
        case cpu::Path::portable:
            break;
    }
#endif
    addScaledBody(to, scale, from, n);
}

void setScaledRow(float* __restrict to, float scale, const float* __restrict from, std::size_t n) {
#if MURMELTIDE_CPU_PATHS
    switch (cpu::active()) {
        case cpu::Path::avx512:
            return setScaledAvx512(to, scale, from, n);
        case cpu::Path::avx2:
            return setScaledAvx2(to, scale, from, n);
        case cpu::Path::portable:
            break;
    }
#endif
    setScaledBody(to, scale, from, n);
}

}  // namespace murmeltide::detail
