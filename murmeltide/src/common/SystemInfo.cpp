/*
 * Describes the Linux host as one log line, drawn from /proc, /sys, uname and sysconf, and answers
 * single questions about memory and processors. Host properties are asked for by name through a
 * reader function, so summary and chipName work with any source that answers the same names;
 * readHostControl is the default. Physical memory has its own replaceable reader, shared by the
 * whole process behind a mutex. File lookups that find nothing give an empty optional or string,
 * and the caller picks the fallback.
 */
#include "murmeltide/common/SystemInfo.hpp"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace murmeltide::SystemInfo {

namespace {

std::optional<std::string> readFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line, '\n')) {
        return std::nullopt;
    }
    // Device-tree strings end in a NUL.
    while (!line.empty() && (line.back() == '\0' || line.back() == ' ')) {
        line.pop_back();
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

std::optional<std::string> cpuModelName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 tests only the start of the line. The first processor with a
        // usable line speaks for all of them.
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string value = line.substr(colon + 1);
            auto first = value.find_first_not_of(" \t");
            if (first == std::string::npos) {
                return std::nullopt;
            }
            return value.substr(first);
        }
    }
    return std::nullopt;
}

std::string osRelease() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string value = line.substr(12);
            // Values in os-release may be quoted; the size test keeps a lone quote from counting
            // as both the opening and the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

constexpr const char* buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

std::optional<std::uint64_t> statusField(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon ends the name, so a key cannot match a longer field that begins with it.
    std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            std::istringstream fields(line.substr(prefix.size()));
            std::uint64_t kilobytes = 0;
            if (fields >> kilobytes) {
                // The kernel reports these fields in kB: "VmRSS: 1234 kB" gives 1234 * 1024 =
                // 1263616 bytes, and the unit itself is left unread.
                return kilobytes * 1024;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> readHostControl(std::string_view name) {
    if (name == "machdep.cpu.brand_string") {
        return cpuModelName();
    }
    if (name == "hw.model") {
        if (auto model = readFirstLine("/sys/firmware/devicetree/base/model")) {
            return model;
        }
        return readFirstLine("/sys/devices/virtual/dmi/id/product_name");
    }
    return std::nullopt;
}

std::string chipName(const ControlReader& readControl) {
    // The order is a preference: the processor's name wins over the machine model, and an empty
    // answer counts as none.
    for (std::string_view name : {"machdep.cpu.brand_string", "hw.model"}) {
        if (auto value = readControl(name); value && !value->empty()) {
            return *value;
        }
    }
    return "UnknownChip";
}

std::string formatMemory(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // Stops at EB, the last entry of units, so the index stays in range.
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // KB gets no decimals, MB one and larger units two. 1610612736 bytes reach 1.5 after three
    // divisions, print as "1.50" and end as "1.5 GB".
    int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string number = text;
    // Only zeros after a point may be stripped; without this test "100" would shrink to "1".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') {
            number.pop_back();
        }
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    return number + " " + units[unit];
}

std::string summary(const ControlReader& readControl) {
    utsname names{};
    std::string system = "Linux";
    std::string version;
    if (::uname(&names) == 0) {
        system = names.sysname;
        version = names.release;
    }
    std::string distribution = osRelease();
    if (!distribution.empty()) {
        version += " (" + distribution + ")";
    }
    long active = ::sysconf(_SC_NPROCESSORS_ONLN);
    long count = ::sysconf(_SC_NPROCESSORS_CONF);
    const std::uint64_t memory = physicalMemoryBytes();
    // A missing answer compares unequal to "1". readHostControl does not know this name, so the
    // default summary reports false.
    bool translated = readControl("sysctl.proc_translated") == std::optional<std::string>("1");

    return system + " " + version + ", arch=" + buildArchitecture() +
           ", chip=" + chipName(readControl) + ", cores=" + std::to_string(active) + "/" +
           std::to_string(count) + ", mem=" + formatMemory(memory) +
           ", rosetta=" + (translated ? "true" : "false");
}

namespace {
std::uint64_t readPhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
}
std::mutex& memoryReaderMutex() {
    static std::mutex m;
    return m;
}
std::function<std::uint64_t()>& memoryReader() {
    static std::function<std::uint64_t()> reader;
    return reader;
}
}  // namespace

std::uint64_t physicalMemoryBytes() {
    std::function<std::uint64_t()> reader;
    {
        // The reader is copied under the lock and called after its release, so a slow reader holds
        // nobody up and one that installs another reader does not deadlock.
        std::lock_guard guard(memoryReaderMutex());
        reader = memoryReader();
    }
    return reader ? reader() : readPhysicalMemory();
}

void overridePhysicalMemoryReader(std::function<std::uint64_t()> reader) {
    std::lock_guard guard(memoryReaderMutex());
    memoryReader() = std::move(reader);
}

std::string summary() {
    return summary(readHostControl);
}

void logOnce(const AppLogger& logger) {
    static std::atomic<bool> didLog{false};
    // exchange lets exactly one caller through even when threads race; loggers passed in later get
    // nothing.
    if (didLog.exchange(true)) {
        return;
    }
    logger.info("Host environment: " + summary());
}

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors the calling thread may run on, which can be fewer
    // than are online. hardware_concurrency may return 0, hence the floor of 1.
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    return std::max(1, CPU_COUNT(&set));
}

std::optional<std::uint64_t> currentResidentMemoryBytes() {
    return statusField("VmRSS");
}

std::optional<std::uint64_t> peakResidentMemoryBytes() {
    return statusField("VmHWM");
}

}  // namespace murmeltide::SystemInfo
