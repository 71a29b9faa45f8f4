#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace murmeltide {

// The reading end of one progress stream: fractions from 0.0 to 1.0, buffered without limit,
// ended normally or by an error.
class ProgressStream {
public:
    // Blocks until a value arrives. Returns nothing once the stream has ended normally and
    // rethrows the error it was failed with.
    std::optional<double> next();

private:
    friend class ProgressEmitter;
    void send(double value);
    void end(std::exception_ptr error);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<double> values_;
    bool ended_ = false;
    std::exception_ptr error_;
};

// The progress of one long operation at a time; any number of operations in succession, one
// stream each. Calls are serialised, so values arrive in the order they were reported.
class ProgressEmitter {
public:
    ProgressEmitter() = default;
    // A reader may outlive the emitter (its owner can go away mid-operation); ending the stream
    // normally, without 1.0, keeps that reader from waiting forever.
    ~ProgressEmitter();
    ProgressEmitter(const ProgressEmitter&) = delete;
    ProgressEmitter& operator=(const ProgressEmitter&) = delete;

    // The current stream, or a new one that starts with 0.0.
    std::shared_ptr<ProgressStream> ensureStream();
    // Sends the fraction clamped to [0, 1] while a stream is active.
    void report(double fraction);
    // Sends 1.0 and ends the active stream.
    void finish();
    // Ends the stream, if any, with the error; sends no 1.0.
    void fail(std::exception_ptr error);

private:
    std::mutex mutex_;
    std::shared_ptr<ProgressStream> stream_;
    bool isActive_ = false;
};

}  // namespace murmeltide
