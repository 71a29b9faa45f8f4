#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace murmeltide {

// Child tasks of one parent on a fixed pool of threads: at most `threads` run at once. The
// parent adds tasks and takes their results one at a time as they finish, in finishing order.
//
// The first failure the parent meets stops the rest: a child's error handed over by next(), an
// error of the parent's own, or a stop request on the parent's token. Leaving the group (its
// destructor) requests stop on every child, waits for the running ones and drops the queued ones.
// Children see the request through the token they are given.
//
// With a `spin`, an idle thread keeps looking for the next child, and next() for the next
// result, for that long before going to sleep: for children so short that a sleep and a wake-up
// on each side would cost about as much as the child itself.
template <class Result>
class TaskGroup {
public:
    using Task = std::function<Result(std::stop_token)>;

    explicit TaskGroup(int threads, std::stop_token parent = {},
                       std::chrono::microseconds spin = std::chrono::microseconds{0})
        : spin_(spin), parentStop_(std::move(parent), [this] { requestStop(); }) {
        const int n = threads < 1 ? 1 : threads;
        threads_.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ~TaskGroup() {
        requestStop();
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            closingSeen_.store(true, std::memory_order_release);
            queued_.clear();
            queuedCount_.store(0, std::memory_order_release);
        }
        changed_.notify_all();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void add(Task task) {
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(std::move(task));
            queuedCount_.store(queued_.size(), std::memory_order_release);
            ++outstanding_;
        }
        changed_.notify_all();
    }

    // The next finished child's result; rethrows the child's error. Waits while children are
    // outstanding; with none, there is nothing to wait for (std::logic_error).
    Result next() {
        spinUntil([&] { return finishedCount_.load(std::memory_order_acquire) > 0; });
        std::unique_lock lock(mutex_);
        if (outstanding_ == 0 && finished_.empty()) {
            throw std::logic_error("TaskGroup::next without an outstanding task");
        }
        finishedChanged_.wait(lock, [&] { return !finished_.empty(); });
        Finished done = std::move(finished_.front());
        finished_.pop_front();
        finishedCount_.store(finished_.size(), std::memory_order_release);
        lock.unlock();
        if (done.error) {
            std::rethrow_exception(done.error);
        }
        return std::move(*done.result);
    }

    void requestStop() noexcept { stop_.request_stop(); }
    std::stop_token stopToken() const noexcept { return stop_.get_token(); }

private:
    struct Finished {
        std::optional<Result> result;
        std::exception_ptr error;
    };

    void work() {
        for (;;) {
            Task task;
            spinUntil([&] {
                return queuedCount_.load(std::memory_order_acquire) > 0 ||
                       closingSeen_.load(std::memory_order_acquire);
            });
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return closing_ || !queued_.empty(); });
                if (closing_) {
                    return;
                }
                task = std::move(queued_.front());
                queued_.pop_front();
                queuedCount_.store(queued_.size(), std::memory_order_release);
            }
            Finished done;
            try {
                done.result.emplace(task(stop_.get_token()));
            } catch (...) {
                done.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                --outstanding_;
                finished_.push_back(std::move(done));
                finishedCount_.store(finished_.size(), std::memory_order_release);
            }
            finishedChanged_.notify_all();
        }
    }

    // Returns once `ready` holds or the spin is over; the caller then takes the lock as usual,
    // so a spin that gives up changes nothing but the time spent.
    template <class Ready>
    void spinUntil(Ready&& ready) const {
        if (spin_.count() <= 0) {
            return;
        }
        const auto until = std::chrono::steady_clock::now() + spin_;
        for (unsigned i = 0;; ++i) {
            if (ready()) {
                return;
            }
            if (i % 64 == 63 && std::chrono::steady_clock::now() >= until) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
    }

    const std::chrono::microseconds spin_;
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable finishedChanged_;
    std::deque<Task> queued_;
    std::deque<Finished> finished_;
    int outstanding_ = 0;
    bool closing_ = false;
    // Copies of the sizes and the flag above, written under the lock, read by the spins.
    std::atomic<std::size_t> queuedCount_{0}, finishedCount_{0};
    std::atomic<bool> closingSeen_{false};
    std::vector<std::thread> threads_;
    // Last: it may call requestStop() as soon as it exists, and goes first on destruction.
    std::stop_callback<std::function<void()>> parentStop_;
};

}  // namespace murmeltide
