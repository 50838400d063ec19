// SPDX-License-Identifier: GPL-3.0-or-later
#include "start/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

// Turns the argument list into options to run with, or into a text and a status to end with.
// parseCommandLine declares the options, copies their values while checking ranges, and only then
// checks which options go together; the first failed check returns at once. Links and certificate
// paths are kept as given. The certificates are read by a separate call to readExtraCertificates,
// so parsing touches none of those files.
const QString kHelpHint = QStringLiteral("« brivel-print --help » montre les options.");

// Ends the start with status 1 and puts the pointer to --help on a second line. The sentence is
// the program's own, so no second parse is needed to get it in French.
StartExit refused(const QString& line) {
    return StartExit{line + u'\n' + kHelpHint, 1, false};
}

// A whole number in [least, most], or nothing.
std::optional<int> numberIn(const QString& text, int least, int most) {
    bool number = false;
    // toInt gives 0 on failure, so only the flag tells "0" from "abc". "12ms" and a number too
    // large for an int fail the same way.
    const int value = text.toInt(&number);
    if (!number || value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The link of --pair comes last, after the positional ones; duplicates are kept.
QStringList StartOptions::givenLinks() const {
    QStringList given = links;
    if (pair) {
        given.append(*pair);
    }
    return given;
}

// The one list behind both the check of --control and the refusal that names the commands. It is
// built on the first call and lasts until the program ends, so the reference stays valid.
const QStringList& controlCommands() {
    static const QStringList commands{QStringLiteral("status"),  QStringLiteral("checked"),
                                      QStringLiteral("archive"), QStringLiteral("pause"),
                                      QStringLiteral("resume"),  QStringLiteral("retry")};
    return commands;
}

// The first entry of arguments must be the program's name: the parser skips it. A caller that gets
// needsToolkitTexts has to call again with an application object, or it gets the same answer.
CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Poste d’impression Brivel : imprime les étiquettes d’une instance Brivel "
                       "sur l’imprimante USB."));
    // The help option of our own: Qt's describes itself in English.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Afficher cette aide et quitter."));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Démonstration : instance intégrée et imprimante "
                                                 "virtuelle, rien n’est enregistré."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Sans fenêtre : le relais seul, une ligne par "
                                                     "changement sur la sortie standard."));
    const QCommandLineOption paperReady(
        QStringLiteral("paper-ready"),
        QStringLiteral("Sans fenêtre : le papier est vérifié, l’impression peut commencer."));
    const QCommandLineOption automatic(
        QStringLiteral("automatic"),
        QStringLiteral(
            "Sans fenêtre : impression automatique, reprise après chaque défaut passager."));
    const QCommandLineOption archivePending(
        QStringLiteral("archive-pending"),
        QStringLiteral("Sans fenêtre : le papier a été vérifié ; classer le résultat en attente "
                       "et lever le doute avant toute impression."));
    // The third argument names the value in the help and also makes the option require one; the
    // options without it are plain switches.
    const QCommandLineOption pair(QStringLiteral("pair"),
                                  QStringLiteral("Associer ce poste avec un lien de connexion."),
                                  QStringLiteral("lien"));
    const QCommandLineOption pairOnly(
        QStringLiteral("pair-only"),
        QStringLiteral("Sans fenêtre, avec --pair : associer ce poste, puis s’arrêter sans rien "
                       "imprimer."));
    const QCommandLineOption stateDir(
        QStringLiteral("state-dir"),
        QStringLiteral("Sans fenêtre : garder l’état enregistré et le journal dans ce dossier "
                       "(privé, 0700) au lieu du trousseau. Avec --control : le poste qui tient "
                       "ce dossier."),
        QStringLiteral("dossier"));
    const QCommandLineOption replaceState(
        QStringLiteral("replace-state"),
        QStringLiteral("Avec --state-dir : un état enregistré illisible est mis de côté (renommé "
                       "avec la date) et le poste repart sans association."));
    const QCommandLineOption journalKeepDays(
        QStringLiteral("journal-keep-days"),
        QStringLiteral("Sans fenêtre : effacer les enregistrements du journal plus anciens que ce "
                       "nombre de jours (l’index les garde ; désactivé par défaut)."),
        QStringLiteral("jours"));
    const QCommandLineOption control(
        QStringLiteral("control"),
        QStringLiteral("Commander le poste qui fonctionne : status, checked (papier vérifié après "
                       "un doute), archive (classer un résultat refusé), pause, resume, retry."),
        QStringLiteral("commande"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Avec --control status : la réponse en JSON."));
    const QCommandLineOption virtualPrinter(
        QStringLiteral("virtual-printer"),
        QStringLiteral("Imprimer dans un dossier (TSPL et PNG) au lieu de l’imprimante USB."),
        QStringLiteral("dossier"));
    const QCommandLineOption virtualPrinterStall(
        QStringLiteral("virtual-printer-stall"),
        QStringLiteral("L’imprimante virtuelle ne prend jamais ce bloc de chaque envoi (essais)."),
        QStringLiteral("bloc"));
    const QCommandLineOption virtualPrinterPace(
        QStringLiteral("virtual-printer-pace"),
        QStringLiteral("L’imprimante virtuelle met ce temps à imprimer chaque étiquette."),
        QStringLiteral("ms"));
    const QCommandLineOption pollInterval(
        QStringLiteral("poll-interval"),
        QStringLiteral("Attendre ce temps entre deux synchronisations (5000 par défaut, de 100 "
                       "à 3600000 ; essais)."),
        QStringLiteral("ms"));
    const QCommandLineOption extraCa(
        QStringLiteral("extra-ca"),
        QStringLiteral("Faire aussi confiance aux certificats d’autorité de ce fichier PEM."),
        QStringLiteral("fichier"));
    // An option declared above but left out of this list would be refused as unknown.
    parser.addOptions({help, demo, headless, paperReady, automatic, archivePending, pair,
                       virtualPrinter, virtualPrinterStall, extraCa, virtualPrinterPace,
                       pollInterval, pairOnly, stateDir, replaceState, journalKeepDays, control,
                       json});
    // This only feeds the help text: the parser accepts any number of positional arguments, and
    // nothing here checks that they are links.
    parser.addPositionalArgument(QStringLiteral("lien"),
                                 QStringLiteral("Liens de connexion transmis par le bureau."),
                                 QStringLiteral("[lien…]"));
    // An application object is taken as the sign that Qt's own texts can be shown; without one,
    // the exits that would quote Qt ask for a second parse.
    const bool translated = QCoreApplication::instance() != nullptr;
    // parse() only reports a failure, where process() would print it and end the program itself.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Only the first unknown name is shown, with the dashes it takes: "x" gives -x, "foo"
            // gives --foo.
            return refused(QStringLiteral("Option inconnue : %1.")
                               .arg(unknown.first().size() == 1
                                        ? u'-' + unknown.first()
                                        : QStringLiteral("--") + unknown.first()));
        }
        // No unknown name means another fault, such as an option without its value. Only Qt
        // describes it, hence the flag set below.
        StartExit exit =
            refused(QStringLiteral("Ligne de commande incorrecte : %1").arg(parser.errorText()));
        exit.needsToolkitTexts = !translated;
        return exit;
    }
    // Help is answered before the values are checked, so --help works beside --poll-interval 5. An
    // unknown option is still refused first.
    if (parser.isSet(help)) {
        return StartExit{translated ? parser.helpText() : QString(), 0, !translated};
    }

    StartOptions options;
    options.demo = parser.isSet(demo);
    options.headless = parser.isSet(headless);
    options.paperReady = parser.isSet(paperReady);
    options.automatic = parser.isSet(automatic);
    options.archivePending = parser.isSet(archivePending);
    options.pairOnly = parser.isSet(pairOnly);
    options.replaceState = parser.isSet(replaceState);
    options.json = parser.isSet(json);
    if (parser.isSet(stateDir)) {
        // Made absolute against the current folder: "etat" given in /srv becomes /srv/etat.
        // runHeadless compares the result with an absolute path.
        options.stateDir = QDir(parser.value(stateDir)).absolutePath();
    }
    if (parser.isSet(pair)) {
        // value() keeps the last of a repeated option: --pair a --pair b gives b.
        options.pair = parser.value(pair);
    }
    if (parser.isSet(virtualPrinter)) {
        options.virtualPrinter = parser.value(virtualPrinter);
    }
    if (parser.isSet(virtualPrinterStall)) {
        // Starting at 1 keeps the default 0 free to mean that no block was given.
        const auto chunk = numberIn(parser.value(virtualPrinterStall), 1, 1 << 30);
        if (!chunk) {
            return refused(
                QStringLiteral("--virtual-printer-stall attend un numéro de bloc (1 ou plus)."));
        }
        options.virtualPrinterStall = *chunk;
    }
    if (parser.isSet(virtualPrinterPace)) {
        // 0 is accepted here and equals the default.
        const auto pace = numberIn(parser.value(virtualPrinterPace), 0, 1 << 30);
        if (!pace) {
            return StartExit{
                QStringLiteral("--virtual-printer-pace attend une durée en millisecondes."), 2};
        }
        options.virtualPrinterPace = *pace;
    }
    // At the upper bound, twelve periods make 43200000 ms, against 2147483647 for an int.
    if (parser.isSet(pollInterval)) {
        // At most an hour: the back-off's twelve periods stay within a timer's range.
        options.pollInterval = numberIn(parser.value(pollInterval), 100, 3600000);
        // The option was given, so an empty result can only mean a refused value: "50" and "5s"
        // both end here.
        if (!options.pollInterval) {
            return refused(
                QStringLiteral("--poll-interval attend une durée en millisecondes, de 100 à "
                               "3600000."));
        }
    }
    if (parser.isSet(journalKeepDays)) {
        // 0 is refused: leaving the option out is the way to have no limit.
        options.journalKeepDays = numberIn(parser.value(journalKeepDays), 1, 36500);
        if (!options.journalKeepDays) {
            return refused(
                QStringLiteral("--journal-keep-days attend un nombre de jours, de 1 à 36500."));
        }
    }
    if (parser.isSet(control)) {
        options.control = parser.value(control);
        // The comparison is exact, so "Status" is refused.
        if (!controlCommands().contains(*options.control)) {
            return refused(
                QStringLiteral("Commande inconnue : « %1 » (commandes : %2).")
                    .arg(*options.control, controlCommands().join(QStringLiteral(", "))));
        }
    }
    // Unlike value(), values() keeps each occurrence, so --extra-ca may be repeated.
    options.extraCaFiles = parser.values(extraCa);
    options.links = parser.positionalArguments();
    if (options.control) {
        // An optional counts as soon as it is given, whatever it holds. --state-dir is left out of
        // the test because it tells which station to command.
        const bool others = options.demo || options.headless || options.paperReady ||
                            options.automatic || options.archivePending || options.pair ||
                            options.pairOnly || options.replaceState || options.virtualPrinter ||
                            options.pollInterval || options.journalKeepDays ||
                            !options.extraCaFiles.isEmpty() || !options.links.isEmpty();
        if (others) {
            return refused(QStringLiteral("--control ne va qu’avec --state-dir et --json."));
        }
        if (options.json && *options.control != QStringLiteral("status")) {
            return refused(QStringLiteral("--json ne va qu’avec --control status."));
        }
        // Returning here skips the rules for a station's start: --control status --state-dir would
        // otherwise be refused below for lack of --headless.
        return options;
    }
    // Reached only without --control, so --json has no answer to shape.
    if (options.json) {
        return refused(QStringLiteral("--json ne va qu’avec --control status."));
    }
    if (options.demo && options.headless) {
        return refused(QStringLiteral("--demo et --headless ne vont pas ensemble."));
    }
    if (options.stateDir && !options.headless) {
        return refused(QStringLiteral("--state-dir ne sert que sans fenêtre (--headless)."));
    }
    // runHeadless reads the link without a test when pairOnly is set; this check guarantees that
    // it is there.
    if (options.pairOnly && (!options.headless || !options.pair)) {
        return refused(QStringLiteral("--pair-only va avec --headless et --pair."));
    }
    // --state-dir has already been tied to --headless above, so this rule ties --replace-state to
    // it as well.
    if (options.replaceState && !options.stateDir) {
        return refused(QStringLiteral("--replace-state va avec --state-dir."));
    }
    if (options.journalKeepDays && !options.headless) {
        return refused(
            QStringLiteral("--journal-keep-days ne sert que sans fenêtre (--headless)."));
    }
    return options;
}

// An empty list of files gives an empty list of certificates, not a refusal.
std::variant<QList<QSslCertificate>, QString> readExtraCertificates(const QStringList& files) {
    QList<QSslCertificate> all;
    for (const QString& file : files) {
        // FixedString takes the path literally; as a pattern, a name with * or [ could match other
        // files.
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        // A file that is missing, unreadable or without a PEM certificate gives an empty list, so
        // one test covers all three. The certificates read from earlier files are dropped with the
        // refusal.
        if (certificates.isEmpty()) {
            return QStringLiteral("Aucun certificat lisible dans %1.").arg(file);
        }
        all += certificates;
    }
    return all;
}
