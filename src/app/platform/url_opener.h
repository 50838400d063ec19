// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>

// Opens an address in the desktop's default browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool open(const QUrl& url) = 0;
};
