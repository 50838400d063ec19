// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::ordered_json;

namespace {

// A JSON value as text, for comparisons: strings bare, anything else as JSON.
QString textOf(const json& value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// A program whose standard output is read line by line as it comes.
class Program {
public:
    explicit Program(QString path) : path_(std::move(path)) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            buffer_ += process_.readAllStandardOutput();
            qsizetype end;
            while ((end = buffer_.indexOf('\n')) >= 0) {
                lines_.append(QString::fromUtf8(buffer_.left(end)));
                buffer_.remove(0, end + 1);
            }
        });
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool start(const QStringList& arguments) {
        process_.start(path_, arguments);
        return process_.waitForStarted(10000);
    }
    QProcess& process() { return process_; }
    const QStringList& lines() const { return lines_; }
    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

private:
    QString path_;
    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
};

// The requests the fake instance reported, as JSON.
QList<json> requestsOf(const Program& instance) {
    QList<json> requests;
    for (const QString& line : instance.lines()) {
        const json parsed = json::parse(line.toStdString(), nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == "request") {
            requests.append(parsed);
        }
    }
    return requests;
}

int countRequests(const Program& instance, const std::string& method, const std::string& suffix) {
    int count = 0;
    for (const json& request : requestsOf(instance)) {
        const std::string path = request["path"].get<std::string>();
        if (request["method"] == method && path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            ++count;
        }
    }
    return count;
}

QStringList journalRecords() {
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      QStringLiteral("/RiraziRizez/attempts"));
    QStringList records;
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        records.append(folder.filePath(name));
    }
    return records;
}

// The program started with its standard output on a pipe that is full from the start and never
// read, as with a log reader that stalled: every write to it would block.
class StalledOutput {
public:
    bool start(const QStringList& arguments) {
        if (::pipe2(pipe_, O_CLOEXEC) != 0) {
            return false;
        }
        ::fcntl(pipe_[1], F_SETPIPE_SZ, 4096);
        const int flags = ::fcntl(pipe_[1], F_GETFL);
        ::fcntl(pipe_[1], F_SETFL, flags | O_NONBLOCK);
        const char filler[512] = {};
        while (::write(pipe_[1], filler, sizeof filler) > 0) {
        }
        ::fcntl(pipe_[1], F_SETFL, flags);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_[1], 1);
        std::vector<std::string> texts{BRIVEL_PRINT};
        for (const QString& argument : arguments) {
            texts.push_back(argument.toStdString());
        }
        std::vector<char*> argv;
        for (auto& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        const int failed =
            ::posix_spawn(&pid_, BRIVEL_PRINT, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return failed == 0;
    }
    ~StalledOutput() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : pipe_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Sends the signal and waits for the end within the limit; the exit status, or -1.
    int stop(int number, int limitMs) {
        ::kill(pid_, number);
        QElapsedTimer elapsed;
        elapsed.start();
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (elapsed.elapsed() > limitMs) {
                return -1;
            }
            QTest::qWait(20);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace

// The real program without a window, killed while a label is on its way to the printer, against
// the real keyring: the interrupted print is reported as doubtful and never printed again.
class TestHeadlessCrash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("BRIVEL_PRIVATE_KEYRING")) {
            QSKIP("needs the private keyring session of with_private_keyring.sh");
        }
    }

    void aKilledPrintIsReportedAndNotPrintedAgain() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString certificate = dir.filePath(QStringLiteral("instance.pem"));
        const QString printerFolder = dir.filePath(QStringLiteral("printer"));

        Program instance(QStringLiteral(BRIVEL_TEST_INSTANCE));
        QVERIFY(instance.start({QStringLiteral("--certificate"), certificate,
                                QStringLiteral("--labels"), QStringLiteral("2")}));
        QVERIFY(waitUntil([&] { return !instance.lines().isEmpty(); }, 10000));
        const json ready = json::parse(instance.lines().first().toStdString());
        QCOMPARE(textOf(ready["event"]), QStringLiteral("ready"));
        const QString link = QString::fromStdString(ready["link"].get<std::string>());

        // First run: pairs, confirms the paper, prints automatically; the printer stalls on the
        // second chunk, and the program is killed while it waits.
        {
            Program station(QStringLiteral(BRIVEL_PRINT));
            QVERIFY(station.start({QStringLiteral("--headless"), QStringLiteral("--paper-ready"),
                                   QStringLiteral("--automatic"), QStringLiteral("--pair"), link,
                                   QStringLiteral("--virtual-printer"), printerFolder,
                                   QStringLiteral("--virtual-printer-stall"), QStringLiteral("2"),
                                   QStringLiteral("--extra-ca"), certificate,
                                   QStringLiteral("--poll-interval"), QStringLiteral("200")}));
            const bool printing = waitUntil(
                [&] {
                    return countRequests(instance, "POST", "/printing") == 1 &&
                           !journalRecords().isEmpty();
                },
                40000);
            QVERIFY2(printing, qPrintable(station.lines().join(u'\n') + station.errors()));
            station.process().kill();
            QVERIFY(station.process().waitForFinished(5000));
            QCOMPARE(station.process().exitStatus(), QProcess::CrashExit);
        }
        QCOMPARE(countRequests(instance, "POST", "/report"), 0);

        // The write-ahead record of the interrupted attempt.
        const QStringList records = journalRecords();
        QCOMPARE(records.size(), 1);
        QFile recordFile(records.first());
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        const json record = json::parse(recordFile.readAll().toStdString());
        QCOMPARE(textOf(record["state"]), QStringLiteral("needs_review"));
        QCOMPARE(textOf(record["bytes"]), QStringLiteral("0"));
        QCOMPARE(QDir(printerFolder).entryList({QStringLiteral("*.tspl")}, QDir::Files).size(), 0);

        // Second run, same keyring, a printer that works: the pending result is delivered and
        // nothing prints, whatever the command line says.
        Program station(QStringLiteral(BRIVEL_PRINT));
        QVERIFY(station.start({QStringLiteral("--headless"), QStringLiteral("--paper-ready"),
                               QStringLiteral("--automatic"), QStringLiteral("--virtual-printer"),
                               printerFolder, QStringLiteral("--extra-ca"), certificate,
                               QStringLiteral("--poll-interval"), QStringLiteral("200")}));
        QVERIFY2(waitUntil([&] { return countRequests(instance, "POST", "/report") == 1; }, 30000),
                 qPrintable(station.lines().join(u'\n') + station.errors()));
        json report;
        for (const json& request : requestsOf(instance)) {
            if (request["path"].get<std::string>().ends_with("/report")) {
                report = request["body"];
            }
        }
        QCOMPARE(textOf(report["state"]), QStringLiteral("needs_review"));
        QCOMPARE(textOf(report["error"]),
                 QStringLiteral("Interruption avant confirmation du résultat."));
        QVERIFY(!report.contains("attempt_id"));

        // Two more polls after the report: still nothing claimed, nothing printed.
        const int polls = countRequests(instance, "GET", "/jobs");
        QVERIFY2(
            waitUntil([&] { return countRequests(instance, "GET", "/jobs") >= polls + 2; }, 30000),
            qPrintable(station.lines().join(u'\n')));
        QCOMPARE(countRequests(instance, "POST", "/claim"), 1);
        QCOMPARE(QDir(printerFolder).entryList({QStringLiteral("*.tspl")}, QDir::Files).size(), 0);
        QCOMPARE(journalRecords().size(), 1);
        QVERIFY2(station.lines().join(u'\n').contains(QStringLiteral("vérifier la sortie papier"),
                                                      Qt::CaseInsensitive),
                 qPrintable(station.lines().join(u'\n')));

        // It ends cleanly on SIGTERM.
        station.process().terminate();
        QVERIFY(station.process().waitForFinished(10000));
        QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.process().exitCode(), 0);
    }

    void aDoubtHoldsAcrossKillsUntilSettled();
    // After the tests above: the keyring and the journal they leave do not matter here.
    void aStalledReaderDoesNotStopTheStation();
};

// The real program with a state folder: a print whose outcome is not known stops the station,
// and the stop holds through kills and restarts after its report was delivered, until a person
// settles it (here by starting it with --archive-pending); the rest then prints, each once.
void TestHeadlessCrash::aDoubtHoldsAcrossKillsUntilSettled() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certificate = dir.filePath(QStringLiteral("instance.pem"));
    const QString printerFolder = dir.filePath(QStringLiteral("printer"));
    const QString state = dir.filePath(QStringLiteral("state"));
    Program instance(QStringLiteral(BRIVEL_TEST_INSTANCE));
    QVERIFY(instance.start({QStringLiteral("--certificate"), certificate,
                            QStringLiteral("--labels"), QStringLiteral("3")}));
    QVERIFY(waitUntil([&] { return !instance.lines().isEmpty(); }, 10000));
    const json ready = json::parse(instance.lines().first().toStdString());
    const QString link = QString::fromStdString(ready["link"].get<std::string>());
    const QStringList common{QStringLiteral("--headless"),
                             QStringLiteral("--state-dir"),
                             state,
                             QStringLiteral("--paper-ready"),
                             QStringLiteral("--automatic"),
                             QStringLiteral("--virtual-printer"),
                             printerFolder,
                             QStringLiteral("--extra-ca"),
                             certificate,
                             QStringLiteral("--poll-interval"),
                             QStringLiteral("200")};
    const auto labels = [&] {
        return QDir(printerFolder).entryList({QStringLiteral("*.tspl")}, QDir::Files).size();
    };

    // The printer stalls on the third chunk; the program is killed while it waits.
    {
        Program station(QStringLiteral(BRIVEL_PRINT));
        QVERIFY(station.start(common + QStringList{QStringLiteral("--pair"), link,
                                                   QStringLiteral("--virtual-printer-stall"),
                                                   QStringLiteral("3")}));
        // Killed once the printer has been called: its write-ahead record is in the journal
        // (killed before that, nothing can have reached the paper and no doubt is kept).
        const QDir attempts(state + QStringLiteral("/RiraziRizez/attempts"));
        QVERIFY2(
            waitUntil(
                [&] {
                    return countRequests(instance, "POST", "/printing") == 1 &&
                           !attempts.entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty();
                },
                40000),
            qPrintable(station.lines().join(u'\n') + station.errors()));
        station.process().kill();
        QVERIFY(station.process().waitForFinished(5000));
    }

    // Started again (as a service manager would), its report is delivered; killed again and
    // started again: the stop holds, nothing more is claimed.
    for (int run = 0; run < 2; ++run) {
        Program station(QStringLiteral(BRIVEL_PRINT));
        QVERIFY(station.start(common));
        const int polls = countRequests(instance, "GET", "/jobs");
        QVERIFY2(
            waitUntil([&] { return countRequests(instance, "GET", "/jobs") >= polls + 3; }, 30000),
            qPrintable(station.lines().join(u'\n') + station.errors()));
        QCOMPARE(countRequests(instance, "POST", "/report"), 1);
        QCOMPARE(countRequests(instance, "POST", "/claim"), 1);
        QCOMPARE(labels(), 0);
        const QString said = station.lines().join(u'\n');
        QVERIFY2(
            said.contains(QStringLiteral("Impression arrêtée : le résultat de l’étiquette « ")) &&
                said.contains(QStringLiteral("--control checked")),
            qPrintable(said));
        station.process().kill();
        QVERIFY(station.process().waitForFinished(5000));
    }

    // A person checked the paper: the doubt is settled at the start, and the rest prints.
    Program station(QStringLiteral(BRIVEL_PRINT));
    QVERIFY(station.start(common + QStringList{QStringLiteral("--archive-pending")}));
    QVERIFY2(waitUntil([&] { return countRequests(instance, "POST", "/report") == 3; }, 40000),
             qPrintable(station.lines().join(u'\n') + station.errors()));
    QVERIFY2(station.lines().join(u'\n').contains(QStringLiteral("--archive-pending : ")),
             qPrintable(station.lines().join(u'\n')));
    QCOMPARE(countRequests(instance, "POST", "/claim"), 3);
    QSet<std::string> claimed;
    for (const json& request : requestsOf(instance)) {
        if (request["path"].get<std::string>().ends_with("/claim")) {
            claimed.insert(request["path"].get<std::string>());
        }
    }
    QCOMPARE(claimed.size(), qsizetype(3));
    QVERIFY(waitUntil([&] { return labels() == 2; }, 10000));
    station.process().terminate();
    QVERIFY(station.process().waitForFinished(10000));
    QCOMPARE(station.process().exitCode(), 0);
}

// The station's lines never hold it up: with its standard output full and never read, it prints
// a batch and ends on SIGTERM.
void TestHeadlessCrash::aStalledReaderDoesNotStopTheStation() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certificate = dir.filePath(QStringLiteral("instance.pem"));
    Program instance(QStringLiteral(BRIVEL_TEST_INSTANCE));
    QVERIFY(instance.start({QStringLiteral("--certificate"), certificate,
                            QStringLiteral("--labels"), QStringLiteral("8")}));
    QVERIFY(waitUntil([&] { return !instance.lines().isEmpty(); }, 10000));
    const json ready = json::parse(instance.lines().first().toStdString());
    const QString link = QString::fromStdString(ready["link"].get<std::string>());

    // A state folder of its own: the keyring holds the doubt that the tests before left.
    StalledOutput station;
    QVERIFY(station.start({QStringLiteral("--headless"), QStringLiteral("--state-dir"),
                           dir.filePath(QStringLiteral("state")), QStringLiteral("--paper-ready"),
                           QStringLiteral("--automatic"), QStringLiteral("--pair"), link,
                           QStringLiteral("--virtual-printer"),
                           dir.filePath(QStringLiteral("printer")), QStringLiteral("--extra-ca"),
                           certificate, QStringLiteral("--poll-interval"), QStringLiteral("200")}));
    QVERIFY2(waitUntil([&] { return countRequests(instance, "POST", "/report") == 8; }, 60000),
             qPrintable(QString::number(countRequests(instance, "POST", "/report"))));
    QCOMPARE(station.stop(SIGTERM, 10000), 0);
}

QTEST_GUILESS_MAIN(TestHeadlessCrash)
#include "test_headless_crash.moc"
