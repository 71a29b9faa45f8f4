#pragma once

// Whether the speech library's voice-activity model is on this computer, told without opening
// the on-device module: the application chooses the kind of live session with it. Part of the
// application library; nothing here includes the speech library.

#include <QString>

namespace tessarine::OnDevice {

// The library's folder of the model: "Murmeltide/Models/silero-vad" under $XDG_DATA_HOME
// (when absolute, else ~/.local/share), the place the library downloads it to.
QString voiceActivityModelFolder();

// The folder holds a compiled model: an entry named "*.mlmodelc" that is a folder with its
// "manifest.json" (the mark of a whole model, which a download cut short does not leave).
bool voiceActivityModelPresent();

}  // namespace tessarine::OnDevice
