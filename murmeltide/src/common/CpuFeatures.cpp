/*
 * Decides once per process which vector path the kernels take. detectOnce questions the processor
 * and the operating system, and detected() keeps its answer; choose() weighs the environment
 * setting against that, and settled() keeps the result and logs a warning if there is one.
 * active() returns the settled path unless a ScopedPath has put its own in the shared atomic,
 * where -1 means none.
 */
#include "common/CpuFeatures.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "murmeltide/common/AppLogger.hpp"

#if MURMELTIDE_CPU_PATHS
#include <cpuid.h>
#endif

namespace murmeltide::cpu {

namespace {

constexpr const char* kSetting = "MURMELTIDE_CPU_PATH";

#if MURMELTIDE_CPU_PATHS
// The state components the operating system saves and restores for every thread (XCR0): a
// processor's vector registers are of no use where a context switch would lose their upper
// halves.
std::uint64_t savedState() noexcept {
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

Path detectOnce() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return Path::portable;
    const bool osSaves = (c & bit_OSXSAVE) != 0;
    const bool avx = (c & bit_AVX) != 0;
    if (!osSaves || !avx)
        return Path::portable;
    // xgetbv is an illegal instruction unless the OSXSAVE bit is set, so this call must stay below
    // the check of osSaves.
    const std::uint64_t state = savedState();
    constexpr std::uint64_t kVectorState = 0x6;   // SSE and AVX registers
    constexpr std::uint64_t kAvx512State = 0xe0;  // the mask registers and all of zmm0-31
    // Every bit of the mask must be set: a state of 0x2 fails against 0x6, while 0xe7 passes both
    // this test and the AVX-512 one.
    if ((state & kVectorState) != kVectorState)
        return Path::portable;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return Path::portable;
    if ((b & bit_AVX2) == 0)
        return Path::portable;
    // Copies for the widest path are compiled with all four features enabled, so a processor
    // lacking one of them gets avx2.
    constexpr unsigned kAvx512 = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
    if ((b & kAvx512) == kAvx512 && (state & kAvx512State) == kAvx512State)
        return Path::avx512;
    return Path::avx2;
}
#else
Path detectOnce() noexcept {
    return Path::portable;
}
#endif

const AppLogger& logger() {
    static const AppLogger instance("CpuFeatures");
    return instance;
}

Path settled() noexcept {
    // The static's initialiser runs once even when several threads arrive together. The
    // environment is read only then, so changing the variable later has no effect.
    static const Path path = [] {
        Choice choice = choose(std::getenv(kSetting), detected());
        if (!choice.warning.empty())
            logger().warning(choice.warning);
        return choice.path;
    }();
    return path;
}

// A test's forced path, or -1.
std::atomic<int> forced{-1};

}  // namespace

std::string_view name(Path path) noexcept {
    switch (path) {
        case Path::avx2:
            return "avx2";
        case Path::avx512:
            return "avx512";
        case Path::portable:
            break;
    }
    return "portable";
}

std::optional<Path> pathNamed(std::string_view text) noexcept {
    for (const Path path : kPaths) {
        if (text == name(path))
            return path;
    }
    return std::nullopt;
}

Path detected() noexcept {
    static const Path path = detectOnce();
    return path;
}

Choice choose(const char* setting, Path widest) {
    if (setting == nullptr || *setting == '\0')
        return {widest, {}};
    const std::string_view text(setting);
    const std::optional<Path> asked = pathNamed(text);
    if (!asked)
        return {widest, std::string(kSetting) + "=" + std::string(text) +
                            " names no vector path (portable, avx2, avx512); taking " +
                            std::string(name(widest))};
    // Relies on the enum's order of width: avx512 (2) asked for where the widest is avx2 (1) is
    // refused, while portable (0) is granted anywhere.
    if (*asked > widest)
        return {widest, std::string(kSetting) + "=" + std::string(text) +
                            ": this processor does not run it; taking " +
                            std::string(name(widest))};
    return {*asked, {}};
}

Path active() noexcept {
    const int path = forced.load(std::memory_order_relaxed);
    // While a path is forced, settled() is not called, so the setting is neither read nor warned
    // about.
    return path >= 0 ? static_cast<Path>(path) : settled();
}

ScopedPath::ScopedPath(Path path) noexcept
    : previous_(forced.exchange(static_cast<int>(std::min(path, detected())))) {}

ScopedPath::~ScopedPath() {
    // Puts back what the constructor's exchange returned, so scopes must end in reverse order.
    // From -1, an outer avx2 saves -1 and an inner portable saves 1; unwinding restores 1, then
    // -1.
    forced.store(previous_);
}

}  // namespace murmeltide::cpu
