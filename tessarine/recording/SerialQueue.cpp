#include "recording/SerialQueue.h"

#include <pthread.h>
#include <algorithm>
#include <future>

namespace tessarine {

SerialQueue::SerialQueue(QString label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] { run(state); });
    // Thread names are limited to 15 bytes; the end of the label is the telling part.
    const QByteArray name = label_.toUtf8().right(15);
    pthread_setname_np(thread_.native_handle(), name.constData());
}

SerialQueue::~SerialQueue() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->items);
    }
    state_->wake.notify_all();
    // The dropped items may own things whose destructors dispatch here: they go unlocked.
    dropped.clear();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the last owner let go from inside a work item
    } else {
        thread_.join();
    }
}

void SerialQueue::dispatchAfter(Clock::duration delay, std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping)
            return;
        Item item{Clock::now() + delay, state_->nextOrder++, std::move(work)};
        auto& items = state_->items;
        auto at =
            std::upper_bound(items.begin(), items.end(), item, [](const Item& a, const Item& b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
        items.insert(at, std::move(item));
    }
    state_->wake.notify_all();
}

void SerialQueue::sync(std::function<void()> work) {
    std::promise<void> done;
    auto future = done.get_future();
    dispatch([&] {
        work();
        done.set_value();
    });
    future.wait();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        if (state->items.empty()) {
            state->wake.wait(lock);
            continue;
        }
        if (state->items.front().due > Clock::now()) {
            state->wake.wait_until(lock, state->items.front().due);
            continue;
        }
        auto work = std::move(state->items.front().work);
        state->items.pop_front();
        lock.unlock();
        work();
        // Destroyed before the lock is taken again: what it captured may be the queue's last
        // owner, whose destructor takes the lock.
        work = nullptr;
        lock.lock();
    }
}

}  // namespace tessarine
