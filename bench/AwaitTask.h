#pragma once

// A benchmark's way to wait for a coroutine of ours: the calling thread serves its event loop
// until the task has completed.

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoroTask>

#include <optional>
#include <type_traits>

namespace bench {

template <typename T>
T awaitTask(QCoro::Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    [](QCoro::Task<T> task, decltype(result)* out) -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            *out = true;
        } else {
            *out = co_await task;
        }
    }(std::move(task), &result);
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

}  // namespace bench
