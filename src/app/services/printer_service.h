// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/method_channel.h"
#include "models/printer.h"

#include <QCoroTask>
#include <QList>
#include <optional>

// The application's end of the printer channel (printer_channel.h). Each operation makes exactly
// one call and turns the reply into records. Failures reach the caller as exceptions: ChannelError
// with the host's code and message, TypeError for a reply of the wrong shape (a null reply included
// where a label or receipt is due), and the channel's own errors. Holds no state.
class NativePrinterService {
public:
    explicit NativePrinterService(BinaryMessenger& messenger);

    // The printers found; a null reply is an empty list.
    QCoro::Task<QList<LocalPrinter>> printers() const;
    QCoro::Task<PreparedLabel> preparePDF(QByteArray bytes, QString name) const;
    // No value when the user chose no file.
    QCoro::Task<std::optional<PreparedLabel>> selectPDF() const;
    // paper: "100x150" or "4x6".
    QCoro::Task<PreparedLabel> calibration(QString paper) const;
    // job: the instance's job that the label is, journaled by the host with the attempt.
    QCoro::Task<PrintReceipt> printLabel(LocalPrinter printer, PreparedLabel label,
                                         std::optional<PrintedJob> job = std::nullopt) const;
    // The attempts that the host's journal holds for the job, oldest first.
    QCoro::Task<QList<JournalAttempt>> jobAttempts(PrintedJob job) const;

private:
    MethodChannel channel_;
};
