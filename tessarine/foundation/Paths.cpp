/*
 * Works out where the application's data, settings, resources and loadable modules lie. The data
 * root and the config folder are looked up anew on each call: an override first, then an
 * environment variable, then the XDG base. The getters for folders below the data root create them
 * on the way through ensureDirectory, while dataRoot, configDir and stateFolders create nothing.
 * The two overrides are the shared state, guarded by one mutex.
 */
#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

namespace tessarine::Paths {

namespace {

QMutex overrideMutex;
QString dataRootOverride;
QString configDirOverride;

QString xdgBase(const char* variable, const char* fallbackBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

QString folder(const QString& name) {
    return ensureDirectory(dataRoot() + QLatin1Char('/') + name);
}

}  // namespace

// With no override or variable set and a home of /home/u, this gives
// /home/u/.local/share/Tessarine.
QString dataRoot() {
    {
        QMutexLocker lock(&overrideMutex);
        if (!dataRootOverride.isEmpty())
            return dataRootOverride;
    }
    const QString env = qEnvironmentVariable("TESSARINE_DATA_ROOT");
    // Unlike the XDG variables, a relative path is accepted here and then depends on the working
    // directory.
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return xdgBase("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Tessarine");
}

QString configDir() {
    {
        QMutexLocker lock(&overrideMutex);
        if (!configDirOverride.isEmpty())
            return configDirOverride;
    }
    const QString env = qEnvironmentVariable("TESSARINE_CONFIG_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return xdgBase("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Tessarine");
}

// An empty path removes the override. Paths already handed out do not change, so set it before
// anything asks for a folder.
void setDataRootOverride(const QString& path) {
    QMutexLocker lock(&overrideMutex);
    dataRootOverride = path.isEmpty() ? QString() : QDir::cleanPath(path);
}

void setConfigDirOverride(const QString& path) {
    QMutexLocker lock(&overrideMutex);
    configDirOverride = path.isEmpty() ? QString() : QDir::cleanPath(path);
}

QString recordings() {
    return folder(QStringLiteral("Recordings"));
}
QString pendingMeetingUploads() {
    return folder(QStringLiteral("PendingMeetingUploads"));
}
QString meetings() {
    return folder(QStringLiteral("Meetings"));
}
QString localModels() {
    return folder(QStringLiteral("LocalModels"));
}
QString logs() {
    return folder(QStringLiteral("Logs"));
}

// Creates the data root but not the file, so a caller can write there at once and must expect it
// to be absent when reading.
QString processingRecoveryFile() {
    return ensureDirectory(dataRoot()) + QStringLiteral("/processing-recovery.json");
}

QStringList stateFolders() {
    QStringList folders;
    for (const QString& top : {configDir(), dataRoot()})
        if (QFileInfo(top).isDir() && !folders.contains(top))
            folders.append(top);
    // Only the data root's folders the application writes state files into: any other folder
    // there (one a user made) holds nothing of ours, whatever its files are named.
    for (const char* name :
         {"Meetings", "PendingMeetingUploads", "Recordings", "Logs", "unsaved-practice-calls"}) {
        // Built by hand rather than through folder(), which would create what is only being looked
        // for. isDir follows links, hence the separate test that leaves out a linked folder.
        const QFileInfo folder(QDir(dataRoot()).filePath(QLatin1String(name)));
        if (folder.isDir() && !folder.isSymLink())
            folders.append(folder.absoluteFilePath());
    }
    return folders;
}

// Returns the path as given even when a folder could not be made; a failure shows only when the
// caller uses it.
QString ensureDirectory(const QString& path) {
    QDir dir(path);
    if (!dir.exists()) {
        // Create parent by parent so every folder we make is private to the user.
        const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // The split drops the leading slash, so it is put back here: "/a/b" tries "/a", then
        // "/a/b". A relative path starts empty and grows from the working directory.
        QString current = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
        for (const QString& part : parts) {
            current += part;
            // mkdir succeeds only for a folder made by this very call, so existing parents such as
            // the home folder keep their permissions.
            if (!QDir(current).exists() && QDir().mkdir(current)) {
                QFile::setPermissions(current,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
            current += QLatin1Char('/');
        }
    }
    return path;
}

QString resources() {
    const QString env = qEnvironmentVariable("TESSARINE_RESOURCES");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    // Before the application object exists (a launch starts reading its fonts then), the
    // program's own folder, as the application's would be.
    const QString appDir = QCoreApplication::instance()
                               ? QCoreApplication::applicationDirPath()
                               : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    // A program in /opt/t/bin gives /opt/t/share/tessarine; whether it exists is not checked.
    return QDir::cleanPath(appDir + QStringLiteral("/../share/tessarine"));
}

QString module(const QString& name) {
    // The program's own file, not the application's path: tests and helpers find it too.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() +
           QStringLiteral("/../lib/tessarine/lib") + name + QStringLiteral(".so");
}

// Returns null and fills error when the module fails to load or lacks the entry; on success error
// is left untouched.
QFunctionPointer moduleEntry(const QString& name, const char* entry, QString& error) {
    QLibrary library(module(name));
    // Set before resolve, which loads the library: a module with an undefined symbol then fails
    // here, with a message, instead of at its first call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const QFunctionPointer found = library.resolve(entry);
    if (!found)
        error = library.errorString();
    // The pointer stays valid after the local QLibrary is gone, since its destructor does not
    // unload the library.
    return found;
}

}  // namespace tessarine::Paths
