#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace murmeltide {

// An unbounded queue between producers and one consumer: sending never waits and nothing is
// dropped while the channel is open; once closed, sending drops the value and the consumer gets
// what is left, then the end (or the ending error, thrown once, when the producer failed).
template <class T>
class Channel {
public:
    // False when the channel is closed (the value is dropped).
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return false;
            }
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
        return true;
    }

    void close() { close(nullptr); }

    // Ends the channel with `error`, which the consumer gets once the values left are drained.
    // Only the first ending counts: a later close neither replaces nor clears its error.
    void close(std::exception_ptr error) {
        std::function<void()> ended;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            closed_ = true;
            error_ = std::move(error);
            ended = std::move(onEnd_);
        }
        changed_.notify_all();
        if (ended) {
            ended();
        }
    }

    // Runs once when the channel ends, however it ends (a producer's close, an error, or the
    // reader dropping its end), on the thread that ends it and outside the lock; at once when
    // the channel has already ended. A later handler replaces one not yet run.
    void onEnd(std::function<void()> handler) {
        {
            std::lock_guard lock(mutex_);
            if (!closed_) {
                onEnd_ = std::move(handler);
                return;
            }
        }
        if (handler) {
            handler();
        }
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Waits for the next value; nothing once the channel is closed and drained, or as soon as
    // `stop` is requested. A channel ended with an error throws it at the first receive after
    // the drain, then gives nothing.
    std::optional<T> receive(std::stop_token stop = {}) {
        // Made before the lock is taken: it runs at once when stop is already requested.
        std::stop_callback wake(stop, [this] {
            std::lock_guard guard(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !values_.empty() || closed_ || stop.stop_requested(); });
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        if (values_.empty()) {
            if (error_) {
                std::rethrow_exception(std::exchange(error_, nullptr));
            }
            return std::nullopt;
        }
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    // The next value if one is waiting.
    std::optional<T> tryReceive() {
        std::lock_guard lock(mutex_);
        if (values_.empty()) {
            return std::nullopt;
        }
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> values_;
    bool closed_ = false;
    std::exception_ptr error_;
    std::function<void()> onEnd_;
};

// The consumer's end of a channel. Dropping it closes the channel, which tells the producer that
// nobody listens any more.
template <class T>
class ChannelReader {
public:
    explicit ChannelReader(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    ChannelReader(ChannelReader&&) noexcept = default;
    ChannelReader& operator=(ChannelReader&& other) noexcept {
        if (this != &other) {
            release();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ChannelReader(const ChannelReader&) = delete;
    ChannelReader& operator=(const ChannelReader&) = delete;
    ~ChannelReader() { release(); }

    std::optional<T> next(std::stop_token stop = {}) {
        return channel_ ? channel_->receive(std::move(stop)) : std::nullopt;
    }
    std::optional<T> tryNext() { return channel_ ? channel_->tryReceive() : std::nullopt; }

private:
    void release() {
        if (channel_) {
            channel_->close();
            channel_.reset();
        }
    }
    std::shared_ptr<Channel<T>> channel_;
};

}  // namespace murmeltide
