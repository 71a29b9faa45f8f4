#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmeltide {

// One component's logger: a subsystem and a category. Every message goes to the system log
// (syslog datagrams on the local socket); warnings, errors and faults are also mirrored to
// standard error as one timestamped line.
//
// Debug and info messages can carry transcript text, so they stay out of the persistent system
// log unless the host turns that on with setPersistDebugMessages(true).
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // Accepts 0 to 5; anything else yields nothing.
    static std::optional<Level> levelFromRaw(int raw) noexcept;
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    static std::string_view levelWord(Level level) noexcept;

    AppLogger(std::string subsystem, std::string category);
    // Uses defaultSubsystem() as it is now; later changes do not reach this logger.
    explicit AppLogger(std::string category);

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    // Initially "com.kestrelhaven". Set once at start-up, before components are made.
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    void log(Level level, std::string_view message) const noexcept;
    void debug(std::string_view message) const noexcept { log(Level::debug, message); }
    void info(std::string_view message) const noexcept { log(Level::info, message); }
    void notice(std::string_view message) const noexcept { log(Level::notice, message); }
    void warning(std::string_view message) const noexcept { log(Level::warning, message); }
    void error(std::string_view message) const noexcept { log(Level::error, message); }
    void fault(std::string_view message) const noexcept { log(Level::fault, message); }

    // "[HH:mm:ss.SSS] [WORD] [Murmeltide.<category>] <message>\n" in one write to standard error.
    // A failed write is reported on standard output and otherwise ignored.
    static void writeToStandardError(Level level, std::string_view category,
                                     std::string_view message) noexcept;

    // Whether debug and info messages reach the system log (off by default).
    static bool persistDebugMessages() noexcept;
    static void setPersistDebugMessages(bool on) noexcept;

    // The local datagram socket of the system log, "/dev/log" unless changed.
    static std::string systemLogSocketPath();
    static void setSystemLogSocketPath(std::string path);

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace murmeltide
