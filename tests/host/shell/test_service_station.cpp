// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a system service runs it: no session bus, its state in a private folder, and
// the service manager's notify protocol on a datagram socket of the test's own.

#include "support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using json = nlohmann::ordered_json;
using namespace Qt::Literals::StringLiterals;

namespace {

// A service manager's end of the notify protocol: every datagram received, with its time.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path) {
        // Non-blocking, so that the reading loop below ends when the queue is empty instead of
        // hanging the test. Close-on-exec keeps the descriptor out of the programs the test
        // starts.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // At most one byte less than the field is copied, so the zeroed last byte always ends the
        // path.
        std::memcpy(address.sun_path, name.constData(),
                    std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        // Only remembered here, since a constructor cannot end a test with QVERIFY; the test asks
        // bound() before it starts the program.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char buffer[4096];
            ssize_t size;
            // One activation may stand for several datagrams, so the queue is emptied each time.
            // Each recv gives one whole datagram, which keeps the messages apart without any
            // framing.
            while ((size = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
                // The clock is started after this handler is connected, but the handler runs only
                // once the event loop turns, so the time is already valid.
                messages_.append({clock_.elapsed(), QString::fromUtf8(buffer, size)});
            }
        });
        clock_.start();
    }
    ~NotifySocket() {
        // The notifier goes first, so that it never watches a closed descriptor.
        notifier_.reset();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    struct Message {
        qint64 at;
        QString text;
    };
    // Grows only while the test turns its event loop; datagrams sent in between wait in the
    // socket.
    const QList<Message>& messages() const { return messages_; }
    // Counts datagrams that hold the text as a whole line, not as a fragment: "READY=1\nSTATUS=x"
    // counts once for READY=1, and "WATCHDOG=10" would not count for WATCHDOG=1.
    int count(const QString& part) const {
        int n = 0;
        for (const auto& message : messages_) {
            n += message.text.split(u'\n').contains(part) ? 1 : 0;
        }
        return n;
    }
    // Gives the texts in order of arrival, so last() is the current status. The 7 is the length of
    // "STATUS=".
    QStringList statuses() const {
        QStringList found;
        for (const auto& message : messages_) {
            for (const QString& line : message.text.split(u'\n')) {
                if (line.startsWith(QStringLiteral("STATUS="))) {
                    found.append(line.mid(7));
                }
            }
        }
        return found;
    }
    qint64 now() const { return clock_.elapsed(); }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    QElapsedTimer clock_;
    QList<Message> messages_;
};

int requestCount(const QStringList& lines, const std::string& method, const std::string& suffix) {
    int count = 0;
    for (const QString& line : lines) {
        // With exceptions turned off, a line that is not JSON gives a discarded value, which is
        // not an object and is passed over. The path is compared by its end only, so whatever
        // precedes the suffix is free.
        const json parsed = json::parse(line.toStdString(), nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == "request" &&
            parsed.value("method", "") == method && parsed.value("path", "").ends_with(suffix)) {
            ++count;
        }
    }
    return count;
}

}  // namespace

// Each test makes its own folder and processes, so none depends on another having run.
class TestServiceStation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pairsPrintsAndKeepsTheWatchdogFed() {
        // Declared first and so destroyed last: the processes below are ended before the folder
        // they use is removed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString certificate = dir.filePath(QStringLiteral("instance.pem"));
        const QString state = dir.filePath(QStringLiteral("state"));

        QProcess instance;
        QStringList instanceLines;
        QByteArray buffer;
        connect(&instance, &QProcess::readyReadStandardOutput, [&] {
            buffer += instance.readAllStandardOutput();
            qsizetype end;
            // Output comes in arbitrary pieces. Whole lines are taken off and the rest waits for
            // more: "ab\ncd" gives the line "ab" and leaves "cd" in the buffer.
            while ((end = buffer.indexOf('\n')) >= 0) {
                instanceLines.append(QString::fromUtf8(buffer.left(end)));
                buffer.remove(0, end + 1);
            }
        });
        instance.start(QStringLiteral(BRIVEL_TEST_INSTANCE),
                       {QStringLiteral("--certificate"), certificate, QStringLiteral("--labels"),
                        QStringLiteral("3")});
        // The instance's first line carries the pairing link, so nothing can go on before it has
        // come.
        QVERIFY(waitUntil([&] { return !instanceLines.isEmpty(); }, 10000));
        const json ready = json::parse(instanceLines.first().toStdString());
        const QString link = QString::fromStdString(ready["link"].get<std::string>());

        // The environment of a system service: no session bus, no desktop.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        QDir().mkpath(dir.filePath(QStringLiteral("run")));
        // Qt accepts a runtime folder only when its owner alone has access.
        QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Shared by the pairing command and the station. The common state folder is what carries
        // the pairing from the first to the second, and the instance's own certificate is given as
        // an authority so that both can trust it.
        const QStringList common{QStringLiteral("--headless"), QStringLiteral("--state-dir"), state,
                                 QStringLiteral("--extra-ca"), certificate};

        // Pairing, as the operator's command does it.
        QProcess pairing;
        pairing.setProcessEnvironment(environment);
        pairing.start(
            QStringLiteral(BRIVEL_PRINT),
            common + QStringList{QStringLiteral("--pair"), link, QStringLiteral("--pair-only")});
        QVERIFY(pairing.waitForFinished(30000));
        const QString paired = QString::fromUtf8(pairing.readAllStandardOutput());
        QCOMPARE(pairing.exitCode(), 0);
        QVERIFY2(paired.contains(QStringLiteral("Poste associé")), qPrintable(paired));
        QFileInfo saved(state + QStringLiteral("/brivel_print_connections_v1"));
        QVERIFY(saved.exists());
        // Keeps only the bits for group and others, which must all be clear: 0600 passes, while
        // 0640 leaves ReadGroup and fails.
        QCOMPARE(saved.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());

        // The station, under a watchdog of 400 ms: a keep-alive every 200 ms.
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.bound());
        // Set only now, after the socket is bound: a datagram sent to a path nobody has bound is
        // lost. The pairing command has already run without this variable.
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("notify")));
        environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
        QProcess station;
        station.setProcessEnvironment(environment);
        station.start(
            QStringLiteral(BRIVEL_PRINT),
            common + QStringList{QStringLiteral("--paper-ready"), QStringLiteral("--automatic"),
                                 QStringLiteral("--virtual-printer"),
                                 dir.filePath(QStringLiteral("printer")),
                                 QStringLiteral("--poll-interval"), QStringLiteral("200")});
        QVERIFY(waitUntil([&] { return notify.count(QStringLiteral("READY=1")) == 1; }, 20000));
        // The instance was started with three labels, so three reports mean that each has been
        // through the printer.
        QVERIFY2(
            waitUntil([&] { return requestCount(instanceLines, "POST", "/report") == 3; }, 60000),
            qPrintable(QString::fromUtf8(station.readAllStandardOutput())));
        const QStringList statuses = notify.statuses();
        // At least three, one for each label; a status sent more than once does no harm.
        QVERIFY2(statuses.filter(QStringLiteral("Impression de l’étiquette")).size() >= 3,
                 qPrintable(statuses.join(u'\n')));
        // Waited for instead of read once, since the last status may come after the third report.
        QVERIFY2(waitUntil(
                     [&] {
                         // last() needs a list that is not empty, which the check above on the
                         // printing statuses has made sure of.
                         return notify.statuses().last().startsWith(
                             QStringLiteral("En attente de travaux"));
                     },
                     10000),
                 qPrintable(notify.statuses().join(u'\n')));

        // The keep-alive comes from the event loop: none while the program is stopped.
        QVERIFY(waitUntil([&] { return notify.count(QStringLiteral("WATCHDOG=1")) >= 3; }, 5000));
        ::kill(station.processId(), SIGSTOP);
        // Lets the datagrams sent before the stop be read first, so that they are not taken for
        // new ones.
        QTest::qWait(100);
        const int before = notify.count(QStringLiteral("WATCHDOG=1"));
        // At one keep-alive every 200 ms, a running program would have sent about three in this
        // time, so an unchanged count is no accident of timing.
        QTest::qWait(700);
        QCOMPARE(notify.count(QStringLiteral("WATCHDOG=1")), before);
        ::kill(station.processId(), SIGCONT);
        // Two more after the stop show that the beat has resumed, and not just that one late
        // message got out.
        QVERIFY(waitUntil([&] { return notify.count(QStringLiteral("WATCHDOG=1")) >= before + 2; },
                          5000));

        // A clean stop says so, and ends with status 0.
        station.terminate();
        QVERIFY(station.waitForFinished(15000));
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), 0);
        // The program has already ended, but its datagram stays queued in the test's socket until
        // the event loop turns and reads it.
        QVERIFY(waitUntil([&] { return notify.count(QStringLiteral("STOPPING=1")) == 1; }, 5000));
        instance.terminate();
        instance.waitForFinished(5000);
    }

    // A folder that others may read is refused at start, as a set-up to mend (EX_CONFIG).
    void anOpenFolderIsRefused() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString state = dir.filePath(QStringLiteral("state"));
        QVERIFY(QDir().mkpath(state));
        // Mode 0705: the owner has full access and others may read and enter, which is the one
        // thing wrong with this start.
        QVERIFY(QFile::setPermissions(state, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther));
        QProcess station;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        station.setProcessEnvironment(environment);
        station.start(QStringLiteral(BRIVEL_PRINT),
                      {QStringLiteral("--headless"), QStringLiteral("--state-dir"), state});
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(station.exitCode(), 78);
        QVERIFY(!QString::fromUtf8(station.readAllStandardError()).isEmpty());
    }

    void refusalsReachTheJournalAsErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        // clang-format off
        QTest::addRow("state folder others may read") << QStringList{u"--state-dir"_s, u"{open}"_s}           << 78;
        // The status separates the causes: 78 for the folder, 1 for an option that is not known, 2
        // for a value that cannot be used.
        QTest::addRow("unknown option")               << QStringList{u"--fly"_s}                              << 1;
        QTest::addRow("option with a bad value")      << QStringList{u"--virtual-printer-pace"_s, u"x"_s}     << 2;
        // clang-format on
    }

    // Under a service manager whose journal reads both outputs, each sentence that ends the
    // program carries the error weight, so that « journalctl -p warning » shows why it stopped.
    void refusalsReachTheJournalAsErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString open = dir.filePath(u"state"_s);
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
        // The data rows are built before the temporary folder exists, so they hold a mark that is
        // replaced here. Rows without the mark are unchanged.
        arguments.replaceInStrings(u"{open}"_s, open);

        // The journal's end of a stream, and the program's, as systemd connects them.
        int ends[2];
        // The test reads from ends[0] and the program writes to ends[1]. Both are close-on-exec,
        // so the program inherits neither under its original number.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        struct stat stream = {};
        QCOMPARE(::fstat(ends[1], &stream), 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // systemd gives this variable as device:inode of the stream. A program compares it with
        // its own output to learn whether the journal reads it, so the numbers must be those of
        // the very socket it will write to.
        environment.insert(u"JOURNAL_STREAM"_s,
                           u"%1:%2"_s.arg(quint64(stream.st_dev)).arg(quint64(stream.st_ino)));
        environment.insert(u"XDG_RUNTIME_DIR"_s, dir.filePath(u"run"_s));
        QProcess station;
        station.setProcessEnvironment(environment);
        const int programEnd = ends[1];
        // Runs in the child between fork and exec, where only calls such as dup2 are allowed. The
        // copies refer to the same socket, so their device and inode match the variable, and they
        // lack the close-on-exec flag, so they outlive the exec.
        station.setChildProcessModifier([programEnd] {
            ::dup2(programEnd, STDOUT_FILENO);
            ::dup2(programEnd, STDERR_FILENO);
        });
        station.start(QStringLiteral(BRIVEL_PRINT), QStringList{u"--headless"_s} + arguments);
        ::close(ends[1]);
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(station.exitCode(), status);
        QByteArray written;
        char buffer[4096];
        ssize_t size;
        // read gives 0 only when every copy of the program's end is closed. The test closed its
        // own after the start and the child's went with its exit; with one still open, this loop
        // would never end.
        while ((size = ::read(ends[0], buffer, sizeof buffer)) > 0) {
            written.append(buffer, size);
        }
        ::close(ends[0]);
        const QStringList lines = QString::fromUtf8(written).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), "nothing was written");
        for (const QString& line : lines) {
            // "<3>" is the error level of syslog. The journal makes an entry of each line, so a
            // message of several lines needs the prefix on every one.
            QVERIFY2(line.startsWith(u"<3>"_s), qPrintable(lines.join(u'\n')));
        }
    }
};

QTEST_GUILESS_MAIN(TestServiceStation)
#include "test_service_station.moc"
