#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace murmeltide {

// An unbounded queue between producers and one consumer: sending never waits and nothing is
// dropped while the channel is open; once closed, sending drops the value and the consumer gets
// what is left, then the end.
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

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Waits for the next value; nothing once the channel is closed and drained, or as soon as
    // `stop` is requested.
    std::optional<T> receive(std::stop_token stop = {}) {
        // Made before the lock is taken: it runs at once when stop is already requested.
        std::stop_callback wake(stop, [this] {
            std::lock_guard guard(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !values_.empty() || closed_ || stop.stop_requested(); });
        if (values_.empty() || stop.stop_requested()) {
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
