// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/value.h"

#include <QTest>

// Lets QCOMPARE print channel values when they differ.
inline char* toString(const ChannelValue& value) {
    return QTest::toString(value.debugText());
}
