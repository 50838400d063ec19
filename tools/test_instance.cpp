// SPDX-License-Identifier: GPL-3.0-or-later
// brivel-test-instance: a Brivel instance stand-in for support and tests. It serves the print
// API over HTTPS on 127.0.0.1 with a certificate made at start, offers one station to pair by
// link, queues sample shipping labels, and writes one JSON line on standard output for its
// start and for every request it receives. For long runs it can queue one more label for each
// result report it receives (--refill-until) and take the labels reported as printed out of its
// list (--forget-reported), so that the list stays short however many labels go through.

#include "demo/demo_instance.h"
#include "demo/demo_print_api.h"
#include "shell/termination_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <nlohmann/json.hpp>

namespace {

void writeLine(const nlohmann::ordered_json& line) {
    QTextStream out(stdout);
    out << QString::fromStdString(line.dump(-1, ' ', false)) << '\n';
    out.flush();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Instance Brivel de test : API d’impression en HTTPS sur 127.0.0.1, un poste à associer "
        "par lien, des étiquettes d’exemple. Une ligne JSON par requête reçue."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port d’écoute (0 : un port libre)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption certificate(
        QStringLiteral("certificate"),
        QStringLiteral("Écrire le certificat du serveur (PEM) dans ce fichier."),
        QStringLiteral("fichier"));
    const QCommandLineOption labels(QStringLiteral("labels"),
                                    QStringLiteral("Étiquettes en file au départ."),
                                    QStringLiteral("nombre"), QStringLiteral("3"));
    const QCommandLineOption every(
        QStringLiteral("every"),
        QStringLiteral("Une étiquette de plus toutes les N secondes (0 : jamais)."),
        QStringLiteral("secondes"), QStringLiteral("0"));
    const QCommandLineOption refillUntil(
        QStringLiteral("refill-until"),
        QStringLiteral("Une étiquette de plus à chaque résultat reçu, jusqu’à N étiquettes en "
                       "tout (0 : jamais)."),
        QStringLiteral("nombre"), QStringLiteral("0"));
    const QCommandLineOption forgetReported(
        QStringLiteral("forget-reported"),
        QStringLiteral("Retirer de la liste les étiquettes signalées comme transmises à "
                       "l’imprimante."));
    const QCommandLineOption earlyHints(
        QStringLiteral("early-hints"),
        QStringLiteral("Faire précéder chaque réponse d’une réponse intermédiaire « 103 Early "
                       "Hints », comme certains proxys."));
    parser.addOptions({port, certificate, labels, every, refillUntil, forgetReported, earlyHints});
    parser.process(app);

    DemoInstance demo;
    if (parser.isSet(earlyHints)) {
        demo.instance().server().setInterimAnswers(DemoResponse::earlyHints());
    }
    demo.setInterval(std::chrono::seconds(parser.value(every).toInt()));
    QObject::connect(
        &demo.instance().server(), &DemoServer::requestReceived, [](const DemoRequest& request) {
            nlohmann::ordered_json line;
            line["event"] = "request";
            line["method"] = request.method.toStdString();
            line["path"] = request.path.toStdString();
            try {
                line["body"] = request.body.isEmpty() ? nlohmann::ordered_json() : request.json();
            } catch (const std::exception&) {
                line["body"] = request.body.toStdString();
            }
            writeLine(line);
        });
    // The result reports: a label more for each, and the printed ones out of the list once the
    // report is served (the signal comes before the answer).
    const int refillTotal = parser.value(refillUntil).toInt();
    int queued = parser.value(labels).toInt();
    const bool forget = parser.isSet(forgetReported);
    QObject::connect(
        &demo.instance().server(), &DemoServer::requestReceived,
        [&demo, &queued, refillTotal, forget](const DemoRequest& request) {
            static const QString prefix = QStringLiteral("/api/v2/print/jobs/");
            static const QString suffix = QStringLiteral("/report");
            if (request.method != "POST" || !request.path.startsWith(prefix) ||
                !request.path.endsWith(suffix)) {
                return;
            }
            if (queued < refillTotal) {
                demo.addLabel();
                ++queued;
            }
            if (forget) {
                const QString id = QUrl::fromPercentEncoding(
                    request.path
                        .mid(prefix.size(), request.path.size() - prefix.size() - suffix.size())
                        .toUtf8());
                QTimer::singleShot(0, &demo, [&demo, id] {
                    DemoPrintApi& instance = demo.instance();
                    if (instance.hasJob(id) &&
                        instance.job(id).status == QLatin1String("submitted_to_device")) {
                        instance.removeJob(id);
                    }
                });
            }
        });
    if (!demo.start(static_cast<quint16>(parser.value(port).toUInt()),
                    parser.value(labels).toInt())) {
        QTextStream(stderr) << "Écoute impossible sur 127.0.0.1.\n";
        return 1;
    }
    nlohmann::ordered_json ready;
    ready["event"] = "ready";
    ready["url"] = demo.instance().url().toStdString();
    ready["link"] = demo.link().toStdString();
    if (parser.isSet(certificate)) {
        QFile file(parser.value(certificate));
        if (!file.open(QIODevice::WriteOnly) || file.write(demo.certificate().toPem()) < 0) {
            QTextStream(stderr) << "Écriture du certificat impossible.\n";
            return 1;
        }
        file.close();
        ready["certificate"] = parser.value(certificate).toStdString();
    }
    nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
    for (const QString& id : demo.instance().jobOrder()) {
        jobs.push_back(id.toStdString());
    }
    ready["jobs"] = jobs;
    writeLine(ready);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &app, &QCoreApplication::quit);
    return app.exec();
}
