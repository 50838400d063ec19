// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/fuzz_entries.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <exception>

// Every input of every fuzz target's corpus (the generated seeds and each input that ever found
// a fault) through the same entry points as the fuzzers, with this build's compiler: a fault
// once fixed stays fixed.
class TestFuzzCorpus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replay_data() {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("file");
        for (int index = 0; index < int(std::size(fuzz::kTargets)); ++index) {
            const QString name = QString::fromLatin1(fuzz::kTargets[index].name);
            const QDir folder(QStringLiteral(BRIVEL_FUZZ_CORPUS "/") + name);
            const QStringList files = folder.entryList(QDir::Files, QDir::Name);
            QVERIFY2(!files.isEmpty(), qPrintable(name + QStringLiteral(": no corpus")));
            for (const QString& file : files) {
                QTest::addRow("%s/%s", qPrintable(name), qPrintable(file))
                    << index << folder.filePath(file);
            }
        }
    }

    void replay() {
        QFETCH(int, target);
        QFETCH(QString, file);
        QFile input(file);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QByteArray bytes = input.readAll();
        try {
            fuzz::kTargets[target].entry(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         std::size_t(bytes.size()));
        } catch (const std::exception& error) {
            QFAIL(qPrintable(QStringLiteral("escaped: ") + QString::fromLocal8Bit(error.what())));
        } catch (...) {
            QFAIL("an exception of no known kind escaped");
        }
    }
};

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "test_fuzz_corpus.moc"
