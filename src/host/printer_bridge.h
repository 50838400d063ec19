#pragma once

#include "attempt_journal.h"
#include "channel/method_channel.h"
#include "file_chooser.h"
#include "label/label_document.h"
#include "serial_queue.h"
#include "usb/usb_platform.h"
#include "usb/usb_printers.h"

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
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
// "calibration" and "preparePDF" run on the main thread; "selectPDF" answers when the chooser
// completes and holds nothing meanwhile.
//
// The channel's handler refers to the bridge weakly: a call that arrives after the bridge is gone
// gets no reply. Destroying the bridge waits for the worker job in flight, if any, to finish;
// that job's call then goes unanswered.
class PrintBridge : public QObject {
    Q_OBJECT

public:
    static inline const QString channelName = QStringLiteral("fr.brivel.print/printer");
    // Name of the worker thread.
    static inline const QString workerLabel = QStringLiteral("fr.brivel.print.usb");

    // `platform`: the USB platform the worker uses (libusb, the virtual printer, a test fake).
    // `chooser` (not null): the file chooser of "selectPDF". `journal`: where print attempts are
    // recorded. `timeouts`: those of the printer's USB transfers.
    PrintBridge(BinaryMessenger& messenger, std::unique_ptr<usb::UsbPlatform> platform,
                std::unique_ptr<FileChooser> chooser, AttemptJournal journal,
                usb::UsbTimeouts timeouts = {}, QObject* parent = nullptr);
    ~PrintBridge() override;

private:
    struct PreparedLabel {
        label::LabelDocument document;
        QString id;
    };
    struct JobEnd;

    void _handle(const MethodCall& call, const MethodResult& result);
    void _printers(const MethodResult& result);
    void _calibration(const ChannelValue& arguments, const MethodResult& result);
    void _selectPDF(const MethodResult& result);
    void _chosen(std::optional<ChosenFile> chosen, const MethodResult& result);
    void _preparePDF(const ChannelValue& arguments, const MethodResult& result);
    void _print(const ChannelValue& arguments, const MethodResult& result);
    // Renders the preview and keeps the label under a new identifier; the label map. Throws and
    // keeps the previous label when the preview fails.
    ChannelValue _prepare(label::LabelDocument document, const QString& name);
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
    std::optional<PreparedLabel> prepared_;
    bool busy_ = false;
    // The call of the worker job in flight.
    std::optional<MethodResult> pending_;

    // Used on the worker thread only.
    std::unique_ptr<usb::UsbPlatform> platform_;
    usb::UsbPrinters printers_;
    AttemptJournal journal_;
    // Declared last so that it is destroyed first: the worker thread has stopped before anything
    // it uses goes.
    SerialQueue worker_;
};
