// SPDX-License-Identifier: GPL-3.0-or-later
#include "host_identity.h"

#include <QSysInfo>

// Fills in the identity from what the build defines, and asks Qt at run time where no macro
// decides.
HostIdentity HostIdentity::current() {
    HostIdentity identity;
#if defined(Q_OS_MACOS)
    identity.platform = QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    identity.platform = QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    identity.platform = QStringLiteral("linux");
#else
    identity.platform = QSysInfo::productType();
#endif
#if defined(Q_OS_MACOS) && defined(BRIVEL_UNIVERSAL_BUILD)
    // Such a build holds code for several architectures, so the current CPU would describe it too
    // narrowly.
    identity.arch = QStringLiteral("universal");
#else
    identity.arch = QSysInfo::currentCpuArchitecture();
#endif
#if defined(BRIVEL_SHORT_VERSION)
    // QStringLiteral needs the macro to be a quoted string.
    identity.shortVersion = QStringLiteral(BRIVEL_SHORT_VERSION);
#endif
#if defined(BRIVEL_BUILD_VERSION)
    identity.buildVersion = QStringLiteral(BRIVEL_BUILD_VERSION);
#endif
    return identity;
}
