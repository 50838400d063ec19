// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/secure_relay_store.h"

#include "errors.h"

#include <coroutine>
#include <exception>
#include <utility>

// One save's place in the chain; the next save waits on it.
struct SecureRelayStore::Turn {
    bool finished = false;
    // One handle is enough: save() swaps last_ for a new turn each time, so a turn is handed to a
    // single successor.
    std::coroutine_handle<> next;

    // Resuming runs the next save inside this call until it suspends or ends. The handle is
    // cleared first, so it cannot be resumed twice.
    void finish() {
        finished = true;
        if (auto waiting = std::exchange(next, {})) {
            waiting.resume();
        }
    }

    struct Awaiter {
        std::shared_ptr<Turn> turn;

        bool await_ready() const noexcept { return turn->finished; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { turn->next = waiting; }
        void await_resume() const noexcept {}
    };
};

SecureRelayStore::SecureRelayStore(SecureKeyValueStore& storage)
    : storage_(&storage), last_(std::make_shared<Turn>()) {
    // Lets the first save pass await_ready(); nobody would ever finish this turn otherwise.
    last_->finished = true;
}

QCoro::Task<std::optional<QString>> SecureRelayStore::read() const {
    return storage_->read(itemKey);
}

QCoro::Task<void> SecureRelayStore::write(QString text) {
    // After the first wait only this reference and the coroutine's own text are used, no member of
    // the object.
    SecureKeyValueStore& storage = *storage_;
    co_await storage.write(itemKey, text);
    const std::optional<QString> stored = co_await storage.read(itemKey);
    // An item missing on the read back also counts as different, since an empty optional never
    // equals a text.
    if (stored != text) {
        throw StateError(unverifiedMessage);
    }
}

QCoro::Task<void> SecureRelayStore::save(QString text) {
    // Both steps happen before any suspension, so the order of the calls fixes the order of the
    // writes.
    const std::shared_ptr<Turn> previous = std::exchange(last_, std::make_shared<Turn>());
    const std::shared_ptr<Turn> mine = last_;
    // A named awaiter: g++ 12 mishandles temporaries with destructors in co_await.
    Turn::Awaiter previousFinished{previous};
    co_await previousFinished;

    std::exception_ptr failure;
    try {
        co_await write(std::move(text));
    } catch (...) {
        // Held back until the turn is finished; leaving here would keep the next save suspended
        // for good.
        failure = std::current_exception();
    }
    // The next save starts here, whatever became of this one.
    mine->finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
