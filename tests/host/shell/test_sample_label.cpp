// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/sample_label.h"
#include "label/label_document.h"
#include "label/tspl.h"

#include <QSet>
#include <QTest>

// The demonstration's labels must pass the same checks as an instance's labels.
class TestSampleLabel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everySampleIsAPrintableLabel() {
        QSet<QByteArray> seen;
        for (int number = 0; number < 12; ++number) {
            const SampleLabel sample = SampleLabel::make(number);
            const label::LabelDocument document = label::load(sample.pdf);
            // Compared in whole hundredths of a millimetre, 100 by 150 mm, so that rounding in the
            // PDF's units does not matter: 99.998 gives 10000.
            QCOMPARE(qRound(document.widthMM * 100), 10000);
            QCOMPARE(qRound(document.heightMM * 100), 15000);
            QVERIFY(!label::encodeTSPL(document).isEmpty());
            QVERIFY(sample.reference.startsWith(QStringLiteral("CMD-")));
            seen.insert(sample.pdf);
        }
        // The set keeps equal files once, so two identical samples would leave 11.
        QCOMPARE(seen.size(), 12);
    }

    void theSameNumberGivesTheSameFile() {
        // Two separate calls are compared byte for byte; a date or random identifier in the file
        // would fail here.
        QCOMPARE(SampleLabel::make(3).pdf, SampleLabel::make(3).pdf);
    }
};

QTEST_GUILESS_MAIN(TestSampleLabel)
#include "test_sample_label.moc"
