/*
 * Copies a captured buffer into a newly made library buffer, channel by channel. Input that cannot
 * be converted gives nullopt instead of an exception, so a caller such as a live session's append
 * can simply drop it.
 */
#include "localai/ondevice/LibraryAudio.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace tessarine::OnDevice {

std::optional<murmeltide::AudioPCMBuffer> libraryBuffer(const AudioPCMBuffer& buffer) {
    const AudioBufferView view = buffer.view();
    if (view.frames == 0 || !view.hasData())
        return std::nullopt;
    try {
        murmeltide::AudioPCMBuffer out(
            murmeltide::AudioFormat::standard(view.format.sampleRate, view.format.channelCount),
            view.frames);
        // Callers read this length back to count the audio.
        out.setFrameLength(view.frames);
        for (std::uint32_t c = 0; c < view.format.channelCount; ++c) {
            float* samples = out.floatChannelData(c);
            for (std::uint32_t f = 0; f < view.frames; ++f) {
                // For example, 0.5, NaN, -0.25 is copied as 0.5, 0, -0.25, so the timing is kept.
                const float s = view.sample(c, f);
                samples[f] = std::isfinite(s) ? s : 0.0f;
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // a format the library refuses
    }
}

}  // namespace tessarine::OnDevice
