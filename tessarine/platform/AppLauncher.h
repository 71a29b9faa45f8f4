#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessarine {

// Starts an installed desktop application by its desktop entry id ("cursor.desktop").
class IAppLauncher {
public:
    virtual ~IAppLauncher() = default;
    // False when no such entry is installed or its program could not be started.
    virtual bool launch(const QString& desktopEntryId) = 0;
    virtual bool isInstalled(const QString& desktopEntryId) const = 0;
};

// The freedesktop.org way: the entry is looked up under $XDG_DATA_HOME/applications, then each
// of $XDG_DATA_DIRS; its Exec line is split by the entry format's own quoting rules, the field
// codes (%f, %U, ...) are dropped, and the program is started with that argument list. No shell
// ever sees the line.
class DesktopEntryLauncher : public IAppLauncher {
public:
    bool launch(const QString& desktopEntryId) override;
    bool isInstalled(const QString& desktopEntryId) const override;

    // The entry's file, or none; ids with a path separator or "..", or that do not end in
    // ".desktop", are refused.
    static std::optional<QString> entryPath(const QString& desktopEntryId);
    // The argument list of an Exec value; none when its quoting is broken or it is empty.
    static std::optional<QStringList> execArguments(const QString& exec);
    // The Exec value of the [Desktop Entry] group; none when absent or the entry is hidden.
    static std::optional<QString> execOf(const QString& entryFile);

    static DesktopEntryLauncher& shared();
};

}  // namespace tessarine
