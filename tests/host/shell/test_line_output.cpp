// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/line_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The two ends of a pipe, or of a stream socket pair; whatever is still open is closed with it.
struct Channel {
    int reader = -1;
    int writer = -1;

    explicit Channel(bool socket = false) {
        int ends[2] = {-1, -1};
        const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                                : ::pipe2(ends, O_CLOEXEC);
        if (made == 0) {
            reader = ends[0];
            writer = ends[1];
        }
    }
    ~Channel() {
        closeReader();
        closeWriter();
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void closeReader() {
        if (reader >= 0) {
            ::close(reader);
        }
        reader = -1;
    }
    void closeWriter() {
        if (writer >= 0) {
            ::close(writer);
        }
        writer = -1;
    }
    // Bytes written and not read yet.
    int waiting() const {
        int count = 0;
        return ::ioctl(reader, FIONREAD, &count) == 0 ? count : 0;
    }
};

// Reads a descriptor to its end on a thread of its own.
class Drain {
public:
    explicit Drain(int fd)
        : thread_([this, fd] {
              char buffer[65536];
              for (;;) {
                  const ssize_t got = ::read(fd, buffer, sizeof buffer);
                  if (got > 0) {
                      data_.append(buffer, got);
                  } else if (got == 0 || errno != EINTR) {
                      return;
                  }
              }
          }) {}
    ~Drain() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Everything read, once the last writer has closed its end.
    QByteArrayList lines() {
        thread_.join();
        QByteArrayList lines = data_.split('\n');
        if (lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

private:
    QByteArray data_;
    std::thread thread_;
};

// Runs `calls` on another thread and tells whether they returned within `bound`. Calls stuck
// behind the reader are freed by closing the reader, so that a fault fails the test instead of
// hanging it (that thread blocks SIGPIPE so that the failure is reported; the writer threads
// never inherit its mask).
bool returnsWithin(Channel& channel, const std::function<void()>& calls,
                   std::chrono::milliseconds bound) {
    std::atomic<bool> done = false;
    std::thread caller([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        calls();
        done = true;
    });
    const bool prompt = QTest::qWaitFor([&] { return done.load(); }, int(bound.count()));
    if (!prompt) {
        channel.closeReader();
    }
    caller.join();
    return prompt;
}

// A line of exactly `bytes` bytes once encoded, its line end included.
QString numbered(int number, int bytes) {
    const QString start = QStringLiteral("ligne %1 · ").arg(number, 5, 10, QLatin1Char('0'));
    return start + QString(bytes - 1 - int(start.toUtf8().size()), QLatin1Char('x'));
}

QByteArray lostNotice(int count) {
    return count == 1 ? QByteArrayLiteral("1 ligne perdue : la sortie n’était pas lue.")
                      : QStringLiteral("%1 lignes perdues : la sortie n’était pas lue.")
                            .arg(count)
                            .toUtf8();
}

// A JOURNAL_STREAM value from a pattern naming the file of `fd`: {dev} and {ino} are its
// device and inode, {dev+1} and {ino+1} the next numbers.
QByteArray streamValue(QByteArray pattern, int fd) {
    struct stat status = {};
    ::fstat(fd, &status);
    const auto device = quint64(status.st_dev);
    const auto inode = quint64(status.st_ino);
    return pattern.replace("{dev+1}", QByteArray::number(device + 1))
        .replace("{ino+1}", QByteArray::number(inode + 1))
        .replace("{dev}", QByteArray::number(device))
        .replace("{ino}", QByteArray::number(inode));
}

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

bool pipeSignalIsDefault() {
    struct sigaction current = {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

}  // namespace

// The standard output of the station without a window, through real pipes and sockets: a
// reader that stalls or leaves never holds up the caller nor ends the program.
class TestLineOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A SIGPIPE that reached this process would end it, as it would the program.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t blocked;
        pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
        QVERIFY(!sigismember(&blocked, SIGPIPE));
        qunsetenv("JOURNAL_STREAM");
    }
    void cleanup() { qunsetenv("JOURNAL_STREAM"); }

    void writesEveryLineInOrder_data() {
        QTest::addColumn<bool>("socket");
        QTest::addColumn<QByteArray>("stream");  // JOURNAL_STREAM, "-" for none
        QTest::addColumn<bool>("prefixed");
        // clang-format off
        QTest::addRow("plain pipe")        << false << QByteArray("-")             << false;
        QTest::addRow("journal's stream")  << true  << QByteArray("{dev}:{ino}")   << true;
        QTest::addRow("journal on a pipe") << false << QByteArray("{dev}:{ino}")   << true;
        QTest::addRow("another stream")    << true  << QByteArray("{dev}:{ino+1}") << false;
        QTest::addRow("malformed stream")  << true  << QByteArray("{dev}-{ino}")   << false;
        // clang-format on
    }
    void writesEveryLineInOrder() {
        QFETCH(bool, socket);
        QFETCH(QByteArray, stream);
        QFETCH(bool, prefixed);
        Channel channel(socket);
        QVERIFY(channel.writer >= 0);
        if (stream != "-") {
            qputenv("JOURNAL_STREAM", streamValue(stream, channel.writer));
        }
        Drain drain(channel.reader);
        auto output = std::make_unique<LineOutput>(channel.writer);
        QCOMPARE(output->journal(), prefixed);

        const LineOutput::Weight weights[] = {
            LineOutput::Weight::Error, LineOutput::Weight::Warning, LineOutput::Weight::Info};
        const char* prefixes[] = {"<3>", "<4>", "<6>"};
        // As many lines at once as the queue holds: none may be lost, however slow the reader.
        QByteArrayList expected;
        for (int i = 0; i < 999; ++i) {
            const QString line =
                QStringLiteral("Étiquette %1 imprimée · « CMD-%1 » en 2 s…").arg(i);
            output->write(line, weights[i % 3]);
            expected << (prefixed ? QByteArray(prefixes[i % 3]) : QByteArray()) + line.toUtf8();
        }
        // Without a weight, a line is information.
        output->write(QStringLiteral("fin"));
        expected << (prefixed ? QByteArrayLiteral("<6>fin") : QByteArrayLiteral("fin"));
        QVERIFY(output->flush(10s));
        output.reset();
        channel.closeWriter();
        QCOMPARE(drain.lines(), expected);
    }

    void keepsTheNewestLines_data() {
        QTest::addColumn<int>("writes");
        QTest::addColumn<int>("lineBytes");
        QTest::addColumn<int>("maxLines");  // 0: the default limits
        QTest::addColumn<bool>("nonBlocking");
        QTest::addColumn<int>("lost");
        // Default limits: 1,000 lines, 256 KiB. The first write is a line longer than the pipe
        // holds: the writer is stuck in it while the others come.
        // clang-format off
        QTest::addRow("short lines, line bound") << 10000 << 40   << 0 << false << 8999;
        QTest::addRow("long lines, byte bound")  << 2000  << 1024 << 0 << false << 1743;
        QTest::addRow("non-blocking descriptor") << 10000 << 40   << 0 << true  << 8999;
        QTest::addRow("a single line lost")      << 5     << 40   << 3 << false << 1;
        // clang-format on
    }
    void keepsTheNewestLines() {
        QFETCH(int, writes);
        QFETCH(int, lineBytes);
        QFETCH(int, maxLines);
        QFETCH(bool, nonBlocking);
        QFETCH(int, lost);
        Channel pipe;
        QVERIFY(pipe.writer >= 0);
        if (nonBlocking) {
            ::fcntl(pipe.writer, F_SETFL, ::fcntl(pipe.writer, F_GETFL) | O_NONBLOCK);
        }
        LineOutput::Limits limits;
        if (maxLines > 0) {
            limits.lines = std::size_t(maxLines);
        }
        auto output = std::make_unique<LineOutput>(pipe.writer, limits);
        const QString first(::fcntl(pipe.writer, F_GETPIPE_SZ) + 1000, QLatin1Char('a'));
        QVERIFY2(returnsWithin(
                     pipe, [&] { output->write(first); }, 5s),
                 "write() waited for the reader");
        QVERIFY(QTest::qWaitFor([&] { return pipe.waiting() > 0; }, 5000));

        QVERIFY2(returnsWithin(
                     pipe,
                     [&] {
                         for (int i = 1; i < writes; ++i) {
                             output->write(numbered(i, lineBytes));
                         }
                     },
                     5s),
                 "write() waited for the reader");
        QVERIFY(!output->flush(50ms));

        // The reader catches up.
        Drain drain(pipe.reader);
        QVERIFY(output->flush(10s));
        output.reset();
        pipe.closeWriter();
        const QByteArrayList lines = drain.lines();
        const int kept = writes - 1 - lost;
        QCOMPARE(lines.size(), 2 + kept);
        QCOMPARE(lines.at(0), first.toUtf8());
        QCOMPARE(lines.at(1), lostNotice(lost));
        for (int i = 0; i < kept; ++i) {
            QCOMPARE(lines.at(2 + i), numbered(writes - kept + i, lineBytes).toUtf8());
        }
    }

    void survivesAReaderThatLeaves_data() {
        QTest::addColumn<bool>("socket");
        QTest::addColumn<bool>("midLine");  // the reader leaves while a line is being written
        // clang-format off
        QTest::addRow("pipe, reader gone first")        << false << false;
        QTest::addRow("pipe, reader leaves mid-line")   << false << true;
        QTest::addRow("socket, reader gone first")      << true  << false;
        QTest::addRow("socket, reader leaves mid-line") << true  << true;
        // clang-format on
    }
    void survivesAReaderThatLeaves() {
        QFETCH(bool, socket);
        QFETCH(bool, midLine);
        Channel channel(socket);
        QVERIFY(channel.writer >= 0);
        LineOutput output(channel.writer);
        if (midLine) {
            // Longer than any pipe or socket buffer.
            QVERIFY2(returnsWithin(
                         channel, [&] { output.write(QString(4 << 20, QLatin1Char('a'))); }, 5s),
                     "write() waited for the reader");
            QVERIFY(QTest::qWaitFor([&] { return channel.waiting() > 0; }, 5000));
        }
        channel.closeReader();
        for (int i = 0; i < 100; ++i) {
            output.write(numbered(i, 80), LineOutput::Weight::Error);
        }
        QVERIFY(output.flush(5s));
        output.write(QStringLiteral("encore une"));
        QVERIFY(output.flush(5s));
        // Still running; and not by ignoring the signal for the whole program.
        QVERIFY(pipeSignalIsDefault());
    }

    void recognisesTheJournalStream_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("descriptor");  // "same", "other" file, "closed", "none"
        QTest::addColumn<bool>("journal");
        const QString same = QStringLiteral("same");
        const QString other = QStringLiteral("other");
        const QString closed = QStringLiteral("closed");
        const QString none = QStringLiteral("none");
        // clang-format off
        QTest::addRow("its device and inode") << QByteArray("{dev}:{ino}")       << same   << true;
        QTest::addRow("another inode")        << QByteArray("{dev}:{ino+1}")     << same   << false;
        QTest::addRow("another device")       << QByteArray("{dev+1}:{ino}")     << same   << false;
        QTest::addRow("another file")         << QByteArray("{dev}:{ino}")       << other  << false;
        QTest::addRow("closed descriptor")    << QByteArray("{dev}:{ino}")       << closed << false;
        QTest::addRow("no descriptor")        << QByteArray("{dev}:{ino}")       << none   << false;
        QTest::addRow("empty")                << QByteArray("")                  << same   << false;
        QTest::addRow("colon alone")          << QByteArray(":")                 << same   << false;
        QTest::addRow("no inode")             << QByteArray("{dev}:")            << same   << false;
        QTest::addRow("no device")            << QByteArray(":{ino}")            << same   << false;
        QTest::addRow("no colon")             << QByteArray("{dev}{ino}")        << same   << false;
        QTest::addRow("three fields")         << QByteArray("{dev}:{ino}:0")     << same   << false;
        QTest::addRow("plus sign")            << QByteArray("+{dev}:{ino}")      << same   << false;
        QTest::addRow("minus sign")           << QByteArray("{dev}:-{ino}")      << same   << false;
        QTest::addRow("space")                << QByteArray("{dev}: {ino}")      << same   << false;
        QTest::addRow("line end")             << QByteArray("{dev}:{ino}\n")     << same   << false;
        QTest::addRow("trailing letter")      << QByteArray("{dev}:{ino}x")      << same   << false;
        QTest::addRow("beyond 64 bits")       << QByteArray("{dev}:{ino}000000000000000000000") << same << false;
        // clang-format on
    }
    void recognisesTheJournalStream() {
        QFETCH(QByteArray, stream);
        QFETCH(QString, descriptor);
        QFETCH(bool, journal);
        Channel channel(true);
        Channel other(true);
        QVERIFY(channel.writer >= 0 && other.writer >= 0);
        const QByteArray value = streamValue(stream, channel.writer);
        int fd = channel.writer;
        if (descriptor == QStringLiteral("other")) {
            fd = other.writer;
        } else if (descriptor == QStringLiteral("closed")) {
            fd = ::dup(channel.writer);
            ::close(fd);
        } else if (descriptor == QStringLiteral("none")) {
            fd = -1;
        }
        QCOMPARE(LineOutput::isJournal(value, fd), journal);
    }

    void leavesAStuckWriterBehind() {
        Channel pipe;
        QVERIFY(pipe.writer >= 0);
        const int threadsBefore = threadCount();
        LineOutput::Limits limits;
        limits.closeWait = 100ms;
        auto output = std::make_unique<LineOutput>(pipe.writer, limits);
        const QString first(::fcntl(pipe.writer, F_GETPIPE_SZ) + 1000, QLatin1Char('a'));
        QVERIFY2(returnsWithin(
                     pipe,
                     [&] {
                         output->write(first);
                         output->write(QStringLiteral("jamais lue"));
                     },
                     5s),
                 "write() waited for the reader");
        QVERIFY(QTest::qWaitFor([&] { return pipe.waiting() > 0; }, 5000));

        QVERIFY2(returnsWithin(
                     pipe, [&] { output.reset(); }, limits.closeWait + 2s),
                 "the destructor waited for the reader");
        // The writer is still stuck, detached; it ends once its write fails.
        QCOMPARE(threadCount(), threadsBefore + 1);
        pipe.closeReader();
        QVERIFY(QTest::qWaitFor([&] { return threadCount() == threadsBefore; }, 5000));
    }
};

QTEST_GUILESS_MAIN(TestLineOutput)
#include "test_line_output.moc"
