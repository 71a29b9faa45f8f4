#include "recording/SerialQueue.h"

#include <algorithm>
#include <future>
#include <pthread.h>

namespace tessarine {

SerialQueue::SerialQueue(QString label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes; the end of the label is the telling part.
    const QByteArray name = label_.toUtf8().right(15);
    pthread_setname_np(thread_.native_handle(), name.constData());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        items_.clear();
    }
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the last owner let go from inside a work item
    } else {
        thread_.join();
    }
}

void SerialQueue::dispatchAfter(Clock::duration delay, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        Item item{Clock::now() + delay, nextOrder_++, std::move(work)};
        auto at = std::upper_bound(items_.begin(), items_.end(), item, [](const Item& a, const Item& b) {
            return a.due < b.due || (a.due == b.due && a.order < b.order);
        });
        items_.insert(at, std::move(item));
    }
    wake_.notify_all();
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

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (items_.empty()) {
            wake_.wait(lock);
            continue;
        }
        if (items_.front().due > Clock::now()) {
            wake_.wait_until(lock, items_.front().due);
            continue;
        }
        auto work = std::move(items_.front().work);
        items_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

}  // namespace tessarine
