#pragma once

#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

namespace tessarine {

// The loopback stand-ins of the backend and of the practice calls' room, which a run without a
// backend address (neither built in nor in TESSARINE_BACKEND_URL) signs in to: started by the
// application for the user and stopped when it ends, also when it dies (the children get SIGTERM
// with it). Each start makes new secrets: the backend's, which every request must carry (it
// answers every other account of this computer with a refusal), and the one the room's tokens
// are signed with. Both go to the children in their environment, never on a command line; the
// backend's settings come back through its standard output and are put in this process's
// environment, where the features read their addresses. GUI thread only.
class LocalBackendHelpers {
public:
    struct Options {
        // The programs; empty: $TESSARINE_LOCAL_BACKEND / $TESSARINE_LOCAL_ROOM, else in the
        // application's lib/tessarine folder (/usr/lib/tessarine when installed).
        QString backendProgram;
        QString roomProgram;
        // How long each has to print its settings.
        int startTimeoutMs = 15'000;
        // How long a stop waits after SIGTERM before the child is killed.
        int stopGraceMs = 3'000;
    };

    // No backend address in the environment nor in the build.
    static bool needed();
    static Options defaultOptions();

    explicit LocalBackendHelpers(Options options = defaultOptions());
    ~LocalBackendHelpers();  // stops both
    LocalBackendHelpers(const LocalBackendHelpers&) = delete;
    LocalBackendHelpers& operator=(const LocalBackendHelpers&) = delete;

    // Starts the room (where its program is installed), then the backend, and waits for the
    // backend's settings. False, with one logged sentence, when the backend is not installed or
    // did not start; the application then runs without a backend.
    bool start();
    void stop();

    // The link to hand the browser for `url`: for an address of the running stand-in, a one-time
    // one that holds no secret (a browser's command line is every account's to read), which the
    // stand-in sends on to `url` once; any other address as it is.
    QUrl browserLink(const QUrl& url);

private:
    Options options_;
    std::unique_ptr<QProcess> room_;
    std::unique_ptr<QProcess> backend_;
    QUrl base_;
};

}  // namespace tessarine
