#pragma once

// What the streaming recognisers' tests share: a private models root with the hub switched off,
// audio handed over as capture buffers, and the tone words of the generated model sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "LoopbackHubServer.hpp"
#include "OfflineModelsTest.hpp"
#include "StreamingModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/audio/AudioBuffer.hpp"

namespace murmeltide::testing {

// 16 kHz mono Float32, as a capture stream hands it over.
inline AudioPCMBuffer pcm(std::span<const float> samples) {
    AudioPCMBuffer buffer(AudioFormat::standard(16000),
                          static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// `call` fails with ASRError::processingFailed carrying `message`.
inline void expectProcessingFailed(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no failure: " << message;
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed) << message;
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + message);
    }
}

inline std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f);
}

// Runs `body` on `threads` threads at once and waits for all of them.
template <class Body>
void together(int threads, Body body) {
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&, i] { body(i); });
    }
    for (auto& t : running) {
        t.join();
    }
}

}  // namespace murmeltide::testing
