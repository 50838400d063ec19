// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BinaryMessenger;
class SecureKeyValueStore;
class UrlOpener;
class LinkReceiver;

// What the host program hands to the application library: its messenger and plug-ins.
struct AppPlatform {
    BinaryMessenger* messenger = nullptr;
    SecureKeyValueStore* secureStore = nullptr;  // the credential store (or memory in the demo)
    UrlOpener* urlOpener = nullptr;
    LinkReceiver* links = nullptr;
    // Extra certificate authorities that the HTTP clients trust besides the system's
    // (the demo instance's generated certificate, or an instance behind a private authority).
    QList<QSslCertificate> extraCertificates;
    // The time between two polls of the instance, when not the relay's own.
    std::optional<std::chrono::milliseconds> pollPeriod;
    // Shown in the window title and the main screen when not empty (demonstration mode).
    QString demoNotice;
    // The system's package manager updates the program (Linux): no release check, no update
    // strip in the window.
    bool updatedBySystem = false;
};
