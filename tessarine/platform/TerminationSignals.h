#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>

class QSocketNotifier;

namespace tessarine {

// Turns the termination signals of the process (SIGTERM from the session or a service manager,
// SIGINT from a terminal) into a Qt signal on the main thread. The handler only writes one byte
// to a pipe, the one thing a signal handler may safely do; the event loop reads it. One
// instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(std::initializer_list<int> signalNumbers = {SIGTERM, SIGINT},
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return notifier_ != nullptr; }

signals:
    // Once per signal received; the signal's number.
    void terminationRequested(int signal);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
    QList<int> installed_;
};

}  // namespace tessarine
