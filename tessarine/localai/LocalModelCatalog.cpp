/*
 * Answers whether this computer can run the on-device model and how much disk is free, by way of
 * three replaceable probes. Each question takes a copy of the installed probes under a mutex and
 * calls the copy after the lock is released, so a slow probe holds up no other thread. Failed
 * readings become fallback values here, not errors.
 */
#include "localai/LocalModelCatalog.h"

#include <QFile>
#include <QMutex>

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "foundation/Paths.h"

namespace tessarine::LocalModelCatalog {
namespace {

QMutex probesMutex;

// The caller holds probesMutex: the reference is to the shared set itself.
Probes& installed() {
    static Probes probes = Probes::system();
    return probes;
}

Probes current() {
    QMutexLocker lock(&probesMutex);
    return installed();
}

QString unameMachine() {
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    return QString::fromUtf8(name.machine, qsizetype(::strnlen(name.machine, sizeof name.machine)));
}

qint64 sysconfMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Dividing first keeps the product from overflowing: with 4096-byte pages, 2^51 pages would
    // make 2^63, one past the largest qint64.
    if (pages > std::numeric_limits<qint64>::max() / pageSize)
        return std::numeric_limits<qint64>::max();
    return qint64(pages) * pageSize;
}

std::optional<qint64> statvfsAvailable(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    const auto blocks = static_cast<unsigned long long>(info.f_bavail);
    const auto size = static_cast<unsigned long long>(info.f_frsize);
    constexpr auto most = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
    // A zero block size skips the division and gives 0 bytes below.
    if (size != 0 && blocks > most / size)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(blocks * size);
}

}  // namespace

Probes Probes::system() {
    return {unameMachine, sysconfMemory, statvfsAvailable};
}

Probes setProbes(Probes probes) {
    Probes system = Probes::system();
    if (!probes.machine)
        probes.machine = system.machine;
    if (!probes.physicalMemoryBytes)
        probes.physicalMemoryBytes = system.physicalMemoryBytes;
    if (!probes.availableBytes)
        probes.availableBytes = system.availableBytes;
    QMutexLocker lock(&probesMutex);
    // Handing the returned set back to setProbes restores it.
    return std::exchange(installed(), std::move(probes));
}

bool isSupportedMachine() {
    const QString machine = current().machine();
    return machine == u"x86_64" || machine == u"aarch64";
}

bool isEligible() {
    // Unreadable memory comes as 0 from sysconfMemory and so is not eligible.
    return isSupportedMachine() && current().physicalMemoryBytes() > memoryBound;
}

QString modelsDirectory() {
    return Paths::localModels();
}

qint64 availableDiskBytes() {
    return current().availableBytes(Paths::dataRoot()).value_or(std::numeric_limits<qint64>::max());
}

}  // namespace tessarine::LocalModelCatalog
