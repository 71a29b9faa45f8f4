#pragma once

// Co-operative cancellation for coroutines: QCoro has none, so long-running work takes a
// CancellationToken, checks it at its own pace and may register a handler that runs once.

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "foundation/Error.h"

namespace tessarine {

// The standard error of work that stopped because it was cancelled.
class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("The operation was cancelled.")) {}
};

namespace detail {
struct CancellationState;
}

// Keeps a cancellation handler registered; dropping it unregisters the handler.
class CancellationSubscription {
public:
    CancellationSubscription() = default;
    CancellationSubscription(std::weak_ptr<detail::CancellationState> state, quint64 id);
    CancellationSubscription(CancellationSubscription&& other) noexcept;
    CancellationSubscription& operator=(CancellationSubscription&& other) noexcept;
    CancellationSubscription(const CancellationSubscription&) = delete;
    CancellationSubscription& operator=(const CancellationSubscription&) = delete;
    ~CancellationSubscription();

    void reset();

private:
    std::weak_ptr<detail::CancellationState> state_;
    quint64 id_ = 0;
};

// A cheap, copyable, thread-safe view of one cancellation. A default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    void throwIfCancelled() const;

    // Runs `handler` once when cancellation is requested, on the cancelling thread; at once, on
    // this thread, when it already was. Handlers must not block.
    [[nodiscard]] CancellationSubscription onCancelled(std::function<void()> handler) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

// Owns one cancellation. A source made from a parent token is cancelled with its parent too.
class CancellationSource {
public:
    CancellationSource();
    explicit CancellationSource(const CancellationToken& parent);

    CancellationToken token() const { return CancellationToken(state_); }
    bool isCancelled() const;
    void cancel() const;

private:
    std::shared_ptr<detail::CancellationState> state_;
};

// Sleeps on the current thread's event loop without blocking it. Resolves true when the whole
// duration passed and false as soon as `token` is cancelled. Zero or negative durations finish
// at once; durations beyond what one timer holds are slept in several steps.
QCoro::Task<bool> cancellableSleep(std::chrono::nanoseconds duration, CancellationToken token = {});

}  // namespace tessarine
