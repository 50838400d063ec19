// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// What a start of brivel-print was asked to do, read from its command line.
struct StartOptions {
    bool demo = false;
    bool headless = false;
    bool paperReady = false;
    bool automatic = false;
    bool archivePending = false;
    bool pairOnly = false;
    // An unreadable saved state is moved aside (with a date) instead of stopping the start.
    bool replaceState = false;
    std::optional<QString> stateDir;  // absolute
    std::optional<QString> pair;
    std::optional<QString> virtualPrinter;
    int virtualPrinterStall = 0;
    int virtualPrinterPace = 0;       // milliseconds per label
    std::optional<int> pollInterval;  // milliseconds between two polls
    std::optional<int> journalKeepDays;
    // PEM files of further authorities, read once the application object exists.
    QStringList extraCaFiles;
    // A command for the running station (--control), and whether its answer is JSON.
    std::optional<QString> control;
    bool json = false;
    QStringList links;

    // The links a start brings: those given as arguments and the one of --pair.
    QStringList givenLinks() const;
};

// A start that ends before anything runs: the help (status 0, on standard output) or a refused
// command line (a French line on the error output, status 1 or 2).
struct StartExit {
    QString text;
    int status = 1;
    // Qt's own sentence (an option's missing value) or the help's headings: parse again once
    // the toolkit's French texts are installed to get them in French.
    bool needsToolkitTexts = false;
};

using CommandLine = std::variant<StartOptions, StartExit>;

// The commands a running station takes from --control.
const QStringList& controlCommands();

// Reads the command line. No application object is needed: the window's must be the first of
// the process.
CommandLine parseCommandLine(const QStringList& arguments);

// Reads the certificates of --extra-ca: all of them, or the French line that refuses the file
// without one.
std::variant<QList<QSslCertificate>, QString> readExtraCertificates(const QStringList& files);
