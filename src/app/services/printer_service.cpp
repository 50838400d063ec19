/*
 * Turns each printer operation into one call on the method channel and its reply into typed
 * values. Helpers build the argument maps and error texts, the coroutine waits for the reply, and
 * the fromMap functions read it. What a null reply means depends on the method: no printers, no
 * selection, or an error.
 */
#include "services/printer_service.h"

#include "errors.h"

using Map = ChannelValue::Map;

namespace {

// Names and arguments are built outside the coroutines below (string literals inside a
// coroutine body trip g++ 12).
const QString methodPrinters = QStringLiteral("printers");
const QString methodPreparePDF = QStringLiteral("preparePDF");
const QString methodSelectPDF = QStringLiteral("selectPDF");
const QString methodCalibration = QStringLiteral("calibration");
const QString methodPrint = QStringLiteral("print");
const QString methodJobAttempts = QStringLiteral("jobAttempts");

ChannelValue prepareArguments(const QByteArray& bytes, const QString& name) {
    return Map{{QStringLiteral("bytes"), bytes}, {QStringLiteral("name"), name}};
}

ChannelValue calibrationArguments(const QString& paper) {
    return Map{{QStringLiteral("paper"), paper}};
}

// The job is optional, and its two keys go in together or not at all: without a job the map holds
// three entries, with one it holds five.
ChannelValue printArguments(const LocalPrinter& printer, const PreparedLabel& label,
                            const std::optional<PrintedJob>& job) {
    Map arguments{{QStringLiteral("printerID"), printer.id},
                  {QStringLiteral("documentID"), label.id},
                  {QStringLiteral("paperReady"), true}};
    if (job) {
        arguments.insert(QStringLiteral("instance"), job->instance);
        arguments.insert(QStringLiteral("jobID"), job->jobId);
    }
    return arguments;
}

ChannelValue jobArguments(const PrintedJob& job) {
    return Map{{QStringLiteral("instance"), job.instance}, {QStringLiteral("jobID"), job.jobId}};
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
    // Only null is turned away here; the shape of any other reply is left to the fromMap that
    // receives it. The result refers to the argument itself, so callers pass a named reply that
    // lives until the conversion is done.
    if (reply.isNull()) {
        throw TypeError(
            QStringLiteral("Réponse de l’imprimante invalide : « %1 » a répondu sans valeur.")
                .arg(method));
    }
    return reply;
}

}  // namespace

NativePrinterService::NativePrinterService(BinaryMessenger& messenger)
    : channel_(messenger, channelName) {}

QCoro::Task<QList<LocalPrinter>> NativePrinterService::printers() const {
    const ChannelValue reply = co_await channel_.invokeMethod(methodPrinters);
    QList<LocalPrinter> found;
    // A null reply counts as an empty list, whereas any other value that is not a list is an
    // error.
    if (reply.isNull()) {
        co_return found;
    }
    if (!reply.isList()) {
        throw TypeError(notAList());
    }
    // One entry that fromMap rejects by throwing fails the whole call; no partial list is
    // returned.
    for (const ChannelValue& entry : reply.toList()) {
        found.append(LocalPrinter::fromMap(entry));
    }
    co_return found;
}

// The parameters are taken by value, so the coroutine keeps its own copies while it is suspended,
// even if the caller's variables are gone.
QCoro::Task<PreparedLabel> NativePrinterService::preparePDF(QByteArray bytes, QString name) const {
    const ChannelValue reply =
        co_await channel_.invokeMethod(methodPreparePDF, prepareArguments(bytes, name));
    co_return PreparedLabel::fromMap(nonNull(reply, methodPreparePDF));
}

QCoro::Task<std::optional<PreparedLabel>> NativePrinterService::selectPDF() const {
    const ChannelValue reply = co_await channel_.invokeMethod(methodSelectPDF);
    // Null is a normal outcome here and becomes an empty optional, so this method does not go
    // through nonNull().
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    co_return PreparedLabel::fromMap(reply);
}

QCoro::Task<PreparedLabel> NativePrinterService::calibration(QString paper) const {
    const ChannelValue reply =
        co_await channel_.invokeMethod(methodCalibration, calibrationArguments(paper));
    co_return PreparedLabel::fromMap(nonNull(reply, methodCalibration));
}

QCoro::Task<PrintReceipt> NativePrinterService::printLabel(LocalPrinter printer,
                                                           PreparedLabel label,
                                                           std::optional<PrintedJob> job) const {
    const ChannelValue reply =
        co_await channel_.invokeMethod(methodPrint, printArguments(printer, label, job));
    co_return PrintReceipt::fromMap(nonNull(reply, methodPrint));
}

QCoro::Task<QList<JournalAttempt>> NativePrinterService::jobAttempts(PrintedJob job) const {
    const ChannelValue reply = co_await channel_.invokeMethod(methodJobAttempts, jobArguments(job));
    // Unlike in printers(), null has no branch of its own: a reply that is not a list throws, so a
    // missing answer is not mistaken for a job without attempts.
    if (!reply.isList()) {
        throw TypeError(attemptsNotAList());
    }
    QList<JournalAttempt> attempts;
    for (const ChannelValue& entry : reply.toList()) {
        attempts.append(JournalAttempt::fromMap(entry));
    }
    co_return attempts;
}
