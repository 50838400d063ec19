// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/print_state.h"

#include "channel/channel_error.h"

#include <QPointer>

// Drives preparing, confirming and printing one label at a time. The asynchronous operations pass
// their work to run(), which holds busy_ for the duration, turns exceptions into error_ and emits
// changed() before and after; the setters refuse to act in the meantime. A print needs a prepared
// label, confirmed paper and a usable printer, and uses up the first two. Because the object may
// be destroyed while a call is awaited, members are touched afterwards only if a QPointer still
// holds it.
PrintState::PrintState(NativePrinterService service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

std::optional<LocalPrinter> PrintState::selected() const {
    for (const auto& printer : printers_) {
        if (selectedID_ && printer.id == *selectedID_) {
            return printer;
        }
    }
    return std::nullopt;
}

bool PrintState::canPrint() const {
    const auto printer = selected();
    return idle() && paperConfirmed_ && prepared_ && printer && printer->accessible &&
           printer->issue.isEmpty();
}

// action is taken by value so that it lives in this coroutine's frame: the lambdas passed in are
// coroutines that read their captures from that object even after a suspension.
QCoro::Task<> PrintState::run(std::function<QCoro::Task<>()> action) {
    if (!idle()) {
        co_return;
    }
    busy_ = true;
    error_.reset();
    Q_EMIT changed();
    QPointer<PrintState> self(this);
    try {
        auto running = action();
        co_await running;
    } catch (const ChannelError& e) {
        if (self) {
            // What a refused label was found to be goes on a line of its own.
            const QString found = e.foundText();
            error_ = (e.message().isEmpty() ? e.code() : e.message()) +
                     (found.isEmpty() ? QString() : u'\n' + ChannelError::foundLead + found);
        }
    } catch (const std::exception& e) {
        if (self) {
            error_ = textFormOf(e);
        }
    }
    if (!self) {
        co_return;
    }
    busy_ = false;
    Q_EMIT changed();
}

QCoro::Task<> PrintState::refresh() {
    return run([this]() -> QCoro::Task<> {
        QPointer<PrintState> self(this);
        auto listed = co_await service_.printers();
        if (!self) {
            co_return;
        }
        printers_ = std::move(listed);
        // A choice still in the list is kept. Otherwise a lone printer is chosen by itself, and
        // with none or several the choice is cleared.
        if (!selected()) {
            if (printers_.size() == 1) {
                selectedID_ = printers_.first().id;
            } else {
                selectedID_.reset();
            }
        }
    });
}

QCoro::Task<> PrintState::selectPDF() {
    return run([this]() -> QCoro::Task<> {
        QPointer<PrintState> self(this);
        auto label = co_await service_.selectPDF();
        // Without a label, the earlier one, its receipt and the confirmation stay as they were.
        if (!self || !label) {
            co_return;
        }
        prepared_ = std::move(*label);
        receipt_.reset();
        paperConfirmed_ = false;
    });
}

QCoro::Task<> PrintState::prepareTest() {
    return run([this]() -> QCoro::Task<> {
        QPointer<PrintState> self(this);
        auto label = co_await service_.calibration(paper_);
        if (!self) {
            co_return;
        }
        prepared_ = std::move(label);
        receipt_.reset();
        paperConfirmed_ = false;
    });
}

QCoro::Task<> PrintState::print() {
    if (!canPrint()) {
        co_return;
    }
    // One preparation and one confirmation give at most one copy, whatever happens next.
    const PreparedLabel label = *prepared_;
    const LocalPrinter printer = *selected();
    // Taken away before the call, so a failed print also needs a new preparation and confirmation.
    // The copies above are what gets printed.
    prepared_.reset();
    paperConfirmed_ = false;
    std::function<QCoro::Task<>()> action = [this, label, printer]() -> QCoro::Task<> {
        // Until the host answers, the outcome is unknown: say so if the call fails.
        receipt_ = PrintReceipt{AttemptState::NeedsReview, QString(), QString()};
        QPointer<PrintState> self(this);
        auto answer = co_await service_.printLabel(printer, label);
        if (self) {
            receipt_ = std::move(answer);
        }
    };
    // Kept in named variables: g++ 12 may destroy temporaries of a co_await expression twice.
    auto running = run(std::move(action));
    co_await running;
}

void PrintState::setPaper(const QString& value) {
    if (!idle()) {
        return;
    }
    paper_ = value;
    // prepareTest() builds its label for paper_, so a label prepared under the former value is
    // dropped.
    prepared_.reset();
    paperConfirmed_ = false;
    Q_EMIT changed();
}

void PrintState::selectPrinter(const QString& id) {
    if (!idle()) {
        return;
    }
    selectedID_ = id;
    // The prepared label stays, but the paper must be confirmed again for the new choice.
    paperConfirmed_ = false;
    Q_EMIT changed();
}

void PrintState::confirmPaper(bool value) {
    if (!idle()) {
        return;
    }
    paperConfirmed_ = value;
    Q_EMIT changed();
}
