#pragma once

// The engine on generated models: a temporary folder holding the recogniser's model set (and,
// for the tests that ask, the voice-activity model in the library's models folder under
// XDG_DATA_HOME), with the model hub switched off so that nothing reaches the network.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TinyModels.hpp"
#include "localai/OnDeviceEngine.h"
#include "localai/modelhub/tests/OfflineHubFixture.h"
#include "shared/AudioBuffer.h"
#include "shared/TranscriptionService.h"

namespace tessarine::testing {

class OnDeviceTest : public OfflineHubTest {
protected:
    void SetUp() override {
        OfflineHubTest::SetUp();
        engine = tessarineOnDeviceEngine();
    }

    // The generated "parakeet-tdt-0.6b-v3" set, written once per test.
    std::filesystem::path modelFolder() {
        if (folder_.empty()) {
            folder_ = murmeltide::testing::writeTdtModelSet(
                root / "LocalModels", murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3"));
        }
        return folder_;
    }
    OnDevice::ModelSetPtr models() { return engine->load(modelFolder(), {}); }
    // The voice-activity model where the library looks for it by default.
    void writeVoiceActivityModel() {
        murmeltide::testing::writeVadModel(root / "data" / "Murmeltide" / "Models");
    }

    // Lends the generated set, as the shared transcriber lends its set to the live sessions.
    // Held by the session's worker: `workerAlive` expires once the worker has ended and freed
    // what it held.
    OnDevice::ModelSetSource lendModels() {
        auto set = models();
        auto token = std::make_shared<int>(0);
        workerAlive = token;
        return [set, token](std::stop_token) { return set; };
    }
    // A source that fails as the shared transcriber does when no set can be had.
    OnDevice::ModelSetSource failingModels() {
        auto token = std::make_shared<int>(0);
        workerAlive = token;
        return [token](std::stop_token) -> OnDevice::ModelSetPtr {
            throw std::runtime_error("no models here");
        };
    }

    // The recorder lets the session go: its worker ends and everything it held is freed.
    void expectWorkerEnds(std::shared_ptr<LiveTranscriptionSession>& session) {
        session.reset();
        EXPECT_TRUE(waitFor([&] { return workerAlive.expired(); }));
    }

    std::weak_ptr<int> workerAlive;
    OnDevice::Engine* engine = nullptr;

private:
    std::filesystem::path folder_;
};

// `samples` as the capture hands them on: 32-bit float with one block per channel (each channel
// a copy), or 16-bit interleaved.
AudioPCMBuffer planarBuffer(const std::vector<float>& samples, double rate = 16000,
                            std::uint32_t channels = 1);
AudioPCMBuffer interleavedInt16Buffer(const std::vector<float>& samples, double rate,
                                      std::uint32_t channels);

// Appends `samples` in buffers of `piece` frames, made by `make`.
template <typename Make>
void appendInPieces(LiveTranscriptionSession& session, const std::vector<float>& samples,
                    std::size_t piece, Make make) {
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const auto end = std::min(samples.size(), at + piece);
        session.append(make(std::vector<float>(samples.begin() + at, samples.begin() + end)));
    }
}

// Every output a session hands its update handler, from its worker's thread.
class Updates {
public:
    LiveTranscriptionSession::UpdateHandler handler();
    std::vector<LiveTranscriptionOutput> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<LiveTranscriptionOutput> outputs_;
};

}  // namespace tessarine::testing
