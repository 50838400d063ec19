// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/print_states.h"
#include "channel/value.h"
#include "label/label_document.h"
#include "print/attempt_journal.h"
#include "usb/usb_printers.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// What a finished print job tells the caller of "print"; the application reads its map as a
// PrintReceipt. Both ends link into one test program, so they cannot share a name without
// sharing the type.
struct PrintResult {
    AttemptState state = AttemptState::NeedsReview;
    QString attemptId;
    std::uint32_t bytes = 0;  // bytes the USB stack accepted
    QString error;            // the user message of the USB result; empty on success

    // {"state", "attemptID", "bytes", "error"}
    ChannelValue toPrintMap() const;
};

// One print of a prepared label: encode it as TSPL, journal the attempt before a byte leaves,
// send the stream, classify the outcome, journal it again. Runs on the USB worker thread.
struct PrintJob {
    // The label's TSPL stream (the program has it drawn by a label worker). Throws
    // label::LabelError when the label cannot be encoded, RenderFailure when its drawing did not
    // end within its limits.
    using Encoder = std::function<QByteArray(const label::LabelDocument& document)>;

    label::LabelDocument document;
    QString printerText;  // the printer ID exactly as the caller wrote it, for the journal
    std::uint32_t printerId = 0;
    // The instance's job that this label is, when the relay prints one; journaled with it.
    std::optional<AttemptJournal::JobReference> job;

    // USB failures are outcomes, not errors. So is a drawing that did not end within its limits:
    // FailedBeforeSend with the refusal as its error, journaled once with the digest of an
    // empty stream, nothing sent. So is a write-ahead record that cannot be written:
    // FailedBeforeSend with the journal's message, nothing sent. Throws label::LabelError
    // when the label cannot be encoded (nothing journaled, nothing sent) and JournalError when
    // the final record cannot be written (the write-ahead record stays on disk).
    PrintResult run(usb::UsbPrinters& printers, const AttemptJournal& journal,
                    const Encoder& encode) const;
};
