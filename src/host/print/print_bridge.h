// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/method_channel.h"
#include "label/label_document.h"
#include "label_worker/label_workers.h"
#include "print/attempt_journal.h"
#include "print/file_chooser.h"
#include "print/serial_queue.h"
#include "usb/usb_platform.h"
#include "usb/usb_printers.h"

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct PrintJob;
struct PrintResult;

// The host's end of the printer channel "fr.brivel.print/printer".
//
// Methods: "printers" (the printer list), "calibration" (prepare the calibration label),
// "selectPDF" (prepare a PDF the user picks), "preparePDF" (prepare the PDF sent along),
// "print" (print the prepared label once) and "jobAttempts" (what the journal holds for a job). The
// bridge keeps one prepared label at a time, under a fresh identifier for each preparation; an
// accepted "print" consumes it whatever the outcome.
//
// Threads: the channel handler and all of the bridge's state live on the thread that created it
// (the main thread). USB work ("printers" and "print") runs on one serial worker thread, which
// alone uses the USB platform and the journal; while such a job is in flight every call is
// refused with "busy", and its reply is sent from the main thread once `busy` is cleared.
// Labels are parsed and drawn by label workers (separate processes within limits), never on the
// main thread: "calibration", "preparePDF" and the chosen file of "selectPDF" are prepared on a
// serial thread of their own and answered from the main thread, in the order they came, without
// holding the channel; "print" has its label drawn on the USB worker thread before the send.
// A label whose worker crashes or overruns is refused ("print_error" for a preparation,
// FailedBeforeSend for a print). "selectPDF" answers when the chooser completes and the
// file is prepared, and holds nothing meanwhile.
//
// The channel's handler refers to the bridge weakly: a call that arrives after the bridge is gone
// gets no reply. Destroying the bridge ends the label workers at once (a drawing in flight is
// abandoned), then waits for the worker job in flight, if any, to finish; that job's call and
// the preparations in flight then go unanswered.
class PrintBridge : public QObject {
    Q_OBJECT

public:
    // Name of the worker thread.
    static inline const QString workerLabel = QStringLiteral("fr.brivel.print.usb");
    // Name of the thread that has labels prepared.
    static inline const QString preparerLabel = QStringLiteral("fr.brivel.print.label");

    // `platform`: the USB platform the worker uses (libusb, the virtual printer, a test fake).
    // `chooser` (not null): the file chooser of "selectPDF". `journal`: where print attempts are
    // recorded; its index starts being read at once, in the background. `timeouts`: those of the
    // printer's USB transfers. `labels`: the label workers (null: the worker program beside this
    // one, with the default limits); shut down with the bridge.
    PrintBridge(BinaryMessenger& messenger, std::unique_ptr<usb::UsbPlatform> platform,
                std::unique_ptr<FileChooser> chooser, AttemptJournal journal,
                usb::UsbTimeouts timeouts = {}, std::shared_ptr<LabelWorkers> labels = nullptr,
                QObject* parent = nullptr);
    ~PrintBridge() override;

private:
    // The label the last "prepare" drew, kept until "print" names it by its id. The application's
    // PreparedLabel is what that reply told it (name, preview, size), not this document.
    struct HeldLabel {
        label::LabelDocument document;
        QString id;
    };
    struct JobEnd;
    struct Preparation {
        QString name;
        MethodResult result;
    };

    void _handle(const MethodCall& call, const MethodResult& result);
    void _printers(const MethodResult& result);
    void _calibration(const ChannelValue& arguments, const MethodResult& result);
    void _selectPDF(const MethodResult& result);
    void _chosen(std::optional<ChosenFile> chosen, const MethodResult& result);
    void _preparePDF(const ChannelValue& arguments, const MethodResult& result);
    void _print(const ChannelValue& arguments, const MethodResult& result);
    // Has `render` run on the preparing thread, then, on the main thread, keeps the label under
    // a new identifier and answers with the label map; a failure keeps the previous label and
    // answers "print_error".
    void _prepare(std::function<LabelRender(LabelWorkers& labels)> render, const QString& name,
                  const MethodResult& result);
    // Why a label was not prepared: the message of the channel error and its details.
    struct Failure {
        QString message;
        ChannelValue details;
    };
    void _prepared(quint64 key, const std::optional<LabelRender>& render, const Failure& failure);
    // Runs on the worker thread; hands the job's end to the main thread.
    void _runPrint(const PrintJob& job);
    void _listPrinters();
    // Main thread: clears `busy`, then answers the call of the job.
    void _finish(const JobEnd& end);

    // "jobAttempts": the journal's attempts for one job; the lookup runs on the worker thread.
    void _jobAttempts(const ChannelValue& arguments, const MethodResult& result);
    void _lookUpAttempts(const AttemptJournal::JobReference& job);

    MethodChannel channel_;
    std::unique_ptr<FileChooser> chooser_;
    std::optional<HeldLabel> held_;
    bool busy_ = false;
    // The call of the worker job in flight.
    std::optional<MethodResult> pending_;
    // The preparations in flight, by the order they came in.
    std::map<quint64, Preparation> preparing_;
    quint64 nextPreparation_ = 0;

    // Used on the worker thread only.
    std::unique_ptr<usb::UsbPlatform> platform_;
    usb::UsbPrinters printers_;
    AttemptJournal journal_;
    // Used on the preparing and USB worker threads.
    std::shared_ptr<LabelWorkers> labels_;
    // Declared last so that they are destroyed first: their threads have stopped before anything
    // they use goes.
    SerialQueue preparer_;
    SerialQueue worker_;
};
