#include "foundation/Log.h"

#include <cstdio>
#include <mutex>

namespace tessarine {

void logLine(QStringView tag, const QString& message) {
    static std::mutex mutex;
    const QByteArray line =
        (QLatin1Char('[') + tag.toString() + QLatin1String("] ") + message + QLatin1Char('\n'))
            .toUtf8();
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace tessarine
