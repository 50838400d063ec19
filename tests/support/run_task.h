// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

// Thrown by runTask when a task has not ended within its limit.
class TaskTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace run_task_detail {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    QPointer<QEventLoop> loop;
};

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) {
        outcome->loop->quit();
    }
}

}  // namespace run_task_detail

// Runs the event loop until the task ends, then returns its value or rethrows its error. Throws
// TaskTimedOut when the task is still running after the limit; the task is then left behind.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto outcome = std::make_shared<run_task_detail::Outcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    run_task_detail::settle(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(limit, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done) {
        throw TaskTimedOut("the task did not end within its time limit");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}
