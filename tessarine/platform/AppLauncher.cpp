/*
 * Finds a desktop entry's file by id, reads its command line, splits that into arguments and
 * starts the program detached. The three static steps feed one another: entryPath() gives the
 * file, execOf() its Exec value, execArguments() the list whose first item is the program. Each
 * step answers nullopt when it cannot go on, so launch() can chain them and log one failure for
 * all three. Nothing is cached, so each call looks at the environment and the disk again.
 */
#include "platform/AppLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "foundation/Log.h"

namespace tessarine {

std::optional<QString> DesktopEntryLauncher::entryPath(const QString& id) {
    // The id is appended to a folder name below, so a slash or ".." could lead out of the
    // applications folder. 255 is the usual limit of a file name on Linux.
    if (!id.endsWith(u".desktop") || id.contains(u'/') || id.contains(u"..") || id.size() > 255)
        return std::nullopt;
    QStringList dirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    dirs << (home.isEmpty() ? QDir::homePath() + u"/.local/share"_qs : home);
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = u"/usr/local/share:/usr/share"_qs;
    dirs << system.split(u':', Qt::SkipEmptyParts);
    // The first match wins, and the user's folder comes first, so an entry there shadows a system
    // one with the same id.
    for (const QString& dir : dirs) {
        const QString path = dir + u"/applications/"_qs + id;
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> DesktopEntryLauncher::execOf(const QString& entryFile) {
    QFile file(entryFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return std::nullopt;
    bool inMain = false;
    std::optional<QString> exec;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Every group header sets this anew. Other groups, such as the entry's extra actions,
            // can have Exec lines of their own, which must not replace the main one.
            inMain = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        if (line.startsWith(u"Exec="))
            exec = line.mid(5);
        // Hidden may come after Exec, which is why the value found is kept until the group has
        // been read and not returned at once.
        if (line == u"Hidden=true")
            return std::nullopt;
    }
    return exec;
}

std::optional<QStringList> DesktopEntryLauncher::execArguments(const QString& exec) {
    // First the string-value escapes of the file format (\s, \n, \t, \r, \\), then the Exec
    // rules: arguments split at blanks, double quotes group, and inside them a backslash
    // escapes " ` $ and \.
    QString value;
    // Pairs not listed here keep their backslash for the second pass. Four backslashes inside
    // quotes become two here and one there.
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size()) {
            const QChar n = exec[i + 1];
            if (n == u's') {
                value += u' ';
                ++i;
                continue;
            }
            if (n == u'n') {
                value += u'\n';
                ++i;
                continue;
            }
            if (n == u't') {
                value += u'\t';
                ++i;
                continue;
            }
            if (n == u'r') {
                value += u'\r';
                ++i;
                continue;
            }
            if (n == u'\\') {
                value += u'\\';
                ++i;
                continue;
            }
        }
        value += exec[i];
    }
    QStringList args;
    QString current;
    // inArg is kept apart from current because an argument can have begun while its text is still
    // empty, as after an opening quote.
    bool inArg = false, quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < value.size() &&
                       QStringView(u"\"`$\\").contains(value[i + 1])) {
                current += value[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == u'"') {
            // A quote may open in the middle of an argument and does not end it: a"b c"d gives the
            // single argument ab cd.
            quoted = inArg = true;
        } else if (c == u'%' && i + 1 < value.size()) {
            // Field codes stand for files, links and the entry's own names: none are passed.
            inArg = true;
            // "100%%" gives "100%", while a lone %U adds nothing and leaves an empty argument,
            // which removeAll() drops below.
            if (value[i + 1] == u'%')
                current += u'%';
            ++i;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArg && !current.isEmpty())
        args << current;
    args.removeAll(QString());
    if (args.isEmpty())
        return std::nullopt;
    return args;
}

bool DesktopEntryLauncher::isInstalled(const QString& id) const {
    const auto path = entryPath(id);
    // Tells only that an Exec line was found; whether it splits or its program exists shows in
    // launch().
    return path && execOf(*path);
}

bool DesktopEntryLauncher::launch(const QString& id) {
    const auto path = entryPath(id);
    const auto exec = path ? execOf(*path) : std::nullopt;
    const auto args = exec ? execArguments(*exec) : std::nullopt;
    if (!args) {
        logLine(u"AppLauncher", u"no application for "_qs + id);
        return false;
    }
    QStringList rest = *args;
    // There is a first item to take, since execArguments() gives nullopt and never an empty list.
    const QString program = rest.takeFirst();
    if (!QProcess::startDetached(program, rest)) {
        logLine(u"AppLauncher", u"could not start "_qs + program);
        return false;
    }
    return true;
}

DesktopEntryLauncher& DesktopEntryLauncher::shared() {
    static DesktopEntryLauncher launcher;
    return launcher;
}

}  // namespace tessarine
