#pragma once

// Blocking work on the shared worker pool, awaited from the GUI thread: its result, or its own
// exception rethrown here as it was thrown (the pool would wrap a foreign one in
// QUnhandledException, and its description with it).

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "foundation/Cancellation.h"

namespace tessarine {

// Runs `work(token)` on the pool. The work checks the token at its own pace (every audio block),
// so a caller's limit stops it within one step; a token cancelled already throws here.
template <typename F>
auto onWorker(CancellationToken token, F work)
    -> QCoro::Task<std::invoke_result_t<F&, const CancellationToken&>> {
    using T = std::invoke_result_t<F&, const CancellationToken&>;
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    token.throwIfCancelled();
    auto future = QtConcurrent::run(
        [token,
         work = std::move(work)]() mutable -> std::pair<std::optional<Value>, std::exception_ptr> {
            try {
                if constexpr (std::is_void_v<T>) {
                    work(token);
                    return {true, nullptr};
                } else {
                    return {work(token), nullptr};
                }
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        });
    auto [value, error] = co_await future;
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

}  // namespace tessarine
