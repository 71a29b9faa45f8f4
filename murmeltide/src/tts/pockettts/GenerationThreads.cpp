#include "tts/pockettts/GenerationThreads.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::tts::pockettts::generation {

namespace {

// Idle threads kept beyond this many end after their work: a burst of parallel syntheses does not
// leave a thread for each behind.
constexpr std::size_t kKeptIdle = 2;
// While more threads keep OpenMP helpers than there are cores, every thread's helpers stop
// spinning between parallel regions and are woken each time: the other model calls of the
// process took twice as long beside an idle generation thread's helpers. They go after this
// pause in speech (back-to-back syntheses keep them); the next call makes them again.
constexpr std::chrono::milliseconds kHelpersIdleLifetime{100};
// Once speech has stopped for this long, the thread itself ends.
constexpr std::chrono::seconds kIdleLifetime{10};

class ThreadPool {
public:
    void submit(std::function<std::function<void()>()> task) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                Worker* worker = idle_.back();
                idle_.pop_back();
                worker->task = std::move(task);
                worker->wake.notify_one();
                return;
            }
        }
        auto* worker = new Worker;
        worker->task = std::move(task);
        std::thread([this, worker] { loop(worker); }).detach();
    }

private:
    // A task returns what tells its owner it is done: that runs once the thread is idle again,
    // so an owner that starts the next synthesis at once finds this thread, not a new one.
    struct Worker {
        std::function<std::function<void()>()> task;
        std::condition_variable wake;
    };

    void loop(Worker* worker) {
        // Each step hands back caches of the sizes the last one returned.
        MLModel::recycleLargeBuffersOnThisThread();
        for (;;) {
            auto task = std::move(worker->task);
            worker->task = nullptr;
            std::function<void()> done = task();
            task = nullptr;  // what the work captured is released before the thread waits again
            std::unique_lock lock(mutex_);
            if (idle_.size() >= kKeptIdle) {
                lock.unlock();
                delete worker;
                MLModel::stopRecyclingOnThisThread();
                done();
                return;
            }
            idle_.push_back(worker);
            lock.unlock();
            done();
            lock.lock();
            const auto hasTask = [worker] { return bool(worker->task); };
            if (!worker->wake.wait_for(lock, kHelpersIdleLifetime, hasTask)) {
                lock.unlock();
                MLModel::releaseIntraOpHelpersOnThisThread();
                lock.lock();
            }
            if (!worker->wake.wait_for(lock, kIdleLifetime, hasTask)) {
                std::erase(idle_, worker);
                lock.unlock();
                delete worker;
                MLModel::stopRecyclingOnThisThread();
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<Worker*> idle_;
};

ThreadPool& pool() {
    // Never destroyed: idle threads wait on it until the process ends, and no work runs then, as
    // every job's owner waits for it before it goes.
    static ThreadPool* const instance = new ThreadPool;
    return *instance;
}

}  // namespace

void GenerationJob::wait() {
    std::unique_lock lock(mutex_);
    if (runner_ == std::this_thread::get_id())
        return;
    finished_.wait(lock, [this] { return done_; });
}

bool GenerationJob::done() {
    std::lock_guard lock(mutex_);
    return done_;
}

void GenerationJob::finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

std::shared_ptr<GenerationJob> runOnGenerationThread(std::function<void(std::stop_token)> work) {
    auto job = std::make_shared<GenerationJob>();
    pool().submit([job, work = std::move(work)]() mutable {
        {
            // Set before the work runs: a wait from the work itself must not block.
            std::lock_guard lock(job->mutex_);
            job->runner_ = std::this_thread::get_id();
        }
        work(job->stop_.get_token());
        work = nullptr;
        return std::function<void()>([job] { job->finish(); });
    });
    return job;
}

}  // namespace murmeltide::tts::pockettts::generation
