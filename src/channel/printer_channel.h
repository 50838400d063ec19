// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The printer channel between the application (NativePrinterService) and the host
// (PrintBridge): its name, its methods, the keys of its argument and reply maps and its error
// codes. Both ends are written with these; the states of a print are in print_states.h.
namespace printer_channel {

inline const QString channelName = QStringLiteral("fr.brivel.print/printer");

namespace method {
inline const QString printers = QStringLiteral("printers");
inline const QString calibration = QStringLiteral("calibration");
inline const QString selectPDF = QStringLiteral("selectPDF");
inline const QString preparePDF = QStringLiteral("preparePDF");
inline const QString print = QStringLiteral("print");
inline const QString jobAttempts = QStringLiteral("jobAttempts");
}  // namespace method

// Arguments: "preparePDF" {bytes, name}; "calibration" {paper}; "print" {printerID, documentID,
// paperReady, and optionally the job it prints: instance, jobID}; "jobAttempts" {instance,
// jobID}.
// Replies: a printer {id, name, accessible, issue, identity, error}; a label {id, name,
// widthMM, heightMM, preview}; a print {state, attemptID, bytes, error}; an attempt of the
// journal {attemptID, state, at}.
namespace key {
inline const QString bytes = QStringLiteral("bytes");
inline const QString name = QStringLiteral("name");
inline const QString paper = QStringLiteral("paper");
inline const QString printerID = QStringLiteral("printerID");
inline const QString documentID = QStringLiteral("documentID");
inline const QString paperReady = QStringLiteral("paperReady");
inline const QString instance = QStringLiteral("instance");
inline const QString jobID = QStringLiteral("jobID");
inline const QString id = QStringLiteral("id");
inline const QString accessible = QStringLiteral("accessible");
inline const QString issue = QStringLiteral("issue");
inline const QString identity = QStringLiteral("identity");
inline const QString error = QStringLiteral("error");
inline const QString widthMM = QStringLiteral("widthMM");
inline const QString heightMM = QStringLiteral("heightMM");
inline const QString preview = QStringLiteral("preview");
inline const QString state = QStringLiteral("state");
inline const QString attemptID = QStringLiteral("attemptID");
inline const QString at = QStringLiteral("at");
}  // namespace key

// The codes of the host's error replies.
namespace code {
inline const QString busy = QStringLiteral("busy");
inline const QString usb = QStringLiteral("usb");
inline const QString invalidDocument = QStringLiteral("invalid_document");
inline const QString invalidRequest = QStringLiteral("invalid_request");
inline const QString printError = QStringLiteral("print_error");
}  // namespace code

}  // namespace printer_channel
