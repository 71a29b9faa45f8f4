#pragma once

// A real datagram socket standing in for the system log, so tests can read what the library
// logged (debug and info lines included while a capture lives).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide::testing {

class SystemLogSocket {
public:
    SystemLogSocket() {
        static std::atomic<int> serial{0};
        path_ = std::filesystem::temp_directory_path() /
                ("murmeltide-log-" + std::to_string(::getpid()) + "-" +
                 std::to_string(serial.fetch_add(1)));
        std::filesystem::remove(path_);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        previous_ = AppLogger::systemLogSocketPath();
        AppLogger::setSystemLogSocketPath(path_.string());
    }
    ~SystemLogSocket() {
        AppLogger::setSystemLogSocketPath(previous_);
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    SystemLogSocket(const SystemLogSocket&) = delete;
    SystemLogSocket& operator=(const SystemLogSocket&) = delete;

    // Every datagram received since the last call, as sent.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            out.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string previous_;
};

// Captures every level of every category while it lives; lines() gives "[Category] message".
// The socket is read all the time: a datagram socket whose queue is full makes the logging
// thread wait.
class LogCapture {
public:
    LogCapture() : persisted_(AppLogger::persistDebugMessages()) {
        AppLogger::setPersistDebugMessages(true);
        reader_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                collect();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~LogCapture() {
        reader_.request_stop();
        reader_.join();
        AppLogger::setPersistDebugMessages(persisted_);
    }

    std::vector<std::string> lines() {
        collect();
        std::lock_guard lock(mutex_);
        return kept_;
    }
    // The messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) {
        std::vector<std::string> out;
        const std::string prefix = "[" + category + "] ";
        for (const std::string& line : lines()) {
            if (line.starts_with(prefix)) {
                out.push_back(line.substr(prefix.size()));
            }
        }
        return out;
    }
    bool contains(const std::string& category, const std::string& message) {
        for (const std::string& m : messages(category)) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

private:
    // Taking datagrams off the socket and keeping them is one step under the lock: otherwise a
    // reader holding datagrams it has not kept yet would hide them from lines().
    void collect() {
        std::lock_guard lock(mutex_);
        for (const std::string& datagram : socket_.drain()) {
            const auto at = datagram.find("]: [");
            kept_.push_back(at == std::string::npos ? datagram : datagram.substr(at + 3));
        }
    }

    bool persisted_;
    SystemLogSocket socket_;
    std::mutex mutex_;
    std::vector<std::string> kept_;
    std::jthread reader_;
};

}  // namespace murmeltide::testing
