#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide {

// One line describing the host, logged once per process before the first model loads.
namespace SystemInfo {

// Reads a host value by its traditional control name ("machdep.cpu.brand_string", "hw.model",
// "sysctl.proc_translated"); nothing when the host has no such value.
using ControlReader = std::function<std::optional<std::string>(std::string_view name)>;

// The Linux sources: the processor model name from /proc/cpuinfo and the board or machine
// model from the device tree or DMI. There is no translation layer to report.
std::optional<std::string> readHostControl(std::string_view name);

// "<system> <version>, arch=<arch>, chip=<chip>, cores=<active>/<count>, mem=<memory>,
// rosetta=<true|false>"
std::string summary();
std::string summary(const ControlReader& readControl);

// The brand string, else the machine model, else "UnknownChip".
std::string chipName(const ControlReader& readControl);

// Binary multiples in the style of a memory size: "512 bytes", "3 KB", "1.5 MB", "16 GB".
std::string formatMemory(std::uint64_t bytes);

// Logs "Host environment: " + summary() at info level through the first caller's logger.
void logOnce(const AppLogger& logger);

// The host's physical memory in bytes (0 when unknown). Tests replace the reader to stand for
// other hosts; an empty function restores the real one.
std::uint64_t physicalMemoryBytes();
void overridePhysicalMemoryReader(std::function<std::uint64_t()> reader);

// The processors this process may run on (a `taskset` or a container's limit counted, which the
// machine's processor count ignores); at least 1.
int usableProcessors();

std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

}  // namespace SystemInfo

}  // namespace murmeltide
