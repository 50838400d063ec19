// The attempt journal on a real file system.

#include "attempt_journal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

const QString attemptID = u"6F9619FF-8B86-4011-B42D-00C04FC964FF"_s;
const QString digest = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;

// 14:34:56.789 at UTC+2: recorded as 12:34:56 UTC, whole seconds.
QDateTime fixedTime() {
    return QDateTime(QDate(2024, 5, 1), QTime(14, 34, 56, 789), QTimeZone(2 * 3600));
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

class TestAttemptJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesOneCompactRecordWithSortedKeys() {
        QTemporaryDir base;
        const AttemptJournal journal(base.path() + u"/not/yet/there"_s, fixedTime);
        journal.recordAttempt(attemptID, u"+7"_s, u"needs_review"_s, 0, digest);

        QCOMPARE(journal.directory(), base.path() + u"/not/yet/there/RiraziRizez/attempts"_s);
        QCOMPARE(QDir(journal.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{attemptID + u".json"_s});
        QCOMPARE(contents(journal.directory() + u'/' + attemptID + u".json"_s),
                 QByteArray(R"({"at":"2024-05-01T12:34:56Z","bytes":0,"encoder":"130B-white1-v2",)"
                            R"("id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","printer":"+7",)"
                            R"("state":"needs_review","streamSHA256":")") +
                     digest.toLatin1() + "\"}");
    }

    void secondRecordReplacesTheFirst() {
        QTemporaryDir base;
        int calls = 0;
        const AttemptJournal journal(base.path(), [&] { return fixedTime().addSecs(calls++); });
        journal.recordAttempt(attemptID, u"7"_s, u"needs_review"_s, 0, digest);
        journal.recordAttempt(attemptID, u"7"_s, u"submitted_to_device"_s, 4294967295u, digest);

        QCOMPARE(QDir(journal.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{attemptID + u".json"_s});
        const QByteArray record = contents(journal.directory() + u'/' + attemptID + u".json"_s);
        QVERIFY2(record.startsWith(R"({"at":"2024-05-01T12:34:57Z","bytes":4294967295,)"), record);
        QVERIFY2(record.contains(R"("state":"submitted_to_device")"), record);
    }

    void failsWithThePlatformDescription_data() {
        QTest::addColumn<QString>("blocker");      // a regular file put in the way
        QTest::addColumn<QString>("description");  // the platform's words for it
        QTest::addRow("base is a file") << u""_s << u"Not a directory"_s;
        QTest::addRow("attempts is a file") << u"/RiraziRizez/attempts"_s << u"Not a directory"_s;
    }

    void failsWithThePlatformDescription() {
        QFETCH(QString, blocker);
        QFETCH(QString, description);
        QTemporaryDir temporary;
        const QString base = temporary.path() + u"/base"_s;
        QVERIFY(QDir().mkpath(QFileInfo(base + blocker).path()));
        QFile file(base + blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const AttemptJournal journal(base, fixedTime);
        try {
            journal.recordAttempt(attemptID, u"7"_s, u"needs_review"_s, 0, digest);
            QFAIL("the record was written");
        } catch (const JournalError& error) {
            QCOMPARE(error.message(),
                     u"Écriture du journal d’impression impossible ("_s + description + u")."_s);
        }
        QVERIFY(!QFile::exists(journal.directory() + u'/' + attemptID + u".json"_s));
    }

    void recordInTheWayOfTheFileFails() {
        QTemporaryDir base;
        const AttemptJournal journal(base.path(), fixedTime);
        const QString path = journal.directory() + u'/' + attemptID + u".json"_s;
        QVERIFY(QDir().mkpath(path));
        try {
            journal.recordAttempt(attemptID, u"7"_s, u"needs_review"_s, 0, digest);
            QFAIL("the record was written");
        } catch (const JournalError& error) {
            QCOMPARE(
                error.message(),
                u"Écriture du journal d’impression impossible (Filename refers to a directory)."_s);
        }
        QVERIFY(QFileInfo(path).isDir());
    }
};

QTEST_GUILESS_MAIN(TestAttemptJournal)
#include "test_attempt_journal.moc"
