#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tessarine {

// Every file of the application lives under one data root ($XDG_DATA_HOME/Tessarine, else
// ~/.local/share/Tessarine) and one configuration folder ($XDG_CONFIG_HOME/Tessarine). The
// environment variables TESSARINE_DATA_ROOT and TESSARINE_CONFIG_DIR, or the setters below,
// point them elsewhere (tests use temporary folders).
namespace Paths {

QString dataRoot();
QString configDir();
void setDataRootOverride(const QString& path);   // empty restores the default
void setConfigDirOverride(const QString& path);  // empty restores the default

// Folders under the data root; each is created (private to the user) on first request.
QString recordings();
QString pendingMeetingUploads();
QString meetings();
QString localModels();
QString logs();

// Files directly under the data root.
QString processingRecoveryFile();

// The folders the application writes its own state files into: the configuration folder, the
// data root and the data root's folders of meetings, pending uploads, recordings, logs and
// unsaved practice calls, those that exist (a link among the latter leads to a folder that is
// not ours and is left out); a folder of any other name is the user's. None is created.
QStringList stateFolders();

// Creates `path` and its parents with owner-only permissions on the folders it makes.
// Returns the path; an unwritable location is left for the caller's write to report.
QString ensureDirectory(const QString& path);

// The folder of read-only resources shipped with the application (fonts, demo files):
// TESSARINE_RESOURCES, else share/tessarine beside the executable's folder.
QString resources();

// A module of the application's own that is opened on first use ("tessarine_pdftext":
// lib/tessarine/libtessarine_pdftext.so beside the folder of the running program).
QString module(const QString& name);

// The entry function `entry` of the module `name`, every symbol of the module resolved at once
// (a module that does not fit this program is refused here, not halfway through its use); null,
// with `error` saying why, when it cannot be opened. The module stays loaded.
QFunctionPointer moduleEntry(const QString& name, const char* entry, QString& error);

}  // namespace Paths

}  // namespace tessarine
