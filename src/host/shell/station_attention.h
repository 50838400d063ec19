// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The relay's state as far as a person away from the window needs it, copied at one moment.
struct StationSnapshot {
    struct Job {
        QString orderNumber;  // empty when the job has none
        QString filename;
        bool operator==(const Job&) const = default;
    };

    bool hasConnection = false;  // an active connection
    bool printerChosen = false;  // a printer was chosen (present or not)
    bool automatic = false;
    // The station switched automatic printing off by itself and no person has since.
    bool halted = false;
    bool paperReady = false;
    bool printing = false;  // a print is under way
    bool stopping = false;  // the station is being stopped
    bool pending = false;   // a result report waits
    // The last print's outcome is not known: it may have reached the printer.
    std::optional<Job> doubtfulJob;
    // Automatic printing stopped at this job: the station printed it before.
    std::optional<Job> repeatedJob;
    std::optional<QString> printerIssue;
    std::optional<QString> syncError;
    // The instance refuses this station (its pairing is no longer valid).
    bool authRefused = false;
    std::optional<QString> error;
    std::optional<QString> notice;
};

// Decides what a person who does not look at the window must be told, from the successive
// snapshots of the relay: one notice per event (never one per poll), replaced when its cause
// changes and withdrawn when the cause is gone. Causes: a doubtful result, a printer problem,
// automatic printing stopped by the station (not by the person), the instance refusing the
// station, and the instance unreachable for two minutes or more (on the given clock). Ordinary
// successes tell nothing.
//
// It knows nothing of how notices are shown: each request goes to the output.
class StationAttention {
public:
    enum class Cause { Doubt, Refused, Printer, Unreachable, AutomaticStopped, KeptRunning };
    // What the station is doing, for its icon: printing automatically, stopped by a problem
    // that a person must see to, stopped by itself once its cause went (it waits for a person
    // to switch it on again), idle by the person's choice (manual printing, not paired).
    enum class State { Working, WaitingForPerson, Halted, Idle };

    struct Notice {
        QString summary;
        QString body;
        // The main screen's tab that shows the cause (0 Impressions, 1 Connexions,
        // 2 Imprimante).
        int tab = 0;
        // Shown until the person acts on it.
        bool urgent = false;
        bool operator==(const Notice&) const = default;
    };
    struct Request {
        enum class Kind { Show, Replace, Withdraw };
        Kind kind;
        Cause cause;
        Notice notice;  // empty for Withdraw
        // The window asks for the person's attention (a new or changed need).
        bool alert = false;
    };
    using Output = std::function<void(const Request&)>;

    static constexpr std::chrono::minutes kUnreachableAfter{2};

    explicit StationAttention(Output output, Clock& clock = Clock::system());
    ~StationAttention();
    StationAttention(const StationAttention&) = delete;
    StationAttention& operator=(const StationAttention&) = delete;

    // Takes the relay's state as it is now.
    void update(const StationSnapshot& snapshot);
    // The window was closed and the station keeps running: what it does now (said again only
    // when that changed since it was last said).
    void keptRunning();
    // The window is shown again (or the icon went): the next close says it anew.
    void keptRunningEnded() { keptRunningSaid_.reset(); }
    // The words of keptRunning(), for the state as it is now.
    Notice keptRunningNotice() const;

    // A person is needed: a doubt, a refusal, a printer problem, an unreachable instance or
    // automatic printing stopped by the station.
    bool needsPerson() const;
    State state() const;
    // A few words for the window's title and the icon's tooltip: what the person must see to,
    // or what the station does.
    QString stateText() const;
    // "Brivel Print — à vérifier" from "Brivel Print" (anything after the name stays after).
    static QString titleWith(const QString& baseTitle, const QString& stateText);
    static QString causeName(Cause cause);
    static int tabOf(Cause cause);

private:
    void _armUnreachable();
    void _reconcile();
    std::optional<Notice> _wanted(Cause cause) const;
    std::optional<Notice> _haltNotice() const;
    // Why automatic printing went off between the last snapshot it was on and this one, when
    // the station did it and no other notice already says why.
    std::optional<QString> _stopReason(const StationSnapshot& now) const;

    Output output_;
    Clock& clock_;
    StationSnapshot now_;
    StationSnapshot lastAutomatic_;
    std::optional<Clock::TimePoint> unreachableSince_;
    std::unique_ptr<ClockTimer> unreachableTimer_;
    bool unreachableLong_ = false;
    std::optional<QString> unreachableText_;
    std::optional<QString> automaticStop_;
    // What had its own notice when the station switched automatic printing off.
    std::optional<Cause> stoppedBy_;
    std::optional<Notice> keptRunningSaid_;
    std::map<Cause, Notice> shown_;
};
