#pragma once

// The vector paths of the library's hand-vectorised kernels, and the one choice among them.
//
// The build's baseline is plain x86-64. A kernel may have copies compiled for a newer processor,
// reached only through a switch on active(), so no instruction the processor lacks is ever run:
// onActivePath<body>(...) for a body written once, or functions named <kernel>Avx2 and
// <kernel>Avx512 for hand-written intrinsics. Both are marked MURMELTIDE_TARGET_AVX2 or
// MURMELTIDE_TARGET_AVX512, the only processor targets the tree allows (scripts/check-cpu-paths
// holds the sources and the built library to this). Every kernel keeps its portable body, which
// is what the other copies are compared with in the tests.
//
// The active path is the best one this processor and its operating system run (cpuid's features
// and the vector registers the system saves on a switch, XCR0), settled at first use; the
// environment variable MURMELTIDE_CPU_PATH (portable, avx2 or avx512) asks for a lower one, and
// a path the processor lacks falls back to the best it has, with one warning. Tests force a
// path for a scope with ScopedPath.
//
// The AVX2 copies are built without FMA, so that no multiply and add is fused into one behind a
// kernel's back: they round as the portable body does. AVX-512 brings FMA with it; a body whose
// copies must give the portable values turns contraction off (`#pragma clang fp contract(off)`).

#include <optional>
#include <string>
#include <string_view>

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define MURMELTIDE_CPU_PATHS 1
#define MURMELTIDE_TARGET_AVX2 __attribute__((target("avx2")))
#define MURMELTIDE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define MURMELTIDE_CPU_PATHS 0
#endif

// A kernel's body, inlined into each path's copy so that it is compiled at that copy's width.
#if defined(__clang__) || defined(__GNUC__)
#define MURMELTIDE_KERNEL_BODY inline __attribute__((always_inline))
#else
#define MURMELTIDE_KERNEL_BODY inline
#endif

namespace murmeltide::cpu {

// In order of width: a path runs on every processor that runs the one after it.
enum class Path : int { portable = 0, avx2 = 1, avx512 = 2 };
inline constexpr Path kPaths[] = {Path::portable, Path::avx2, Path::avx512};

// "portable", "avx2", "avx512".
std::string_view name(Path path) noexcept;
std::optional<Path> pathNamed(std::string_view name) noexcept;

// The widest path this processor and its operating system run.
Path detected() noexcept;
inline bool supported(Path path) noexcept {
    return path <= detected();
}

// What a setting of MURMELTIDE_CPU_PATH (null: not set) gives on a processor whose widest path
// is `widest`, and the warning to log when the setting cannot be followed (empty otherwise).
struct Choice {
    Path path;
    std::string warning;
};
Choice choose(const char* setting, Path widest);

// The path every kernel takes now: a test's ScopedPath, else the setting's choice, made and its
// warning logged once, at the first call.
Path active() noexcept;

// Forces `path` for its lifetime (on every thread), or the widest path this processor has when
// it lacks that one; scopes nest. For tests, which run a kernel path by path.
class ScopedPath {
public:
    explicit ScopedPath(Path path) noexcept;
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    int previous_;
};

#if MURMELTIDE_CPU_PATHS
// A kernel body's copies for the wider paths: the body (MURMELTIDE_KERNEL_BODY) is inlined into
// each, so its loops are compiled at that path's width.
template <auto body, class... Args>
MURMELTIDE_TARGET_AVX2 auto copyAvx2(Args... args) {
    return body(args...);
}
template <auto body, class... Args>
MURMELTIDE_TARGET_AVX512 auto copyAvx512(Args... args) {
    return body(args...);
}
#endif

// `body(args...)` in the copy for the active path, the body itself on the portable one.
template <auto body, class... Args>
auto onActivePath(Args... args) {
#if MURMELTIDE_CPU_PATHS
    switch (active()) {
        case Path::avx512:
            return copyAvx512<body>(args...);
        case Path::avx2:
            return copyAvx2<body>(args...);
        case Path::portable:
            break;
    }
#endif
    return body(args...);
}

}  // namespace murmeltide::cpu
