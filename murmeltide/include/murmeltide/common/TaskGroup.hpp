#pragma once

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
template <class Result>
class TaskGroup {
public:
    using Task = std::function<Result(std::stop_token)>;

    explicit TaskGroup(int threads, std::stop_token parent = {})
        : parentStop_(std::move(parent), [this] { requestStop(); }) {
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
            queued_.clear();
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
            ++outstanding_;
        }
        changed_.notify_all();
    }

    // The next finished child's result; rethrows the child's error. Waits while children are
    // outstanding; with none, there is nothing to wait for (std::logic_error).
    Result next() {
        std::unique_lock lock(mutex_);
        if (outstanding_ == 0 && finished_.empty()) {
            throw std::logic_error("TaskGroup::next without an outstanding task");
        }
        finishedChanged_.wait(lock, [&] { return !finished_.empty(); });
        Finished done = std::move(finished_.front());
        finished_.pop_front();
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
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return closing_ || !queued_.empty(); });
                if (closing_) {
                    return;
                }
                task = std::move(queued_.front());
                queued_.pop_front();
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
            }
            finishedChanged_.notify_all();
        }
    }

    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable finishedChanged_;
    std::deque<Task> queued_;
    std::deque<Finished> finished_;
    int outstanding_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
    // Last: it may call requestStop() as soon as it exists, and goes first on destruction.
    std::stop_callback<std::function<void()>> parentStop_;
};

}  // namespace murmeltide
