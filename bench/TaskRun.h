#pragma once

// Benchmarks drive the application's coroutines to completion on the running thread's event
// loop; only benchmarks and tests ever block on a task.

#include <QEventLoop>

#include <QCoroTask>
#include <optional>

namespace tessarine::benchsupport {

template <typename T>
T run(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> value;
    auto driver = [&]() -> QCoro::Task<> {
        value = co_await task;
        loop.quit();
    }();
    if (!value)
        loop.exec();
    return std::move(*value);
}

}  // namespace tessarine::benchsupport
