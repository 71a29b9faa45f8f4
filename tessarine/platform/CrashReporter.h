#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <exception>

namespace tessarine {

// The crash reporter: errors, messages and fatal signals, each with the breadcrumbs that led up
// to it. Every report is kept as one JSON line (the crash-reporting service's event format) in
// Logs/crash-reports.jsonl under the data root, private to the user, and is also sent to the
// project address when one is set. Reports never keep secrets or transcript text: values under
// keys that name tokens, passwords, keys, authorization, cookies or transcripts are replaced by
// "[Filtered]", bearer tokens and credentials in addresses are masked, long texts are cut.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) writes its report with
// async-signal-safe calls only, also into Logs/pending-crash.json, and then re-raises the signal
// to the handler that was there before. The next start sends the pending report.
//
// Everything may be called from any thread and never fails; before `start` nothing is kept.
namespace CrashReporter {

enum class Level { Debug, Info, Warning, Error, Fatal };

struct Options {
    // The project address, "https://<public key>@<host>/<project id>"; empty keeps every
    // report on this machine.
    QString address;
    bool debug = false;           // one log line per report
    bool sendDefaultPii = false;  // the machine's host name with each report
};

struct Breadcrumb {
    Level level = Level::Info;
    QString category;
    QString type = QStringLiteral("default");
    QString message;
    QVariantMap data;
};

void start(const Options& options);
bool isStarted();
// Waits up to `timeoutMs` for reports on their way, restores the earlier signal handlers and
// stops keeping reports. Runs by itself (two seconds) when the application is about to quit.
void close(int timeoutMs = 2000);

void addBreadcrumb(const Breadcrumb& breadcrumb);

// What one capture carries besides the error itself: searchable tags and one named context. It
// applies to that capture only; nothing of it stays for later reports.
struct Scope {
    QMap<QString, QString> tags;
    QString contextName;  // empty: no context
    QVariantMap context;
};

// Each returns the report's id (32 hexadecimal digits), empty before `start`. A non-empty
// `contextName` attaches `context` under that name.
QString captureError(const std::exception& error, const QString& contextName = {},
                     const QVariantMap& context = {});
QString captureError(const std::exception_ptr& error, const QString& contextName = {},
                     const QVariantMap& context = {});
QString captureError(const std::exception& error, const Scope& scope);
QString captureError(const std::exception_ptr& error, const Scope& scope);
QString captureMessage(const QString& message, const QString& contextName = {},
                       const QVariantMap& context = {}, Level level = Level::Info);

QString reportsFile();
QString pendingCrashFile();

}  // namespace CrashReporter

}  // namespace tessarine
