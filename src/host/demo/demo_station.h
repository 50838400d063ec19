// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

class AppMain;
class DemoInstance;
class LinkReceiver;

// The demonstration around the window's station: its instance (certificate made, server
// listening) trusted by the relay, its link delivered first, a fresh link offered whenever its
// station is taken off this device, and its first labels queued.
class DemoStation {
public:
    DemoStation(AppMain& application, LinkReceiver& links);
    ~DemoStation();
    DemoStation(const DemoStation&) = delete;
    DemoStation& operator=(const DemoStation&) = delete;

    // Starts the instance and delivers its link; false when it could not start.
    bool start();
    // Queues the labels the demonstration begins with.
    void addFirstLabels();

private:
    AppMain& application_;
    LinkReceiver& links_;
    std::unique_ptr<DemoInstance> instance_;
};
