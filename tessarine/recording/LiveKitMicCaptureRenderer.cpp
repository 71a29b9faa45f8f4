/*
 * Copies microphone buffers on the caller's thread and leaves the rest to a serial queue, where
 * process mixes, converts, meters, writes and feeds them in arrival order. Shutdown has two
 * stages, both guarded by lock_: isFinished_ makes render refuse new buffers, and isClosed_ makes
 * process leave the file alone. Failures go to onWriteError_ as text and do not stop later
 * buffers.
 */
#include "recording/LiveKitMicCaptureRenderer.h"

#include <cmath>
#include <cstring>

#include "platform/WavFileWriter.h"
#include "recording/CaptureBuffers.h"
#include "recording/SerialQueue.h"

namespace tessarine {

// feed_ is built from the member transcription_, because the parameter has already been moved
// from. This relies on transcription_ being declared before feed_ in the class.
LiveKitMicCaptureRenderer::LiveKitMicCaptureRenderer(
    QString fileURL, std::shared_ptr<LiveTranscriptionSession> transcription,
    std::function<void(float)> onLevelUpdate, std::function<void(const QString&)> onWriteError)
    : fileURL_(std::move(fileURL)),
      transcription_(std::move(transcription)),
      feed_(sessionFeeds(transcription_).audio),
      onLevelUpdate_(std::move(onLevelUpdate)),
      onWriteError_(std::move(onWriteError)),
      processingQueue_(
          std::make_unique<SerialQueue>(QStringLiteral("Tessarine.LiveKitMicCaptureRenderer"))) {}

LiveKitMicCaptureRenderer::~LiveKitMicCaptureRenderer() {
    // Queued tasks hold a bare this and use the members, so the queue is taken down before the
    // file.
    processingQueue_.reset();
    std::lock_guard lock(lock_);
    audioFile_.reset();
}

// The lock is dropped before the copy is queued, so a buffer can pass the check and still land
// behind the closing task of finish. process then skips the file for it, but still meters and
// feeds it.
void LiveKitMicCaptureRenderer::render(const AudioBufferView& buffer) {
    {
        std::lock_guard lock(lock_);
        if (isFinished_)
            return;
    }
    if (!buffer.hasData()) {
        if (onWriteError_)
            onWriteError_(QStringLiteral("Mic write error: Failed to copy microphone buffer."));
        return;
    }
    // The room's buffer is not ours after this call returns.
    Copy copy{buffer.format, buffer.frames, {}};
    // Bytes in one plane: interleaved audio has a single plane with all channels, planar audio one
    // plane per channel. 480 stereo frames of 16-bit interleaved samples make 480 * 2 * 2 = 1920
    // bytes.
    const size_t bytes = size_t(buffer.frames) * buffer.format.bytesPerSample() *
                         (buffer.format.interleaved ? buffer.format.channelCount : 1);
    for (uint32_t p = 0; p < buffer.planeCount(); ++p) {
        auto* from = static_cast<const std::byte*>(buffer.planes[p]);
        copy.planes.emplace_back(from, from + bytes);
    }
    processingQueue_->dispatch([this, copy = std::move(copy)] { process(copy); });
}

void LiveKitMicCaptureRenderer::process(const Copy& copy) {
    const auto fail = [this] {
        if (onWriteError_)
            onWriteError_(
                QStringLiteral("Mic write error: Failed to normalize microphone buffer."));
    };
    // Turning away zero frames here also keeps mono.size() - 1 below from wrapping around.
    if (copy.frames == 0 || !copy.format.isValid())
        return fail();
    AudioBufferView view;
    view.format = copy.format;
    view.frames = copy.frames;
    for (size_t p = 0; p < copy.planes.size(); ++p)
        view.planes[p] = copy.planes[p].data();
    // Mono float: the mean of the channels.
    std::vector<float> mono(copy.frames);
    for (uint32_t f = 0; f < copy.frames; ++f) {
        float sum = 0;
        for (uint32_t c = 0; c < copy.format.channelCount; ++c)
            sum += view.sample(c, f);
        mono[f] = sum / float(copy.format.channelCount);
    }
    // The first usable buffer fixes the rate for good, since the file is opened with it.
    if (!outputRate_)
        outputRate_ = copy.format.sampleRate;
    if (copy.format.sampleRate != *outputRate_) {
        // Linear interpolation onto the file's rate.
        const double ratio = *outputRate_ / copy.format.sampleRate;
        // From 24000 to 48000 Hz the ratio is 2, so 240 frames become 480. Output 3 lies at 1.5,
        // halfway between samples 1 and 2; output 479 lies at 239.5, where both indexes are held
        // at 239 and the last sample repeats.
        const auto frames = size_t(std::max(1.0, std::ceil(copy.frames * ratio)));
        std::vector<float> converted(frames);
        for (size_t i = 0; i < frames; ++i) {
            const double at = double(i) / ratio;
            const auto a = size_t(at);
            const size_t b = std::min(a + 1, mono.size() - 1);
            const double t = at - double(a);
            converted[i] = float(mono[std::min(a, mono.size() - 1)] * (1 - t) + mono[b] * t);
        }
        mono = std::move(converted);
    }
    if (mono.empty())
        return fail();
    AudioBufferView out =
        AudioBufferView::interleavedFloat(mono.data(), uint32_t(mono.size()), *outputRate_, 1);
    if (onLevelUpdate_)
        onLevelUpdate_(meterLevel(channelZeroRMS(out)));
    {
        // onWriteError_ is called below with this lock held, so it must not call render or finish.
        std::lock_guard lock(lock_);
        if (!isClosed_) {
            try {
                // Opened at the first buffer, so a call without audio opens no file. If opening
                // throws, the pointer stays empty and the next buffer tries again.
                if (!audioFile_)
                    audioFile_ = std::make_unique<WavFileWriter>(fileURL_, *outputRate_, 1);
                audioFile_->write(mono.data(), mono.size());
            } catch (const WavFileError& error) {
                if (onWriteError_)
                    onWriteError_(QStringLiteral("Mic write error: ") + error.description());
            }
        }
    }
    if (feed_) {
        // With one channel, interleaved and planar samples lie the same way in memory, so only the
        // label changes.
        out.format = AudioFormat::floatPlanar(*outputRate_, 1);
        feed_(out);
    }
}

void LiveKitMicCaptureRenderer::finish() {
    {
        std::lock_guard lock(lock_);
        isFinished_ = true;
    }
    // The queue is serial: every buffer taken before now is written before the file closes.
    processingQueue_->sync([this] {
        std::lock_guard lock(lock_);
        // Without this flag a late buffer would find audioFile_ empty and open the same path
        // again.
        isClosed_ = true;
        if (audioFile_) {
            try {
                audioFile_->close();
            } catch (const WavFileError& error) {
                if (onWriteError_)
                    onWriteError_(QStringLiteral("Mic write error: ") + error.description());
            }
            audioFile_.reset();
        }
    });
}

}  // namespace tessarine
