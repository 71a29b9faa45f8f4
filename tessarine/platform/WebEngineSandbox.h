#pragma once

namespace tessarine {

// The web engine (Chromium inside Qt WebEngine) refuses to run its sandbox for the root user and
// ends the whole process when the first web view is made. Browsers started by root run without
// their sandbox; so does this process's web engine, when and only when it runs as root (its
// effective user). Call it before the first web view exists: the engine reads it as it starts.
void prepareWebEngineSandbox();

}  // namespace tessarine
