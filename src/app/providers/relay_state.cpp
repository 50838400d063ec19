// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/relay_state.h"

#include "errors.h"
#include "services/relay_document.h"

#include <QPointer>
#include <algorithm>
#include <exception>

// The polling engine: start-up load, poll cycles, printer inspection, the switches of the
// screens and the update flow, disposal. The print job flow and pairing live in their own files.

namespace {

// Built outside the coroutines: g++ 12 mishandles string temporaries in their bodies.
QString initializationFailure(std::exception_ptr failure) {
    return QStringLiteral("Initialisation impossible : ") + textFormOf(failure);
}

// Stands for a save that must not happen: the saved document was never read, so the one in
// memory is not it and would erase it.
QCoro::Task<> refusedSave() {
    throw StateError(QStringLiteral(
        "L’état enregistré n’a pas pu être lu : rien n’est enregistré avant sa lecture."));
    // Not reached, but it makes this function a coroutine: the exception is kept in the task and
    // surfaces where the task is awaited.
    co_return;
}

QDateTime toDateTime(Clock::TimePoint moment) {
    using namespace std::chrono;
    return QDateTime::fromMSecsSinceEpoch(
        duration_cast<milliseconds>(moment.time_since_epoch()).count());
}

// The text at the key of a JSON object; empty when it is not one.
QString textIn(const nlohmann::ordered_json& value, const char* key) {
    if (!value.is_object()) {
        return {};
    }
    const auto found = value.find(key);
    return found != value.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : QString();
}

bool isQueued(const RelayJob& job) {
    return job.status() == JobStatus::Queued;
}

}  // namespace

RelayState::RelayState(RelayApi* api, SecureRelayStore* store, NativePrinterService printerService,
                       Clock* clock, QObject* parent)
    : RelayModel(parent),
      api_(api),
      store_(store),
      printerService_(std::move(printerService)),
      clock_(clock ? clock : &Clock::system()) {}

RelayState::~RelayState() {
    // The timer's callback holds a bare this, so the timer is cancelled before the members go.
    disposed_ = true;
    _cancelTimer();
}

std::optional<LocalPrinter> RelayState::selectedPrinter() const {
    if (!printerId_) {
        return std::nullopt;
    }
    for (const auto& printer : printers_) {
        if (printer.id == *printerId_ && printer.accessible) {
            return printer;
        }
    }
    return std::nullopt;
}

int RelayState::reviewCount() const {
    return int(std::count_if(jobs_.begin(), jobs_.end(),
                             [](const RelayJob& job) { return job.needsAttention(); }));
}

int RelayState::queuedCount() const {
    return int(std::count_if(jobs_.begin(), jobs_.end(),
                             [](const RelayJob& job) { return job.inProgress(); }));
}

std::chrono::milliseconds RelayState::pollDelay(int failures, std::chrono::milliseconds period) {
    // The bound keeps the shift between 1 and 16. With a 5 s period, 0 to 3 failures give 5, 10,
    // 20 and 40 s; 4 or more give 80 s, cut to 60 s.
    const int n = std::clamp(failures, 0, 4);
    return std::clamp<std::chrono::milliseconds>(period * (1 << n), period, period * 12);
}

void RelayState::_notify() {
    if (!disposed_) {
        notifyChanges();
    }
}

void RelayState::_cancelTimer() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void RelayState::_stopPrinting() {
    automatic_ = false;
    paperReady_ = false;
}

void RelayState::_halt() {
    if (automatic_) {
        automaticHalted_ = true;
    }
    automatic_ = false;
}

QCoro::Task<> RelayState::_save() {
    if (!loaded_) {
        return refusedSave();
    }
    RelayDocument document;
    document.connections = connections_;
    if (active_) {
        document.active = active_->key();
    }
    document.printer = printerId_;
    document.pending = pending_;
    document.archivedReports = archivedReports_;
    document.doubt = doubt_;
    // The text is fixed now; the store's chain keeps it until its turn.
    return store_->save(document.encode());
}

QCoro::Task<RelayState::SaveOutcome> RelayState::_trySave() {
    QPointer<RelayState> self(this);
    SaveOutcome outcome;
    try {
        auto saving = _save();
        co_await saving;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    // Read after success and failure alike, since the object can go during either. The outcome
    // lives in the coroutine's frame, so filling it does not touch the object.
    outcome.gone = !self;
    co_return outcome;
}

QCoro::Task<RelayState::Saved> RelayState::_saveOrShowError(std::function<void()> undo) {
    auto saving = _trySave();
    const SaveOutcome saved = co_await saving;
    if (saved.gone) {
        co_return Saved::Gone;
    }
    if (!saved.failure) {
        co_return Saved::Done;
    }
    if (undo) {
        undo();
    }
    error_ = textFormOf(saved.failure);
    co_return Saved::Failed;
}

QCoro::Task<> RelayState::initialize() {
    QPointer<RelayState> self(this);
    auto loading = load();
    co_await loading;
    if (!self || !initialized_) {
        co_return;
    }
    auto cycle = refresh();
    co_await cycle;
    if (!self) {
        co_return;
    }
    _notify();
}

QCoro::Task<> RelayState::load() {
    QPointer<RelayState> self(this);
    try {
        auto reading = store_->read();
        const std::optional<QString> saved = co_await reading;
        if (!self) {
            co_return;
        }
        if (saved) {
            RelayDocument document = RelayDocument::decode(*saved);
            connections_ = std::move(document.connections);
            active_.reset();
            for (const auto& connection : connections_) {
                if (document.active && connection.key() == *document.active) {
                    active_ = connection;
                    break;
                }
            }
            printerId_ = std::move(document.printer);
            archivedReports_ = std::move(document.archivedReports);
            pending_ = std::move(document.pending);
            doubt_ = std::move(document.doubt);
            pendingRefusal_.reset();
            if (!doubt_ && pendingIsUncertain(pending_)) {
                // Saved by a version that kept no doubt: the report is all there is to name it.
                RelayDoubt derived;
                derived.connection = textIn(*pending_, "connection");
                const auto report = pending_->find("report");
                derived.jobId = report != pending_->end() ? textIn(*report, "job_id") : QString();
                doubt_ = derived;
            }
        }
        // What is in memory is now what the store holds (or a first start): saves may follow.
        loaded_ = true;
        auto listing = printerService_.printers();
        QList<LocalPrinter> listed = co_await listing;
        if (!self) {
            co_return;
        }
        printers_ = std::move(listed);
        if (!printerId_) {
            std::optional<QString> only;
            int accessible = 0;
            for (const auto& printer : printers_) {
                if (printer.accessible) {
                    ++accessible;
                    only = printer.id;
                }
            }
            if (accessible == 1) {
                printerId_ = only;
            }
        }
        // A doubt saved before the printer answered (a stop, a power cut): the journal's record
        // of the attempt tells when the label went to the printer, and under which attempt.
        if (doubt_ && doubt_->reason == RelayDoubt::Reason::Uncertain && !doubt_->attemptId) {
            const auto owner = std::find_if(
                connections_.cbegin(), connections_.cend(),
                [this](const RelayConnection& c) { return c.key() == doubt_->connection; });
            if (owner != connections_.cend() && !doubt_->jobId.isEmpty()) {
                std::optional<QList<JournalAttempt>> attempts;
                try {
                    auto asking = printerService_.jobAttempts({owner->url(), doubt_->jobId});
                    attempts = co_await asking;
                } catch (...) {
                }
                if (!self) {
                    co_return;
                }
                if (attempts && !attempts->isEmpty() && doubt_) {
                    doubt_->attemptId = attempts->last().attemptId;
                    if (!attempts->last().at.isEmpty()) {
                        doubt_->at = attempts->last().at;
                    }
                }
            }
        }
        _showDoubt();
        initialized_ = true;
        // A failed earlier attempt leaves its message; this one succeeded.
        error_.reset();
    } catch (...) {
        if (!self) {
            co_return;
        }
        error_ = initializationFailure(std::current_exception());
    }
    _notify();
}

QCoro::Task<> RelayState::refresh() {
    if (!initialized_ || disposed_ || paused_ || updateLocked_ || stopping_) {
        co_return;
    }
    if (busy_) {
        _schedule();
        co_return;
    }
    _cancelTimer();
    busy_ = true;
    QPointer<RelayState> self(this);
    try {
        auto inspecting = _inspectPrinter();
        co_await inspecting;
        if (!self) {
            co_return;
        }
        auto flushing = _flushPending();
        co_await flushing;
        if (!self) {
            co_return;
        }
        if (active_) {
            const RelayConnection connection = *active_;
            auto listing = api_->jobs(connection);
            QList<RelayJob> listed = co_await listing;
            if (!self) {
                co_return;
            }
            jobs_ = std::move(listed);
            // A doubt known only by its job's id names it once the instance lists it.
            if (doubt_ && doubt_->filename.isEmpty() && doubt_->connection == connection.key()) {
                for (const auto& job : jobs_) {
                    if (job.id() == doubt_->jobId) {
                        doubt_->filename = job.filename();
                        doubt_->orderNumber = job.orderNumber();
                        _showDoubt();
                    }
                }
            }
            const auto announced = api_->firmTokens().constFind(connection.key());
            if (announced != api_->firmTokens().constEnd() &&
                connection.firmToken() != std::optional<QString>(*announced)) {
                const RelayConnection updated = connection.withFirmToken(*announced);
                for (auto& known : connections_) {
                    if (known.key() == updated.key()) {
                        known = updated;
                    }
                }
                active_ = updated;
                auto saving = _save();
                co_await saving;
                if (!self) {
                    co_return;
                }
            }
        }
        failures_ = 0;
        syncError_.reset();
        stationRefused_ = false;
        if (active_) {
            lastSync_ = toDateTime(clock_->now());
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        failures_ += 1;
        _halt();
        syncError_ = textFormOf(std::current_exception());
        stationRefused_ = false;
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const RefusedRequestError& refused) {
            stationRefused_ = refused.stationRefused();
        } catch (...) {
        }
    }
    busy_ = false;
    _notify();
    if (!self) {
        co_return;
    }
    bool batchGoesOn = false;
    if (failures_ == 0 && automatic_ && paperReady_ && selectedPrinter()) {
        if (const std::optional<RelayJob> last = _nextAutomaticJob()) {
            const auto queued = std::count_if(jobs_.cbegin(), jobs_.cend(), isQueued);
            // _printJob takes `busy` before its first wait when it accepts the job.
            const bool wasFree = !busy_;
            auto printing = _printJob(*last, PrintRequest::Automatic);
            const bool taken = wasFree && busy_;
            co_await printing;
            if (!self) {
                co_return;
            }
            batchGoesOn = taken && queued > 1 && _printedCleanly();
        }
    }
    _schedule(batchGoesOn);
}

bool RelayState::_printedCleanly() const {
    // What a print confirmed by the printer and reported to the instance leaves behind; a
    // doubt, a failure or a report still waiting changes at least one of these.
    return deliveredState_ == AttemptState::SubmittedToDevice && !error_ && !pending_ &&
           automatic_ && paperReady_ && !printerIssue_ && failures_ == 0 && !updateLocked_ &&
           !busy_;
}

void RelayState::_schedule(bool atOnce) {
    // Cancelling first keeps at most one timer armed, however often this is called.
    _cancelTimer();
    if (disposed_ || paused_ || stopping_) {
        return;
    }
    // A batch goes on at the printer's pace: after a clean print, with more labels in the
    // list just read, the next cycle comes without the poll delay.
    const auto delay = atOnce ? std::chrono::milliseconds(0) : pollDelay(failures_, pollPeriod_);
    timer_ = clock_->startTimer(delay, [this] { requestRefresh(); });
}

QCoro::Task<> RelayState::_inspectPrinter() {
    QPointer<RelayState> self(this);
    std::optional<QList<LocalPrinter>> listed;
    try {
        auto listing = printerService_.printers();
        listed = co_await listing;
    } catch (...) {
        listed.reset();
    }
    if (!self) {
        co_return;
    }
    if (!listed) {
        printerIssue_ = printerUnchecked;
    } else {
        printers_ = std::move(*listed);
        const auto chosen =
            std::find_if(printers_.cbegin(), printers_.cend(), [this](const LocalPrinter& printer) {
                return printerId_ && printer.id == *printerId_;
            });
        if (chosen == printers_.cend()) {
            printerIssue_ = printerDisconnected;
        } else if (chosen->accessible) {
            printerIssue_ =
                chosen->issue.isEmpty() ? std::nullopt : std::optional<QString>(chosen->issue);
        } else {
            printerIssue_ = chosen->error.isEmpty() ? printerUnavailable : chosen->error;
        }
    }
    if (printerIssue_) {
        _halt();
        _stopPrinting();
    }
}

void RelayState::pausePolling(bool paused) {
    paused_ = paused;
    if (paused) {
        _cancelTimer();
        // Resuming only arms the timer, after the usual delay; automatic printing stays off until
        // it is asked for again.
        automatic_ = false;
    } else {
        _schedule();
    }
    _notify();
}

void RelayState::setAutomatic(bool on) {
    if (!_ready()) {
        return;
    }
    automatic_ = on && paperReady_ && selectedPrinter() && active_ && lastSync_ && !syncError_ &&
                 !printerIssue_ && !pending_ &&
                 !(doubt_ && doubt_->reason == RelayDoubt::Reason::Uncertain);
    if (automatic_ || !on) {
        automaticHalted_ = false;
    }
    if (automatic_) {
        repeatedJob_.reset();
        // A person switched automatic printing on again after the duplicate defence's stop; the
        // next save writes it (until then a restart keeps the stop, the careful side).
        doubt_.reset();
    }
    _notify();
}

void RelayState::setPaperReady(bool ready) {
    if (!_settled()) {
        return;
    }
    paperReady_ = ready && !printerIssue_;
    if (!ready) {
        automatic_ = false;
        automaticHalted_ = false;
    } else if (paperReady_) {
        // A person has looked at the printer: the doubtful label is theirs to settle now.
        doubtfulJob_.reset();
        // The next save writes it; until then a restart keeps the doubt, the careful side.
        if (doubt_ && doubt_->reason == RelayDoubt::Reason::Uncertain) {
            doubt_.reset();
        }
    }
    _notify();
}

QCoro::Task<> RelayState::selectPrinter(QString id) {
    if (!_ready()) {
        co_return;
    }
    printerId_ = std::move(id);
    _stopPrinting();
    _notify();
    auto saving = _saveOrShowError();
    if (co_await saving == Saved::Gone) {
        co_return;
    }
    _notify();
}

QCoro::Task<> RelayState::refreshPrinters() {
    if (!_settled()) {
        co_return;
    }
    busy_ = true;
    _notify();
    QPointer<RelayState> self(this);
    // Needs no try block because _inspectPrinter() catches a listing failure itself; an exception
    // passing here would leave busy_ set.
    auto inspecting = _inspectPrinter();
    co_await inspecting;
    if (!self) {
        co_return;
    }
    busy_ = false;
    _notify();
}

void RelayState::updateLockChanged() {
    // setUpdateLocked() only sets the flag, so this must follow it to stop or re-arm the timer.
    // Unlocking while paused arms nothing, as _schedule() checks that.
    if (updateLocked_) {
        _cancelTimer();
    } else {
        _schedule();
    }
    _notify();
}

void RelayState::dismissMessage() {
    error_.reset();
    notice_.reset();
    _notify();
}

void RelayState::dispose() {
    disposed_ = true;
    _cancelTimer();
    api_->close();
    dropListeners();
}

void RelayState::stop() {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    _cancelTimer();
    // A document on its way has not reached the printer: cut it short, so that the print ends
    // now with its report that nothing was sent. Every other step is bounded and ends by itself.
    if (step_ == PrintStep::ClaimSaved) {
        api_->cancelRequests();
    }
    _notify();
}

void RelayState::requestRefresh() {
    auto running = refresh();
}
