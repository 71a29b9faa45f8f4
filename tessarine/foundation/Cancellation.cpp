#include "foundation/Cancellation.h"

#include <QTimer>

#include <climits>
#include <coroutine>
#include <map>
#include <mutex>
#include <vector>

namespace tessarine {

namespace detail {

struct CancellationState {
    std::mutex mutex;
    bool cancelled = false;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> handlers;
    CancellationSubscription parentLink;  // keeps a linked source following its parent

    void cancel() {
        std::map<quint64, std::function<void()>> toRun;
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return;
            cancelled = true;
            toRun.swap(handlers);
        }
        // Outside the lock: a handler may cancel other sources or register on this one.
        for (auto& [id, handler] : toRun)
            handler();
    }
};

}  // namespace detail

CancellationSubscription::CancellationSubscription(std::weak_ptr<detail::CancellationState> state,
                                                   quint64 id)
    : state_(std::move(state)), id_(id) {}

CancellationSubscription::CancellationSubscription(CancellationSubscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationSubscription& CancellationSubscription::operator=(
    CancellationSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancellationSubscription::~CancellationSubscription() {
    reset();
}

void CancellationSubscription::reset() {
    if (id_ == 0)
        return;
    if (auto state = state_.lock()) {
        std::lock_guard lock(state->mutex);
        state->handlers.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

bool CancellationToken::isCancelled() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled())
        throw CancelledError();
}

CancellationSubscription CancellationToken::onCancelled(std::function<void()> handler) const {
    if (!state_)
        return {};
    quint64 id = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            id = state_->nextId++;
            state_->handlers.emplace(id, std::move(handler));
        }
    }
    if (id == 0) {
        handler();
        return {};
    }
    return CancellationSubscription(state_, id);
}

CancellationSource::CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationSource::CancellationSource(const CancellationToken& parent) : CancellationSource() {
    std::weak_ptr<detail::CancellationState> weak = state_;
    auto link = parent.onCancelled([weak] {
        if (auto s = weak.lock())
            s->cancel();
    });
    std::lock_guard lock(state_->mutex);
    state_->parentLink = std::move(link);
}

bool CancellationSource::isCancelled() const {
    return token().isCancelled();
}

void CancellationSource::cancel() const {
    state_->cancel();
}

namespace {

// One sleep: resumed exactly once, always on the thread that started it. The timer lives as
// long as the state, so a cancellation arriving from another thread always has a live object to
// post its wake-up to.
struct SleepState {
    std::coroutine_handle<> handle;
    std::chrono::steady_clock::time_point deadline;
    QTimer* timer = nullptr;
    bool finished = false;
    bool completed = false;
    CancellationSubscription subscription;

    ~SleepState() {
        if (timer)
            timer->deleteLater();
    }

    void finish(bool fullyElapsed) {
        if (finished)
            return;
        finished = true;
        completed = fullyElapsed;
        timer->stop();
        subscription.reset();
        handle.resume();
    }

    void arm() {
        using namespace std::chrono;
        if (finished)
            return;
        const auto remaining = deadline - steady_clock::now();
        if (remaining <= nanoseconds::zero()) {
            finish(true);
            return;
        }
        // Round up so the sleep never ends early; one QTimer holds at most INT_MAX ms.
        const auto ms = duration_cast<milliseconds>(remaining + milliseconds(1) - nanoseconds(1));
        timer->start(static_cast<int>(std::min<milliseconds::rep>(ms.count(), INT_MAX)));
    }
};

struct SleepAwaiter {
    std::chrono::nanoseconds duration;
    CancellationToken token;
    std::shared_ptr<SleepState> state = std::make_shared<SleepState>();
    bool immediate = false;

    bool await_ready() {
        if (token.isCancelled())
            return true;
        if (duration <= std::chrono::nanoseconds::zero()) {
            immediate = true;
            return true;
        }
        return false;
    }

    void await_suspend(std::coroutine_handle<> handle) {
        // Locals only from here on: a finished sleep resumes the coroutine, which may free
        // this awaiter before we return.
        auto st = state;
        const auto cancelToken = token;
        st->handle = handle;
        const auto now = std::chrono::steady_clock::now();
        const auto maxAhead = std::chrono::steady_clock::time_point::max() - now;
        st->deadline =
            duration >= maxAhead ? std::chrono::steady_clock::time_point::max() : now + duration;
        st->timer = new QTimer();
        st->timer->setSingleShot(true);
        st->timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<SleepState> weak = st;
        QObject::connect(st->timer, &QTimer::timeout, [weak] {
            if (auto s = weak.lock())
                s->arm();
        });
        st->arm();
        if (st->finished)
            return;
        // Cancellation may come from any thread; the sleeper is always resumed on its own.
        st->subscription = cancelToken.onCancelled([st] {
            std::weak_ptr<SleepState> weakState = st;
            QMetaObject::invokeMethod(
                st->timer,
                [weakState] {
                    if (auto s = weakState.lock())
                        s->finish(false);
                },
                Qt::QueuedConnection);
        });
    }

    bool await_resume() const { return immediate || state->completed; }
};

}  // namespace

QCoro::Task<bool> cancellableSleep(std::chrono::nanoseconds duration, CancellationToken token) {
    SleepAwaiter awaiter{duration, std::move(token)};
    co_return co_await awaiter;
}

}  // namespace tessarine
