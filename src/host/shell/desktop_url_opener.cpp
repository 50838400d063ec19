// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop_url_opener.h"

#include <QDesktopServices>

// Hands the address to Qt's desktop services and returns their answer.
bool DesktopUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}
