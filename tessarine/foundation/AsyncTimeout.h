#pragma once

// Runs one asynchronous operation under a time limit: the first outcome wins (the operation's
// value or error, the timeout, or the caller's cancellation) and every later one is dropped.
// The building blocks (the box, the error's shape, the run) are generic, so that a family of
// stages with a time-out error and a box of its own, such as the recording pipeline's, shares
// the mechanism without sharing the shell's types.

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include "foundation/Cancellation.h"
#include "foundation/Error.h"

namespace tessarine {

namespace timeout {

// The error of a stage whose limit passed, naming the stage and the limit.
class StageTimeoutError : public Error {
public:
    StageTimeoutError(QString stage, double seconds)
        : Error(describe(stage, seconds)), stage_(std::move(stage)), seconds_(seconds) {}

    const QString& stage() const noexcept { return stage_; }
    double seconds() const noexcept { return seconds_; }

    // "<stage> timed out after <whole seconds, truncated> seconds."
    static QString describe(const QString& stage, double seconds);

private:
    QString stage_;
    double seconds_;
};

}  // namespace timeout

// The shell's time-out error.
class AsyncTimeoutError : public timeout::StageTimeoutError {
public:
    using StageTimeoutError::StageTimeoutError;
};

namespace detail {

// How long the timer sleeps for a limit: seconds x 1e9 truncated to an unsigned 64-bit count,
// nothing for a limit of zero or less, capped at the largest count.
std::chrono::nanoseconds timeoutSleepLength(double seconds);

template <typename T>
using Outcome =
    std::variant<std::conditional_t<std::is_void_v<T>, std::monostate, T>, std::exception_ptr>;

}  // namespace detail

namespace timeout {

template <typename T>
using Outcome = detail::Outcome<T>;

// The meeting place of one run: shared by the caller and the run's two tasks, it hands the
// caller exactly one outcome, whichever arrives first, never while its lock is held.
template <typename T>
class TimeoutBox {
public:
    virtual ~TimeoutBox() = default;

    // Delivers one outcome; only the first one that arrives is kept or handed to the caller.
    void resume(Outcome<T> outcome) {
        std::coroutine_handle<> handle;
        QObject* context = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (didResume_)
                return;
            if (!continuation_) {
                if (!result_)
                    result_ = std::move(outcome);
                return;
            }
            handle = std::exchange(continuation_, {});
            context = std::exchange(context_, nullptr);
            didResume_ = true;
            delivered_ = std::move(outcome);
        }
        // Outside the lock, and always on the caller's own thread through its event loop.
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    // Attaches the waiting caller. Returns false when an outcome was already held (the caller
    // then continues at once without suspending).
    bool install(std::coroutine_handle<> handle, QObject* context) {
        std::lock_guard lock(mutex_);
        if (result_) {
            delivered_ = std::move(*result_);
            result_.reset();
            didResume_ = true;
            return false;
        }
        continuation_ = handle;
        context_ = context;
        return true;
    }

    Outcome<T> take() { return std::move(*delivered_); }

    struct Awaiter {
        std::shared_ptr<TimeoutBox> box;
        QObject* context;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> h) { return box->install(h, context); }
        Outcome<T> await_resume() { return box->take(); }
    };

private:
    std::mutex mutex_;
    std::coroutine_handle<> continuation_;
    QObject* context_ = nullptr;
    std::optional<Outcome<T>> result_;
    std::optional<Outcome<T>> delivered_;
    bool didResume_ = false;
};

}  // namespace timeout

// The shell's box.
template <typename T>
class AsyncTimeoutBox final : public timeout::TimeoutBox<T> {};

namespace detail {

template <typename Op>
auto invokeOperation(Op& op, const CancellationToken& token) {
    if constexpr (std::is_invocable_v<Op&, CancellationToken>) {
        return op(token);
    } else {
        return op();
    }
}

template <typename Op>
using OperationTask = decltype(invokeOperation(std::declval<Op&>(), CancellationToken{}));

// The operation, on its own coroutine; not awaited by the run, so it may outlive it.
template <typename T, typename Op>
QCoro::Task<> runOperation(std::shared_ptr<timeout::TimeoutBox<T>> box, Op op,
                           CancellationToken token) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await invokeOperation(op, token);
            box->resume(Outcome<T>(std::in_place_index<0>));
        } else {
            box->resume(Outcome<T>(std::in_place_index<0>, co_await invokeOperation(op, token)));
        }
    } catch (...) {
        box->resume(Outcome<T>(std::in_place_index<1>, std::current_exception()));
    }
}

// The timer: one sleep; when it was not cancelled it stops the operation and times out.
template <typename TimeoutError, typename T>
QCoro::Task<> runTimer(std::shared_ptr<timeout::TimeoutBox<T>> box, double seconds, QString stage,
                       CancellationToken token, CancellationSource operationToStop) {
    if (!co_await cancellableSleep(timeoutSleepLength(seconds), token))
        co_return;
    operationToStop.cancel();
    box->resume(
        Outcome<T>(std::in_place_index<1>, std::make_exception_ptr(TimeoutError(stage, seconds))));
}

}  // namespace detail

namespace timeout {

// One run with a box of type Box<T> and TimeoutError(stage, seconds) when the limit passes; see
// AsyncTimeout::run.
template <template <typename> class Box, typename TimeoutError, typename Op>
auto runUnderLimit(double seconds, QString stage, Op operation, CancellationToken caller)
    -> detail::OperationTask<Op> {
    using TaskT = detail::OperationTask<Op>;
    using T = typename TaskT::value_type;
    using Outcome = detail::Outcome<T>;

    std::shared_ptr<TimeoutBox<T>> box = std::make_shared<Box<T>>();
    CancellationSource operationSource;
    CancellationSource timerSource;
    QObject context;  // the caller's thread, for resuming it there

    // The caller's cancellation ends everything; when it already happened it wins at once.
    auto callerSubscription = caller.onCancelled([box, operationSource, timerSource] {
        operationSource.cancel();
        timerSource.cancel();
        box->resume(Outcome(std::in_place_index<1>, std::make_exception_ptr(CancelledError())));
    });

    detail::runOperation<T>(box, std::move(operation), operationSource.token());
    detail::runTimer<TimeoutError, T>(box, seconds, stage, timerSource.token(), operationSource);

    Outcome outcome = co_await typename TimeoutBox<T>::Awaiter{box, &context};
    callerSubscription.reset();
    if (outcome.index() == 0) {
        timerSource.cancel();
        if constexpr (!std::is_void_v<T>)
            co_return std::move(std::get<0>(outcome));
        else
            co_return;
    }
    operationSource.cancel();
    timerSource.cancel();
    std::rethrow_exception(std::get<1>(outcome));
}

}  // namespace timeout

namespace AsyncTimeout {

// `operation` is a callable returning a QCoro::Task<T>, optionally taking the CancellationToken
// that is cancelled when the limit passes, the caller cancels or the run ends with an error.
// Throws the operation's own error, AsyncTimeoutError, or CancelledError.
template <typename Op>
auto run(double seconds, QString stage, Op operation, CancellationToken caller = {}) {
    return timeout::runUnderLimit<AsyncTimeoutBox, AsyncTimeoutError>(
        seconds, std::move(stage), std::move(operation), std::move(caller));
}

}  // namespace AsyncTimeout

}  // namespace tessarine
