#pragma once

// The run's PulseAudio daemon held stopped (SIGSTOP) for the life of the object, as a sound
// server that hangs: clients connect to its socket and never hear back. It is continued
// (SIGCONT) when the object goes, and also when the process dies of a signal on the way, so that
// a failing test or benchmark never leaves the other programs of the run without sound.

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessarine::testing {

class StoppedSoundServer {
public:
    // The daemon behind the socket the run's clients use (PULSE_SERVER, else the runtime
    // folder's "pulse/native"), found by the peer credentials of a connection to it.
    static std::optional<pid_t> daemonPid() {
        QByteArray path = qgetenv("PULSE_SERVER");
        if (path.startsWith("unix:"))
            path = path.mid(5);
        if (path.isEmpty() || !path.startsWith('/')) {
            const QByteArray runtime = qgetenv("PULSE_RUNTIME_PATH");
            path = runtime.isEmpty() ? qgetenv("XDG_RUNTIME_DIR") + "/pulse/native"
                                     : runtime + "/native";
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path)
            return std::nullopt;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::nullopt;
        std::optional<pid_t> pid;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            credentials.pid > 0)
            pid = credentials.pid;
        ::close(fd);
        return pid;
    }

    StoppedSoundServer() {
        const std::optional<pid_t> pid = daemonPid();
        if (!pid || *pid == ::getpid())
            return;
        stopped() = *pid;
        struct sigaction action {};
        action.sa_handler = &continueAndDie;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (size_t i = 0; i < std::size(kFatal); ++i)
            ::sigaction(kFatal[i], &action, &previous_[i]);
        if (::kill(*pid, SIGSTOP) != 0)
            stopped() = 0;
    }
    ~StoppedSoundServer() {
        resume();
        for (size_t i = 0; i < std::size(kFatal); ++i)
            ::sigaction(kFatal[i], &previous_[i], nullptr);
    }
    StoppedSoundServer(const StoppedSoundServer&) = delete;
    StoppedSoundServer& operator=(const StoppedSoundServer&) = delete;

    bool isStopped() const { return stopped() != 0; }
    // Continues the daemon now (once); the destructor then has nothing left to do.
    void resume() {
        if (const pid_t pid = stopped()) {
            stopped() = 0;
            ::kill(pid, SIGCONT);
        }
    }

private:
    static constexpr int kFatal[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                     SIGILL,  SIGTERM, SIGINT, SIGHUP};

    static volatile pid_t& stopped() {
        static volatile pid_t pid = 0;
        return pid;
    }
    // kill and raise are safe in a signal handler; the handler was reset on entry, so the
    // signal raised again ends the process as it would have.
    static void continueAndDie(int number) {
        if (const pid_t pid = stopped())
            ::kill(pid, SIGCONT);
        ::raise(number);
    }

    struct sigaction previous_[std::size(kFatal)]{};
};

}  // namespace tessarine::testing
