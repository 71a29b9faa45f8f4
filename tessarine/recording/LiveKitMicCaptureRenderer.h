#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/LocalAudioTrack.h"
#include "shared/LiveSessions.h"

namespace tessarine {

class SerialQueue;
class WavFileWriter;

// The microphone of a practice call, taken from the room's local track: each buffer is copied
// on the room's thread and, on a queue of the renderer's own, turned into mono 32-bit float at
// the first buffer's rate (later rates are converted to it), measured, written to the
// microphone file and fed to the microphone's live session.
class LiveKitMicCaptureRenderer final : public AudioRenderer {
public:
    // Both callbacks run on the processing queue (or the room's thread for a failed copy).
    LiveKitMicCaptureRenderer(QString fileURL,
                              std::shared_ptr<LiveTranscriptionSession> transcription,
                              std::function<void(float)> onLevelUpdate,
                              std::function<void(const QString&)> onWriteError);
    ~LiveKitMicCaptureRenderer() override;

    void render(const AudioBufferView& pcmBuffer) override;
    // Takes no further buffers, writes those already taken and closes the file.
    void finish();

    const QString& fileURL() const { return fileURL_; }

private:
    struct Copy {
        AudioFormat format;
        uint32_t frames = 0;
        std::vector<std::vector<std::byte>> planes;
    };
    void process(const Copy& copy);

    const QString fileURL_;
    const std::shared_ptr<LiveTranscriptionSession> transcription_;
    SessionAudioFeed feed_;
    const std::function<void(float)> onLevelUpdate_;
    const std::function<void(const QString&)> onWriteError_;
    std::unique_ptr<SerialQueue> processingQueue_;
    std::mutex lock_;
    std::unique_ptr<WavFileWriter> audioFile_;
    bool isFinished_ = false;
    bool isClosed_ = false;
    std::optional<double> outputRate_;  // processing queue only
};

}  // namespace tessarine
