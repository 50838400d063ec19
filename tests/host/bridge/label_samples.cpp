// SPDX-License-Identifier: GPL-3.0-or-later
#include "label_samples.h"

#include "label/make_calibration_label.h"
#include "pdf_fixture.h"

label::LabelDocument sampleLabel(bool inches) {
    return inches ? label::makeCalibrationLabel(101.6, 152.4)
                  : label::makeCalibrationLabel(100, 150);
}

QByteArray undrawablePDF() {
    PdfFixture fixture;
    fixture.addPage(pointsForMM(100), pointsForMM(150), fillRect(10, 10, 50, 50));
    // Only the count changes; the page added above stays.
    fixture.pageTree().replaceKey("/Count", QPDFObjectHandle::newInteger(0));
    return fixture.write();
}
