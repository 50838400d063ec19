// SPDX-License-Identifier: GPL-3.0-or-later
// The command line read without starting anything: what each start is asked to do, and the
// French line of each refusal.

#include "start/command_line.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Hands argument lists to parseCommandLine and looks at which of two results comes back: a
// StartExit holding a text and an exit status, or a StartOptions holding the values read. Each
// list begins with the program's name, as a real command line does; refusals() adds it to its rows
// itself. readExtraCertificates is checked in the same style, its result being either a message or
// a list of certificates. The tests share no state and can run in any order.
class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status");
        // Fills in the usual exit status of 1, so a row names a status only when it differs.
        const auto row = [](const char* name, QStringList arguments, const QString& line,
                            int status = 1) {
            QTest::addRow("%s", name) << arguments << line << status;
        };
        // The expected text is only the first line of the refusal; whatever follows it is not
        // compared.
        row("unknown option", {u"--nope"_s}, u"Option inconnue : --nope."_s);
        row("demo and headless", {u"--demo"_s, u"--headless"_s},
            u"--demo et --headless ne vont pas ensemble."_s);
        row("state folder with a window", {u"--state-dir"_s, u"/tmp/x"_s},
            u"--state-dir ne sert que sans fenêtre (--headless)."_s);
        row("pair-only alone", {u"--headless"_s, u"--pair-only"_s},
            u"--pair-only va avec --headless et --pair."_s);
        row("replace-state without folder", {u"--headless"_s, u"--replace-state"_s},
            u"--replace-state va avec --state-dir."_s);
        // 99 is one below the lowest accepted value, 100, so this pins the lower bound.
        row("poll interval too short", {u"--poll-interval"_s, u"99"_s},
            u"--poll-interval attend une durée en millisecondes, de 100 à 3600000."_s);
        // The one refusal here that ends with status 2 instead of 1.
        row("pace not a number", {u"--virtual-printer-pace"_s, u"vite"_s},
            u"--virtual-printer-pace attend une durée en millisecondes."_s, 2);
        // Zero is a valid number but lies just under the range, which starts at 1.
        row("keep days zero", {u"--headless"_s, u"--journal-keep-days"_s, u"0"_s},
            u"--journal-keep-days attend un nombre de jours, de 1 à 36500."_s);
        row("unknown command", {u"--control"_s, u"print"_s},
            u"Commande inconnue : « print » (commandes : status, checked, archive, pause, "
            "resume, retry)."_s);
        // The command itself is a known one, so the refusal can only come from the option beside
        // it.
        row("control with headless", {u"--control"_s, u"status"_s, u"--headless"_s},
            u"--control ne va qu’avec --state-dir et --json."_s);
        // Here --control is present but with another command; the next row has no --control at all
        // and must get the same sentence.
        row("json without status", {u"--control"_s, u"pause"_s, u"--json"_s},
            u"--json ne va qu’avec --control status."_s);
        row("json alone", {u"--json"_s}, u"--json ne va qu’avec --control status."_s);
    }
    void refusals() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QFETCH(int, status);
        arguments.prepend(u"brivel-print"_s);
        const CommandLine read = parseCommandLine(arguments);
        // get_if gives a null pointer when the result is the other alternative, so the check below
        // must come before any use of it.
        const auto* exit = std::get_if<StartExit>(&read);
        QVERIFY(exit);
        QCOMPARE(exit->text.split(u'\n').first(), line);
        QCOMPARE(exit->status, status);
        QVERIFY(!exit->needsToolkitTexts);
    }

    // With an application object (here, the test's), the help and Qt's own sentences come
    // whole; without one the caller is told to make one first.
    void helpAndQtsOwnErrors() {
        // Asking for help also ends the start, but with status 0, unlike a refusal.
        const CommandLine help = parseCommandLine({u"brivel-print"_s, u"--help"_s});
        const auto* shown = std::get_if<StartExit>(&help);
        QVERIFY(shown && shown->status == 0 && !shown->needsToolkitTexts);
        for (const char* option :
             {"--control", "--replace-state", "--journal-keep-days", "--json"}) {
            QVERIFY2(shown->text.contains(QLatin1String(option)), option);
        }
        // --pair lacks its value, an error whose wording may come from Qt; only the French opening
        // of the line is therefore compared.
        const CommandLine missing = parseCommandLine({u"brivel-print"_s, u"--pair"_s});
        const auto* refused = std::get_if<StartExit>(&missing);
        QVERIFY(refused && refused->status == 1);
        QVERIFY(refused->text.startsWith(u"Ligne de commande incorrecte : "_s));
    }

    void options() {
        // Besides single options, the list repeats --extra-ca and ends with a link that belongs to
        // no option.
        const CommandLine read = parseCommandLine(
            {u"brivel-print"_s, u"--headless"_s, u"--state-dir"_s, u"relative/state"_s, u"--pair"_s,
             u"brivelprint://connect?x"_s, u"--pair-only"_s, u"--extra-ca"_s, u"a.pem"_s,
             u"--extra-ca"_s, u"b.pem"_s, u"--journal-keep-days"_s, u"30"_s, u"--poll-interval"_s,
             u"250"_s, u"brivelprint://connect?y"_s});
        const auto* options = std::get_if<StartOptions>(&read);
        QVERIFY(options);
        QVERIFY(options->headless && options->pairOnly && !options->demo);
        // The folder was given as a relative path and must come back absolute, with the given part
        // kept at its end.
        QVERIFY(options->stateDir && QDir::isAbsolutePath(*options->stateDir));
        QVERIFY(options->stateDir->endsWith(u"/relative/state"_s));
        // A repeated option collects its values in the order given; the last one does not replace
        // the first.
        QCOMPARE(options->extraCaFiles, (QStringList{u"a.pem"_s, u"b.pem"_s}));
        QCOMPARE(options->journalKeepDays, std::optional<int>(30));
        QCOMPARE(options->pollInterval, std::optional<int>(250));
        // The link standing alone comes before the one given to --pair, although it was written
        // last.
        QCOMPARE(options->givenLinks(),
                 (QStringList{u"brivelprint://connect?y"_s, u"brivelprint://connect?x"_s}));

        // The accepted counterpart of the refusals above: --control goes together with both --json
        // and --state-dir.
        const CommandLine control =
            parseCommandLine({u"brivel-print"_s, u"--control"_s, u"status"_s, u"--json"_s,
                              u"--state-dir"_s, u"/var/lib/brivel-print"_s});
        const auto* asked = std::get_if<StartOptions>(&control);
        QVERIFY(asked);
        QCOMPARE(asked->control, std::optional<QString>(u"status"_s));
        QVERIFY(asked->json);
    }

    void certificatesAreReadWhole() {
        const auto none = readExtraCertificates({u"/nonexistent/ca.pem"_s});
        // std::get throws if the result holds the list instead, so this also checks that an
        // unreadable file yields a message.
        QCOMPARE(std::get<QString>(none), u"Aucun certificat lisible dans /nonexistent/ca.pem."_s);
        // No files asked for is not an error: the result is an empty list, not a message.
        const auto empty = readExtraCertificates({});
        QVERIFY(std::get<QList<QSslCertificate>>(empty).isEmpty());
    }
};

// This main creates a QCoreApplication, the application object that the help test relies on, and
// needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
