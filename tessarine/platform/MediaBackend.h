#pragma once

#include <QtGlobal>

namespace tessarine {

// Qt Multimedia's backend for the whole process, chosen before anything of it starts (the
// demo video's panel and the recording player share it), unless the environment
// (QT_MEDIA_BACKEND) names one. FFmpeg is already on the system, where GStreamer would need
// plugins it does not bring; and GStreamer's video sink waits at most a second for the GUI
// thread to start its surface, then leaves the video black for good.
inline void selectMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

}  // namespace tessarine
