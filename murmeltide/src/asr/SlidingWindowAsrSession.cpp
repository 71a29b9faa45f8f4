/*
 * Keeps one live transcription stream and one engine per audio source, with the streams sharing
 * models that stay loaded until cleanup(). Both kinds are made through obtain(), which returns a
 * registered object, waits for a request already under way, or makes a new one; loadModels()
 * follows the same pattern for the models. mutex_ guards the maps and the pending futures and is
 * released during downloads and construction, so a slow start for one source does not hold the
 * lock against another.
 */
#include "murmeltide/asr/SlidingWindowAsrSession.hpp"

namespace murmeltide {

SlidingWindowAsrSession::SlidingWindowAsrSession() : logger_("SlidingWindowSession") {
    logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::loadModels() {
    std::unique_lock lock(mutex_);
    if (loadedModels_) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    if (loading_.valid()) {
        // A copy of the future, because the loading thread clears loading_ before it publishes the
        // outcome.
        auto running = loading_;
        lock.unlock();
        running.get();  // the first load's outcome, its failure included
        return;
    }
    std::promise<void> done;
    loading_ = done.get_future().share();
    logger_.info("Loading ASR models for session...");
    lock.unlock();
    try {
        AsrModels models =
            AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v3);
        lock.lock();
        loadedModels_ = std::move(models);
        // Cleared in both outcomes: after success loadedModels_ answers later calls, and after a
        // failure the next call starts a new attempt.
        loading_ = {};
        logger_.info("ASR models loaded successfully");
        done.set_value();
    } catch (...) {
        if (!lock.owns_lock()) {
            lock.lock();
        }
        loading_ = {};
        done.set_exception(std::current_exception());
        throw;
    }
}

// At most one make() runs per source and map at a time. make() is called without mutex_ and may
// lock it, as createStream() does, but it must not ask obtain() for the same source and kind: it
// would wait for its own future.
template <class Value, class Make>
std::shared_ptr<Value> SlidingWindowAsrSession::obtain(
    std::map<AudioSource, std::shared_ptr<Value>>& registered, Pending<Value>& pending,
    AudioSource source, const std::string& what, Make make) {
    const std::string existing = what + " already exists for source: " + toString(source) +
                                 ". Returning existing " +
                                 (what == "Stream" ? "stream." : "engine.");
    std::unique_lock lock(mutex_);
    if (auto it = registered.find(source); it != registered.end()) {
        logger_.warning(existing);
        return it->second;
    }
    if (auto it = pending.find(source); it != pending.end()) {
        auto running = it->second;
        lock.unlock();
        auto value = running.get();  // the request already under way: its outcome is ours
        logger_.warning(existing);
        return value;
    }
    std::promise<std::shared_ptr<Value>> done;
    // Entered before the lock is released, so a second caller finds it instead of starting
    // another.
    pending.emplace(source, done.get_future().share());
    lock.unlock();
    try {
        std::shared_ptr<Value> value = make();
        lock.lock();
        // Registered and no longer pending in one locked step, so there is no moment at which
        // another caller finds the source in neither map.
        registered[source] = value;
        pending.erase(source);
        done.set_value(value);
        return value;
    } catch (...) {
        if (!lock.owns_lock()) {
            lock.lock();
        }
        pending.erase(source);
        done.set_exception(std::current_exception());
        throw;
    }
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(
    AudioSource source, const SlidingWindowAsrConfig& config) {
    // An existing stream is returned as it is, and config is then ignored. A new one is registered
    // only after startStreaming() has succeeded, so invalid settings throw and leave no entry.
    return obtain(streams_, creatingStreams_, source, "Stream", [&] {
        std::optional<AsrModels> models;
        {
            std::lock_guard lock(mutex_);
            models = loadedModels_;
        }
        if (!models) {
            loadModels();
            std::lock_guard lock(mutex_);
            models = loadedModels_;
        }
        // Still possible after a load: cleanup() may clear the models before they are read here.
        if (!models) {
            throw SlidingWindowAsrError::modelsNotLoaded();
        }
        logger_.info("Creating new stream for source: " + toString(source));
        auto manager = std::make_shared<SlidingWindowAsrManager>(config);
        manager->loadModels(*models);
        manager->startStreaming(source);
        return manager;
    });
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(
    AudioSource source) const {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(source);
    return it == streams_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    // Only the entry goes; the stream is not cancelled, and callers that hold it can go on using
    // it.
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) {
        logger_.info("Removed stream for source: " + toString(source));
    }
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>
SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(
    StreamingModelVariant variant, AudioSource source) {
    return createEngine(
        std::string(streamingModelVariant::displayName(variant)),
        [variant] { return streamingModelVariant::createLoadedManager(variant); }, source);
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(
    const std::string& displayName, const EngineFactory& make, AudioSource source) {
    return obtain(engines_, creatingEngines_, source, "Engine", [&] {
        logger_.info("Creating " + displayName + " engine for source: " + toString(source));
        return make();
    });
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    auto it = engines_.find(source);
    return it == engines_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) {
        logger_.info("Removed engine for source: " + toString(source));
    }
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
        engines = engines_;
    }
    // Works on copies so that mutex_ is free during these calls. An engine whose reset throws a
    // standard exception is logged, and the rest are still reset.
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + toString(source));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (const std::exception& e) {
            logger_.debug(std::string("Engine reset failed, ignored: ") + e.what());
        }
        logger_.info("Reset engine for source: " + toString(source));
    }
    std::lock_guard lock(mutex_);
    // The local maps still hold the streams copied above and are destroyed after the lock, so a
    // manager's destructor, which joins its task, does not run under mutex_ for them.
    streams_.clear();
    engines_.clear();
    loadedModels_.reset();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace murmeltide
