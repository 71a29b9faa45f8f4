/*
 * Sends messages to the system log socket as syslog datagrams and mirrors warnings, errors and
 * faults to standard error. log() is the way in: it filters by level, hands the text to
 * sendToSystemLog, then calls writeToStandardError for the three upper levels. The default
 * subsystem and the socket path are process-wide strings behind one mutex, while the debug switch
 * and the shared socket are atomics. Delivery is best effort: a message that cannot be sent is
 * dropped and the caller is not told.
 */
#include "murmeltide/common/AppLogger.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace murmeltide {

namespace {

// A function-local static is built at first use, so a logger constructed during another file's
// static initialisation still finds the mutex ready. The two strings below follow the same
// pattern, and this lock must be held whenever either is touched.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
std::string& defaultSubsystemValue() {
    static std::string value = "com.kestrelhaven";
    return value;
}
std::string& socketPathValue() {
    static std::string value = "/dev/log";
    return value;
}
std::atomic<bool> persistDebug{false};

// syslog severities for the system-log type of each level; warning is logged as an error.
int severity(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug:
            return 7;
        case AppLogger::Level::info:
            return 6;
        case AppLogger::Level::notice:
            return 5;
        case AppLogger::Level::warning:
        case AppLogger::Level::error:
            return 3;
        case AppLogger::Level::fault:
            return 2;
    }
    // Reached only by a value outside the named levels, which is then logged as an error.
    return 3;
}

bool systemLogEnabled(AppLogger::Level level) {
    if (level == AppLogger::Level::debug || level == AppLogger::Level::info) {
        // Relaxed order is enough because the flag publishes no other data; a change may just be
        // noticed a few messages late.
        return persistDebug.load(std::memory_order_relaxed);
    }
    return true;
}

// One unbound datagram socket for the process, opened at the first message that needs it;
// every message names its destination, so the socket path can still change between messages.
int systemLogSocket() {
    static std::atomic<int> shared{-1};
    int fd = shared.load(std::memory_order_acquire);
    if (fd >= 0) {
        return fd;
    }
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;  // tried again with the next message
    }
    // Two threads can both get here with a new socket. The exchange stores fd only while shared is
    // still -1; otherwise it writes the winner's descriptor into expected, which is why that value
    // is returned once the loser's socket is closed.
    int expected = -1;
    if (!shared.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
        ::close(fd);  // another thread's socket won
        return expected;
    }
    return fd;
}

// One datagram in the traditional syslog form; the subsystem is the tag and the category
// leads the message so that both survive in the journal.
void sendToSystemLog(AppLogger::Level level, const std::string& subsystem,
                     const std::string& category, std::string_view message) {
    std::string path = AppLogger::systemLogSocketPath();
    sockaddr_un addr{};
    // The path must leave room for a terminating zero, which the zeroed addr supplies: with
    // Linux's 108-byte sun_path, 107 characters fit and 108 do not. An empty path drops the
    // message here, before any socket is opened.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        return;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);

    // The priority holds the facility above three severity bits, so the two can be joined with a
    // bitwise or: 8 | 3 gives <11> for a warning, 8 | 6 gives <14> for info.
    const int userFacility = 1 << 3;
    std::string datagram = "<" + std::to_string(userFacility | severity(level)) + ">" + stamp +
                           " " + subsystem + "[" + std::to_string(::getpid()) + "]: [" + category +
                           "] ";
    datagram.append(message);

    int fd = systemLogSocket();
    if (fd < 0) {
        return;
    }
    (void)::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRaw(int raw) noexcept {
    // Checked before the cast, so that no number from outside becomes a Level the switches here
    // have no case for: 5 is accepted, 6 and -1 give nullopt.
    if (raw < 0 || raw > 5) {
        return std::nullopt;
    }
    return static_cast<Level>(raw);
}

std::string_view AppLogger::levelWord(Level level) noexcept {
    switch (level) {
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::notice:
            return "NOTICE";
        case Level::warning:
            return "WARN";
        case Level::error:
            return "ERROR";
        case Level::fault:
            return "FAULT";
    }
    return "ERROR";
}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// The default is copied at construction, so a later setDefaultSubsystem affects new loggers and
// leaves existing ones as they are.
AppLogger::AppLogger(std::string category)
    : subsystem_(defaultSubsystem()), category_(std::move(category)) {}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard lock(settingsMutex());
    return defaultSubsystemValue();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard lock(settingsMutex());
    defaultSubsystemValue() = std::move(subsystem);
}

bool AppLogger::persistDebugMessages() noexcept {
    return persistDebug.load();
}
void AppLogger::setPersistDebugMessages(bool on) noexcept {
    persistDebug.store(on);
}

std::string AppLogger::systemLogSocketPath() {
    std::lock_guard lock(settingsMutex());
    // Returns a copy made under the lock; a reference would let another thread replace the string
    // while the caller reads it.
    return socketPathValue();
}

void AppLogger::setSystemLogSocketPath(std::string path) {
    std::lock_guard lock(settingsMutex());
    socketPathValue() = std::move(path);
}

void AppLogger::log(Level level, std::string_view message) const noexcept {
    // Building the datagram allocates and may throw, and an exception leaving this noexcept method
    // would end the process, so the whole send stays inside the try.
    try {
        if (systemLogEnabled(level)) {
            sendToSystemLog(level, subsystem_, category_, message);
        }
    } catch (...) {
        // Logging never fails its caller; the mirror below still runs.
    }
    if (level == Level::warning || level == Level::error || level == Level::fault) {
        writeToStandardError(level, category_, message);
    }
}

void AppLogger::writeToStandardError(Level level, std::string_view category,
                                     std::string_view message) noexcept {
    try {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        // The remainder keeps the sign of its dividend, so a clock set before 1970 gives a
        // negative value: -250 becomes 750, and the field stays three digits wide.
        if (millis < 0) {
            millis += 1000;
        }
        std::tm tm{};
        localtime_r(&seconds, &tm);
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(millis));

        std::string line;
        // 40 covers the fixed parts: brackets, spaces, prefix and newline take 21 characters, the
        // stamp 12 and the longest level word 6, which makes 39. The line is then built in one
        // allocation.
        line.reserve(40 + category.size() + message.size());
        line += "[";
        line += stamp;
        line += "] [";
        line += levelWord(level);
        line += "] [Murmeltide.";
        line += category;
        line += "] ";
        line += message;
        line += "\n";

        // One write call so concurrent lines never interleave mid-line.
        ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0) {
            // errno is saved first because the string work below may overwrite it. The report goes
            // to stdout, since stderr has just failed.
            int err = errno;
            std::string report = "Failed to write to stderr: ";
            report += std::strerror(err);
            report += "\n";
            std::fwrite(report.data(), 1, report.size(), stdout);
            std::fflush(stdout);
        }
    } catch (...) {
    }
}

}  // namespace murmeltide
