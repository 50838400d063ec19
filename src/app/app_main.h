// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app_platform.h"

#include <QList>
#include <QMetaObject>
#include <chrono>
#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QTimer;
class PrintState;
class RelayStack;
class RelayState;
class Session;
class UpdateBannerModel;
class UpdateState;

// The application library's entry point. Given the host's platform plug-ins and its QML
// engine, it creates the long-lived states in their order — PrintState, RelayState,
// UpdateState —, installs the French locale and the toolkit's French texts, and loads the
// application root RiraziRizezApp into the engine. The states' work waits for the window's
// first frame (at most kFirstFrameWait): then the relay's initialize() starts, not awaited,
// and the update state's release check after it.
//
// Create it after the application object and before running the event loop, with a platform
// whose messenger and secure store are set; keep it alive while the loop runs and destroy it
// before the engine: it then closes the window and disposes of the states (the relay's timer
// stopped and its HTTP client closed, the update state's channel handler detached).
class AppMain {
public:
    AppMain(const AppPlatform& platform, QQmlApplicationEngine& engine);
    ~AppMain();
    AppMain(const AppMain&) = delete;
    AppMain& operator=(const AppMain&) = delete;

    PrintState& printState() const { return *print_; }
    RelayState& relayState() const;
    UpdateState& updateState() const { return *update_; }
    Session& session() const { return *session_; }
    // The application window, or null when the root could not be loaded.
    QQuickWindow* window() const;

    // Starts the states' work now if it has not started yet (the first frame does it).
    void start();
    bool started() const { return started_; }
    // Runs the work once the states' work has started (at once if it has), after it.
    void whenStarted(std::function<void()> work);
    // The relay's client trusts these authorities too from its next request on (an instance
    // started after the window, as the demonstration's, before any request to it); a request
    // in flight ends with an error.
    void trustInstanceAuthorities(const QList<QSslCertificate>& certificates);

    static constexpr std::chrono::milliseconds kFirstFrameWait{2000};

private:
    QQmlApplicationEngine& engine_;
    std::unique_ptr<PrintState> print_;
    std::unique_ptr<RelayStack> relay_;
    std::unique_ptr<UpdateState> update_;
    // Null when the system's package manager updates the program.
    std::unique_ptr<UpdateBannerModel> banner_;
    std::unique_ptr<Session> session_;
    QMetaObject::Connection firstFrame_;
    std::unique_ptr<QTimer> fallback_;
    bool started_ = false;
    QList<std::function<void()>> afterStart_;
};
