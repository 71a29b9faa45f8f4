/*
 * Writes profiling lines straight to standard error and formats numbers with a fixed count of
 * decimals.
 */
#include "OfflineArrays.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace murmeltide::offline {

void writeProfilingLine(std::string_view message, const char* category) {
    std::string line = "[Profiling] ";
    line.append(message);
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // A signal can interrupt the write before any byte is taken, so it is simply repeated. A
        // partial write continues from the first unwritten byte.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            AppLogger(category).warning(std::string("Failed to write profiling log: ") +
                                        std::strerror(errno));
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

std::string formatFixed(double value, int decimals) {
    // snprintf never writes past the buffer; a longer number is cut to 63 characters.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace murmeltide::offline
