/*
 * Races asynchronous operations against a limit in seconds and against a caller's cancellation
 * token, then tests the cancellation sources and sleeps used along the way. Most cases pass a
 * coroutine lambda to run with a limit and a stage name, and awaitTask hands back the value or
 * throws the error. An operation that loses the race is not destroyed but runs on, so the test
 * that watches it afterwards uses shared flags and spins the event loop until it ends.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "foundation/AsyncTimeout.h"

using namespace std::chrono_literals;
using tessarine::AsyncTimeoutError;
using tessarine::CancellationSource;
using tessarine::CancellationToken;
using tessarine::CancelledError;
using tessarine::AsyncTimeout::run;
using tessarine::testing::awaitTask;
using tessarine::testing::spin;

namespace {

// Both parameters are taken by value: value is read after the suspension, when a reference to a
// caller's temporary would dangle.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value) {
    co_await tessarine::cancellableSleep(delay);  // ignores cancellation on purpose
    co_return value;
}

// Copying a probe copies the pointers, so the copies captured by an operation and by its cancel
// handler write the same flags that the test reads.
struct OperationProbe {
    std::shared_ptr<std::atomic<bool>> sawCancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

TEST(AsyncTimeout, TimeoutTextTruncatesSeconds) {
    struct Case {
        const char* stage;
        double seconds;
        const char* text;
    };
    // Truncation goes toward zero, not down: 2.9 reads as 2 and -1.5 as -1.
    for (const Case& c :
         {Case{"Title generation", 60, "Title generation timed out after 60 seconds."},
          Case{"Meeting save", 2.9, "Meeting save timed out after 2 seconds."},
          Case{"Calendar lookup", 0, "Calendar lookup timed out after 0 seconds."},
          Case{"Step", -1.5, "Step timed out after -1 seconds."}}) {
        EXPECT_EQ(AsyncTimeoutError::describe(QString::fromUtf8(c.stage), c.seconds),
                  QString::fromUtf8(c.text));
    }
}

TEST(AsyncTimeout, SleepLengthClampsAndTruncates) {
    using tessarine::detail::timeoutSleepLength;
    // Zero, negative and NaN limits all mean no sleep. 1e30 seconds would be 1e39 ns, far past the
    // 64-bit limit of about 9.2e18, so it clamps to the maximum instead of overflowing.
    EXPECT_EQ(timeoutSleepLength(0), 0ns);
    EXPECT_EQ(timeoutSleepLength(-3), 0ns);
    EXPECT_EQ(timeoutSleepLength(std::nan("")), 0ns);
    EXPECT_EQ(timeoutSleepLength(1.5), 1500000000ns);
    EXPECT_EQ(timeoutSleepLength(1e30), std::chrono::nanoseconds::max());
    EXPECT_EQ(timeoutSleepLength(std::numeric_limits<double>::infinity()),
              std::chrono::nanoseconds::max());
}

TEST(AsyncTimeout, ReturnsValueAndCancelsTimer) {
    EXPECT_EQ(awaitTask(run(5, QStringLiteral("Fast"), [] { return valueAfter(10ms, 7); })), 7);
    // A timer left running would deliver a timeout into nothing; the run must be done for good.
    spin(50);
}

TEST(AsyncTimeout, OperationThatFinishesBeforeTheCallerWaits) {
    // The operation completes synchronously, so its outcome is held until the caller attaches.
    auto task = run(1, QStringLiteral("Instant"), []() -> QCoro::Task<int> { co_return 42; });
    EXPECT_EQ(awaitTask(std::move(task)), 42);
}

TEST(AsyncTimeout, RethrowsTheOperationsOwnError) {
    auto op = []() -> QCoro::Task<int> {
        co_await tessarine::cancellableSleep(5ms);
        throw tessarine::Error(QStringLiteral("backend said no"));
    };
    // Handlers are tried in order, so the timeout comes first; a timeout that also matched
    // tessarine::Error would otherwise be taken for the operation's own error.
    try {
        awaitTask(run(5, QStringLiteral("Meeting save"), op));
        FAIL() << "expected the operation's error";
    } catch (const AsyncTimeoutError&) {
        FAIL() << "got a timeout instead of the operation's error";
    } catch (const tessarine::Error& e) {
        EXPECT_EQ(e.description(), QStringLiteral("backend said no"));
    }
}

TEST(AsyncTimeout, TimesOutCancelsTheOperationAndDropsTheLateValue) {
    OperationProbe probe;
    // A coroutine lambda's captures live in the closure, not in the coroutine frame, so the
    // closure has to live until the body has last used probe, about 150 ms after it starts.
    auto op = [probe](CancellationToken token) -> QCoro::Task<int> {
        // Ignores cancellation but records that it was asked to stop.
        auto sub = token.onCancelled([probe] { *probe.sawCancel = true; });
        // The subscription in sub must stay alive across this sleep, because dropping it
        // unregisters the handler before the 20 ms limit cancels the token.
        co_await tessarine::cancellableSleep(150ms);
        *probe.finished = true;
        co_return 1;
    };
    try {
        awaitTask(run(0.02, QStringLiteral("Title generation"), op));
        FAIL() << "expected a timeout";
    } catch (const AsyncTimeoutError& e) {
        // The error carries the stage name, and the 0.02 s limit truncates to "0 seconds" in its
        // text.
        EXPECT_EQ(e.stage(), QStringLiteral("Title generation"));
        EXPECT_EQ(e.description(), QStringLiteral("Title generation timed out after 0 seconds."));
    }
    // The token is already cancelled when the timeout reaches the caller, while the operation
    // still has most of its 150 ms to sleep.
    EXPECT_TRUE(*probe.sawCancel);
    EXPECT_FALSE(*probe.finished);
    // The operation keeps running and its value goes nowhere (nothing crashes or resumes twice).
    spin(250);
    EXPECT_TRUE(*probe.finished);
}

TEST(AsyncTimeout, ZeroOrNegativeLimitTimesOutUnlessTheOutcomeCameFirst) {
    for (double limit : {0.0, -5.0}) {
        // A limit of zero or less does not mean "no limit": even a 5 ms operation loses to it.
        EXPECT_THROW(
            awaitTask(run(limit, QStringLiteral("Now"), [] { return valueAfter(5ms, 1); })),
            AsyncTimeoutError);
        // An operation whose outcome reaches the box before the timer wins.
        EXPECT_EQ(
            awaitTask(run(limit, QStringLiteral("Now"), []() -> QCoro::Task<int> { co_return 3; })),
            3);
    }
}

TEST(AsyncTimeout, AlreadyCancelledCallerGetsCancellationAndBothTasksAreCancelled) {
    CancellationSource caller;
    caller.cancel();
    OperationProbe probe;
    auto op = [probe](CancellationToken token) -> QCoro::Task<int> {
        *probe.sawCancel = token.isCancelled();
        co_return 5;
    };
    // The operation is still started, with a token that is already cancelled, and its value 5 is
    // discarded in favour of the cancellation.
    EXPECT_THROW(awaitTask(run(10, QStringLiteral("Stage"), op, caller.token())), CancelledError);
    EXPECT_TRUE(*probe.sawCancel);
}

TEST(AsyncTimeout, CallerCancellationFromAnotherThreadEndsTheWait) {
    CancellationSource caller;
    // The thread cancels through its own copy of the source. Copies share one state, so the token
    // taken from caller sees it.
    std::thread canceller([caller] {
        std::this_thread::sleep_for(30ms);
        caller.cancel();
    });
    // The operation would take 30 s; the wait must end with the cancellation instead.
    EXPECT_THROW(awaitTask(run(
                               60, QStringLiteral("Stage"), [] { return valueAfter(30s, 1); },
                               caller.token()),
                           10000),
                 CancelledError);
    // A std::thread destroyed while joinable terminates the process. The check above is an EXPECT,
    // not an ASSERT, so this join is reached even when it fails.
    canceller.join();
}

TEST(AsyncTimeout, VoidOperations) {
    bool ran = false;
    // Capturing ran by reference works because the 1 ms operation ends well inside the 1 s limit;
    // one left running by a timeout could write to a local that is gone.
    awaitTask(run(1, QStringLiteral("Void"), [&ran]() -> QCoro::Task<> {
        co_await tessarine::cancellableSleep(1ms);
        ran = true;
    }));
    EXPECT_TRUE(ran);
    EXPECT_THROW(
        awaitTask(run(0.01, QStringLiteral("Void"),
                      []() -> QCoro::Task<> { co_await tessarine::cancellableSleep(200ms); })),
        AsyncTimeoutError);
}

TEST(Cancellation, LinkedSourcesAndHandlersRunOnce) {
    CancellationSource parent;
    // Cancellation flows from parent to child through the token given here.
    CancellationSource child(parent.token());
    int calls = 0;
    auto sub = child.token().onCancelled([&calls] { ++calls; });
    auto dropped = child.token().onCancelled([&calls] { calls += 100; });
    // Resetting a subscription removes its handler; had it stayed, calls would be 101 instead of
    // 1.
    dropped.reset();
    parent.cancel();
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_EQ(calls, 1);
    // Registering on a cancelled token runs at once.
    auto late = child.token().onCancelled([&calls] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(child.token().throwIfCancelled(), CancelledError);
    EXPECT_FALSE(CancellationToken().isCancelled());
}

TEST(Cancellation, SleepEndsEarlyWhenCancelled) {
    CancellationSource source;
    // The timer fires from the event loop that awaitTask keeps running, so source is cancelled 20
    // ms into the 60 s sleep.
    QTimer::singleShot(20, [source] { source.cancel(); });
    EXPECT_FALSE(awaitTask(tessarine::cancellableSleep(60s, source.token()), 10000));
    // True means the sleep ran its full length and false that it was cancelled. A negative length
    // counts as completed, but a token cancelled beforehand gives false even for a short sleep.
    EXPECT_TRUE(awaitTask(tessarine::cancellableSleep(5ms)));
    EXPECT_TRUE(awaitTask(tessarine::cancellableSleep(-5ms)));
    EXPECT_FALSE(awaitTask(tessarine::cancellableSleep(5ms, source.token())));
}
