// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// A serial task queue on a thread of its own: tasks run one at a time, in the order posted.
// Tasks must not throw. Destroying the queue lets the running task finish, drops the tasks that
// have not started (they are destroyed on the destroying thread) and joins the thread.
class SerialQueue {
public:
    // The stack of a queue's thread, whatever the platform's default for new threads (512 KiB
    // on macOS): as large as a main thread's on Linux.
    static constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

    // `label` names the thread; `stackBytes` is the size of its stack.
    explicit SerialQueue(const QString& label, std::size_t stackBytes = kStackBytes);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::unique_ptr<QThread> thread_;
};
