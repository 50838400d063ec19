// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSslCertificate>

class QApplication;
class RunLock;
struct StartOptions;

// Runs the window (or the demonstration) until it is closed, and returns the exit status.
int runWindow(QApplication& app, const StartOptions& options,
              const QList<QSslCertificate>& extraCertificates, const RunLock& lock);
