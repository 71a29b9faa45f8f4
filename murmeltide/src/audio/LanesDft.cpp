#include "LanesDft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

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
        for (int a = 0; a < L; ++a) {
            if ((a & K) == 0)
                swapBit<L, K>(r[a], r[a + K], std::make_integer_sequence<int, L>{});
        }
        transpose<L, K / 2>(r);
    }
}

// Two radix-2 stages at once, of half-sizes h and 2h, on the four values h apart at `a`: the
// stage of h with twiddle w1 = W_2h^k, the stage of 2h with w2 = W_4h^k and W_4h^(k+h) = -i w2.
// k = 0 has every twiddle one, and skips the products (which are exact there anyway).
template <int L, bool kTrivial>
MURMELTIDE_LANES_INLINE void pairedButterfly(float* a, std::size_t h, const float* w) {
    using V = Vec<L>;
    float* b = a + h * kComplex;
    float* c = b + h * kComplex;
    float* d = c + h * kComplex;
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
    store<L>(a, a1r + tcr);
    store<L>(a + kVector, a1i + tci);
    store<L>(c, a1r - tcr);
    store<L>(c + kVector, a1i - tci);
    store<L>(b, b1r + ur);
    store<L>(b + kVector, b1i + ui);
    store<L>(d, b1r - ur);
    store<L>(d + kVector, b1i - ui);
}

// Lanes lane ... lane + L - 1 of the whole computation.
template <int L>
MURMELTIDE_LANES_INLINE void powerOfLanes(const LanesDft::Plan& p, std::size_t lane,
                                          const float* rows, float* power) {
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
            for (std::size_t f = 0; f < L; ++f)
                r[f] = load<L>(rows + (lane + f) * n + c);
            transpose<L, L / 2>(r);
        } else {
            for (V& v : r)
                v = V{};
        }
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
    const float* twiddles = p.stageTwiddles.data();
    for (; h < m; h *= 4) {
        for (std::size_t g = 0; g < m; g += 4 * h) {
            float* base = z + g * kComplex;
            pairedButterfly<L, true>(base, h, twiddles);
            for (std::size_t k = 1; k < h; ++k)
                pairedButterfly<L, false>(base + k * kComplex, h, twiddles + 4 * k);
        }
        twiddles += 4 * h;
    }

    // With Z the half-size spectrum, E[k] = (Z[k] + conj Z[m - k]) / 2 and
    // O[k] = (Z[k] - conj Z[m - k]) / 2i are the spectra of the even and the odd samples, and
    // with W = exp(-2 pi i k / n), X[k] = E + W O and X[m - k] = conj(E - W O).
    const float* w = p.splitTwiddles.data();
    float* out = power + lane;
    for (std::size_t k = 0; k <= m / 2; ++k) {
        const float* zk = z + k * kComplex;
        const float* zm = z + ((m - k) & (m - 1)) * kComplex;
        const V zr = load<L>(zk), zi = load<L>(zk + kVector);
        const V yr = load<L>(zm), yi = load<L>(zm + kVector);
        const V er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
        const V orr = 0.5f * (zi + yi), oi = 0.5f * (yr - zr);
        const float wr = w[2 * k], wi = w[2 * k + 1];
        const V tr = orr * wr - oi * wi, ti = oi * wr + orr * wi;
        const V pr = er + tr, pi = ei + ti, qr = er - tr, qi = ei - ti;
        store<L>(out + k * kVector, pr * pr + pi * pi);
        store<L>(out + (m - k) * kVector, qr * qr + qi * qi);
    }
}

template <int L>
MURMELTIDE_LANES_INLINE void powerBody(const LanesDft::Plan& p, const float* rows, float* power) {
    for (std::size_t lane = 0; lane < kVector; lane += L)
        powerOfLanes<L>(p, lane, rows, power);
}

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void powerAvx512(
    const LanesDft::Plan& p, const float* rows, float* power) {
    powerBody<16>(p, rows, power);
}

__attribute__((target("avx2"))) void powerAvx2(const LanesDft::Plan& p, const float* rows,
                                               float* power) {
    powerBody<8>(p, rows, power);
}
#endif

void powerPlain(const LanesDft::Plan& p, const float* rows, float* power) {
    powerBody<4>(p, rows, power);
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

bool LanesDft::supported(Width width) noexcept {
    switch (width) {
        case Width::plain:
            return true;
#if defined(MURMELTIDE_LANES_DFT) && defined(__x86_64__)
        case Width::avx2:
            return __builtin_cpu_supports("avx2");
        case Width::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
        default:
            return false;
    }
}

LanesDft::Width LanesDft::widest() noexcept {
    for (Width width : {Width::avx512, Width::avx2}) {
        if (supported(width))
            return width;
    }
    return Width::plain;
}

LanesDft::LanesDft(int nFFT, int firstSample, int endSample)
    : storage_(nullptr, std::free), width_(widest()) {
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

void LanesDft::run(Width width, const float* rows, float* power) noexcept {
#if defined(MURMELTIDE_LANES_DFT)
    switch (width) {
#if defined(__x86_64__)
        case Width::avx512:
            powerAvx512(plan_, rows, power);
            return;
        case Width::avx2:
            powerAvx2(plan_, rows, power);
            return;
#endif
        default:
            powerPlain(plan_, rows, power);
    }
#else
    (void)width;
    (void)rows;
    (void)power;
#endif
}

}  // namespace murmeltide::detail
