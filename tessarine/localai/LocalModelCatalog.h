#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace tessarine {

// Whether this computer can run the on-device recogniser, and where its model sets live. Free
// of state apart from the probes below; callable from any thread.
namespace LocalModelCatalog {

// What the tests ask of the system. Tests put their own in place with setProbes.
struct Probes {
    // The machine field of uname() ("x86_64", "aarch64", ...).
    std::function<QString()> machine;
    // Physical memory in bytes.
    std::function<qint64()> physicalMemoryBytes;
    // Free space for an unprivileged user on the volume of `path`; none when it cannot be read.
    std::function<std::optional<qint64>(const QString& path)> availableBytes;

    static Probes system();
};

// Installs `probes` (the system's when left empty) and returns the ones in use before.
Probes setProbes(Probes probes);

// The machine is one the recogniser's engine is built for: exactly "x86_64" or "aarch64".
bool isSupportedMachine();
// A supported machine with more than 2^33 - 1 bytes (at least 8 GiB) of memory; the memory is
// not asked when the machine is not supported.
bool isEligible();
inline constexpr qint64 memoryBound = (qint64(1) << 33) - 1;

// The data root's "LocalModels"; the transcriber adds the folder of its model set.
QString modelsDirectory();
// Free space on the data root's volume; the largest value when it cannot be read, so that an
// unreadable figure never blocks the set-up (a download short of space fails on its own).
qint64 availableDiskBytes();

}  // namespace LocalModelCatalog

}  // namespace tessarine
