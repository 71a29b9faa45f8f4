#pragma once

namespace tessarine {

// The process entry: the desktop application, or the headless archive server when started with
// "--mcp-serve". Returns the process's exit status.
int runApplication(int argc, char** argv);

// The archive-server path: a core application only (no display, no GUI object), standard output
// reserved for protocol replies. Returns when standard input ends.
int runArchiveServerProcess(int argc, char** argv);

// The desktop path: fonts, then the main window.
int runDesktopApplication(int argc, char** argv);

}  // namespace tessarine
