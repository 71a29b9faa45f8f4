#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tessarine {

// Work items run one at a time, in order of their due time, on one thread of the queue's own.
// Destroying the queue drops what has not started and waits for what runs. A work item may hold
// the queue's last owner: the queue is then destroyed on its own thread once the item is done
// with, and that thread ends without waiting for itself.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void dispatch(std::function<void()> work) {
        dispatchAfter(Clock::duration::zero(), std::move(work));
    }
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
    // What the thread uses. It is shared with the thread, so a queue destroyed from inside one
    // of its items leaves the thread nothing freed to touch on its way out.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Item> items;  // sorted by (due, order)
        uint64_t nextOrder = 0;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    QString label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tessarine
