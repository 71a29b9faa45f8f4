#pragma once

// The threads that generate frames, kept from one synthesis to the next. A thread that runs model
// calls for the first time pays for it: LibTorch sizes its intra-op pool again and starts a fresh
// spinning helper for it, OpenMP builds the thread a team of its own, and its allocations fault
// in new pages. A thread per synthesis paid that at every utterance, on the same cores as its own
// frames; a kept thread pays it once. A thread is only ever handed one piece of work at a time,
// so syntheses started together still run at once, each on a thread of its own. The threads
// recycle the models' large buffers (MLModel::recycleLargeBuffersOnThisThread): every step
// returns caches of the sizes of the last.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace murmeltide::tts::pockettts::generation {

// One piece of work on a generation thread, with the stop it checks.
class GenerationJob {
public:
    // Asks the work to stop at its next check; never waits.
    void requestStop() noexcept { stop_.request_stop(); }
    std::stop_source stopSource() const noexcept { return stop_; }
    // Waits until the work has returned. From the work's own thread it returns at once: the work
    // may drop the last owner of what waits on it.
    void wait();
    bool done();

private:
    friend std::shared_ptr<GenerationJob> runOnGenerationThread(
        std::function<void(std::stop_token)> work);
    void finish();

    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread::id runner_;
};

// Runs `work` on an idle generation thread, or on a new one when all are busy. The work must not
// throw: what it reports goes through its own channel.
std::shared_ptr<GenerationJob> runOnGenerationThread(std::function<void(std::stop_token)> work);

}  // namespace murmeltide::tts::pockettts::generation
