#include "platform/ProcessInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace tessarine::ProcessInfo {

namespace {
QString procPath(qint64 pid, const char* leaf) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(leaf));
}

std::optional<QByteArray> readSmall(const QString& path, qint64 limit = 65536) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(limit);
}

QString unescapeUnit(QString text) {
    static const QRegularExpression escape(QStringLiteral("\\\\x([0-9a-fA-F]{2})"));
    QString out;
    qsizetype at = 0;
    auto it = escape.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        out += QChar(m.captured(1).toInt(nullptr, 16));
        at = m.capturedEnd();
    }
    out += text.mid(at);
    return out;
}

QString executablePath(qint64 pid) {
    return QFileInfo(procPath(pid, "exe")).symLinkTarget();
}
}  // namespace

std::optional<qint64> parentPid(qint64 pid) {
    const auto stat = readSmall(procPath(pid, "stat"));
    if (!stat)
        return std::nullopt;
    // "pid (comm) state ppid …": the command may hold blanks and parentheses, so read after
    // the last ')'.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 1).trimmed().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields[1].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return parent;
}

std::optional<QString> binaryName(qint64 pid) {
    const QString exe = executablePath(pid);
    if (!exe.isEmpty())
        return QFileInfo(exe.endsWith(QLatin1String(" (deleted)")) ? exe.chopped(10) : exe)
            .fileName();
    const auto comm = readSmall(procPath(pid, "comm"), 64);
    if (!comm || comm->trimmed().isEmpty())
        return std::nullopt;
    return QString::fromUtf8(comm->trimmed());
}

std::optional<QString> flatpakId(qint64 pid) {
    if (const auto info = readSmall(procPath(pid, "root") + QStringLiteral("/.flatpak-info"))) {
        bool inApplication = false;
        for (const QByteArray& raw : info->split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.startsWith('['))
                inApplication = line == "[Application]";
            else if (inApplication && line.startsWith("name="))
                return QString::fromUtf8(line.mid(5));
        }
    }
    const auto cgroup = readSmall(procPath(pid, "cgroup"));
    if (!cgroup)
        return std::nullopt;
    static const QRegularExpression flatpakScope(QStringLiteral("app-flatpak-(.+)-[0-9]+\\.scope"));
    for (const QByteArray& line : cgroup->split('\n')) {
        const auto m = flatpakScope.match(QString::fromUtf8(line.mid(line.lastIndexOf('/') + 1)));
        if (m.hasMatch())
            return unescapeUnit(m.captured(1));
    }
    return std::nullopt;
}

std::optional<QString> appIdFromUnit(const QString& unit) {
    // app[-<launcher>]-<ApplicationID>-<RANDOM>.scope,
    // app[-<launcher>]-<ApplicationID>[@<RANDOM>].service
    QString name = unit;
    if (!name.startsWith(QLatin1String("app-")))
        return std::nullopt;
    if (name.endsWith(QLatin1String(".scope"))) {
        name.chop(6);
        const qsizetype dash = name.lastIndexOf('-');
        if (dash <= 3)
            return std::nullopt;
        name.truncate(dash);
    } else if (name.endsWith(QLatin1String(".service"))) {
        name.chop(8);
        if (const qsizetype at = name.indexOf('@'); at >= 0)
            name.truncate(at);
    } else {
        return std::nullopt;
    }
    name = name.mid(4);
    // A launcher prefix (gnome, kde, flatpak, …) is one dash-free word before the id; dashes
    // inside the id are escaped as \x2d.
    if (const qsizetype dash = name.indexOf('-'); dash >= 0)
        name = name.mid(dash + 1);
    name = unescapeUnit(name);
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> scopeAppId(qint64 pid) {
    const auto cgroup = readSmall(procPath(pid, "cgroup"));
    if (!cgroup)
        return std::nullopt;
    for (const QByteArray& line : cgroup->split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split('/');
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            if (auto id = appIdFromUnit(QString::fromUtf8(*it)))
                return id;
        }
    }
    return std::nullopt;
}

std::optional<QString> appId(qint64 pid, const std::optional<QString>& binary) {
    if (auto id = flatpakId(pid))
        return id;
    if (auto id = scopeAppId(pid))
        return id;
    if (binary && !binary->isEmpty())
        return binary;
    return binaryName(pid);
}

bool isApplicationProcess(qint64 pid) {
    const auto cmdline = readSmall(procPath(pid, "cmdline"));
    if (!cmdline)
        return false;
    if (cmdline->contains("--type="))
        return false;
    const QString exe = executablePath(pid);
    if (const auto parent = parentPid(pid); parent && *parent > 1 && !exe.isEmpty()) {
        if (executablePath(*parent) == exe)
            return false;
    }
    return true;
}

std::optional<RunningApplication> application(qint64 pid) {
    if (pid <= 0 || !isApplicationProcess(pid))
        return std::nullopt;
    const auto name = binaryName(pid);
    const auto id = appId(pid);
    if (!name || !id)
        return std::nullopt;
    return RunningApplication{pid, *id, *name};
}

QList<RunningApplication> runningApplications() {
    QList<qint64> pids;
    const uid_t me = getuid();
    for (const QFileInfo& entry :
         QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.fileName().toLongLong(&ok);
        if (ok && entry.ownerId() == me)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    QList<RunningApplication> apps;
    for (qint64 pid : pids) {
        if (auto app = application(pid))
            apps.append(*app);
    }
    return apps;
}

}  // namespace tessarine::ProcessInfo
