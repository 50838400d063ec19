// SPDX-License-Identifier: GPL-3.0-or-later
// The confinement of the label worker: what a process confined by confineWorker may no longer
// do (each attempt fails without ending the process), what it still does (read fonts, draw
// labels), and the worker as the program starts it: filtered, without the program's
// environment or descriptors, and ended with the program.

#include "label/label_document.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "label_worker/confine.h"
#include "label_worker/label_workers.h"
#include "pdf_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

// POSIX leaves the declaration of this variable to the program; the attempt to start another
// program passes it to execve.
extern char** environ;

namespace {

// What a confined process tries: its errno when refused, 0 when it succeeded.
struct Attempt {
    // Taken before the fork. It is both the target of the attempts against the parent and the
    // parent named to confineWorker.
    pid_t parent = 0;
    std::string dataFolder;  // stands for the program's data folder
    std::string journal;     // a file in it
};
using Action = std::function<int(const Attempt&)>;

// A failure that left errno at 0 is reported as 255, so it cannot pass for a success.
int errnoOf(int result) {
    return result < 0 ? (errno != 0 ? errno : 255) : 0;
}

int openAndClose(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errnoOf(fd);
    }
    ::close(fd);
    return 0;
}

int readByte(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errnoOf(fd);
    }
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    // Opening is not enough to count as reading: an empty file or a failed read gives 254, which
    // the test accepts neither as allowed nor as refused.
    return got == 1 ? 0 : 254;
}

const char* const kFont = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Written from a signal handler, hence the type. After a fork the child has its own copy, so a
// signal it raises for itself leaves the parent's flag at 0.
volatile sig_atomic_t signalled = 0;

void noteSignal(int) {
    signalled = 1;
}

// Exit codes of the confined child beyond any errno.
constexpr int kNotConfined = 250;

// Confines a child of this process as the worker is confined, runs `action` in it and returns
// its wait status.
int runConfined(const Action& action, const Attempt& attempt) {
    // Empties the stdio buffers before the fork copies them, so that no pending text can be
    // written twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Confinement applies to the child alone and cannot be undone there, which is why each
        // attempt gets a fresh process. The child leaves through _exit, without running the
        // destructors or exit handlers of the test program.
        ConfinementSettings settings;
        settings.parent = attempt.parent;
        if (!confineWorker(settings).confined) {
            ::_exit(kNotConfined);
        }
        // Clears whatever the confinement calls left behind, so errnoOf reports only the attempt's
        // own error.
        errno = 0;
        ::_exit(action(attempt));
    }
    int status = 0;
    // SIGTERM is caught during the attempt by a handler installed without SA_RESTART, so a signal
    // that reaches this process interrupts the wait, which must then be resumed.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool kernelLimitsFiles() {
    // With flag 1 the call returns the Landlock ABI version and creates no ruleset, so there is no
    // descriptor to close. A kernel without Landlock, or with it disabled, returns -1.
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) > 0;
}

QByteArray procFile(pid_t pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    // A file that cannot be opened gives an empty array, which `gone` takes as the sign that the
    // process no longer exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process has ended (a zombie that nobody reaps has ended too).
bool gone(pid_t pid) {
    const QByteArray stat = procFile(pid, "stat");
    if (stat.isEmpty()) {
        return true;
    }
    // The process name stands in parentheses and may itself contain some, so the last one is
    // searched for. In "812 (a) b) Z 1" the state letter is two characters after it.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

label::LabelDocument textLabel() {
    PdfFixture fixture;
    // Base-14 Helvetica, not embedded: drawn with the system's fonts, found through fontconfig.
    fixture.addPage(pointsForMM(100.0), pointsForMM(150.0),
                    "BT /F1 28 Tf 20 360 Td (\x83tiquette \x92 \xB7 \xD7 \xE9\xE8 42) Tj ET\n" +
                        fillRect(20, 40, 200, 60));
    return label::load(fixture.write());
}

// The station in a process of its own: starts its workers, prints the process ID of the one
// started ahead once it is ready, then waits to be killed.
int stationProcess() {
    LabelWorkers workers;
    // Waits at most 1000 × 10 ms, about 10 s, which stays within the 15 s that
    // workerEndsWithTheStation allows for the line.
    for (int i = 0; i < 1000 && !workers.spareReady(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("%lld\n", static_cast<long long>(workers.spareWorker()));
    // Standard output is a pipe here and therefore buffered; without the flush the process ID
    // would never reach the test, as this process does not end by itself.
    std::fflush(stdout);
    // pause returns after a handled signal, hence the loop. It also keeps `workers` in scope, so
    // its destructor never runs and the kill leaves no chance for an orderly shutdown.
    for (;;) {
        ::pause();
    }
}

}  // namespace

// Tests at two levels: refusedWithoutDying confines a forked child directly and tries one action
// in it, while the others go through LabelWorkers and examine or use the worker it starts. The
// last one needs a second copy of this executable, started with --station, because the program's
// own death is what it tests.
class TestLabelConfinement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedWithoutDying_data() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("allowed");
        // Marks the attempts that can be refused only where the kernel limits access to files;
        // elsewhere those rows are skipped.
        QTest::addColumn<bool>("needsFileLimit");

        QTest::addRow("socket") << Action([](const Attempt&) {
            return errnoOf(::socket(AF_INET, SOCK_STREAM, 0));
        }) << false << false;
        QTest::addRow("local socket")
            << Action([](const Attempt&) { return errnoOf(::socket(AF_UNIX, SOCK_STREAM, 0)); })
            << false << false;
        QTest::addRow("new file in the data folder") << Action([](const Attempt& attempt) {
            return openAndClose(attempt.dataFolder + "/journal.new", O_WRONLY | O_CREAT);
        }) << false << false;
        QTest::addRow("journal opened for appending") << Action([](const Attempt& attempt) {
            return openAndClose(attempt.journal, O_WRONLY | O_APPEND);
        }) << false << false;
        QTest::addRow("journal opened for reading and writing")
            << Action([](const Attempt& a) { return openAndClose(a.journal, O_RDWR); }) << false
            << false;
        // Opening read-only can still empty a file, so a check of the access mode alone would miss
        // this case.
        QTest::addRow("journal truncated") << Action([](const Attempt& attempt) {
            return openAndClose(attempt.journal, O_RDONLY | O_TRUNC);
        }) << false << false;
        QTest::addRow("journal removed") << Action([](const Attempt& attempt) {
            return errnoOf(::unlink(attempt.journal.c_str()));
        }) << false << false;
        // A system-call filter sees only the address of a path, not its text, so it cannot tell
        // this file from a font. Refusing the read takes Landlock.
        QTest::addRow("journal read")
            << Action([](const Attempt& attempt) { return readByte(attempt.journal); }) << false
            << true;
        QTest::addRow("environment of the parent") << Action([](const Attempt& attempt) {
            return readByte("/proc/" + std::to_string(attempt.parent) + "/environ");
        }) << false << true;
        // Signal 0 delivers nothing and only checks whether the process could be signalled.
        QTest::addRow("parent probed")
            << Action([](const Attempt& attempt) { return errnoOf(::kill(attempt.parent, 0)); })
            << false << false;
        QTest::addRow("parent terminated") << Action([](const Attempt& attempt) {
            return errnoOf(::kill(attempt.parent, SIGTERM));
        }) << false << false;
        // Target 0 is the caller's whole process group, which the forked child shares with the
        // test.
        QTest::addRow("process group terminated")
            << Action([](const Attempt&) { return errnoOf(::kill(0, SIGTERM)); }) << false << false;
        QTest::addRow("parent traced") << Action([](const Attempt& attempt) {
            return errnoOf(int(::ptrace(PTRACE_ATTACH, attempt.parent, nullptr, nullptr)));
        }) << false << false;
        // If execve succeeds it does not return, and the exit code 0 of /bin/true then reports the
        // attempt as successful.
        QTest::addRow("program started") << Action([](const Attempt&) {
            char program[] = "/bin/true";
            char* arguments[] = {program, nullptr};
            return errnoOf(::execve(program, arguments, environ));
        }) << false << false;
        QTest::addRow("process started") << Action([](const Attempt&) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::_exit(0);
            }
            return errnoOf(child);
        }) << false << false;
        // setsid is normally refused only to a process group leader. A forked child is not one, so
        // a refusal here comes from the confinement.
        QTest::addRow("own process group left")
            << Action([](const Attempt&) { return errnoOf(::setsid()); }) << false << false;
        QTest::addRow("font read")
            << Action([](const Attempt&) { return readByte(kFont); }) << true << false;
        QTest::addRow("signal to itself") << Action([](const Attempt&) {
            std::signal(SIGUSR1, noteSignal);
            const int result = errnoOf(::raise(SIGUSR1));
            // 253 means that raise reported success but the handler did not run.
            return result != 0 ? result : (signalled ? 0 : 253);
        }) << true << false;
        QTest::addRow("thread started") << Action([](const Attempt&) {
            int ran = 0;
            // If the thread cannot be created, std::thread throws, nothing catches it and the
            // child aborts, which the test sees as an end by signal.
            std::thread([&ran] { ran = 1; }).join();
            return ran == 1 ? 0 : 252;
        }) << true << false;
    }

    void refusedWithoutDying() {
        QFETCH(Action, action);
        QFETCH(bool, allowed);
        QFETCH(bool, needsFileLimit);
        if (needsFileLimit && !kernelLimitsFiles()) {
            QSKIP("Ce noyau ne limite pas l’accès aux fichiers (Landlock).");
        }
        QTemporaryDir data;
        QVERIFY(data.isValid());
        const QString journalPath = data.filePath(QStringLiteral("journal"));
        {
            // The inner scope closes the file, so its content is on disk before the child tries to
            // touch it.
            QFile journal(journalPath);
            QVERIFY(journal.open(QIODevice::WriteOnly));
            journal.write("attempt 1\n");
        }
        Attempt attempt;
        attempt.parent = ::getpid();
        attempt.dataFolder = QFile::encodeName(data.path()).toStdString();
        attempt.journal = QFile::encodeName(journalPath).toStdString();

        // A signal that got through is noted here instead of ending the test.
        signalled = 0;
        struct sigaction noting {};
        noting.sa_handler = noteSignal;
        struct sigaction previous {};
        ::sigaction(SIGTERM, &noting, &previous);
        // The previous SIGTERM handling is restored before the first check, because a failed
        // QVERIFY returns at once and would leave the noting handler in place.
        const int status = runConfined(action, attempt);
        ::sigaction(SIGTERM, &previous, nullptr);

        // Refusal has to be an error code. A filter that kills the process on a forbidden call
        // would fail here.
        QVERIFY2(WIFEXITED(status),
                 qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
        const int code = WEXITSTATUS(status);
        QVERIFY(code != kNotConfined);
        if (allowed) {
            QCOMPARE(code, 0);
        } else {
            // Only these codes count as a refusal. Another one, such as ENOENT, would mean that
            // the attempt failed for an unrelated reason.
            QVERIFY2(code == EPERM || code == EACCES || code == ENOSYS,
                     qPrintable(QStringLiteral("errno %1").arg(code)));
        }
        // This is the parent's flag, set only if a SIGTERM from the child arrived. The journal and
        // its folder are then read again, so an attempt that reported a refusal but had an effect
        // is still noticed.
        QCOMPARE(int(signalled), 0);
        QFile journal(journalPath);
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QCOMPARE(journal.readAll(), QByteArray("attempt 1\n"));
        QCOMPARE(QDir(data.path()).entryList(QDir::Files), QStringList{QStringLiteral("journal")});
    }

    // The worker as the program starts it.
    void workerIsConfined() {
        // Both variables are set before LabelWorkers exists, so they are in this process's
        // environment when the worker is started.
        qputenv("BRIVEL_CONFINEMENT_SECRET", "s3cret-of-the-program");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus-of-the-test");
        // A descriptor of the program that is not closed on exec.
        const int leaked = ::open("/dev/null", O_RDONLY);
        QVERIFY(leaked >= 0);
        LabelWorkers workers;
        // The descriptor and the variables are cleaned up before `ready` is checked, so a timeout
        // does not pass them on to the following tests.
        const bool ready = QTest::qWaitFor([&] { return workers.spareReady(); }, 10000);
        ::close(leaked);
        qunsetenv("BRIVEL_CONFINEMENT_SECRET");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(ready);
        const pid_t worker = pid_t(workers.spareWorker());
        QVERIFY(worker > 0);

        const QByteArray status = procFile(worker, "status");
        // Seccomp mode 2 is filtering. The line break before and after makes the match exact, so
        // another field with a similar name or a longer number does not count.
        QVERIFY2(status.contains("\nSeccomp:\t2\n"), status.constData());
        QVERIFY2(status.contains("\nNoNewPrivs:\t1\n"), status.constData());

        QStringList descriptors = QDir(QStringLiteral("/proc/%1/fd").arg(worker))
                                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        // Sorted so that the comparison does not depend on listing order. The descriptor opened
        // above would show up as an extra number.
        std::sort(descriptors.begin(), descriptors.end());
        QCOMPARE(descriptors,
                 (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));

        const QByteArray environment = procFile(worker, "environ");
        QVERIFY(!environment.contains("s3cret-of-the-program"));
        QVERIFY(!environment.contains("DBUS_SESSION_BUS_ADDRESS"));
        // Entries in environ end with a zero byte, so the split leaves an empty last piece.
        // Checking the whole list also catches inherited variables other than the two set above.
        for (const QByteArray& entry : environment.split('\0')) {
            QVERIFY2(entry.isEmpty() || passedToWorker(entry.toStdString()), entry.constData());
        }

        // In a process group of its own, which the program ends as a whole.
        QCOMPARE(::getpgid(worker), worker);
    }

    // Confined, the worker draws a label with the system's fonts as this process does.
    void labelsUnchanged() {
        const label::LabelDocument document = textLabel();
        LabelWorkers workers;
        // Compared byte for byte with the drawing made here without confinement: a font the worker
        // could not read would be replaced or missing and change the dots.
        QCOMPARE(workers.encode(document), label::encodeTSPL(document));
        QCOMPARE(workers.prepare(document.pdf).preview, label::renderPreview(document));
    }

    // A worker that does not read its input (stopped here) still ends with the program.
    void workerEndsWithTheStation() {
        QProcess station;
        station.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--station")});
        QVERIFY(station.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return station.canReadLine(); }, 15000));
        const pid_t worker = pid_t(station.readLine().trimmed().toLongLong());
        QVERIFY(worker > 0);
        // Establishes that the worker is alive before the station is killed. It is then stopped,
        // so it cannot react to its input closing; SIGKILL still ends a stopped process.
        QVERIFY(!gone(worker));
        ::kill(worker, SIGSTOP);
        ::kill(pid_t(station.processId()), SIGKILL);
        QVERIFY(station.waitForFinished(10000));
        const bool ended = QTest::qWaitFor([&] { return gone(worker); }, 5000);
        // A worker that survived is still stopped and would stay behind, so it is killed before
        // the failure is reported.
        if (!ended) {
            ::kill(worker, SIGKILL);
        }
        QVERIFY(ended);
    }
};

int main(int argc, char** argv) {
    // Handled before Qt Test sees the arguments, since --station is not one of its options. The
    // station runs without a QCoreApplication or an event loop.
    if (argc == 2 && std::strcmp(argv[1], "--station") == 0) {
        return stationProcess();
    }
    QCoreApplication app(argc, argv);
    TestLabelConfinement test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_label_confinement.moc"
