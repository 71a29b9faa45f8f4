#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace tessarine {

// The system's announcement that it powers off or restarts, with time to finish first: logind
// (org.freedesktop.login1 on the system bus) tells its "PrepareForShutdown" to every listener
// and waits for the "delay" inhibitors taken before it, up to its own limit. The inhibitor is
// taken at start and released when the application has finished (or right away when nothing
// needs finishing). Without logind nothing is announced.
class ShutdownInhibitor : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString busAddress;  // empty: the system bus
        QString service = QStringLiteral("org.freedesktop.login1");
        QString why = QStringLiteral("Saving the meeting being recorded");
    };

    ShutdownInhibitor() : ShutdownInhibitor(Options{}) {}
    explicit ShutdownInhibitor(Options options, QObject* parent = nullptr);
    ~ShutdownInhibitor() override;

    bool isListening() const { return listening_; }
    bool holdsInhibitor() const { return inhibitor_.isValid(); }
    // Lets the shutdown go on.
    void release();

signals:
    void shutdownStarting();

private slots:
    void onPrepareForShutdown(bool starting);

private:
    void takeInhibitor();

    Options options_;
    QDBusConnection bus_;
    bool listening_ = false;
    QDBusUnixFileDescriptor inhibitor_;
};

}  // namespace tessarine
