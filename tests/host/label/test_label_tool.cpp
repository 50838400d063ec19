// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/bridge/file_size_limit.h"
#include "label/label_document.h"
#include "label/tspl.h"
#include "label_worker/confine.h"
#include "label_worker/render_limits.h"
#include "pdf_fixture.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>
#include <vector>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define BRIVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIVEL_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

struct Outcome {
    int exitCode = -1;  // also when the tool crashed or did not end
    QString out;
    QString err;
};

// Runs the tool without any display or platform plug-in setting; `whileRunning` is called once
// it has started. A positive `memoryBytes` caps its address space before it starts, as a lower
// limit of the shell or the service manager would.
Outcome run(const QStringList& arguments, const std::function<void(QProcess&)>& whileRunning = {},
            rlim_t memoryBytes = 0, const QString& program = QStringLiteral(BRIVEL_LABEL_TOOL)) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("BRIVEL_TOOL_TEST_SECRET"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    if (memoryBytes > 0) {
        process.setChildProcessModifier([memoryBytes] {
            const rlimit memory{memoryBytes, memoryBytes};
            ::setrlimit(RLIMIT_AS, &memory);
        });
    }
    process.start(program, arguments);
    if (whileRunning && process.waitForStarted(30000)) {
        whileRunning(process);
    }
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// A label whose page strokes one path through `segment` repeated up to `contentBytes` of content,
// compressed: a file of a few kilobytes that the renderer stores, and strokes, point by point.
QByteArray pathLabel(const QByteArray& segment, qsizetype contentBytes) {
    const QByteArray content = "0 0 m\n" + segment.repeated(contentBytes / segment.size()) + "S\n";
    const QByteArray deflated = qCompress(content, 9).mid(4);  // without Qt's length prefix
    const std::string stream(deflated.constData(), std::size_t(deflated.size()));
    return handWrittenPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(pointsForMM(100)) + " " +
             pdfNumber(pointsForMM(150)) + "] /Resources << >> /Contents 4 0 R >>",
         "<< /Length " + std::to_string(stream.size()) + " /Filter /FlateDecode >>\nstream\n" +
             stream + "\nendstream"});
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return {};
    }
    return path;
}

// The process the tool draws in, once it runs; 0 before.
pid_t drawingChild(qint64 tool) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(tool));
    if (!children.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return pid_t(children.readAll().trimmed().split(' ').constFirst().toLongLong());
}

// The lines of /proc/PID/FILE, split at `separator`.
QList<QByteArray> procEntries(pid_t pid, const char* file, char separator) {
    QFile entries(QStringLiteral("/proc/%1/").arg(pid) + QLatin1String(file));
    return entries.open(QIODevice::ReadOnly) ? entries.readAll().split(separator)
                                             : QList<QByteArray>();
}

// Whether `pid` still runs (or waits), rather than having ended.
bool running(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state > 1 && state < line.size() && QByteArray("RSD").contains(line[state]);
}

// `pages` pages of `width` × `height` points, each drawing a square, rotated by `rotation`.
QByteArray pagesPDF(double width, double height, int pages = 1, int rotation = 0) {
    PdfFixture fixture;
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle page = fixture.addPage(width, height, fillRect(10, 10, 50, 50));
        if (rotation != 0) {
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
        }
    }
    return fixture.write();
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
        QCOMPARE(outcome.err,
                 QStringLiteral("Un PDF non chiffré d’une seule page est requis (20 Mo maximum).\n"
                                "Constaté : fichier illisible comme PDF\n"));
        QVERIFY(outcome.out.isEmpty());

        // Larger than 20 MiB on disk: refused before it is read.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(20 * 1024 * 1024 + 1));
        file.close();
        outcome = run({QStringLiteral("encode"), text, QStringLiteral("-o"),
                       dir.filePath(QStringLiteral("x.tspl"))});
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err,
                 QStringLiteral("Le PDF dépasse 20 Mo.\nConstaté : 20\u202F971\u202F521 octets\n"));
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

    // What `check` says of a label: its size, or the refusal with what was found.
    void checkSaysWhatWasFound_data() {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<QString>("err");  // empty when accepted
        QTest::addColumn<QString>("out");
        const QString notOnePage =
            QStringLiteral("Un PDF non chiffré d’une seule page est requis (20 Mo maximum).\n");
        const QString wrongFormat = QStringLiteral(
            "Le PDF doit être en portrait, au format 100 × 150 mm ou 4 × 6 pouces, sans "
            "rotation.\n");
        const double w100 = pointsForMM(100), h150 = pointsForMM(150);
        // clang-format off
        QTest::addRow("A6 at 297.638 pt") << pagesPDF(297.638, 420.945)          << QString()                                                       << QStringLiteral("105.00 × 148.50 mm\n");
        QTest::addRow("two pages")        << pagesPDF(w100, h150, 2)             << notOnePage + QStringLiteral("Constaté : 2 pages\n")             << QString();
        QTest::addRow("landscape A6")     << pagesPDF(420.945, 297.638)          << wrongFormat + QStringLiteral("Constaté : page en paysage (148,5 × 105 mm)\n") << QString();
        QTest::addRow("A4")               << pagesPDF(595.28, 841.89)            << wrongFormat + QStringLiteral("Constaté : page de 210,00 × 297,00 mm\n") << QString();
        QTest::addRow("rotated")          << pagesPDF(w100, h150, 1, 90)         << wrongFormat + QStringLiteral("Constaté : page tournée de 90°\n")  << QString();
        // clang-format on
    }

    void checkSaysWhatWasFound() {
        QFETCH(QByteArray, pdf);
        QFETCH(QString, err);
        QFETCH(QString, out);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("label.pdf"), pdf);
        QVERIFY(!path.isEmpty());
        const Outcome outcome = run({QStringLiteral("check"), path});
        QCOMPARE(outcome.exitCode, err.isEmpty() ? 0 : 1);
        QCOMPARE(outcome.err, err);
        QCOMPARE(outcome.out, out);
    }

    // The tool waits for its drawing process: run under a process that takes up the orphans of
    // its descendants, it leaves none behind, whatever the command.
    void drawingIsWaitedFor_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("check") << QStringLiteral("check") << true;
        QTest::addRow("encode") << QStringLiteral("encode") << true;
        QTest::addRow("preview") << QStringLiteral("preview") << true;
        QTest::addRow("refused") << QStringLiteral("check") << false;
    }

    void drawingIsWaitedFor() {
        QFETCH(QString, command);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString pdf = writeFile(
            dir, QStringLiteral("label.pdf"),
            accepted ? pagesPDF(pointsForMM(100), pointsForMM(150)) : pagesPDF(595.28, 841.89));
        QVERIFY(!pdf.isEmpty());
        std::vector<std::string> words{BRIVEL_LABEL_TOOL, command.toStdString(), pdf.toStdString()};
        if (command != u"check") {
            words.insert(words.end(), {"-o", dir.filePath(QStringLiteral("out")).toStdString()});
        }
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        QCOMPARE(posix_spawn_file_actions_init(&quiet), 0);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        // 0: the tool ended as expected and left no process; 1: it left one; 2: it failed.
        const pid_t helper = ::fork();
        if (helper == 0) {
            pid_t tool = -1;
            if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
                ::posix_spawn(&tool, argv[0], &quiet, nullptr, argv.data(), environ) != 0) {
                ::_exit(2);
            }
            int status = 0;
            if (::waitpid(tool, &status, 0) != tool || !WIFEXITED(status) ||
                WEXITSTATUS(status) != (accepted ? 0 : 1)) {
                ::_exit(2);
            }
            // Whatever the tool left behind is now this process's child.
            ::_exit(::waitpid(-1, &status, 0) > 0 ? 1 : 0);
        }
        posix_spawn_file_actions_destroy(&quiet);
        QVERIFY(helper > 0);
        int status = 0;
        QCOMPARE(::waitpid(helper, &status, 0), helper);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A path of millions of points exhausts the drawing's memory: the renderer either reports it
    // or aborts the process. Either way the label is refused in a French sentence with exit code
    // 1, nothing else on the standard error, and no output. The address space is capped lower
    // than the tool's own limit so that the file stays small and the drawing short.
    void labelBeyondMemory_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        QTest::addRow("encode") << QStringLiteral("encode") << QStringLiteral("label.tspl");
        QTest::addRow("preview") << QStringLiteral("preview") << QStringLiteral("label.png");
    }

    void labelBeyondMemory() {
#if defined(BRIVEL_ADDRESS_SANITIZER)
        QSKIP("the tool sets no memory limit under the address sanitizer");
#endif
        QFETCH(QString, command);
        QFETCH(QString, output);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("points.pdf"),
                                      pathLabel("10 10 l 20 20 l\n", 4 * 1024 * 1024));
        QVERIFY(!pdf.isEmpty());
        const QString out = dir.filePath(output);

        const Outcome outcome = run({command, pdf, QStringLiteral("-o"), out}, {}, 256 << 20);
        QCOMPARE(outcome.exitCode, 1);
        const QStringList refusals{render_refusal::tooLarge(),
                                   QStringLiteral("Rendu PDF indisponible."),
                                   QStringLiteral("Rendu PDF incomplet : le PDF est endommagé ou "
                                                  "demande trop de mémoire.")};
        QVERIFY2(outcome.err.endsWith(u'\n') && outcome.err.count(u'\n') == 1 &&
                     refusals.contains(outcome.err.chopped(1)),
                 qPrintable(outcome.err));
        QVERIFY(outcome.out.isEmpty());
        QVERIFY(!QFile::exists(out));
    }

    // However the drawing process ends before it answers, the label is refused in the sentence
    // the program's station gives for it, with exit code 1 and no output.
    void drawingEndedBySignal_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("refusal");
        QTest::addRow("killed") << int(SIGKILL) << render_refusal::stopped();
        QTest::addRow("terminated") << int(SIGTERM) << render_refusal::stopped();
        QTest::addRow("crashed") << int(SIGSEGV) << render_refusal::interrupted();
        QTest::addRow("aborted") << int(SIGABRT) << render_refusal::interrupted();
        QTest::addRow("processor time") << int(SIGXCPU) << render_refusal::tooLong();
    }

    void drawingEndedBySignal() {
        QFETCH(int, signal);
        QFETCH(QString, refusal);
#if defined(BRIVEL_ADDRESS_SANITIZER)
        if (signal == SIGSEGV) {
            QSKIP("the address sanitizer turns a crash into its report of a memory access");
        }
#endif
        QTemporaryDir dir;
        // Seconds of drawing within the memory limit, and nothing written on the standard error.
        const QString pdf =
            writeFile(dir, QStringLiteral("slow.pdf"), pathLabel("1 1 l\n", 32 * 1024 * 1024));
        QVERIFY(!pdf.isEmpty());
        const QString out = dir.filePath(QStringLiteral("label.tspl"));

        pid_t child = 0;
        const Outcome outcome =
            run({QStringLiteral("encode"), pdf, QStringLiteral("-o"), out}, [&](QProcess& tool) {
                QTRY_VERIFY_WITH_TIMEOUT((child = drawingChild(tool.processId())) > 0, 10000);
                ::kill(child, signal);
            });
        QVERIFY(child > 0);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err, refusal + u'\n');
        QVERIFY(!QFile::exists(out));
    }

    // The drawing process is given only the variables a label worker is given, and ends with the
    // tool, also when the tool is killed while it draws.
    void drawingFollowsTheTool() {
        QTemporaryDir dir;
        const QString pdf =
            writeFile(dir, QStringLiteral("slow.pdf"), pathLabel("1 1 l\n", 32 * 1024 * 1024));
        QVERIFY(!pdf.isEmpty());
        pid_t child = 0;
        QList<QByteArray> environment;
        const Outcome outcome =
            run({QStringLiteral("encode"), pdf, QStringLiteral("-o"),
                 dir.filePath(QStringLiteral("label.tspl"))},
                [&](QProcess& tool) {
                    QTRY_VERIFY_WITH_TIMEOUT((child = drawingChild(tool.processId())) > 0, 10000);
                    // Its environment is its own once it runs the drawing program.
                    QTRY_VERIFY_WITH_TIMEOUT(
                        procEntries(child, "cmdline", '\0').value(0).endsWith("brivel-label-draw"),
                        10000);
                    environment = procEntries(child, "environ", '\0');
                    ::kill(pid_t(tool.processId()), SIGKILL);
                });
        QVERIFY(child > 0);
        QCOMPARE(outcome.exitCode, -1);  // killed
        QVERIFY(!environment.isEmpty());
        for (const QByteArray& entry : environment) {
            QVERIFY2(entry.isEmpty() || passedToWorker(entry.toStdString()), entry.constData());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!running(child), 10000);
    }

    // Without its drawing program the tool refuses every label in the sentence the station gives
    // when its worker does not start, and writes nothing.
    void drawingProgramMissing() {
        QTemporaryDir dir;
        const QString alone = dir.filePath(QStringLiteral("brivel-label"));
        QVERIFY(QFile::copy(QStringLiteral(BRIVEL_LABEL_TOOL), alone));
        const QString out = dir.filePath(QStringLiteral("calibration.pdf"));
        const Outcome outcome =
            run({QStringLiteral("calibration"), QStringLiteral("-o"), out}, {}, 0, alone);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err, render_refusal::unavailable() + u'\n');
        QVERIFY(!QFile::exists(out));
    }

    // An output that cannot be written is an error with exit code 1, whatever the command.
    void writeFailures_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("fileLimit");
        QTest::addRow("missing folder") << QStringLiteral("absent/label.pdf") << false;
        QTest::addRow("full device") << QStringLiteral("/dev/full") << false;
        // A file that stops growing after 1 KiB, as on a disk that fills: nothing is left.
        QTest::addRow("file cut short") << QStringLiteral("label.pdf") << true;
    }

    void writeFailures() {
        QFETCH(QString, output);
        QFETCH(bool, fileLimit);
        QTemporaryDir dir;
        const QString path = output.startsWith(u'/') ? output : dir.filePath(output);
        if (!QFile::exists(path) && output.startsWith(u'/')) {
            QSKIP("no such device here");
        }
        std::optional<FileSizeLimit> limit;
        if (fileLimit) {
            limit.emplace(1024);
            QVERIFY(limit->active());
        }
        const Outcome outcome = run({QStringLiteral("calibration"), QStringLiteral("-o"), path});
        limit.reset();
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err, QStringLiteral("Écriture impossible : ") + path + u'\n');
        if (!output.startsWith(u'/')) {
            QVERIFY(!QFile::exists(path));
        } else {
            // A device named as the output is never removed.
            QVERIFY(QFile::exists(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestLabelTool)
#include "test_label_tool.moc"
