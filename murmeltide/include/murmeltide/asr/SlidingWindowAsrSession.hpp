#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/SlidingWindowAsrManager.hpp"
#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingModelVariant.hpp"
#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide {

// Live recognition of several sources (microphone and system audio) at once over one model
// set, loaded once: one sliding-window recogniser per source, and beside them one streaming
// engine per source with models of its own.
//
// One actor. Overlapping calls for the same source share one outcome: two concurrent requests
// never make two recognisers (or engines), and overlapping first loads load the set once.
class SlidingWindowAsrSession {
public:
    SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Downloads (when missing) and loads the v3 model set from its default cache folder.
    void loadModels();
    // The source's running recogniser; an existing one is returned whatever `config` says.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source,
                                                          const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Unregisters the source's recogniser without stopping it.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's engine from the catalogue, its models loaded (downloaded into the default
    // models folder when missing, streamingModelVariant::createLoadedManager); an existing one
    // is returned whatever `variant` is.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant,
                                                      AudioSource source);
    // The same with the engine, given its models, made by `make` and logged as `displayName`;
    // lets tests hand in an engine of their own.
    using EngineFactory = std::function<std::shared_ptr<StreamingAsrManager>()>;
    std::shared_ptr<StreamingAsrManager> createEngine(const std::string& displayName,
                                                      const EngineFactory& make,
                                                      AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    // Cancels every recogniser, resets every engine, and forgets them and the models.
    void cleanup();

private:
    template <class Value>
    using Pending = std::map<AudioSource, std::shared_future<std::shared_ptr<Value>>>;
    template <class Value, class Make>
    std::shared_ptr<Value> obtain(std::map<AudioSource, std::shared_ptr<Value>>& registered,
                                  Pending<Value>& pending, AudioSource source,
                                  const std::string& what, Make make);

    const AppLogger logger_;
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    std::shared_future<void> loading_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
    Pending<SlidingWindowAsrManager> creatingStreams_;
    Pending<StreamingAsrManager> creatingEngines_;
};

}  // namespace murmeltide
