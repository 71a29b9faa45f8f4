#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include "foundation/Log.h"
#include "platform/QuitDeadline.h"

namespace tessarine {

namespace {

// Written by the handler, read by the event loop; -1 while no instance listens.
int pipeFds[2] = {-1, -1};

extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: a signal already waits to be read.
    [[maybe_unused]] const auto written = ::write(pipeFds[1], &byte, 1);
    // Should the event loop never get to the byte, the process still ends in time.
    QuitDeadline::armFromSignalHandler();
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        logLine(u"TerminationSignals", QStringLiteral("could not install the signal pipe"));
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    for (const int signal : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) == 0)
            installed_.append(signal);
    }
}

TerminationSignals::~TerminationSignals() {
    for (const int signal : installed_)
        std::signal(signal, SIG_DFL);
    if (!notifier_)
        return;
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::drain() {
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}

}  // namespace tessarine

#include "moc_TerminationSignals.cpp"
