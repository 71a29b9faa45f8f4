/*
 * Builds the audio buffers that the live-session tests append and collects the outputs the
 * sessions report. Both builders copy one mono signal into every channel, and Updates puts a mutex
 * between the reporting thread and the test that polls it.
 */
#include "OnDeviceFixture.h"

#include <cmath>
#include <cstring>

namespace tessarine::testing {

AudioPCMBuffer planarBuffer(const std::vector<float>& samples, double rate,
                            std::uint32_t channels) {
    const auto frames = static_cast<std::uint32_t>(samples.size());
    AudioPCMBuffer buffer(AudioFormat::floatPlanar(rate, channels), frames);
    buffer.setFrameLength(frames);
    // A rate such as 0 gives a null buffer, which has no channel data to copy into; it is returned
    // as it is, for tests of dropped buffers.
    for (std::uint32_t c = 0; c < channels && !buffer.isNull(); ++c) {
        std::memcpy(buffer.floatChannelData(c), samples.data(), samples.size() * sizeof(float));
    }
    return buffer;
}

AudioPCMBuffer interleavedInt16Buffer(const std::vector<float>& samples, double rate,
                                      std::uint32_t channels) {
    const auto frames = static_cast<std::uint32_t>(samples.size());
    AudioPCMBuffer buffer({rate, channels, SampleType::Int16, true}, frames);
    buffer.setFrameLength(frames);
    auto* out = reinterpret_cast<std::int16_t*>(buffer.blockData(0));
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Clamping first keeps the product within ±32767, so the cast cannot overflow: 0.5
            // becomes 16384, and 1.5 becomes 32767.
            out[f * channels + c] =
                static_cast<std::int16_t>(std::lround(std::clamp(samples[f], -1.0f, 1.0f) * 32767));
        }
    }
    return buffer;
}

LiveTranscriptionSession::UpdateHandler Updates::handler() {
    // The handler holds a bare pointer to this object, which must outlive every call to it.
    return [this](const LiveTranscriptionOutput& output) {
        std::lock_guard lock(mutex_);
        outputs_.push_back(output);
    };
}

std::vector<LiveTranscriptionOutput> Updates::all() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

}  // namespace tessarine::testing
