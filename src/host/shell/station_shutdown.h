// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class RelayState;

// What closing the window does. With an icon in the notification area the station keeps
// running; without one, closing while a label prints or while automatic printing is on asks
// first; otherwise the program ends.
enum class CloseAction { KeepRunning, Ask, Quit };
CloseAction closeAction(bool trayAvailable, bool printing, bool automatic);

// The question asked before the station stops, and its words for the situation.
struct StopQuestion {
    static inline const QString title = QStringLiteral("Arrêter le poste d’impression ?");
    static inline const QString refuse = QStringLiteral("Annuler");
    static inline const QString accept = QStringLiteral("Arrêter le poste");
    static QString text(bool printing);
};

// Ends the program as the station allows: at once when nothing prints, otherwise once the
// print under way has ended as it can (never cut at the printer; RelayState::stop()), and at
// the latest after `bound` (a transfer ends within its own time-outs well before it).
class StationShutdown : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultBound{12000};

    StationShutdown(RelayState& relay, std::function<void()> quit, QObject* parent = nullptr,
                    Clock& clock = Clock::system(), std::chrono::milliseconds bound = defaultBound);

    void request();
    bool requested() const { return requested_; }
    // Whether the end waits (or waited) for a print under way, and whether the bound ended it.
    bool waitedForPrint() const { return deadline_ != nullptr; }
    bool boundReached() const { return boundReached_; }

private:
    void _check();
    // Ends the program, once.
    void _finish();

    RelayState& relay_;
    std::function<void()> quit_;
    Clock& clock_;
    std::chrono::milliseconds bound_;
    std::unique_ptr<ClockTimer> deadline_;
    bool requested_ = false;
    bool done_ = false;
    bool boundReached_ = false;
};
