#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessarine {

// Work items run one at a time, in order of their due time, on one thread of the queue's own.
// Destroying the queue drops what has not started and waits for what runs.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void dispatch(std::function<void()> work) { dispatchAfter(Clock::duration::zero(), std::move(work)); }
    void dispatchAfter(Clock::duration delay, std::function<void()> work);
    // Runs `work` on the queue and waits for it; never call it from the queue itself.
    void sync(std::function<void()> work);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const QString& label() const { return label_; }

private:
    struct Item {
        Clock::time_point due;
        uint64_t order;
        std::function<void()> work;
    };
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> items_;  // sorted by (due, order)
    uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tessarine
