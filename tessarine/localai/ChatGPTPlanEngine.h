#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <optional>

#include "foundation/Cancellation.h"
#include "foundation/Error.h"

namespace tessarine {

// Private-mode texts written through the user's ChatGPT plan: OpenAI's Codex command-line tool,
// signed in by the user (`codex login`) and run as a child process per generation. We hold no
// credential for it and never start a sign-in; our texts tell the user what to run.
//
// Every run is a QProcess on the calling thread's event loop whose two output pipes are ours,
// each drained by a reader thread as data arrives; the argument list goes to exec as it stands
// (never through a shell), and the run ends with exactly one of three outcomes: the process
// ended, the time limit passed, or the caller cancelled. A tool that ignores the terminate
// request is killed after a grace period.
namespace ChatGPTPlanEngine {

// The absolute path of the tool found last.
inline constexpr QLatin1String codexPathKey{"ChatGPTPlan.codexPath"};

enum class StateKind { Connected, NotInstalled, SignedOut };

struct State {
    StateKind kind = StateKind::SignedOut;
    std::optional<QString> email;  // Connected only
    bool operator==(const State&) const = default;
};

struct Status {
    State state;
    QString detail;  // shown to the user under the provider
};

enum class PlanErrorKind {
    UsageLimit,
    ExecFailed,
    NotInstalled,
    SessionExpired,
    EmptyResponse,
    TimedOut
};

class PlanError : public KindError<PlanErrorKind> {
public:
    static PlanError usageLimit(const QString& detail);
    static PlanError execFailed(const QString& detail);
    static PlanError notInstalled();
    static PlanError sessionExpired();
    static PlanError emptyResponse();
    static PlanError timedOut();

    // The tool's own text behind usageLimit and execFailed, uncut; empty for the others.
    const QString& detail() const noexcept { return detail_; }

private:
    PlanError(PlanErrorKind kind, QString description, QString detail = {})
        : KindError(kind, std::move(description)), detail_(std::move(detail)) {}
    QString detail_;
};

// The child process could not be started (no such file, not executable, ...).
class LaunchError : public Error {
public:
    using Error::Error;
};

// The output is kept as the bytes the tool wrote, which are half the size of their text: a tool
// may write megabytes that are only ever counted or searched on failure.
struct RunOutput {
    qint32 exitStatus = 0;
    QByteArray standardOutput;
    QByteArray standardError;

    // Decoded as UTF-8, an invalid sequence becoming the replacement character.
    QString standardOutputText() const { return QString::fromUtf8(standardOutput); }
    QString standardErrorText() const { return QString::fromUtf8(standardError); }
};

// Time limits in seconds; tests shorten them.
struct Timing {
    double generation = 600;
    double loginStatus = 15;
    double loginShell = 10;
    // After the terminate request (TERM) a tool that is still running is killed (KILL).
    double terminateGrace = 5;
};
Timing& timing();

// The remembered path when it is still an executable file, else the first executable of the
// fixed install places (remembered then). Reads file metadata only. A folder never counts.
std::optional<QString> locateCLI();

// What the user's login shell resolves for "codex" (`command -v`): the shell of the user's
// account (passwd), else $SHELL, else /bin/sh, with "-l -c". Remembered when it is executable.
QCoro::Task<std::optional<QString>> findInLoginShell();

// Installed (quick locator) and signed in (the sign-in file exists); runs nothing.
bool isReady();

// ~/.codex/auth.json
QString authFilePath();

// The e-mail claim of the sign-in file's id token; none on any failure. Never logged.
std::optional<QString> accountEmail();

// Asks the tool ("login status"); computed afresh every call, never throws.
QCoro::Task<Status> status(CancellationToken token = {});

// One non-interactive generation; the reply is never empty. Throws PlanError, CancelledError or
// LaunchError.
QCoro::Task<QString> generate(QString system, QString prompt, QString model,
                              CancellationToken token = {});

// The folder of the tool's working root and reply files: private to this user (0700, created
// by us and checked to be ours, not a link), in the user's runtime folder, else under the data
// root. None when no such folder can be had.
std::optional<QString> privateFolder();

// Runs one child process; the outcome of the gate decides what is returned or thrown:
// RunOutput (ended), PlanError::timedOut (limit), CancelledError (cancelled), LaunchError.
// Without `input` the child's standard input is closed at once.
QCoro::Task<RunOutput> run(QString executable, QStringList arguments,
                           std::optional<QByteArray> input, double timeoutSeconds,
                           CancellationToken token = {});

}  // namespace ChatGPTPlanEngine

// The locator of the AI-client connectors: the same as ChatGPTPlanEngine::locateCLI.
inline std::optional<QString> locateCodex() {
    return ChatGPTPlanEngine::locateCLI();
}

}  // namespace tessarine
