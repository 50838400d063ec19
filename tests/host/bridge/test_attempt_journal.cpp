// The attempt journal on a real file system.

#include "attempt_journal.h"
#include "file_size_limit.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString attemptID = u"6F9619FF-8B86-4011-B42D-00C04FC964FF"_s;
const QString digest = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;

// 2024-05-01T12:34:56.789Z: recorded as 12:34:56 UTC, whole seconds.
constexpr Clock::TimePoint fixedTime{std::chrono::milliseconds(1714566896789)};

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
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path() + u"/not/yet/there"_s, clock);
        journal.recordAttempt(attemptID, u"+7"_s, AttemptState::NeedsReview, 0, digest);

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
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path(), clock);
        journal.recordAttempt(attemptID, u"7"_s, AttemptState::NeedsReview, 0, digest);
        clock.advance(std::chrono::seconds(1));
        journal.recordAttempt(attemptID, u"7"_s, AttemptState::SubmittedToDevice, 4294967295u,
                              digest);

        QCOMPARE(QDir(journal.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{attemptID + u".json"_s});
        const QByteArray record = contents(journal.directory() + u'/' + attemptID + u".json"_s);
        QVERIFY2(record.startsWith(R"({"at":"2024-05-01T12:34:57Z","bytes":4294967295,)"), record);
        QVERIFY2(record.contains(R"("state":"submitted_to_device")"), record);
    }

    void failsWithThePlatformDescription_data() {
        QTest::addColumn<QString>("blocker");      // a regular file put in the way; none when null
        QTest::addColumn<qint64>("sizeLimit");     // the file-size limit while writing; 0: none
        QTest::addColumn<bool>("earlier");         // a good record of the attempt exists already
        QTest::addColumn<QString>("description");  // the platform's words for it
        // clang-format off
        QTest::addRow("base is a file")        << u""_s                      << qint64(0)   << false << u"Not a directory"_s;
        QTest::addRow("attempts is a file")    << u"/RiraziRizez/attempts"_s << qint64(0)   << false << u"Not a directory"_s;
        QTest::addRow("file-size limit")       << QString()                  << qint64(100) << false << u"File too large"_s;
        QTest::addRow("limit over a good one") << QString()                  << qint64(100) << true  << u"File too large"_s;
        // clang-format on
    }

    // A record that did not fully land is an error, and the previous version of the file (or
    // no file) stays in place.
    void failsWithThePlatformDescription() {
        QFETCH(QString, blocker);
        QFETCH(qint64, sizeLimit);
        QFETCH(bool, earlier);
        QFETCH(QString, description);
        QTemporaryDir temporary;
        const QString base = temporary.path() + u"/base"_s;
        if (!blocker.isNull()) {
            QVERIFY(QDir().mkpath(QFileInfo(base + blocker).path()));
            QFile file(base + blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
        }

        ManualClock clock(fixedTime);
        const AttemptJournal journal(base, clock);
        const QString path = journal.directory() + u'/' + attemptID + u".json"_s;
        QByteArray before = "<missing>";
        if (earlier) {
            journal.recordAttempt(attemptID, u"7"_s, AttemptState::NeedsReview, 0, digest);
            before = contents(path);
            QVERIFY(before.size() > sizeLimit);
        }
        try {
            std::optional<FileSizeLimit> limit;
            if (sizeLimit > 0) {
                limit.emplace(rlim_t(sizeLimit));
                QVERIFY(limit->active());
            }
            journal.recordAttempt(attemptID, u"7"_s, AttemptState::SubmittedToDevice, 4096, digest);
            limit.reset();
            QFAIL("the record was written");
        } catch (const JournalError& error) {
            QCOMPARE(error.message(),
                     u"Écriture du journal d’impression impossible ("_s + description + u")."_s);
        }
        QCOMPARE(contents(path), before);
        if (!blocker.isNull()) {
            return;
        }
        QCOMPARE(QDir(journal.directory()).entryList(QDir::Files | QDir::Hidden),
                 earlier ? QStringList{attemptID + u".json"_s} : QStringList());
    }

    void recordInTheWayOfTheFileFails() {
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path(), clock);
        const QString path = journal.directory() + u'/' + attemptID + u".json"_s;
        QVERIFY(QDir().mkpath(path));
        try {
            journal.recordAttempt(attemptID, u"7"_s, AttemptState::NeedsReview, 0, digest);
            QFAIL("the record was written");
        } catch (const JournalError& error) {
            QCOMPARE(
                error.message(),
                u"Écriture du journal d’impression impossible (Filename refers to a directory)."_s);
        }
        QVERIFY(QFileInfo(path).isDir());
    }

    // The records of a job name it; the journal finds every attempt of a job, with the state
    // and time of its latest record, and nothing for a record of no job.
    void findsTheAttemptsOfAJob() {
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path(), clock);
        const AttemptJournal::JobReference job{u"https://brivel.example"_s, u"J-1"_s};
        const AttemptJournal::JobReference other{u"https://autre.example"_s, u"J-1"_s};
        // One record a second.
        const auto write = [&](const QString& id, AttemptState state, std::uint32_t bytes,
                               const std::optional<AttemptJournal::JobReference>& of) {
            journal.recordAttempt(id, u"7"_s, state, bytes, digest, of);
            clock.advance(std::chrono::seconds(1));
        };
        write(attemptID, AttemptState::NeedsReview, 0, job);
        write(attemptID, AttemptState::SubmittedToDevice, 9, job);
        write(u"B"_s, AttemptState::NeedsReview, 0, other);
        write(u"C"_s, AttemptState::NeedsReview, 0, std::nullopt);
        write(u"D"_s, AttemptState::FailedBeforeSend, 0, job);

        const QList<AttemptJournal::JobAttempt> expected{
            {attemptID, AttemptState::SubmittedToDevice, u"2024-05-01T12:34:57Z"_s},
            {u"D"_s, AttemptState::FailedBeforeSend, u"2024-05-01T12:35:00Z"_s}};
        QCOMPARE(journal.attemptsOf(job), expected);
        QCOMPARE(journal.attemptsOf(other).size(), 1);
        const AttemptJournal::JobReference unknown{u"https://brivel.example"_s, u"J-2"_s};
        QCOMPARE(journal.attemptsOf(unknown).size(), 0);
        const QByteArray record = contents(journal.directory() + u'/' + attemptID + u".json"_s);
        const QByteArray naming = "\"instance\":\"https://brivel.example\",\"job\":\"J-1\"";
        QVERIFY2(record.contains(naming), record);

        // Another journal on the same folder, as after a restart: the same answers, from the
        // index or, when it is missing or damaged, from the records.
        const QByteArray index = contents(journal.indexPath());
        const QList<QByteArray> damages{"<missing>", index.chopped(1), "{]\n" + index,
                                        index + "{\"at\":1}\n"};
        for (const QByteArray& damage : damages) {
            QFile file(journal.indexPath());
            if (damage == "<missing>") {
                QVERIFY(file.remove());
            } else {
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(damage);
                file.close();
            }
            const AttemptJournal later(base.path(), clock);
            QCOMPARE(later.attemptsOf(job), expected);
            QCOMPARE(later.attemptsOf(other).size(), 1);
            // Rebuilt from the records: one line per attempt of a job.
            QCOMPARE(contents(journal.indexPath()).count('\n'), 3);
        }
    }

    // The index learns of an attempt before its record is written, and a later journal sees
    // every attempt the first one wrote, including those indexed after it was read.
    void indexGrowsWithTheRecords() {
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        const AttemptJournal first(base.path(), clock);
        // An id with characters that JSON escapes.
        const AttemptJournal::JobReference job{u"https://brivel.example"_s, u"J-1 \"\\ é"_s};
        QCOMPARE(first.attemptsOf(job).size(), 0);
        first.recordAttempt(attemptID, u"7"_s, AttemptState::NeedsReview, 0, digest, job);
        QCOMPARE(first.attemptsOf(job).size(), 1);
        QCOMPARE(AttemptJournal(base.path()).attemptsOf(job).size(), 1);

        // A record that cannot land leaves the attempt known: the careful reading.
        {
            FileSizeLimit limit(QFileInfo(first.indexPath()).size() + 150);
            QVERIFY(limit.active());
            // The index line fits below the limit, the record (with its long printer) does not.
            QVERIFY_THROWS_EXCEPTION(
                JournalError, first.recordAttempt(u"B"_s, QString(300, u'7'),
                                                  AttemptState::NeedsReview, 0, digest, job));
        }
        QCOMPARE(first.attemptsOf(job).size(), 2);
        QCOMPARE(AttemptJournal(base.path()).attemptsOf(job).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestAttemptJournal)
#include "test_attempt_journal.moc"
