// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSslCertificate>

class QCoreApplication;
class RunLock;
struct StartOptions;

// The exit status of a failure that a restart may mend (EX_TEMPFAIL).
constexpr int kExitRestart = 75;
// The exit status of a set-up that must be mended first (EX_CONFIG): a service manager must not
// start the program again until a person has.
constexpr int kExitConfiguration = 78;

// Runs the station without a window until it is asked to stop (or, with --pair-only, until it
// has paired), and returns the program's exit status. Its lines go to standard output, each with
// its weight in the system journal.
int runHeadless(QCoreApplication& app, const StartOptions& options,
                const QList<QSslCertificate>& extraCertificates, const RunLock& lock);
