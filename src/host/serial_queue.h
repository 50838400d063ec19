#pragma once

#include <QString>
#include <condition_variable>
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
    // `label` names the thread.
    explicit SerialQueue(const QString& label);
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
