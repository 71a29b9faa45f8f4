#pragma once

#include <QString>

namespace tessarine {

// Makes the desktop open "tessarine://..." links with this executable, for the current user
// only: a desktop entry in $XDG_DATA_HOME/applications that handles x-scheme-handler/tessarine,
// made the default handler in $XDG_CONFIG_HOME/mimeapps.list. Each file is written only when it
// would change, so running it at every start costs nothing. An installed program brings its own
// entry (share/applications beside its bin/), which the desktop reads for every user: then
// nothing is written.
namespace UrlSchemeRegistration {

inline constexpr char desktopFileName[] = "tessarine.desktop";

// The desktop entry for `executable`, its path quoted as the desktop-entry format asks.
QString desktopEntry(const QString& executable);
// `mimeapps` (a mimeapps.list) with the scheme's default handler set, everything else kept.
QString withDefaultHandler(const QString& mimeapps);

struct Result {
    bool ok = false;
    bool changed = false;  // a file was written
};
Result registerForUser(const QString& executable);
// The desktop entry installed with `executable` (<prefix>/share/applications/tessarine.desktop
// for <prefix>/bin/tessarine), or empty when it runs from where it was built.
QString installedEntry(const QString& executable);
// Starts the application when the user logs in: the same entry as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart).
Result registerLoginItem(const QString& executable);

}  // namespace UrlSchemeRegistration

}  // namespace tessarine
