// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/printer_service.h"

#include "channel/printer_channel.h"
#include "errors.h"

using Map = ChannelValue::Map;
namespace method = printer_channel::method;
namespace key = printer_channel::key;

namespace {

// Arguments and texts are built outside the coroutines below (string literals inside a
// coroutine body trip g++ 12).
ChannelValue prepareArguments(const QByteArray& bytes, const QString& name) {
    return Map{{key::bytes, bytes}, {key::name, name}};
}

ChannelValue calibrationArguments(const QString& paper) {
    return Map{{key::paper, paper}};
}

// The arguments are complete before the call is sent. The instance and job id go in together or
// not at all, so a print without a job carries three entries and one with a job carries five.
ChannelValue printArguments(const LocalPrinter& printer, const PreparedLabel& label,
                            const std::optional<PrintedJob>& job) {
    Map arguments{
        {key::printerID, printer.id}, {key::documentID, label.id}, {key::paperReady, true}};
    if (job) {
        arguments.insert(key::instance, job->instance);
        arguments.insert(key::jobID, job->jobId);
    }
    return arguments;
}

ChannelValue jobArguments(const PrintedJob& job) {
    return Map{{key::instance, job.instance}, {key::jobID, job.jobId}};
}

QString attemptsNotAList() {
    return QStringLiteral(
        "Réponse de l’imprimante invalide : « jobAttempts » doit répondre par une liste.");
}

QString notAList() {
    return QStringLiteral(
        "Réponse de l’imprimante invalide : « printers » doit répondre par une liste.");
}

// The reply of a method that must answer with a map.
const ChannelValue& nonNull(const ChannelValue& reply, const QString& method) {
    // Rejects null alone; any other shape passes on to the caller's fromMap. The result is the
    // same reference that came in, so the caller must keep the reply alive while using it.
    if (reply.isNull()) {
        throw TypeError(
            QStringLiteral("Réponse de l’imprimante invalide : « %1 » a répondu sans valeur.")
                .arg(method));
    }
    return reply;
}

}  // namespace

NativePrinterService::NativePrinterService(BinaryMessenger& messenger)
    : channel_(messenger, printer_channel::channelName) {}

QCoro::Task<QList<LocalPrinter>> NativePrinterService::printers() const {
    const ChannelValue reply = co_await channel_.invokeMethod(method::printers);
    QList<LocalPrinter> found;
    // This test has to come before isList(), which a null reply would also fail: "no printers"
    // would then become an exception.
    if (reply.isNull()) {
        co_return found;
    }
    if (!reply.isList()) {
        throw TypeError(notAList());
    }
    // The reply's order is kept. An exception from one entry leaves the coroutine, so the caller
    // gets the whole list or none of it.
    for (const ChannelValue& entry : reply.toList()) {
        found.append(LocalPrinter::fromMap(entry));
    }
    co_return found;
}

QCoro::Task<PreparedLabel> NativePrinterService::preparePDF(QByteArray bytes, QString name) const {
    const ChannelValue reply =
        co_await channel_.invokeMethod(method::preparePDF, prepareArguments(bytes, name));
    co_return PreparedLabel::fromMap(nonNull(reply, method::preparePDF));
}

QCoro::Task<std::optional<PreparedLabel>> NativePrinterService::selectPDF() const {
    const ChannelValue reply = co_await channel_.invokeMethod(method::selectPDF);
    // Null is a normal outcome here, hence no nonNull() as in preparePDF() and calibration(),
    // where it is an error.
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    co_return PreparedLabel::fromMap(reply);
}

QCoro::Task<PreparedLabel> NativePrinterService::calibration(QString paper) const {
    const ChannelValue reply =
        co_await channel_.invokeMethod(method::calibration, calibrationArguments(paper));
    co_return PreparedLabel::fromMap(nonNull(reply, method::calibration));
}

// The job is optional and changes just the arguments; the reply is read the same way with or
// without it.
QCoro::Task<PrintReceipt> NativePrinterService::printLabel(LocalPrinter printer,
                                                           PreparedLabel label,
                                                           std::optional<PrintedJob> job) const {
    const ChannelValue reply =
        co_await channel_.invokeMethod(method::print, printArguments(printer, label, job));
    co_return PrintReceipt::fromMap(nonNull(reply, method::print));
}

QCoro::Task<QList<JournalAttempt>> NativePrinterService::jobAttempts(PrintedJob job) const {
    const ChannelValue reply =
        co_await channel_.invokeMethod(method::jobAttempts, jobArguments(job));
    // Unlike in printers(), a null reply fails this test and throws, so a host that gives no
    // answer is not mistaken for a job without attempts. An empty list is the way to say that
    // there are none.
    if (!reply.isList()) {
        throw TypeError(attemptsNotAList());
    }
    QList<JournalAttempt> attempts;
    // Entries are appended in the order received; nothing here sorts them, so the order promised
    // to callers is the host's own.
    for (const ChannelValue& entry : reply.toList()) {
        attempts.append(JournalAttempt::fromMap(entry));
    }
    co_return attempts;
}
