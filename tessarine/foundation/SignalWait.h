#pragma once

// Waiting in a coroutine until a condition holds, woken by a signal that may fire more than
// once before the wait wakes (a room's progress, a handshake, the end of an edit turn).
//
// Use this instead of `co_await qCoro(object, &Signal)` for any such signal: QCoro's awaiter
// wakes through a queued call to the sender, and a second emission queued before the first
// one has run resumes the coroutine again after it has ended, with its frame long freed. Here
// the wake-ups go to a receiver the wait owns, so those still queued when it ends go with it,
// and one that finds the coroutine already awake only has it look at the condition once more.

#include <QObject>
#include <QPointer>

#include <QCoroTask>
#include <coroutine>
#include <utility>

namespace tessarine {

// Resolves once `done()` holds, looking at it again after each `signal` of `source`; false
// when `source` was destroyed first. Main thread.
template <typename Source, typename Signal, typename Done>
QCoro::Task<bool> waitUntil(Source* source, Signal signal, Done done) {
    struct Wake {
        std::coroutine_handle<> handle;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { handle = h; }
        void await_resume() const noexcept {}
        void operator()() {
            if (auto h = std::exchange(handle, {}))
                h.resume();
        }
    };
    QPointer<Source> guard(source);
    Wake wake;
    QObject receiver;
    const auto resume = [&wake] { wake(); };
    QObject::connect(source, signal, &receiver, resume, Qt::QueuedConnection);
    QObject::connect(source, &QObject::destroyed, &receiver, resume, Qt::QueuedConnection);
    while (guard && !done())
        co_await wake;
    co_return bool(guard);
}

}  // namespace tessarine
