// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Shipping labels of an imaginary shop, for the demonstration: 100 × 150 mm one-page PDFs with
// a sender, a recipient, an order number and a bar code, different for each number.
struct SampleLabel {
    QString reference;  // the order's reference, shown on the label ("CMD-…")
    QString recipient;  // "First Last · City"
    QByteArray pdf;
    QString carrier;  // printed at the top of the label

    static SampleLabel make(int number);
};
