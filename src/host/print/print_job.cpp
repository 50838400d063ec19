// SPDX-License-Identifier: GPL-3.0-or-later
#include "print/print_job.h"

#include "channel/printer_channel.h"
#include "label_worker/render_limits.h"
#include "usb/usb_result.h"

#include <QCryptographicHash>
#include <QUuid>

ChannelValue PrintResult::toPrintMap() const {
    namespace key = printer_channel::key;
    return ChannelValue::Map{{key::state, toText(state)},
                             {key::attemptID, attemptId},
                             {key::bytes, ChannelValue::integer(bytes)},
                             {key::error, error}};
}

namespace {

QString digestOf(const QByteArray& stream) {
    return QString::fromLatin1(
        QCryptographicHash::hash(stream, QCryptographicHash::Sha256).toHex());
}

}  // namespace

PrintResult PrintJob::run(usb::UsbPrinters& printers, const AttemptJournal& journal,
                          const Encoder& encode) const {
    PrintResult result;
    result.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    QByteArray stream;
    try {
        stream = encode(document);
    } catch (const RenderFailure& failure) {
        // Nothing reached the printer: the label may be sent again, once it can be drawn.
        result.state = AttemptState::FailedBeforeSend;
        result.error = failure.message();
        journal.recordAttempt(result.attemptId, printerText, result.state, 0, digestOf(stream));
        return result;
    }
    const QString digest = digestOf(stream);

    // Written before anything is sent: if the program stops before the final record, the attempt
    // reads as an outcome that was never learned. A record that cannot be written (a full disk)
    // stops the print before it starts: nothing was sent, and the caller is told so.
    try {
        journal.recordAttempt(result.attemptId, printerText, AttemptState::NeedsReview, 0, digest,
                              job);
    } catch (const JournalError& failure) {
        result.state = AttemptState::FailedBeforeSend;
        result.error = failure.message();
        return result;
    }

    const usb::SendResult sent =
        printers.sendToPrinter(printerId, stream.constData(), std::size_t(stream.size()));
    result.bytes = sent.bytesAccepted;
    if (sent.result) {
        result.state = AttemptState::SubmittedToDevice;
    } else if (sent.started) {
        result.state = AttemptState::NeedsReview;
    } else {
        result.state = AttemptState::FailedBeforeSend;
    }

    journal.recordAttempt(result.attemptId, printerText, result.state, result.bytes, digest, job);
    result.error = usb::usbMessage(sent.result.code());
    return result;
}
