#pragma once

// How the application starts the on-device recogniser: the live sessions of a recording and
// the preparation of the models at launch. Nothing here opens the engine module before it is
// needed.

#include <QCoroTask>

namespace tessarine::OnDevice {

// Makes LiveSessionFactories::onDevice() give the microphone and system-audio sessions:
// utterance captions when the voice-activity model is present, else the sliding window.
void installLiveSessionFactory();

// Loads the shared model set into the transcriber, then the voice-activity model (downloading
// it when absent). Failures are dropped: the first recording tries again.
QCoro::Task<> prewarm();

// The voice-activity model fetched into the library's models folder when it is not there, then
// loaded once, so that the next recording captions one utterance at a time. Blocking, off the
// main thread; throws std::exception with a readable message.
void fetchVoiceActivity();

}  // namespace tessarine::OnDevice
