// SPDX-License-Identifier: GPL-3.0-or-later
// Sends one control command to the socket given, as `brivel-print --control` does, so that a
// test can send it from a process of another user:
//     control_command_tool SOCKET COMMAND [--json]
#include "control/control_client.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        return 2;
    }
    QString problem;
    const std::optional<ControlRequest> request = ControlRequest::fromOptions(
        arguments.at(2), arguments.size() > 3 && arguments.at(3) == QStringLiteral("--json"),
        &problem);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!request) {
        err << problem << '\n';
        return 2;
    }
    return runControlCommand(*request, ControlTarget{arguments.at(1), std::nullopt}, out, err);
}
