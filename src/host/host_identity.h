// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

// Who the running host program is, as the update channel's "info" reports it.
struct HostIdentity {
    QString platform;  // "macos", "linux", "windows", …
    QString arch;      // "universal" for a macOS universal build, else the CPU architecture
    // The application's version entries; none when the build carries none.
    std::optional<QString> shortVersion;  // major.minor.patch
    std::optional<QString> buildVersion;  // build number in decimal

    // This build: the platform and architecture it runs on, and the version and build number
    // it was compiled with.
    static HostIdentity current();
};
