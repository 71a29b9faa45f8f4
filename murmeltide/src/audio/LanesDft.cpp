#include "LanesDft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/CpuFeatures.hpp"

// Every width must round each lane as the others do: no multiply and add fused into one.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace murmeltide::detail {

namespace {

constexpr std::size_t kVector = LanesDft::kLanes;  // floats in one vector
constexpr std::size_t kComplex = 2 * kVector;      // floats in one complex value of kLanes lanes

#if defined(__clang__)
#define MURMELTIDE_LANES_DFT 1
// A vector of L lanes. Each width takes the sixteen frames L at a time, as many as its registers
// hold, so that a butterfly's values stay in registers. The values never cross a call (what uses
// them is inlined), so the calling convention for them, which the compiler warns of, never
// applies.
#pragma clang diagnostic ignored "-Wpsabi"
template <int L>
using Vec = float __attribute__((vector_size(4 * L)));

#define MURMELTIDE_LANES_INLINE inline __attribute__((always_inline))

template <int L>
MURMELTIDE_LANES_INLINE Vec<L> load(const float* p) {
    Vec<L> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int L>
MURMELTIDE_LANES_INLINE void store(float* p, Vec<L> v) {
    std::memcpy(p, &v, sizeof v);
}

// One step of an L x L transpose: bit K of the row index and of the column index trade places,
// between rows a (bit K clear) and b (bit K set).
template <int L, int K, int... C>
MURMELTIDE_LANES_INLINE void swapBit(Vec<L>& a, Vec<L>& b, std::integer_sequence<int, C...>) {
    const Vec<L> low = __builtin_shufflevector(a, b, ((C & K) ? L + C - K : C)...);
    const Vec<L> high = __builtin_shufflevector(a, b, ((C & K) ? L + C : C + K)...);
    a = low;
    b = high;
}

template <int L, int K>
MURMELTIDE_LANES_INLINE void transpose(Vec<L> (&r)[L]) {
    if constexpr (K >= 1) {
#pragma unroll
        for (int a = 0; a < L; ++a) {
            if ((a & K) == 0)
                swapBit<L, K>(r[a], r[a + K], std::make_integer_sequence<int, L>{});
        }
        transpose<L, K / 2>(r);
    }
}

// Two radix-2 stages at once, of half-sizes h and 2h, on the four values h apart at `a`: the
// stage of h with twiddle w1 = W_2h^k, the stage of 2h with w2 = W_4h^k and W_4h^(k+h) = -i w2.
// k = 0 has every twiddle one, and skips the products (which are exact there anyway). The results
// for a, a + h, a + 2h and a + 3h go to out[0 ... 7] (real, imaginary).
template <int L, bool kTrivial>
MURMELTIDE_LANES_INLINE void pairedButterfly(const float* a, std::size_t h, const float* w,
                                             Vec<L> (&out)[8]) {
    using V = Vec<L>;
    const float* b = a + h * kComplex;
    const float* c = b + h * kComplex;
    const float* d = c + h * kComplex;
    V ar = load<L>(a), ai = load<L>(a + kVector), br = load<L>(b), bi = load<L>(b + kVector);
    V cr = load<L>(c), ci = load<L>(c + kVector), dr = load<L>(d), di = load<L>(d + kVector);
    if constexpr (!kTrivial) {
        const float w1r = w[0], w1i = w[1];
        const V tbr = br * w1r - bi * w1i, tbi = br * w1i + bi * w1r;
        const V tdr = dr * w1r - di * w1i, tdi = dr * w1i + di * w1r;
        br = tbr;
        bi = tbi;
        dr = tdr;
        di = tdi;
    }
    const V a1r = ar + br, a1i = ai + bi, b1r = ar - br, b1i = ai - bi;
    const V c1r = cr + dr, c1i = ci + di, d1r = cr - dr, d1i = ci - di;
    V tcr = c1r, tci = c1i, tdr = d1r, tdi = d1i;
    if constexpr (!kTrivial) {
        const float w2r = w[2], w2i = w[3];
        tcr = c1r * w2r - c1i * w2i;
        tci = c1r * w2i + c1i * w2r;
        tdr = d1r * w2r - d1i * w2i;
        tdi = d1r * w2i + d1i * w2r;
    }
    // (x + iy)(-i) = y - ix
    const V ur = tdi, ui = V{} - tdr;
    out[0] = a1r + tcr;
    out[1] = a1i + tci;
    out[2] = b1r + ur;
    out[3] = b1i + ui;
    out[4] = a1r - tcr;
    out[5] = a1i - tci;
    out[6] = b1r - ur;
    out[7] = b1i - ui;
}

template <int L, bool kTrivial>
MURMELTIDE_LANES_INLINE void pairedButterflyInPlace(float* a, std::size_t h, const float* w) {
    Vec<L> out[8];
    pairedButterfly<L, kTrivial>(a, h, w, out);
#pragma unroll
    for (std::size_t q = 0; q < 4; ++q) {
        store<L>(a + q * h * kComplex, out[2 * q]);
        store<L>(a + q * h * kComplex + kVector, out[2 * q + 1]);
    }
}

// Bins k and m - k of the real input from Z[k] and Z[m - k] of the half-size spectrum, with
// W = exp(-2 pi i k / n): E[k] = (Z[k] + conj Z[m - k]) / 2 and O[k] = (Z[k] - conj Z[m - k]) / 2i
// are the spectra of the even and the odd samples, X[k] = E + W O and X[m - k] = conj(E - W O).
template <int L>
MURMELTIDE_LANES_INLINE void partedPower(Vec<L> zr, Vec<L> zi, Vec<L> yr, Vec<L> yi, const float* w,
                                         float* low, float* high) {
    using V = Vec<L>;
    const V er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
    const V orr = 0.5f * (zi + yi), oi = 0.5f * (yr - zr);
    const float wr = w[0], wi = w[1];
    const V tr = orr * wr - oi * wi, ti = oi * wr + orr * wi;
    const V pr = er + tr, pi = ei + ti, qr = er - tr, qi = ei - ti;
    store<L>(low, pr * pr + pi * pi);
    store<L>(high, qr * qr + qi * qi);
}

// Lanes lane ... lane + L - 1 of the whole computation.
template <int L, bool kWindowed>
MURMELTIDE_LANES_INLINE void powerOfLanes(const LanesDft::Plan& p, std::size_t lane,
                                          const LanesDft::Frames& frames, float* power) {
    using V = Vec<L>;
    float* z = p.z + lane;
    const auto n = static_cast<std::size_t>(p.n);
    const auto m = static_cast<std::size_t>(p.m);
    const int* slot = p.slot.data();

    // L samples of L frames at a time, turned so each sample's frames share a vector, into their
    // bit-reversed places.
    for (std::size_t c = 0; c < n; c += L) {
        V r[L];
        if (c + L > static_cast<std::size_t>(p.first) && c < static_cast<std::size_t>(p.end)) {
            if constexpr (kWindowed) {
                const V w = load<L>(frames.window + c);
#pragma unroll
                for (std::size_t f = 0; f < L; ++f)
                    r[f] = load<L>(frames.rows + (lane + f) * frames.stride + c) * w;
            } else {
#pragma unroll
                for (std::size_t f = 0; f < L; ++f)
                    r[f] = load<L>(frames.rows + (lane + f) * frames.stride + c);
            }
            transpose<L, L / 2>(r);
        } else {
#pragma unroll
            for (std::size_t f = 0; f < L; ++f)
                r[f] = V{};
        }
#pragma unroll
        for (std::size_t i = 0; i < L; ++i)
            store<L>(z + slot[c + i], r[i]);
    }

    std::size_t h = 1;
    if (p.oddStages) {
        for (std::size_t j = 0; j < m; j += 2) {
            float* a = z + j * kComplex;
            float* b = a + kComplex;
            const V ar = load<L>(a), ai = load<L>(a + kVector);
            const V br = load<L>(b), bi = load<L>(b + kVector);
            store<L>(a, ar + br);
            store<L>(a + kVector, ai + bi);
            store<L>(b, ar - br);
            store<L>(b + kVector, ai - bi);
        }
        h = 2;
    }
    // Every pass but the last, in place.
    const float* twiddles = p.stageTwiddles.data();
    for (; 4 * h < m; h *= 4) {
        for (std::size_t g = 0; g < m; g += 4 * h) {
            float* base = z + g * kComplex;
            pairedButterflyInPlace<L, true>(base, h, twiddles);
            for (std::size_t k = 1; k < h; ++k)
                pairedButterflyInPlace<L, false>(base + k * kComplex, h, twiddles + 4 * k);
        }
        twiddles += 4 * h;
    }

    // The last pass (4h = m) and the parting at once: butterfly k gives Z at k + q h and
    // butterfly h - k at h - k + q h (q = 0 ... 3), each the other's mirrors m - j, so the two
    // make bins k, k + h, h - k and 2h - k with their mirrors, without storing Z.
    const float* w = p.splitTwiddles.data();
    float* out = power + lane;
    auto bin = [&](std::size_t k, const Vec<L>* zk, const Vec<L>* zm) {
        partedPower<L>(zk[0], zk[1], zm[0], zm[1], w + 2 * k, out + k * kVector,
                       out + (m - k) * kVector);
    };
    V first[8];
    pairedButterfly<L, true>(z, h, twiddles, first);
    bin(0, first, first);              // Z[0] is its own mirror
    bin(h, first + 2, first + 6);      // Z[h] and Z[3h]
    bin(2 * h, first + 4, first + 4);  // Z[m / 2] is its own mirror
    for (std::size_t k = 1; 2 * k < h; ++k) {
        V a[8], b[8];
        pairedButterfly<L, false>(z + k * kComplex, h, twiddles + 4 * k, a);
        pairedButterfly<L, false>(z + (h - k) * kComplex, h, twiddles + 4 * (h - k), b);
        bin(k, a, b + 6);              // Z[k] and Z[4h - k]
        bin(k + h, a + 2, b + 4);      // Z[k + h] and Z[3h - k]
        bin(h - k, b, a + 6);          // Z[h - k] and Z[3h + k]
        bin(2 * h - k, b + 2, a + 4);  // Z[2h - k] and Z[2h + k]
    }
    if (h >= 2) {
        V c[8];
        const std::size_t k = h / 2;
        pairedButterfly<L, false>(z + k * kComplex, h, twiddles + 4 * k, c);
        bin(k, c, c + 6);          // Z[h / 2] and Z[7h / 2]
        bin(k + h, c + 2, c + 4);  // Z[3h / 2] and Z[5h / 2]
    }
}

template <int L>
MURMELTIDE_LANES_INLINE void powerBody(const LanesDft::Plan& p, const LanesDft::Frames& frames,
                                       float* power) {
    for (std::size_t lane = 0; lane < kVector; lane += L) {
        if (frames.window)
            powerOfLanes<L, true>(p, lane, frames, power);
        else
            powerOfLanes<L, false>(p, lane, frames, power);
    }
}

#if MURMELTIDE_CPU_PATHS
MURMELTIDE_TARGET_AVX512 void powerAvx512(const LanesDft::Plan& p, const LanesDft::Frames& frames,
                                          float* power) {
    powerBody<16>(p, frames, power);
}

MURMELTIDE_TARGET_AVX2 void powerAvx2(const LanesDft::Plan& p, const LanesDft::Frames& frames,
                                      float* power) {
    powerBody<8>(p, frames, power);
}
#endif

void powerPlain(const LanesDft::Plan& p, const LanesDft::Frames& frames, float* power) {
    powerBody<4>(p, frames, power);
}
#endif

}  // namespace

bool LanesDft::fits(int nFFT) noexcept {
#if defined(MURMELTIDE_LANES_DFT)
    return nFFT >= 16 && std::has_single_bit(static_cast<unsigned>(nFFT));
#else
    (void)nFFT;
    return false;
#endif
}

LanesDft::LanesDft(int nFFT, int firstSample, int endSample) : storage_(nullptr, std::free) {
    Plan& p = plan_;
    p.n = nFFT;
    p.m = nFFT / 2;
    p.first = std::max(firstSample, 0);
    p.end = std::min(endSample, nFFT);
    const int bits = std::countr_zero(static_cast<unsigned>(p.m));
    p.oddStages = bits % 2 != 0;
    p.slot.resize(static_cast<std::size_t>(nFFT));
    for (int s = 0; s < nFFT; ++s) {
        unsigned j = static_cast<unsigned>(s / 2), reversed = 0;
        for (int b = 0; b < bits; ++b, j >>= 1)
            reversed = (reversed << 1) | (j & 1u);
        p.slot[static_cast<std::size_t>(s)] =
            static_cast<int>(reversed * kComplex + static_cast<unsigned>(s % 2) * kVector);
    }
    // exp(-2 pi i j / size), exact where the value is 0 or +-1.
    auto twiddle = [](std::size_t j, std::size_t size, float* out) {
        const double angle = -2.0 * M_PI * static_cast<double>(j) / static_cast<double>(size);
        double re = std::cos(angle), im = std::sin(angle);
        if (4 * j % size == 0) {
            re = std::round(re);
            im = std::round(im);
        }
        out[0] = static_cast<float>(re);
        out[1] = static_cast<float>(im);
    };
    for (std::size_t h = p.oddStages ? 2 : 1; h < static_cast<std::size_t>(p.m); h *= 4) {
        for (std::size_t k = 0; k < h; ++k) {
            float w[4];
            twiddle(k, 2 * h, w);
            twiddle(k, 4 * h, w + 2);
            p.stageTwiddles.insert(p.stageTwiddles.end(), w, w + 4);
        }
    }
    p.splitTwiddles.resize(static_cast<std::size_t>(p.m / 2 + 1) * 2);
    for (std::size_t k = 0; k <= static_cast<std::size_t>(p.m / 2); ++k)
        twiddle(k, static_cast<std::size_t>(nFFT), p.splitTwiddles.data() + 2 * k);
    const std::size_t bytes = static_cast<std::size_t>(p.m) * kComplex * sizeof(float);
    storage_.reset(static_cast<float*>(std::aligned_alloc(64, bytes)));
    p.z = storage_.get();
    if (p.z)
        std::memset(p.z, 0, bytes);
}

void LanesDft::run(Frames frames, float* power) noexcept {
#if defined(MURMELTIDE_LANES_DFT)
    switch (cpu::active()) {
#if MURMELTIDE_CPU_PATHS
        case cpu::Path::avx512:
            powerAvx512(plan_, frames, power);
            return;
        case cpu::Path::avx2:
            powerAvx2(plan_, frames, power);
            return;
#endif
        default:
            powerPlain(plan_, frames, power);
    }
#else
    (void)frames;
    (void)power;
#endif
}

}  // namespace murmeltide::detail
