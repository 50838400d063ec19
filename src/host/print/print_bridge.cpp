// SPDX-License-Identifier: GPL-3.0-or-later
#include "print/print_bridge.h"

#include "channel/print_states.h"
#include "channel/printer_channel.h"
#include "label/refusal_detail.h"
#include "label/tspl.h"
#include "print/print_job.h"
#include "usb/usb_result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

using Map = ChannelValue::Map;
namespace method = printer_channel::method;
namespace key = printer_channel::key;
namespace codes = printer_channel::code;

namespace {

const QString messageBusy = QStringLiteral("Une opération est en cours.");
const QString messageNoPDF = QStringLiteral("PDF absent.");
const QString messageInvalidRequest =
    QStringLiteral("Sélectionner l’imprimante, préparer le PDF et confirmer le papier.");
const QString messageTooLarge = QStringLiteral("Le PDF dépasse 20 Mo.");
const QString chooserPrompt =
    QStringLiteral("Sélectionner une étiquette PDF 100 × 150 mm ou 4 × 6 pouces.");

const QString calibrationName = QStringLiteral("Étiquette de calibration");
const QString defaultName = QStringLiteral("Étiquette Brivel");

constexpr std::uintmax_t kMaxChosenBytes = 20971520;  // 20 MiB

// The message of a failure while preparing or printing.
QString failureMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QStringLiteral("Opération impossible (%1).").arg(QString::fromUtf8(error.what()));
    }
}

// The details of the channel error for a failure: what a refused label was found to be, as a
// text, or null.
ChannelValue failureDetails(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const label::LabelError& error) {
        if (!error.detail().isEmpty()) {
            return error.detail();
        }
    } catch (...) {
    }
    return nullptr;
}

Error fileFailure(const QString& description) {
    return Error(QStringLiteral("Lecture du PDF impossible (%1).").arg(description.trimmed()));
}

// An unsigned 32-bit number in decimal: an optional "+", then ASCII digits only; "-" only before
// a zero value. No spaces, no empty text, no lone sign.
std::optional<std::uint32_t> readPrinterID(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        at = 1;
    }
    if (at == text.size()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char16_t digit = text[at].unicode();
        if (digit < u'0' || digit > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (digit - u'0');
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return std::uint32_t(value);
}

ChannelValue printerMap(const usb::PrinterInfo& printer) {
    return Map{{key::id, printer.id},
               {key::name, printer.name},
               {key::accessible, printer.accessible},
               {key::issue, printer.issue},
               {key::identity, printer.identity},
               {key::error, printer.error}};
}

// The bytes of a user-chosen file, at most 20 MiB.
QByteArray readChosenPDF(const QString& path) {
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::file_size(std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        throw fileFailure(QString::fromStdString(error.message()));
    }
    if (size > kMaxChosenBytes) {
        throw label::LabelError(messageTooLarge, label::fileSizeDetail(qint64(size)));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileFailure(file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw fileFailure(file.errorString());
    }
    return bytes;
}

// The job of an instance that a "print" or "jobAttempts" call names ("instance", "jobID").
std::optional<AttemptJournal::JobReference> jobReference(const ChannelValue& arguments) {
    const ChannelValue* instance = arguments.find(key::instance);
    const ChannelValue* job = arguments.find(key::jobID);
    if (!instance || !instance->isString() || !job || !job->isString()) {
        return std::nullopt;
    }
    return AttemptJournal::JobReference{instance->toString(), job->toString()};
}

}  // namespace

// How a worker job ended: the reply's value, or an error code and message.
struct PrintBridge::JobEnd {
    ChannelValue value;
    QString errorCode;
    QString errorMessage;
};

PrintBridge::PrintBridge(BinaryMessenger& messenger, std::unique_ptr<usb::UsbPlatform> platform,
                         std::unique_ptr<FileChooser> chooser, AttemptJournal journal,
                         usb::UsbTimeouts timeouts, std::shared_ptr<LabelWorkers> labels,
                         QObject* parent)
    : QObject(parent),
      channel_(messenger, printer_channel::channelName),
      chooser_(std::move(chooser)),
      platform_(std::move(platform)),
      printers_(*platform_, timeouts),
      journal_(std::move(journal)),
      labels_(labels ? std::move(labels) : std::make_shared<LabelWorkers>()),
      preparer_(preparerLabel),
      worker_(workerLabel) {
    Q_ASSERT(chooser_);
    // The journal's index is read meanwhile; the relay's first question about a job waits for it.
    journal_.startLoading();
    channel_.setMethodCallHandler(
        [bridge = QPointer<PrintBridge>(this)](MethodCall call, MethodResult result) {
            // Once the bridge is gone the result is dropped unanswered.
            if (bridge) {
                bridge->_handle(call, result);
            }
        });
}

// A drawing in flight is abandoned at once; then the threads are joined (see worker_), and the
// handler stays installed and answers nothing.
PrintBridge::~PrintBridge() {
    labels_->shutdown();
}

void PrintBridge::_handle(const MethodCall& call, const MethodResult& result) {
    if (busy_) {
        result.error(codes::busy, messageBusy);
        return;
    }
    const QString& method = call.method;
    if (method == method::printers) {
        _printers(result);
    } else if (method == method::calibration) {
        _calibration(call.arguments, result);
    } else if (method == method::selectPDF) {
        _selectPDF(result);
    } else if (method == method::preparePDF) {
        _preparePDF(call.arguments, result);
    } else if (method == method::print) {
        _print(call.arguments, result);
    } else if (method == method::jobAttempts) {
        _jobAttempts(call.arguments, result);
    } else {
        result.notImplemented();
    }
}

void PrintBridge::_printers(const MethodResult& result) {
    busy_ = true;
    pending_ = result;
    worker_.post([this] { _listPrinters(); });
}

void PrintBridge::_listPrinters() {
    const auto printers = printers_.listPrinters();
    JobEnd end;
    if (!printers) {
        end.errorCode = codes::usb;
        end.errorMessage = QStringLiteral("Détection USB impossible (%1).").arg(printers.code());
    } else {
        ChannelValue::List list;
        for (const usb::PrinterInfo& printer : *printers) {
            list.append(printerMap(printer));
        }
        end.value = list;
    }
    QMetaObject::invokeMethod(
        this, [this, end] { _finish(end); }, Qt::QueuedConnection);
}

void PrintBridge::_calibration(const ChannelValue& arguments, const MethodResult& result) {
    const ChannelValue* paper = arguments.find(key::paper);
    const bool inches = paper && paper->isString() && paper->toString() == u"4x6";
    _prepare([inches](LabelWorkers& labels) { return labels.prepareCalibration(inches); },
             calibrationName, result);
}

void PrintBridge::_selectPDF(const MethodResult& result) {
    chooser_->choosePDF(chooserPrompt, [bridge = QPointer<PrintBridge>(this),
                                        result](std::optional<ChosenFile> chosen) {
        if (bridge) {
            bridge->_chosen(std::move(chosen), result);
        }
    });
}

void PrintBridge::_chosen(std::optional<ChosenFile> chosen, const MethodResult& result) {
    if (!chosen || chosen->path.isEmpty()) {
        result.success(nullptr);
        return;
    }
    // `chosen` holds the access grant until this returns: the file is read by then.
    QByteArray bytes;
    try {
        bytes = readChosenPDF(chosen->path);
    } catch (...) {
        result.error(codes::printError, failureMessage(std::current_exception()),
                     failureDetails(std::current_exception()));
        return;
    }
    _prepare([bytes](LabelWorkers& labels) { return labels.prepare(bytes); },
             QFileInfo(chosen->path).fileName(), result);
}

void PrintBridge::_preparePDF(const ChannelValue& arguments, const MethodResult& result) {
    const ChannelValue* bytes = arguments.find(key::bytes);
    if (!bytes || !bytes->isBytes()) {
        result.error(codes::invalidDocument, messageNoPDF);
        return;
    }
    const ChannelValue* name = arguments.find(key::name);
    _prepare([pdf = bytes->toBytes()](LabelWorkers& labels) { return labels.prepare(pdf); },
             name && name->isString() ? name->toString() : defaultName, result);
}

void PrintBridge::_prepare(std::function<LabelRender(LabelWorkers& labels)> render,
                           const QString& name, const MethodResult& result) {
    const quint64 key = nextPreparation_++;
    preparing_.emplace(key, Preparation{name, result});
    preparer_.post([this, key, render = std::move(render), labels = labels_] {
        std::optional<LabelRender> rendered;
        Failure failure;
        try {
            rendered = render(*labels);
        } catch (...) {
            failure = {failureMessage(std::current_exception()),
                       failureDetails(std::current_exception())};
        }
        QMetaObject::invokeMethod(
            this, [this, key, rendered, failure] { _prepared(key, rendered, failure); },
            Qt::QueuedConnection);
    });
}

void PrintBridge::_prepared(quint64 key, const std::optional<LabelRender>& render,
                            const Failure& failure) {
    const auto found = preparing_.find(key);
    Q_ASSERT(found != preparing_.end());
    if (found == preparing_.end()) {
        return;
    }
    const Preparation preparation = std::move(found->second);
    preparing_.erase(found);
    if (!render) {
        preparation.result.error(codes::printError, failure.message, failure.details);
        return;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    held_ = HeldLabel{render->document, id};
    preparation.result.success(Map{
        {key::id, id},
        {key::name, preparation.name + QStringLiteral(" · ") + QLatin1String(label::kEncoderName)},
        {key::widthMM, render->document.widthMM},
        {key::heightMM, render->document.heightMM},
        {key::preview, render->preview}});
}

void PrintBridge::_print(const ChannelValue& arguments, const MethodResult& result) {
    const ChannelValue* paperReady = arguments.find(key::paperReady);
    const ChannelValue* documentId = arguments.find(key::documentID);
    const ChannelValue* printerId = arguments.find(key::printerID);
    const bool paperConfirmed = paperReady && paperReady->isBool() && paperReady->toBool();
    const bool current =
        documentId && documentId->isString() && held_ && documentId->toString() == held_->id;
    const std::optional<std::uint32_t> printer =
        printerId && printerId->isString() ? readPrinterID(printerId->toString()) : std::nullopt;
    // find() gives nothing for a value that is not a map, or an empty one.
    if (!paperConfirmed || !current || !printer) {
        result.error(codes::invalidRequest, messageInvalidRequest);
        return;
    }

    busy_ = true;
    // Taken out: this label is never handed to the printer again.
    PrintJob job{std::move(held_->document), printerId->toString(), *printer,
                 jobReference(arguments)};
    held_.reset();
    pending_ = result;
    worker_.post([this, job = std::move(job)] { _runPrint(job); });
}

void PrintBridge::_runPrint(const PrintJob& job) {
    JobEnd end;
    try {
        // The label is drawn and encoded by a label worker; this thread only waits for it.
        const auto encode = [labels = labels_](const label::LabelDocument& document) {
            return labels->encode(document);
        };
        end.value = job.run(printers_, journal_, encode).toPrintMap();
    } catch (...) {
        end.errorCode = codes::printError;
        end.errorMessage = failureMessage(std::current_exception());
    }
    QMetaObject::invokeMethod(
        this, [this, end] { _finish(end); }, Qt::QueuedConnection);
}

void PrintBridge::_finish(const JobEnd& end) {
    busy_ = false;
    const std::optional<MethodResult> result = std::exchange(pending_, std::nullopt);
    Q_ASSERT(result);
    if (!result) {
        return;
    }
    if (end.errorCode.isEmpty()) {
        result->success(end.value);
    } else {
        result->error(end.errorCode, end.errorMessage);
    }
}

// ---- The journal's attempts for one job of an instance ----------------------------------------
//
// "jobAttempts" with {"instance": text, "jobID": text} answers the attempts that the journal
// holds for that job, oldest first: a list of {"attemptID", "state", "at"} maps (the state of
// the attempt's latest record and when it was written, ISO 8601 in UTC). The relay asks it before
// printing a job, so that a job the instance offers again is never printed again without a person.
// It runs on the worker like the other journal work, and refuses other calls meanwhile like
// "printers". "print" takes the same two optional keys to journal which job it prints.

void PrintBridge::_jobAttempts(const ChannelValue& arguments, const MethodResult& result) {
    std::optional<AttemptJournal::JobReference> job = jobReference(arguments);
    if (!job) {
        result.error(codes::invalidRequest, QStringLiteral("Travail d’impression non précisé."));
        return;
    }
    busy_ = true;
    pending_ = result;
    worker_.post([this, job = std::move(*job)] { _lookUpAttempts(job); });
}

void PrintBridge::_lookUpAttempts(const AttemptJournal::JobReference& job) {
    JobEnd end;
    try {
        ChannelValue::List attempts;
        for (const AttemptJournal::JournalAttempt& attempt : journal_.attemptsOf(job)) {
            attempts.append(Map{{key::attemptID, attempt.attemptId},
                                {key::state, toText(attempt.state)},
                                {key::at, attempt.at}});
        }
        end.value = attempts;
    } catch (...) {
        end.errorCode = codes::printError;
        end.errorMessage = failureMessage(std::current_exception());
    }
    QMetaObject::invokeMethod(
        this, [this, end] { _finish(end); }, Qt::QueuedConnection);
}
