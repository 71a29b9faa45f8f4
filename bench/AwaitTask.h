#pragma once

// A benchmark's way to wait for a coroutine of ours: the calling thread serves its event loop
// until the task has completed, and its error, if it failed, is thrown here.

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace bench {

template <typename T>
T awaitTask(QCoro::Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> task, decltype(result)* out, std::exception_ptr* error,
       bool* done) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                *out = true;
            } else {
                *out = co_await task;
            }
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    }(std::move(task), &result, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

}  // namespace bench
