#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tessarine {

// What /proc says about a process: its parent, its program, and the application it belongs to.
// Every read may fail (the process exited, or belongs to someone else) and then gives none.
namespace ProcessInfo {

std::optional<qint64> parentPid(qint64 pid);
// The program's file name (from its executable, else its short command name).
std::optional<QString> binaryName(qint64 pid);
// The Flatpak application id of a sandboxed process.
std::optional<QString> flatpakId(qint64 pid);
// The desktop-file id of the application scope (app-<launcher>-<id>-<n>.scope) the desktop
// started the process in.
std::optional<QString> scopeAppId(qint64 pid);
// Parses one cgroup path's last component as an application scope or service.
std::optional<QString> appIdFromUnit(const QString& unit);
// The Flatpak id, else the scope's desktop-file id, else `binary` (when given), else the
// program's file name.
std::optional<QString> appId(qint64 pid, const std::optional<QString>& binary = std::nullopt);
// A process of its own program, not a helper of its parent's (a browser's audio service runs
// the browser's executable, or says "--type=" on its command line).
bool isApplicationProcess(qint64 pid);

struct RunningApplication {
    qint64 pid = 0;
    QString appId;
    QString name;  // the program's file name
};
// The user's application processes, in process-id order.
QList<RunningApplication> runningApplications();
std::optional<RunningApplication> application(qint64 pid);

}  // namespace ProcessInfo

}  // namespace tessarine
