// SPDX-License-Identifier: GPL-3.0-or-later
// The attempt journal at the start of a station that has printed for a long time: a journal of
// 100,000 attempts (about 200 days at 500 labels a day) is generated once, in the form the
// journal writes (one record per attempt, two index lines per print), then each start is run in a
// fresh process of its own: the printer bridge is made on the journal, as the program makes it,
// and the relay's first question goes over the printer channel ("jobAttempts" for a job printed
// before, then for a new one). Prints, for an empty journal and for the generated one (index
// intact, index missing, last index line torn), the time from making the bridge to the answer of
// each question, and the process's resident memory (VmRSS) and heap in use once answered, with
// the difference to the empty journal (targets: at most 0.1 s and 4 MB more).
//
// Usage: brivel-journal-bench [attempts] [--folder DIR]   (default 100000, a temporary folder;
//        a folder given is kept, and a journal already generated there is used again)

#include "channel/binary_messenger.h"
#include "print/attempt_journal.h"
#include "print/print_bridge.h"
#include "services/printer_service.h"
#include "shell/dialog_file_chooser.h"
#include "support/wait_within.h"
#include "usb/virtual_printer.h"

#include <malloc.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace std::chrono;

namespace {

const QString kInstance = QStringLiteral("https://boutique.brivel.example");

QString attemptId(int i) {
    return QStringLiteral("6F9619FF-8B86-4011-B42D-%1").arg(i, 12, 16, QLatin1Char('0')).toUpper();
}

QString jobId(int i) {
    return QStringLiteral("%1").arg(100000 + i);
}

// The record and index lines of attempt i, as the journal writes them (without its flushes):
// the write-ahead line, then the outcome's line; most labels were submitted, some failed before
// anything was sent, a few needed review.
bool generate(const QString& base, int attempts) {
    const QString folder = base + QStringLiteral("/RiraziRizez/attempts");
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QFile index(base + QStringLiteral("/RiraziRizez/attempts.index"));
    if (!index.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QString digest(64, QLatin1Char('a'));
    const qint64 start = QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
    for (int i = 0; i < attempts; ++i) {
        // 500 a day, one every 1 min 43 s or so.
        const QString at = QDateTime::fromSecsSinceEpoch(start + qint64(i) * 86400 / 500, Qt::UTC)
                               .toString(Qt::ISODate);
        const QString state = i % 50 == 7   ? QStringLiteral("failed_before_send")
                              : i % 97 == 3 ? QStringLiteral("needs_review")
                                            : QStringLiteral("submitted_to_device");
        const QString line = QStringLiteral(
                                 "{\"at\":\"%1\",\"id\":\"%2\",\"instance\":\"%3\",\"job\":\"%4\","
                                 "\"state\":\"%5\"}\n")
                                 .arg(at, attemptId(i), kInstance, jobId(i));
        index.write(line.arg(QStringLiteral("needs_review")).toUtf8());
        index.write(line.arg(state).toUtf8());
        QFile record(folder + QLatin1Char('/') + attemptId(i) + QStringLiteral(".json"));
        if (!record.open(QIODevice::WriteOnly)) {
            return false;
        }
        record.write(QStringLiteral("{\"at\":\"%1\",\"bytes\":%2,\"encoder\":\"130B-white1-v2\","
                                    "\"id\":\"%3\",\"instance\":\"%4\",\"job\":\"%5\","
                                    "\"printer\":\"7\",\"state\":\"%6\",\"streamSHA256\":\"%7\"}")
                         .arg(at)
                         .arg(state == u"failed_before_send" ? 0 : 61440)
                         .arg(attemptId(i), kInstance, jobId(i), state, digest)
                         .toUtf8());
    }
    return index.error() == QFileDevice::NoError;
}

// VmRSS of this process in kB.
long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

// One start, in this process: the bridge on the journal under `base`, then the two questions.
// Prints one line: "<ms to the first answer> <ms to the second> <VmRSS kB> <heap kB> <found>".
int runStart(const QString& base, int attempts) {
    QTemporaryDir printerFolder;
    BinaryMessenger messenger;
    QElapsedTimer elapsed;
    elapsed.start();
    PrintBridge bridge(
        messenger,
        std::make_unique<usb::VirtualPrinter>(printerFolder.filePath(QStringLiteral("printer")),
                                              usb::VirtualPrinterBehaviour{}),
        std::make_unique<NoFileChooser>(), AttemptJournal(base));
    NativePrinterService printer(messenger);
    // A job printed near the start of the journal's history, then one never printed.
    const QList<JournalAttempt> earlier = waitWithin(
        printer.jobAttempts(PrintedJob{kInstance, jobId(attempts > 10 ? 10 : 0)}), seconds(120));
    const double first = double(elapsed.nsecsElapsed()) / 1e6;
    const QList<JournalAttempt> none =
        waitWithin(printer.jobAttempts(PrintedJob{kInstance, QStringLiteral("new")}), seconds(120));
    const double second = double(elapsed.nsecsElapsed()) / 1e6;
    const struct mallinfo2 info = mallinfo2();
    std::printf("%.1f %.1f %ld %.0f %lld\n", first, second, residentKilobytes(),
                double(info.uordblks + info.hblkhd) / 1024.0,
                static_cast<long long>(earlier.size() + none.size()));
    return 0;
}

struct Start {
    double firstMs = 0;
    double secondMs = 0;
    long residentKB = 0;
    double heapKB = 0;
    int found = 0;
};

std::optional<Start> startIn(const QString& base, int attempts) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--start"), base, QString::number(attempts)});
    if (!child.waitForFinished(300000) || child.exitCode() != 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 5) {
        return std::nullopt;
    }
    return Start{fields[0].toDouble(), fields[1].toDouble(), fields[2].toLong(),
                 fields[3].toDouble(), fields[4].toInt()};
}

bool copy(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc > 3 && std::strcmp(argv[1], "--start") == 0) {
        return runStart(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    int attempts = 100000;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
            folder = QString::fromLocal8Bit(argv[++i]);
        } else {
            attempts = std::max(1, std::atoi(argv[i]));
        }
    }
    QTemporaryDir temporary;
    if (folder.isEmpty()) {
        folder = temporary.path();
    }
    const QString empty = folder + QStringLiteral("/empty");
    const QString full = folder + QStringLiteral("/full-%1").arg(attempts);
    const QString index = full + QStringLiteral("/RiraziRizez/attempts.index");
    const QString kept = full + QStringLiteral("/attempts.index.generated");
    QDir().mkpath(empty);
    if (!QFile::exists(kept)) {
        std::printf("generating a journal of %d attempts in %s…\n", attempts, qPrintable(full));
        std::fflush(stdout);
        QDir(full).removeRecursively();
        if (!generate(full, attempts) || !QFile::copy(index, kept)) {
            std::fprintf(stderr, "the journal could not be generated\n");
            return 1;
        }
    }
    QFile indexFile(kept);
    const qint64 indexBytes = indexFile.size();

    struct Case {
        const char* name;
        QString base;
        // Done to the index before the start.
        std::function<bool()> prepare;
    };
    const auto intact = [&] { return copy(kept, index); };
    const auto missing = [&] { return !QFile::exists(index) || QFile::remove(index); };
    const auto torn = [&] {
        if (!copy(kept, index)) {
            return false;
        }
        QFile file(index);
        return file.resize(file.size() - 40);
    };
    const Case cases[] = {
        {"empty journal", empty, [] { return true; }},
        {"index intact", full, intact},
        {"index intact, again", full, intact},
        {"index missing", full, missing},
        {"last line torn", full, torn},
        {"after the repair", full, [] { return true; }},
    };
    std::printf("journal: %d attempts, index %.1f MB\n", attempts, indexBytes / 1048576.0);
    std::printf("  %-22s %12s %12s %10s %10s %8s\n", "start", "1st answer", "2nd answer", "VmRSS",
                "heap", "found");
    std::optional<Start> baseline;
    int status = 0;
    for (const Case& c : cases) {
        const std::optional<Start> start =
            c.prepare() ? startIn(c.base, c.base == empty ? 0 : attempts) : std::nullopt;
        if (!start) {
            std::fprintf(stderr, "%s: the start failed\n", c.name);
            status = 1;
            continue;
        }
        if (!baseline) {
            baseline = start;
        }
        std::printf("  %-22s %9.1f ms %9.1f ms %7.1f MB %7.1f MB %8d", c.name, start->firstMs,
                    start->secondMs, start->residentKB / 1024.0, start->heapKB / 1024.0,
                    start->found);
        if (c.base != empty) {
            std::printf("   (+%.3f s, %+.1f MB over the empty journal)",
                        (start->firstMs - baseline->firstMs) / 1000.0,
                        (start->residentKB - baseline->residentKB) / 1024.0);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("targets: at most +0.1 s and +4 MB with %d attempts\n", attempts);
    copy(kept, index);
    return status;
}
