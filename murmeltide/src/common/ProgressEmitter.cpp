/*
 * Carries progress fractions from a worker to a reader through a blocking queue. The emitter opens
 * a stream on request, feeds it values and closes it by finish, fail or destruction; the reader
 * calls next until it gets an empty optional or an exception. The emitter's lock is taken before
 * the stream's, and the stream never calls back into the emitter.
 */
#include "murmeltide/common/ProgressEmitter.hpp"

namespace murmeltide {

std::optional<double> ProgressStream::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !values_.empty() || ended_; });
    if (!values_.empty()) {
        double value = values_.front();
        values_.pop_front();
        return value;
    }
    // Reached only once the queue is empty, so values sent before a failure still arrive; later
    // calls throw again.
    if (error_) {
        std::rethrow_exception(error_);
    }
    return std::nullopt;
}

void ProgressStream::send(double value) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        values_.push_back(value);
    }
    changed_.notify_all();
}

void ProgressStream::end(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        ended_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

ProgressEmitter::~ProgressEmitter() {
    // Without this, a reader blocked in next would keep waiting.
    if (stream_) {
        stream_->end(nullptr);
    }
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureStream() {
    std::lock_guard lock(mutex_);
    if (stream_) {
        return stream_;
    }
    stream_ = std::make_shared<ProgressStream>();
    isActive_ = true;
    stream_->send(0.0);
    return stream_;
}

void ProgressEmitter::report(double fraction) {
    std::lock_guard lock(mutex_);
    if (!isActive_) {
        return;
    }
    double clamped = fraction <= 0.0 ? 0.0 : (fraction > 1.0 ? 1.0 : fraction);
    stream_->send(clamped);
}

void ProgressEmitter::finish() {
    std::lock_guard lock(mutex_);
    if (!isActive_) {
        return;
    }
    stream_->send(1.0);
    stream_->end(nullptr);
    // A reader with its own shared pointer can still drain the 1.0; the next ensureStream starts a
    // fresh stream.
    stream_.reset();
    isActive_ = false;
}

void ProgressEmitter::fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_) {
        stream_->end(std::move(error));
    }
    stream_.reset();
    isActive_ = false;
}

}  // namespace murmeltide
