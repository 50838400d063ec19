#include "label/label_document.h"
#include "label/tspl.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool without any display or platform plug-in setting.
Outcome run(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(BRIVEL_LABEL_TOOL), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestLabelTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void calibrationRoundTrip_data() {
        QTest::addColumn<QStringList>("paper");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QSize>("dots");
        QTest::addRow("100 x 150 mm")
            << QStringList() << QStringLiteral("100.00 × 150.00 mm\n") << QSize(800, 1200);
        QTest::addRow("4 x 6 in") << QStringList({QStringLiteral("--paper"), QStringLiteral("4x6")})
                                  << QStringLiteral("101.60 × 152.40 mm\n") << QSize(813, 1219);
    }

    void calibrationRoundTrip() {
        QFETCH(QStringList, paper);
        QFETCH(QString, size);
        QFETCH(QSize, dots);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("calibration.pdf"));
        const QString tspl = dir.filePath(QStringLiteral("label.tspl"));
        const QString png = dir.filePath(QStringLiteral("label.png"));

        QCOMPARE(run(QStringList{QStringLiteral("calibration")} + paper +
                     QStringList{QStringLiteral("-o"), pdf})
                     .exitCode,
                 0);
        const Outcome check = run({QStringLiteral("check"), pdf});
        QCOMPARE(check.exitCode, 0);
        QCOMPARE(check.out, size);

        QCOMPARE(run({QStringLiteral("encode"), pdf, QStringLiteral("-o"), tspl}).exitCode, 0);
        QCOMPARE(contents(tspl), label::encodeTSPL(label::load(contents(pdf))));

        QCOMPARE(run({QStringLiteral("preview"), pdf, QStringLiteral("-o"), png}).exitCode, 0);
        const QImage image(png);
        QCOMPARE(image.size(), dots);
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
    }

    void refusals() {
        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("note.pdf"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("pas un PDF") > 0);
        file.close();
        Outcome outcome = run({QStringLiteral("check"), text});
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(
            outcome.err,
            QStringLiteral("Un PDF non chiffré d’une seule page est requis (20 Mo maximum).\n"));
        QVERIFY(outcome.out.isEmpty());

        // Larger than 20 MiB on disk: refused before it is read.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(20 * 1024 * 1024 + 1));
        file.close();
        outcome = run({QStringLiteral("encode"), text, QStringLiteral("-o"),
                       dir.filePath(QStringLiteral("x.tspl"))});
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err, QStringLiteral("Le PDF dépasse 20 Mo.\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.tspl"))));

        QCOMPARE(
            run({QStringLiteral("check"), dir.filePath(QStringLiteral("absent.pdf"))}).exitCode, 1);
        QCOMPARE(run({}).exitCode, 2);
        QCOMPARE(run({QStringLiteral("encode"), text}).exitCode, 2);
        QCOMPARE(run({QStringLiteral("print"), text}).exitCode, 2);
        const auto help = run({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith(QStringLiteral("Utilisation :\n")));
    }

    // An output that cannot be written is an error with exit code 1, whatever the command.
    void writeFailures_data() {
        QTest::addColumn<QString>("output");
        QTest::addRow("missing folder") << QStringLiteral("absent/label.pdf");
        QTest::addRow("full device") << QStringLiteral("/dev/full");
    }

    void writeFailures() {
        QFETCH(QString, output);
        QTemporaryDir dir;
        const QString path = output.startsWith(u'/') ? output : dir.filePath(output);
        if (!QFile::exists(path) && output.startsWith(u'/')) {
            QSKIP("no such device here");
        }
        const Outcome outcome = run({QStringLiteral("calibration"), QStringLiteral("-o"), path});
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err, QStringLiteral("Écriture impossible : ") + path + u'\n');
    }
};

QTEST_GUILESS_MAIN(TestLabelTool)
#include "test_label_tool.moc"
