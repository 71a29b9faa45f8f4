#include "platform/UrlSchemeRegistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include "foundation/StateFile.h"

namespace tessarine::UrlSchemeRegistration {

namespace {

const QString kMimeKey = QStringLiteral("x-scheme-handler/tessarine");

// An Exec argument: quoted, with the characters the format reserves inside quotes escaped and
// "%" doubled so it is never read as a field code.
QString quotedArgument(const QString& argument) {
    QString escaped;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    escaped.replace(u'%', QStringLiteral("%%"));
    // The entry's own string escaping applies on top of the Exec quoting.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + escaped + u'"';
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Writes only when the contents differ; false when the write failed.
bool writeIfChanged(const QString& path, const QString& contents, bool* changed) {
    if (QFile::exists(path) && readText(path) == contents)
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Desktop entries and the handler list are read by the whole desktop; the user's own list
    // keeps the mode it has.
    if (StateFile::write(path, contents.toUtf8(), {.mode = 0644, .keepExistingMode = true}))
        return false;
    *changed = true;
    return true;
}

}  // namespace

QString desktopEntry(const QString& executable) {
    QString name = executable;
    name.remove(u'\n').remove(u'\r');
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tessarine\n"
               "Comment=Records your meetings and coaches you\n"
               "Exec=%1 %u\n"
               "Icon=tessarine\n"
               "Terminal=false\n"
               "Categories=Office;\n"
               "MimeType=x-scheme-handler/tessarine;\n"
               "StartupWMClass=tessarine\n"
               "Actions=QuitCompletely;\n"
               "\n"
               "[Desktop Action QuitCompletely]\n"
               "Name=Quit Completely\n"
               "Exec=%1 --quit-completely\n")
        .arg(quotedArgument(name));
}

QString withDefaultHandler(const QString& mimeapps) {
    QStringList lines = mimeapps.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QString entry = kMimeKey + u'=' + QString::fromLatin1(desktopFileName);
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed() == u"[Default Applications]") {
            section = i;
            break;
        }
    }
    if (section < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QStringLiteral("[Default Applications]"));
        lines.append(entry);
        return lines.join(u'\n') + u'\n';
    }
    qsizetype end = section + 1;
    while (end < lines.size() && !lines.at(end).trimmed().startsWith(u'['))
        ++end;
    for (qsizetype i = section + 1; i < end; ++i) {
        if (lines.at(i).section(u'=', 0, 0).trimmed() == kMimeKey) {
            lines[i] = entry;
            return lines.join(u'\n') + u'\n';
        }
    }
    // After the section's last entry, before any blank lines that close it.
    qsizetype at = end;
    while (at > section + 1 && lines.at(at - 1).trimmed().isEmpty())
        --at;
    lines.insert(at, entry);
    return lines.join(u'\n') + u'\n';
}

QString installedEntry(const QString& executable) {
    const QString entry = QFileInfo(executable).absolutePath() +
                          QStringLiteral("/../share/applications/") +
                          QString::fromLatin1(desktopFileName);
    return QFileInfo(entry).isFile() ? QDir::cleanPath(entry) : QString();
}

Result registerForUser(const QString& executable) {
    Result result;
    // The installed entry already names the program and its links for every user; one of the
    // user's own would hide it, and outlive the package.
    if (!installedEntry(executable).isEmpty()) {
        result.ok = true;
        return result;
    }
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/applications");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (applications.startsWith(u"/applications") || config.isEmpty())
        return result;
    const QString mimeapps = config + QStringLiteral("/mimeapps.list");
    result.ok = writeIfChanged(applications + u'/' + QString::fromLatin1(desktopFileName),
                               desktopEntry(executable), &result.changed) &&
                writeIfChanged(mimeapps, withDefaultHandler(readText(mimeapps)), &result.changed);
    return result;
}

}  // namespace tessarine::UrlSchemeRegistration

namespace tessarine::UrlSchemeRegistration {

Result registerLoginItem(const QString& executable) {
    Result result;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return result;
    result.ok = writeIfChanged(
        config + QStringLiteral("/autostart/") + QString::fromLatin1(desktopFileName),
        desktopEntry(executable), &result.changed);
    return result;
}

}  // namespace tessarine::UrlSchemeRegistration
