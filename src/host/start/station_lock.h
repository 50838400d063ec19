// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/run_lock.h"

#include <memory>
#include <optional>

struct StartOptions;

// The one station of its kind: the user's lock in the runtime folder (the window and the station
// without a window share the keyring and the printer; the demonstration has a lock of its own)
// and, for a station that keeps its state in a folder, a lock in that folder too, so that two
// stations never poll with one saved state whichever user or runtime folder they run with.
class StationLock {
public:
    explicit StationLock(const StartOptions& options);
    ~StationLock();
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;

    // Takes the locks, or says why not. A window start that finds the program running hands
    // its links over (handOver(), once an application object exists) and leaves.
    enum class Outcome { Taken, RunningWindow, Refused };
    Outcome take(QString& why);
    // Gives the start's links to the running program; false, with why, when it does not answer.
    bool handOver(QString& why) const;

    const RunLock& runLock() const { return user_; }

private:
    const StartOptions& options_;
    RunLock user_;
    std::unique_ptr<RunLock> folder_;
};

// Before Qt asks for it: the runtime folder a service manager made (RUNTIME_DIRECTORY), or a
// private one of the user's in the temporary folder, when XDG_RUNTIME_DIR is not set.
void settleRuntimeFolder();
