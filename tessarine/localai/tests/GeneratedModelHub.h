#pragma once

// A loopback model hub serving a generated v3 model set (and the voice-activity model) at the
// repositories the speech library downloads them from, in the hub's formats, with the registry
// pointed at it for its lifetime. The faults the model manager meets on the way are the hub's:
// answers held back, compiled models published without their manifests, a server that fails.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HubRepository.hpp"
#include "LoopbackHubServer.hpp"

namespace tessarine::testing {

// Answers held back until the test lets them go, or until their client hangs up (a stopped
// download drops its connection). Each waits a minute at most.
class HubGate {
public:
    enum class End { Released, ClientHungUp, GaveUp };

    // On the server's connection thread; returns at once once released.
    End hold(const murmeltide::testing::HubRequest& request);
    void release();
    // Blocks the calling thread, without an event loop, until `n` answers reached the gate.
    bool waitUntilHeld(int n = 1);
    int held() const;
    // How the answers that left the gate left it, in order.
    std::vector<End> ends() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int held_ = 0;
    std::vector<End> ends_;
};

struct HubOptions {
    // Repository paths left unpublished (neither listed nor served).
    std::function<bool(const std::string& path)> leaveOut;
    // Every compiled model's manifest waits at the gate. The library fetches the manifests after
    // every other file, so the first one held means the rest of the set is in place.
    bool holdManifests = false;
    // Extra bytes among the encoder's weights, downloaded like the rest in many reads.
    std::int64_t paddingBytes = 0;
};

class GeneratedModelHub {
public:
    GeneratedModelHub();
    ~GeneratedModelHub();
    GeneratedModelHub(const GeneratedModelHub&) = delete;
    GeneratedModelHub& operator=(const GeneratedModelHub&) = delete;

    // Publishes the generated set, as the options say.
    void serve(const HubOptions& options = {});
    // The route of the repository's listing of one folder ("" for its root).
    static std::string listingPath(const std::string& folder = {});
    // The generated set on disk, as the hub serves it.
    static const std::filesystem::path& setFolder();

    static const std::string repoId;

    // Opened by the destructor before the server joins its connection threads.
    HubGate gate;
    murmeltide::testing::LoopbackHubServer server;

private:
    murmeltide::testing::ScopedEnv registry_{"REGISTRY_URL", server.baseUrl()};
    murmeltide::testing::ScopedEnv modelRegistry_{"MODEL_REGISTRY_URL", std::nullopt};
    murmeltide::testing::ScopedEnv token_{"HF_TOKEN", std::nullopt};
    murmeltide::testing::ScopedEnv noProxy_{"no_proxy", "127.0.0.1,localhost"};
    std::unique_ptr<murmeltide::testing::HubRepository> repository_;
    std::unique_ptr<murmeltide::testing::HubRepository> voiceActivity_;
};

}  // namespace tessarine::testing
