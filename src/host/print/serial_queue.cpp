// SPDX-License-Identifier: GPL-3.0-or-later
#include "print/serial_queue.h"

#include <QThread>

// Runs posted tasks on one thread: run() sleeps on wake_, takes the front of tasks_ and calls it.
// mutex_ guards tasks_ and stopping_, and the thread starts last, once its name and stack size are
// set.
SerialQueue::SerialQueue(const QString& label, std::size_t stackBytes) {
    thread_.reset(QThread::create([this] { run(); }));
    thread_->setObjectName(label);
    thread_->setStackSize(uint(stackBytes));
    thread_->start();
}

SerialQueue::~SerialQueue() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Swapped out so that leftover tasks are destroyed after the lock is released and the
        // thread has ended.
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    thread_->wait();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called without the lock, so a task may itself post.
        task();
    }
}
