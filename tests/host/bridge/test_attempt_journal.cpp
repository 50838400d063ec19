// SPDX-License-Identifier: GPL-3.0-or-later
// The attempt journal on a real file system.

#include "file_size_limit.h"
#include "print/attempt_journal.h"
#include "support/manual_clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString attemptId = u"6F9619FF-8B86-4011-B42D-00C04FC964FF"_s;
const QString digest = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;

// 2024-05-01T12:34:56.789Z: recorded as 12:34:56 UTC, whole seconds.
constexpr Clock::TimePoint fixedTime{std::chrono::milliseconds(1714566896789)};

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A journal of `count` attempts written as the journal writes them, without its flushes: for
// attempt i, job "J<i>" of the instance, its write-ahead line and its outcome's line, and its
// record. Every tenth ended before anything was sent; the others were submitted.
constexpr int kLarge = 100000;

QString largeID(int i) {
    return u"00000000-0000-4000-8000-%1"_s.arg(i, 12, 10, QLatin1Char('0'));
}

QString largeAt(int i) {
    return QDateTime::fromSecsSinceEpoch(1714552200 + qint64(i) * 170, Qt::UTC)
        .toString(Qt::ISODate);
}

QString largeState(int i) {
    return i % 10 == 3 ? u"failed_before_send"_s : u"submitted_to_device"_s;
}

bool writeLargeJournal(const QString& base, int count) {
    const AttemptJournal journal(base);
    if (!QDir().mkpath(journal.directory())) {
        return false;
    }
    QFile index(journal.indexPath());
    if (!index.open(QIODevice::WriteOnly)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const QString line =
            uR"({"at":"%1","id":"%2","instance":"https://brivel.example","job":"J%3","state":"%4"})"_s
                .arg(largeAt(i), largeID(i))
                .arg(i);
        index.write(line.arg(u"needs_review"_s).toUtf8() + '\n');
        index.write(line.arg(largeState(i)).toUtf8() + '\n');
        QFile record(journal.directory() + u'/' + largeID(i) + u".json"_s);
        if (!record.open(QIODevice::WriteOnly)) {
            return false;
        }
        record.write(
            uR"({"at":"%1","bytes":0,"encoder":"130B-white1-v2","id":"%2",)"
            uR"("instance":"https://brivel.example","job":"J%3","printer":"7",)"
            uR"("state":"%4","streamSHA256":"%5"})"_s.arg(largeAt(i), largeID(i))
                .arg(i)
                .arg(largeState(i), digest)
                .toUtf8());
    }
    return index.error() == QFileDevice::NoError;
}

AttemptJournal::JobReference largeJob(int i) {
    return {u"https://brivel.example"_s, u"J%1"_s.arg(i)};
}

void setAge(const QString& path, Clock::TimePoint now, std::chrono::hours age) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>((now - age).time_since_epoch());
    QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(at.count(), Qt::UTC),
                             QFileDevice::FileModificationTime));
}

}  // namespace

class TestAttemptJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(large_.isValid());
        QVERIFY(writeLargeJournal(large_.path(), kLarge));
        largeIndex_ = contents(AttemptJournal(large_.path()).indexPath());
    }

    void writesOneCompactRecordWithSortedKeys() {
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path() + u"/not/yet/there"_s, clock);
        journal.recordAttempt(attemptId, u"+7"_s, AttemptState::NeedsReview, 0, digest);

        QCOMPARE(journal.directory(), base.path() + u"/not/yet/there/RiraziRizez/attempts"_s);
        QCOMPARE(QDir(journal.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{attemptId + u".json"_s});
        QCOMPARE(contents(journal.directory() + u'/' + attemptId + u".json"_s),
                 QByteArray(R"({"at":"2024-05-01T12:34:56Z","bytes":0,"encoder":"130B-white1-v2",)"
                            R"("id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","printer":"+7",)"
                            R"("state":"needs_review","streamSHA256":")") +
                     digest.toLatin1() + "\"}");
    }

    void secondRecordReplacesTheFirst() {
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path(), clock);
        journal.recordAttempt(attemptId, u"7"_s, AttemptState::NeedsReview, 0, digest);
        clock.advance(std::chrono::seconds(1));
        journal.recordAttempt(attemptId, u"7"_s, AttemptState::SubmittedToDevice, 4294967295u,
                              digest);

        QCOMPARE(QDir(journal.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{attemptId + u".json"_s});
        const QByteArray record = contents(journal.directory() + u'/' + attemptId + u".json"_s);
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
        const QString path = journal.directory() + u'/' + attemptId + u".json"_s;
        QByteArray before = "<missing>";
        if (earlier) {
            journal.recordAttempt(attemptId, u"7"_s, AttemptState::NeedsReview, 0, digest);
            before = contents(path);
            QVERIFY(before.size() > sizeLimit);
        }
        try {
            std::optional<FileSizeLimit> limit;
            if (sizeLimit > 0) {
                limit.emplace(rlim_t(sizeLimit));
                QVERIFY(limit->active());
            }
            journal.recordAttempt(attemptId, u"7"_s, AttemptState::SubmittedToDevice, 4096, digest);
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
                 earlier ? QStringList{attemptId + u".json"_s} : QStringList());
    }

    void recordInTheWayOfTheFileFails() {
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path(), clock);
        const QString path = journal.directory() + u'/' + attemptId + u".json"_s;
        QVERIFY(QDir().mkpath(path));
        try {
            journal.recordAttempt(attemptId, u"7"_s, AttemptState::NeedsReview, 0, digest);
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
        write(attemptId, AttemptState::NeedsReview, 0, job);
        write(attemptId, AttemptState::SubmittedToDevice, 9, job);
        write(u"B"_s, AttemptState::NeedsReview, 0, other);
        write(u"C"_s, AttemptState::NeedsReview, 0, std::nullopt);
        write(u"D"_s, AttemptState::FailedBeforeSend, 0, job);

        const QList<AttemptJournal::JournalAttempt> expected{
            {attemptId, AttemptState::SubmittedToDevice, u"2024-05-01T12:34:57Z"_s},
            {u"D"_s, AttemptState::FailedBeforeSend, u"2024-05-01T12:35:00Z"_s}};
        QCOMPARE(journal.attemptsOf(job), expected);
        QCOMPARE(journal.attemptsOf(other).size(), 1);
        const AttemptJournal::JobReference unknown{u"https://brivel.example"_s, u"J-2"_s};
        QCOMPARE(journal.attemptsOf(unknown).size(), 0);
        const QByteArray record = contents(journal.directory() + u'/' + attemptId + u".json"_s);
        const QByteArray naming = "\"instance\":\"https://brivel.example\",\"job\":\"J-1\"";
        QVERIFY2(record.contains(naming), record);

        // Another journal on the same folder, as after a restart: the same answers, from the
        // index or, when it is missing or damaged, from the records.
        const QByteArray index = contents(journal.indexPath());
        // The damage, and the lines of the index afterwards: rebuilt, one line per attempt of
        // a job; a whole last line that only lacks its line break is finished instead.
        const QList<std::pair<QByteArray, int>> damages{{"<missing>", 3},
                                                        {index.chopped(1), 4},
                                                        {"{]\n" + index, 3},
                                                        {index + "{\"at\":1}\n", 3}};
        for (const auto& [damage, lines] : damages) {
            QFile file(journal.indexPath());
            if (damage == "<missing>") {
                QVERIFY(file.remove());
            } else {
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(damage);
                file.close();
            }
            const AttemptJournal later(base.path(), clock);
            later.startLoading();
            QCOMPARE(later.attemptsOf(job), expected);
            QCOMPARE(later.attemptsOf(other).size(), 1);
            QCOMPARE(contents(journal.indexPath()).count('\n'), lines);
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
        first.recordAttempt(attemptId, u"7"_s, AttemptState::NeedsReview, 0, digest, job);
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

    // A journal of 100,000 attempts, as a station has after months, read again after a restart
    // with its index as the damage left it: each job's attempts, with the state and time of their
    // latest line, whatever was done to the index; what a damage costs, and no more.
    void largeJournalAfterARestart_data() {
        QTest::addColumn<QString>("damage");
        // The last attempt's state read afterwards, and the index's lines.
        QTest::addColumn<QString>("lastState");
        QTest::addColumn<int>("lines");
        QTest::addRow("intact") << u"none"_s << u"submitted_to_device"_s << 2 * kLarge;
        // The outcome's line of the last attempt was cut: that line alone is gone.
        QTest::addRow("last line cut") << u"cut"_s << u"needs_review"_s << 2 * kLarge - 1;
        QTest::addRow("last break missing") << u"break"_s << u"submitted_to_device"_s << 2 * kLarge;
        // Rebuilt from the records: one line per attempt.
        QTest::addRow("index missing") << u"remove"_s << u"submitted_to_device"_s << kLarge;
        QTest::addRow("line damaged") << u"middle"_s << u"submitted_to_device"_s << kLarge;
    }

    void largeJournalAfterARestart() {
        QFETCH(QString, damage);
        QFETCH(QString, lastState);
        QFETCH(int, lines);
        const QString path = AttemptJournal(large_.path()).indexPath();
        QByteArray index = largeIndex_;
        if (damage == u"cut") {
            index.chop(20);
        } else if (damage == u"break") {
            index.chop(1);
        } else if (damage == u"middle") {
            index.insert(index.indexOf('\n', index.size() / 2) + 1, "{\"at\":\n");
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(index), index.size());
        }
        if (damage == u"remove") {
            QVERIFY(QFile::remove(path));
        }

        ManualClock clock(fixedTime);
        const AttemptJournal journal(large_.path(), clock);
        journal.startLoading();
        const auto only = [](const QString& id, const QString& state, const QString& at) {
            return QList<AttemptJournal::JournalAttempt>{{id, *fromText<AttemptState>(state), at}};
        };
        for (const int i : {0, 1, 3, 51234, 99990, 99993}) {
            QCOMPARE(journal.attemptsOf(largeJob(i)), only(largeID(i), largeState(i), largeAt(i)));
        }
        QCOMPARE(journal.attemptsOf(largeJob(kLarge - 1)),
                 only(largeID(kLarge - 1), lastState, largeAt(kLarge - 1)));
        QCOMPARE(journal.attemptsOf(largeJob(kLarge)).size(), 0);
        QCOMPARE(journal.attemptsOf({u"https://autre.example"_s, u"J1"_s}).size(), 0);
        QCOMPARE(contents(path).count('\n'), lines);

        // A job printed now is found after the next restart, and so are the old ones.
        journal.recordAttempt(attemptId, u"7"_s, AttemptState::NeedsReview, 0, digest,
                              largeJob(kLarge));
        journal.recordAttempt(attemptId, u"7"_s, AttemptState::SubmittedToDevice, 9, digest,
                              largeJob(kLarge));
        const AttemptJournal later(large_.path(), clock);
        QCOMPARE(later.attemptsOf(largeJob(kLarge)),
                 only(attemptId, u"submitted_to_device"_s, u"2024-05-01T12:34:56Z"_s));
        QCOMPARE(later.attemptsOf(largeJob(51234)),
                 only(largeID(51234), largeState(51234), largeAt(51234)));
        QVERIFY(QFile::remove(journal.directory() + u'/' + attemptId + u".json"_s));
    }

    // With a retention, records older than it go (by their file's time), and the attempts of
    // their jobs stay known with their state and time, after a restart too; an attempt whose
    // line the index had lost is written back to it before its record goes. Without one,
    // nothing goes.
    void removesOldRecordsAndKeepsTheirAttempts_data() {
        QTest::addColumn<std::optional<int>>("keepDays");
        QTest::addColumn<QStringList>("left");
        QTest::addRow("30 days") << std::optional<int>(30) << QStringList{u"B"_s};
        QTest::addRow("none") << std::optional<int>()
                              << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s};
    }

    void removesOldRecordsAndKeepsTheirAttempts() {
        QFETCH(std::optional<int>, keepDays);
        QFETCH(QStringList, left);
        using std::chrono::hours;
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        std::optional<std::chrono::days> keep;
        if (keepDays) {
            keep = std::chrono::days(*keepDays);
        }
        const AttemptJournal journal(base.path(), keep, clock);
        const AttemptJournal::JobReference a{u"https://brivel.example"_s, u"J-A"_s};
        const AttemptJournal::JobReference b{u"https://brivel.example"_s, u"J-B"_s};
        const AttemptJournal::JobReference d{u"https://brivel.example"_s, u"J-D"_s};
        journal.recordAttempt(u"A"_s, u"7"_s, AttemptState::NeedsReview, 0, digest, a);
        journal.recordAttempt(u"A"_s, u"7"_s, AttemptState::SubmittedToDevice, 9, digest, a);
        journal.recordAttempt(u"D"_s, u"7"_s, AttemptState::NeedsReview, 0, digest, d);
        journal.recordAttempt(u"B"_s, u"7"_s, AttemptState::NeedsReview, 0, digest, b);
        journal.recordAttempt(u"C"_s, u"7"_s, AttemptState::SubmittedToDevice, 9, digest);
        // D's line was lost from the index.
        {
            QByteArray index;
            for (const QByteArray& line : contents(journal.indexPath()).split('\n')) {
                if (!line.isEmpty() && !line.contains("\"id\":\"D\"")) {
                    index += line + '\n';
                }
            }
            QFile file(journal.indexPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(index);
        }
        const QString folder = journal.directory();
        setAge(folder + u"/A.json"_s, clock.now(), hours(24 * 40));
        setAge(folder + u"/B.json"_s, clock.now(), hours(24 * 29));
        setAge(folder + u"/C.json"_s, clock.now(), hours(24 * 31));
        setAge(folder + u"/D.json"_s, clock.now(), hours(24 * 400));

        const AttemptJournal later(base.path(), keep, clock);
        later.startLoading();
        later.waitForBackgroundWork();
        QStringList files = QDir(folder).entryList(QDir::Files);
        files.replaceInStrings(u".json"_s, QString());
        QCOMPARE(files, left);
        const QList<AttemptJournal::JournalAttempt> sentA{
            {u"A"_s, AttemptState::SubmittedToDevice, u"2024-05-01T12:34:56Z"_s}};
        const QList<AttemptJournal::JournalAttempt> sentD{
            {u"D"_s, AttemptState::NeedsReview, u"2024-05-01T12:34:56Z"_s}};
        QCOMPARE(later.attemptsOf(a), sentA);
        QCOMPARE(later.attemptsOf(b).size(), 1);
        QCOMPARE(AttemptJournal(base.path(), clock).attemptsOf(a), sentA);
        if (keep) {
            QCOMPARE(later.attemptsOf(d), sentD);
            QCOMPARE(AttemptJournal(base.path(), clock).attemptsOf(d), sentD);
        }
        QCOMPARE(later.removeOldRecords(), 0);
    }

private:
    QTemporaryDir large_;
    QByteArray largeIndex_;
};

QTEST_GUILESS_MAIN(TestAttemptJournal)
#include "test_attempt_journal.moc"
