#include "foundation/ParallelFor.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace tessarine {

namespace {

// Shared with the helpers, which may start after the call has returned: they then find no index
// left and never touch the body.
struct Run {
    const std::function<void(std::int64_t)>* body = nullptr;
    std::int64_t count = 0;
    // Under the mutex: the next index to take, how many were taken and how many finished.
    std::mutex mutex;
    std::condition_variable finished;
    std::int64_t next = 0;
    std::int64_t taken = 0;
    std::int64_t done = 0;
    std::exception_ptr error;

    void work() {
        for (;;) {
            std::int64_t i = 0;
            {
                std::lock_guard lock(mutex);
                if (next >= count || error)
                    return;
                i = next++;
                ++taken;
            }
            std::exception_ptr thrown;
            try {
                (*body)(i);
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (thrown && !error)
                error = thrown;
            ++done;
            finished.notify_all();
        }
    }
};

}  // namespace

void parallelFor(std::int64_t count, const std::function<void(std::int64_t)>& body,
                 int maxThreads) {
    if (count <= 0)
        return;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = maxThreads > 0 ? maxThreads : std::max(1, pool->maxThreadCount());
    const auto run = std::make_shared<Run>();
    run->body = &body;
    run->count = count;
    const std::int64_t helpers = std::min<std::int64_t>(threads - 1, count - 1);
    for (std::int64_t h = 0; h < helpers; ++h)
        pool->start([run] { run->work(); });
    run->work();
    // Nothing is left to take: wait for the indices still running elsewhere.
    std::unique_lock lock(run->mutex);
    run->finished.wait(lock, [&] { return run->done == run->taken; });
    if (run->error)
        std::rethrow_exception(run->error);
}

}  // namespace tessarine
