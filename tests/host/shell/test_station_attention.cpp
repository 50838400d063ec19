#include "shell/station_attention.h"
#include "support/manual_clock.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Cause = StationAttention::Cause;
using Kind = StationAttention::Request::Kind;

namespace {

// One step of a sequence: the relay's state as it is now, or time passing.
struct Step {
    std::optional<StationSnapshot> snapshot;
    std::chrono::seconds wait{0};
};

const StationSnapshot::Job order{u"2026-01040"_s, u"etiquette-2026-01040.pdf"_s};
const StationSnapshot::Job noOrder{QString(), u"colis.pdf"_s};
const QString paperOut = u"Plus de papier. Charger des étiquettes."_s;
const QString coverOpen = u"Capot ouvert. Fermer le capot de l’imprimante."_s;
const QString unreachable = u"Exception: Brivel indisponible (502)."_s;
const QString timedOut = u"Délai dépassé."_s;

// A paired station with its printer chosen, printing automatically.
StationSnapshot working() {
    StationSnapshot s;
    s.hasConnection = true;
    s.printerChosen = true;
    s.automatic = true;
    return s;
}
StationSnapshot manual() {
    StationSnapshot s = working();
    s.automatic = false;
    return s;
}
StationSnapshot printing() {
    StationSnapshot s = working();
    s.printing = true;
    return s;
}
// A print whose outcome is not known: automatic printing and the paper went off.
StationSnapshot doubtful(const StationSnapshot::Job& job = order) {
    StationSnapshot s = manual();
    s.doubtfulJob = job;
    s.pending = true;
    s.error = u"Résultat à vérifier. Ne pas relancer sans vérifier la sortie papier."_s;
    return s;
}
StationSnapshot printerProblem(const QString& issue, bool automatic = false) {
    StationSnapshot s = automatic ? working() : manual();
    s.printerIssue = issue;
    return s;
}
StationSnapshot syncFailed(const QString& text = unreachable) {
    StationSnapshot s = manual();
    s.syncError = text;
    return s;
}
StationSnapshot refused() {
    StationSnapshot s = syncFailed(u"Exception: Jeton invalide"_s);
    s.authRefused = true;
    return s;
}
StationSnapshot repeated() {
    StationSnapshot s = manual();
    s.repeatedJob = order;
    s.notice =
        u"Impression automatique arrêtée : la commande 2026-01040 a déjà été imprimée "
        u"par ce poste le 07/03 à 14:30."_s;
    return s;
}
StationSnapshot notConfigured() {
    StationSnapshot s;
    s.printerIssue = u"Imprimante déconnectée. Vérifier le câble USB et l’alimentation."_s;
    return s;
}
StationSnapshot stopping() {
    StationSnapshot s = manual();
    s.stopping = true;
    return s;
}

Step at(const StationSnapshot& snapshot) {
    return {snapshot, 0s};
}
Step wait(std::chrono::seconds by) {
    return {std::nullopt, by};
}

QString line(const StationAttention::Request& request) {
    const QString name = StationAttention::causeName(request.cause);
    switch (request.kind) {
        case Kind::Show:
            return u"show %1: %2 | %3"_s.arg(name, request.notice.summary, request.notice.body);
        case Kind::Replace:
            return u"replace %1: %2 | %3"_s.arg(name, request.notice.summary, request.notice.body);
        case Kind::Withdraw:
            break;
    }
    return u"withdraw %1"_s.arg(name);
}

}  // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(StationSnapshot)

// Which successions of the relay's state tell a person something, once, replaced when the
// cause changes and withdrawn when it is gone.
class TestStationAttention : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sequences_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("expected");

        const QString doubtBody =
            u"etiquette-2026-01040.pdf : le résultat de l’impression n’est pas confirmé. "
            u"Contrôler la sortie papier avant de reprendre."_s;
        const QString doubtShown =
            u"show doubt: Vérifier l’étiquette de la commande 2026-01040 | "_s + doubtBody;
        const QString again = u"\nLa réactiver dans l’onglet Impressions."_s;
        const QString later = u"\nLe poste réessaie de lui-même."_s;

        QTest::addRow("ordinary successes")
            << QList<Step>{at(manual()),  at(working()),  at(printing()),
                           at(working()), at(printing()), at(working())}
            << QStringList{};
        QTest::addRow("doubt told once, not per poll")
            << QList<Step>{at(working()),  at(printing()), at(doubtful()),
                           at(doubtful()), wait(60s),      at(doubtful())}
            << QStringList{doubtShown};
        QTest::addRow("doubt withdrawn after the paper check")
            << QList<Step>{at(printing()), at(doubtful()), at(manual())}
            << QStringList{doubtShown, u"withdraw doubt"_s};
        QTest::addRow("doubt without an order number")
            << QList<Step>{at(printing()), at(doubtful(noOrder))}
            << QStringList{
                   u"show doubt: Vérifier l’étiquette colis.pdf | colis.pdf : le résultat "
                   u"de l’impression n’est pas confirmé. Contrôler la sortie papier "
                   u"avant de reprendre."_s};
        QTest::addRow("printer problem replaced, then withdrawn")
            << QList<Step>{at(working()), at(printerProblem(paperOut)),
                           at(printerProblem(paperOut)), at(printerProblem(coverOpen)),
                           at(manual())}
            << QStringList{u"show printer: Imprimante à vérifier | "_s + paperOut,
                           u"replace printer: Imprimante à vérifier | "_s + coverOpen,
                           u"withdraw printer"_s};
        QTest::addRow("no printer chosen yet")
            << QList<Step>{at(notConfigured()), at(notConfigured())} << QStringList{};
        QTest::addRow("automatic stopped by a failed synchronisation")
            << QList<Step>{at(working()), at(syncFailed()), at(syncFailed()), at(manual()),
                           at(working())}
            << QStringList{
                   u"show automatic: Impression automatique arrêtée | Synchronisation "
                   u"impossible : "_s +
                       unreachable + again,
                   u"withdraw automatic"_s};
        QTest::addRow("automatic stopped at a job printed before")
            << QList<Step>{at(working()), at(repeated()), at(working())}
            << QStringList{
                   u"show automatic: Impression automatique arrêtée | Impression "
                   u"automatique arrêtée : la commande 2026-01040 a déjà été imprimée par "
                   u"ce poste le 07/03 à 14:30."_s +
                       again,
                   u"withdraw automatic"_s};
        QTest::addRow("automatic switched off by the person")
            << QList<Step>{at(working()), at(manual()), at(working()), at(manual())}
            << QStringList{};
        QTest::addRow("automatic off for a stop of the program")
            << QList<Step>{at(printing()), at(stopping())} << QStringList{};
        QTest::addRow("automatic off by a printer problem: one notice")
            << QList<Step>{at(working()), at(printerProblem(paperOut))}
            << QStringList{u"show printer: Imprimante à vérifier | "_s + paperOut};
        QTest::addRow("automatic off by a doubt: one notice")
            << QList<Step>{at(printing()), at(doubtful())} << QStringList{doubtShown};
        QTest::addRow("instance refuses the station")
            << QList<Step>{at(working()), at(refused()), wait(180s), at(refused()), at(manual())}
            << QStringList{
                   u"show refused: Brivel refuse ce poste | L’association de ce poste "
                   u"n’est plus valable. Relier à nouveau le poste dans l’onglet "
                   u"Connexions."_s,
                   u"withdraw refused"_s};
        QTest::addRow("unreachable under two minutes")
            << QList<Step>{at(manual()),     at(syncFailed()), wait(119s),
                           at(syncFailed()), at(manual()),     wait(300s)}
            << QStringList{};
        QTest::addRow("unreachable for two minutes, told once, then withdrawn")
            << QList<Step>{at(manual()), at(syncFailed()), wait(60s),  at(syncFailed(timedOut)),
                           wait(60s),    at(syncFailed()), wait(600s), at(syncFailed(timedOut)),
                           at(manual())}
            << QStringList{
                   u"show unreachable: Brivel injoignable depuis 2 minutes | "_s + timedOut + later,
                   u"withdraw unreachable"_s};
        QTest::addRow("unreachable counted again after a success")
            << QList<Step>{at(syncFailed()), wait(100s), at(manual()),
                           at(syncFailed()), wait(100s), at(syncFailed())}
            << QStringList{};
    }
    void sequences() {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, expected);
        ManualClock clock;
        QStringList told;
        StationAttention attention(
            [&told](const StationAttention::Request& request) { told.append(line(request)); },
            clock);
        for (const Step& step : steps) {
            if (step.snapshot) {
                attention.update(*step.snapshot);
            } else {
                clock.advance(step.wait);
            }
        }
        QCOMPARE(told, expected);
    }

    // The window's title and the icon follow what the station needs.
    void state_data() {
        QTest::addColumn<StationSnapshot>("snapshot");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("title");
        using State = StationAttention::State;
        QTest::addRow("working") << working() << int(State::Working) << u"Brivel Print"_s;
        QTest::addRow("printing") << printing() << int(State::Working) << u"Brivel Print"_s;
        QTest::addRow("manual") << manual() << int(State::Stopped) << u"Brivel Print"_s;
        QTest::addRow("not paired")
            << StationSnapshot() << int(State::Stopped) << u"Brivel Print"_s;
        QTest::addRow("doubt") << doubtful() << int(State::WaitingForPerson)
                               << u"Brivel Print — à vérifier"_s;
        QTest::addRow("printer") << printerProblem(paperOut) << int(State::WaitingForPerson)
                                 << u"Brivel Print — imprimante à vérifier"_s;
        QTest::addRow("refused") << refused() << int(State::WaitingForPerson)
                                 << u"Brivel Print — association refusée"_s;
    }
    void state() {
        QFETCH(StationSnapshot, snapshot);
        QFETCH(int, state);
        QFETCH(QString, title);
        ManualClock clock;
        StationAttention attention([](const StationAttention::Request&) {}, clock);
        attention.update(snapshot);
        QCOMPARE(int(attention.state()), state);
        QCOMPARE(
            StationAttention::titleWith(
                u"Brivel Print"_s, attention.needsPerson() ? attention.stateText() : QString()),
            title);
    }

    void titleKeepsWhatFollowsTheName() {
        QCOMPARE(StationAttention::titleWith(u"Brivel Print — démonstration · étiquettes"_s,
                                             u"à vérifier"_s),
                 u"Brivel Print — à vérifier — démonstration · étiquettes"_s);
    }

    void keptRunningSaidOnce() {
        ManualClock clock;
        QStringList told;
        StationAttention attention(
            [&told](const StationAttention::Request& request) { told.append(line(request)); },
            clock);
        attention.keptRunning();
        attention.keptRunning();
        QCOMPARE(told, QStringList{u"show kept-running: Brivel Print reste ouvert | Le poste "
                                   u"continue d’imprimer. Le rouvrir depuis son icône dans la "
                                   u"zone de notification ; « Quitter » l’arrête."_s});
        QVERIFY(!attention.needsPerson());
    }
};

QTEST_GUILESS_MAIN(TestStationAttention)
#include "test_station_attention.moc"
