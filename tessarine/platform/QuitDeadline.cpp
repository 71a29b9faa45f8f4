#include "platform/QuitDeadline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tessarine::QuitDeadline {

namespace {

// The watcher sleeps on this pipe; every arming writes the deadline's distance, in
// milliseconds, as one 8-byte value.
int wakeFds[2] = {-1, -1};
// What the process ends with when the deadline passes: the event loop's status once it has one.
std::atomic<int> exitStatus{0};

std::int64_t nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void send(std::int64_t afterMs) {
    if (wakeFds[1] < 0)
        return;
    const std::int64_t at = nowMs() + afterMs;
    const int saved = errno;
    [[maybe_unused]] const auto written = ::write(wakeFds[1], &at, sizeof at);
    errno = saved;
}

[[noreturn]] void watch() {
    std::int64_t deadline = -1;
    for (;;) {
        pollfd wake{wakeFds[0], POLLIN, 0};
        const int timeout = deadline < 0 ? -1 : int(std::max<std::int64_t>(0, deadline - nowMs()));
        const int ready = ::poll(&wake, 1, timeout);
        if (ready > 0) {
            std::int64_t at = 0;
            while (::read(wakeFds[0], &at, sizeof at) == sizeof at)
                if (deadline < 0 || at < deadline)
                    deadline = at;
            continue;
        }
        if (ready == 0 && deadline >= 0 && nowMs() >= deadline) {
            static constexpr char line[] = "[Application] the quit took too long; ending now\n";
            [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, line, sizeof line - 1);
            ::_exit(exitStatus.load());
        }
    }
}

}  // namespace

void install() {
    if (wakeFds[0] >= 0 || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    std::thread(watch).detach();
}

void arm(std::chrono::milliseconds after, int status) {
    exitStatus = status;
    send(after.count());
}

void armFromSignalHandler() {
    send(signalBound.count());
}

}  // namespace tessarine::QuitDeadline
