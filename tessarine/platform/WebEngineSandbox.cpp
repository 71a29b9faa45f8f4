#include "platform/WebEngineSandbox.h"

#include <QtGlobal>

#include <unistd.h>

namespace tessarine {

void prepareWebEngineSandbox() {
    // The engine reads this variable once, when its first profile starts; an environment
    // variable rather than a command-line switch, so no argument list is touched.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

}  // namespace tessarine
