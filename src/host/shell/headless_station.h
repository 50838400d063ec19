// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "providers/relay_model.h"
#include "providers/relay_state.h"

#include <QSet>
#include <nlohmann/json.hpp>

class SecureRelayStore;

// What the operator asked for on the command line.
struct HeadlessOptions {
    bool paperReady = false;      // the paper was checked: printing may start
    bool automatic = false;       // automatic printing whenever the relay allows it
    bool archivePending = false;  // the paper of the pending result was checked: settle it
    std::optional<QString> pairLink;
    // The command that reaches this station, %1 standing for the control command's name: what
    // the lines tell a person to run.
    QString controlCommand = QStringLiteral("brivel-print --control %1");
};

// Runs the relay without a window, for a station nobody watches. It loads the saved state (and,
// while that cannot be read — a locked keyring — tries again with a growing delay), pairs when
// asked, settles the pending report and the doubt before anything is delivered when asked
// (--archive-pending), confirms the paper for a start without a doubt, and keeps automatic
// printing on: after any failure where nothing can have reached the printer (a failed cycle, a
// refused claim, a failed download or preparation, a report that waits, a printer problem) it
// confirms the paper again and switches automatic printing back on at the first cycle that
// allows it. Only a doubt stops it for good — a print whose outcome is not known, or a job the
// station printed before and the instance offers again — and the doubt is saved: it holds across
// restarts until a person settles it (checked(), or a start with --archive-pending).
//
// It writes one French line for each change of the notice, the error, the synchronisation error,
// the printer issue or the pending result, and one for each stop and resumption of printing,
// each refusal of the pending report and each job set aside, each with its weight (errors, what
// needs a person, the rest). Every wait is measured on the monotonic clock.
class HeadlessStation : public QObject {
    Q_OBJECT

public:
    enum class Weight { Error, Warning, Info };
    using Output = std::function<void(const QString& line, Weight weight)>;

    // The delay before the next load of the saved state after that many failed ones: 5 s,
    // doubled each time, at most 60 s.
    static std::chrono::milliseconds loadDelay(int failures);
    // The line for a connection link that could not be used: a link that is not one gives its
    // own sentence, any other failure its text form.
    static QString linkRefusalLine(const std::exception& failure);
    // The line for a stop that could not wait for the print under way: what the saved report
    // (the relay's pending envelope, if any) says of it.
    static QString stopBoundLine(const std::optional<nlohmann::ordered_json>& pending);
    // The least time before automatic printing is switched on again after that many stops in a
    // row without a clean print between them: none after the first (the relay's own poll comes
    // first), then 5 s doubled each time, at most 60 s. A fault that stays (a full disk, a label
    // the printer's host always refuses) thus costs a claim a minute, not one per poll.
    static std::chrono::milliseconds resumeDelay(int stops);

    HeadlessStation(RelayState& relay, SecureRelayStore& store, HeadlessOptions options,
                    Output output, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~HeadlessStation() override;

    // Starts the station; returns once the relay has loaded and, when asked, paired, or once the
    // first load failed (the next one is then scheduled).
    QCoro::Task<> start();

    // The station stopped printing for good on a doubt: a person must check the printer.
    bool stoppedForGood() const { return stoppedForGood_; }

    // The station's state in a few French words, for a service manager's status line.
    QString statusText() const;

    // What a person at the station asks for (the control commands); each answer is one French
    // sentence, and each command that changed something also says it in a line.
    // The state in one line: running, waiting, suspended or stopped and why, the doubt, the
    // pending report and the instance's last answer, printer, paper, automatic printing, last
    // synchronisation, labels printed since start, jobs set aside.
    StationAnswer status() const;
    // The same for a monitor: the relay's statusJson() with "state" (starting, running,
    // waiting, suspended, stopped) and "why" (the status line).
    nlohmann::ordered_json statusJson() const;
    // The paper was checked after a doubt: the doubt is lifted, the pending report delivered or
    // archived, never reprinted; printing resumes (automatic printing as the command line and
    // pause/resume ask).
    QCoro::Task<StationAnswer> checked();
    // Archives a pending report that the instance refuses; the job is settled at the instance.
    QCoro::Task<StationAnswer> archive();
    // Automatic printing off until resume(); on again (when the paper is confirmed and nothing
    // stops the station).
    StationAnswer pause();
    StationAnswer resume();
    // Tries now: ends the resumption wait, the back-off, the wait for the saved state and the
    // set-aside hour.
    StationAnswer retry();

Q_SIGNALS:
    void statusChanged(const QString& status);

private:
    QCoro::Task<> _load();
    QCoro::Task<> _begin();
    void _retryLoad();
    void _changed();
    // The line of a message that changed.
    void _report(RelayModel::Message message);
    void _apply();
    void _say(const QString& line, Weight weight = Weight::Info) const { output_(line, weight); }
    QString _command(const QString& name) const;
    void _updateStatus();
    // The stop line of a doubt, saying how to settle it.
    void _sayStop();
    // One line per refusal of the pending report and per job set aside.
    void _sayWaysOut();
    // After a person settled the doubt: the command line's confirmations hold again.
    void _resumeAfterSettling();
    // starting, running, waiting, suspended or stopped.
    QString _stateName() const;

    RelayState& relay_;
    SecureRelayStore& store_;
    HeadlessOptions options_;
    Output output_;
    Clock& clock_;
    std::unique_ptr<ClockTimer> retry_;
    int loadFailures_ = 0;
    bool started_ = false;
    bool applying_ = false;
    // What the operator asked for and still holds: the paper confirmed and automatic printing
    // on, given again after each passing fault, withdrawn for good on a doubt.
    bool keepPaper_ = false;
    bool keepAutomatic_ = false;
    bool stoppedForGood_ = false;
    // Automatic printing was on at the last notification / has been on once.
    bool automaticWasOn_ = false;
    bool automaticEverOn_ = false;
    // Stops of automatic printing in a row, without a clean print between them.
    int stops_ = 0;
    bool wasPrinting_ = false;
    // Automatic printing was switched off by a person (pause) until resume.
    bool pausedByPerson_ = false;
    Clock::SteadyTimePoint resumeAt_{};
    // The pending report whose refusal was said, and the jobs whose setting aside was.
    std::optional<QString> refusalSaid_;
    QSet<QString> setAsideSaid_;
    std::unique_ptr<ClockTimer> resumeTimer_;
    QString status_;
};
