// SPDX-License-Identifier: GPL-3.0-or-later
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
    // Holds a value for a state step and is empty for a time step. sequences() reads wait only
    // when this is empty, so one step never does both.
    std::optional<StationSnapshot> snapshot;
    std::chrono::seconds wait{0};
};

// The same label with and without an order number: notices name the order when there is one, and
// fall back on the file name when the first field is null.
const StationSnapshot::Job order{u"2026-01040"_s, u"etiquette-2026-01040.pdf"_s};
const StationSnapshot::Job noOrder{QString(), u"colis.pdf"_s};
const QString paperOut = u"Plus de papier. Charger des étiquettes."_s;
const QString coverOpen = u"Capot ouvert. Fermer le capot de l’imprimante."_s;
// Two different texts for a failed synchronisation, so that a row can change the error in the
// middle of one outage.
const QString unreachable = u"Exception: Brivel indisponible (502)."_s;
const QString timedOut = u"Délai dépassé."_s;

// A paired station with its printer chosen, printing automatically.
StationSnapshot working() {
    // Fields not set here keep the defaults of StationSnapshot. Most builders below start from
    // this state and change only what their case needs.
    StationSnapshot s;
    s.hasConnection = true;
    s.printerChosen = true;
    s.automatic = true;
    s.paperReady = true;
    return s;
}
// What the relay says once the station, not a person, switched automatic printing off.
StationSnapshot haltedBy(StationSnapshot s) {
    // haltedBy(working()) differs from manual() by the halted flag alone. That flag decides
    // whether automatic printing being off is worth a notice.
    s.automatic = false;
    s.halted = true;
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
    // The paper confirmation is cleared after manual() has set it, and halted is set, so one
    // snapshot carries both a doubt and a stop by the station.
    StationSnapshot s = haltedBy(manual());
    s.paperReady = false;
    s.doubtfulJob = job;
    s.pending = true;
    s.error = u"Résultat à vérifier. Ne pas relancer sans vérifier la sortie papier."_s;
    return s;
}
// A printer problem, which takes the paper confirmation away.
StationSnapshot printerProblem(const QString& issue, bool halted = false) {
    // With halted false, automatic printing was already off by hand, so the expected notice has no
    // line about a stop. With halted true, the station itself stopped it.
    StationSnapshot s = halted ? haltedBy(working()) : manual();
    s.printerIssue = issue;
    s.paperReady = false;
    return s;
}
StationSnapshot syncFailed(const QString& text = unreachable, bool halted = false) {
    // Unlike a printer problem, a failed synchronisation leaves the paper confirmed.
    StationSnapshot s = halted ? haltedBy(working()) : manual();
    s.syncError = text;
    return s;
}
// Stopped by the station; its cause gone.
StationSnapshot stillHalted(bool paperReady = true) {
    // No error, issue or doubtful job is left in this snapshot. What the expected notice says
    // about the reason therefore depends on the snapshots that came before it in the row.
    StationSnapshot s = haltedBy(working());
    s.paperReady = paperReady;
    return s;
}
StationSnapshot refused(bool halted = false) {
    // A refusal also carries a synchronisation error, so the rows using it check that it is told
    // as a refusal and not as an unreachable service.
    StationSnapshot s = syncFailed(u"Exception: Jeton invalide"_s, halted);
    s.authRefused = true;
    return s;
}
StationSnapshot repeated() {
    // The notice text is set in the snapshot itself, and the expected body repeats it word for
    // word before adding how to resume.
    StationSnapshot s = haltedBy(working());
    s.repeatedJob = order;
    s.notice =
        u"Impression automatique arrêtée : la commande 2026-01040 a déjà été imprimée "
        u"par ce poste le 07/03 à 14:30."_s;
    return s;
}
StationSnapshot notConfigured() {
    // Starts from the bare snapshot, not from working(), so the printer issue is set while nothing
    // here marks a printer as chosen.
    StationSnapshot s;
    s.printerIssue = u"Imprimante déconnectée. Vérifier le câble USB et l’alimentation."_s;
    return s;
}
StationSnapshot stopping() {
    // Automatic printing is off without the halted flag, as after a person's choice, while
    // stopping is set.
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

// Flattens a request into one string, so a whole exchange can be compared as a list: kind, cause,
// then summary and body for a notice that is shown or replaced.
QString line(const StationAttention::Request& request) {
    const QString name = StationAttention::causeName(request.cause);
    switch (request.kind) {
        case Kind::Show:
            return u"show %1: %2 | %3"_s.arg(name, request.notice.summary, request.notice.body);
        case Kind::Replace:
            return u"replace %1: %2 | %3"_s.arg(name, request.notice.summary, request.notice.body);
        case Kind::Withdraw:
            // A withdrawal is written with its cause only, after the switch.
            break;
    }
    return u"withdraw %1"_s.arg(name);
}

}  // namespace

// These macros specialise a Qt template, so they stand outside the unnamed namespace even though
// Step is declared in it. The types are used as column types in the tables below.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(StationSnapshot)
Q_DECLARE_METATYPE(QList<StationSnapshot>)

// Which successions of the relay's state tell a person something, once, replaced when the
// cause changes and withdrawn when it is gone.
class TestStationAttention : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs the steps with every request they must produce, in order. An empty list means
    // that the whole sequence stays silent.
    void sequences_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("expected");

        const QString doubtBody =
            u"etiquette-2026-01040.pdf : le résultat de l’impression n’est pas confirmé. "
            u"Contrôler la sortie papier avant de reprendre."_s;
        const QString doubtShown =
            u"show doubt: Vérifier l’étiquette de la commande 2026-01040 | "_s + doubtBody;
        // Endings added to a body. Each starts with a line break, so it appears as a line of its
        // own below the reason.
        const QString again = u"\nLa réactiver dans l’onglet Impressions."_s;
        const QString later = u"\nLe poste réessaie de lui-même."_s;
        const QString stopped = u"\nImpression automatique arrêtée."_s;
        const QString refusedShown =
            u"show refused: Brivel refuse ce poste | L’association de ce poste n’est plus "
            u"valable. Relier à nouveau le poste dans l’onglet Connexions."_s;

        QTest::addRow("ordinary successes")
            << QList<Step>{at(manual()),  at(working()),  at(printing()),
                           at(working()), at(printing()), at(working())}
            << QStringList{};
        // Three equal snapshots and a minute of waiting give a single request: a state that has
        // not changed is not told again.
        QTest::addRow("doubt told once, not per poll")
            << QList<Step>{at(working()),  at(printing()), at(doubtful()),
                           at(doubtful()), wait(60s),      at(doubtful())}
            << QStringList{doubtShown};
        // manual() has neither a doubtful job nor the halted flag, so the withdrawal is the last
        // request. Compare the row where the station is still halted after the check.
        QTest::addRow("doubt withdrawn after the paper check")
            << QList<Step>{at(printing()), at(doubtful()), at(manual())}
            << QStringList{doubtShown, u"withdraw doubt"_s};
        QTest::addRow("doubt without an order number")
            << QList<Step>{at(printing()), at(doubtful(noOrder))}
            << QStringList{
                   u"show doubt: Vérifier l’étiquette colis.pdf | colis.pdf : le résultat "
                   u"de l’impression n’est pas confirmé. Contrôler la sortie papier "
                   u"avant de reprendre."_s};
        // The repeated paperOut gives nothing. coverOpen has the same cause but another text, so
        // it replaces the notice instead of adding a second one.
        QTest::addRow("printer problem replaced, then withdrawn")
            << QList<Step>{at(working()), at(printerProblem(paperOut)),
                           at(printerProblem(paperOut)), at(printerProblem(coverOpen)),
                           at(manual())}
            << QStringList{u"show printer: Imprimante à vérifier | "_s + paperOut,
                           u"replace printer: Imprimante à vérifier | "_s + coverOpen,
                           u"withdraw printer"_s};
        QTest::addRow("no printer chosen yet")
            << QList<Step>{at(notConfigured()), at(notConfigured())} << QStringList{};
        // A stop is told at once, without the two minutes an outage alone needs. When the error
        // goes but the halt stays, the notice keeps its first reason and is neither repeated nor
        // replaced.
        QTest::addRow("automatic stopped by a failed synchronisation")
            << QList<Step>{at(working()), at(syncFailed(unreachable, true)),
                           at(syncFailed(unreachable, true)), at(stillHalted()), at(working())}
            << QStringList{
                   u"show automatic: Impression automatique arrêtée | Synchronisation "
                   u"impossible : "_s +
                       unreachable + again,
                   u"withdraw automatic"_s};
        // The last step leaves automatic printing off but clears halted, and that is enough to
        // withdraw the notice.
        QTest::addRow("stop told until the person switches it off")
            << QList<Step>{at(working()),     at(syncFailed(unreachable, true)),
                           at(stillHalted()), wait(600s),
                           at(stillHalted()), at(manual())}
            << QStringList{
                   u"show automatic: Impression automatique arrêtée | Synchronisation "
                   u"impossible : "_s +
                       unreachable + again,
                   u"withdraw automatic"_s};
        // While the issue lasts, the printer notice also covers the stop. Once it clears, that
        // notice is withdrawn before the automatic one is shown, first asking for the paper
        // confirmation, then replaced when paperReady turns true. The repeated stillHalted(false)
        // adds nothing.
        QTest::addRow("printer problem that clears: what to do")
            << QList<Step>{at(working()),          at(printerProblem(paperOut, true)),
                           at(stillHalted(false)), at(stillHalted(false)),
                           at(stillHalted(true)),  at(working())}
            << QStringList{u"show printer: Imprimante à vérifier | "_s + paperOut + stopped,
                           u"withdraw printer"_s,
                           u"show automatic: Impression automatique arrêtée | L’imprimante est "
                           u"prête : confirmer le papier pour reprendre"_s,
                           u"replace automatic: Impression automatique arrêtée | L’imprimante "
                           u"est prête."_s +
                               again,
                           u"withdraw automatic"_s};
        // The halt outlives the refusal, so a second notice takes over and gives the cleared
        // refusal as its reason.
        QTest::addRow("refusal that clears")
            << QList<Step>{at(working()), at(refused(true)), at(stillHalted()), at(working())}
            << QStringList{refusedShown, u"withdraw refused"_s,
                           u"show automatic: Impression automatique arrêtée | Brivel accepte de "
                           u"nouveau ce poste."_s +
                               again,
                           u"withdraw automatic"_s};
        // Same beginning as the withdrawn doubt above, but the halted flag remains, so a notice
        // about automatic printing follows the withdrawal.
        QTest::addRow("doubt checked, automatic still off")
            << QList<Step>{at(printing()), at(doubtful()), at(stillHalted())}
            << QStringList{doubtShown, u"withdraw doubt"_s,
                           u"show automatic: Impression automatique arrêtée | Le papier a été "
                           u"vérifié."_s +
                               again};
        QTest::addRow("automatic stopped at a job printed before")
            << QList<Step>{at(working()), at(repeated()), at(working())}
            << QStringList{
                   u"show automatic: Impression automatique arrêtée | Impression "
                   u"automatique arrêtée : la commande 2026-01040 a déjà été imprimée par "
                   u"ce poste le 07/03 à 14:30."_s +
                       again,
                   u"withdraw automatic"_s};
        // Automatic printing goes off twice without halted being set, which is a person's own
        // choice and needs no notice.
        QTest::addRow("automatic switched off by the person")
            << QList<Step>{at(working()), at(manual()), at(working()), at(manual())}
            << QStringList{};
        QTest::addRow("automatic off for a stop of the program")
            << QList<Step>{at(printing()), at(stopping())} << QStringList{};
        QTest::addRow("automatic off by a printer problem: one notice")
            << QList<Step>{at(working()), at(printerProblem(paperOut, true))}
            << QStringList{u"show printer: Imprimante à vérifier | "_s + paperOut + stopped};
        // The doubtful snapshot is halted too, yet only the doubt is shown: the more precise cause
        // hides the general one.
        QTest::addRow("automatic off by a doubt: one notice")
            << QList<Step>{at(printing()), at(doubtful())} << QStringList{doubtShown};
        // The error lasts 180 s, past the two-minute limit, and still no unreachable notice joins
        // the refusal.
        QTest::addRow("instance refuses the station")
            << QList<Step>{at(working()), at(refused()), wait(180s), at(refused()), at(manual())}
            << QStringList{refusedShown, u"withdraw refused"_s};
        // 119 s is one second short of the limit. The success then ends the outage, so the 300 s
        // that follow bring nothing.
        QTest::addRow("unreachable under two minutes")
            << QList<Step>{at(manual()),     at(syncFailed()), wait(119s),
                           at(syncFailed()), at(manual()),     wait(300s)}
            << QStringList{};
        // The new text at 60 s does not restart the count, so the limit falls at 60 + 60 = 120 s.
        // The body holds timedOut, the error known when the clock gets there, and not the one in
        // the snapshot after it: the notice comes from the passing of time, not from an update.
        // Later changes of text do not replace it.
        QTest::addRow("unreachable for two minutes, told once, then withdrawn")
            << QList<Step>{at(manual()), at(syncFailed()), wait(60s),  at(syncFailed(timedOut)),
                           wait(60s),    at(syncFailed()), wait(600s), at(syncFailed(timedOut)),
                           at(manual())}
            << QStringList{
                   u"show unreachable: Brivel injoignable depuis 2 minutes | "_s + timedOut + later,
                   u"withdraw unreachable"_s};
        // The waits add up to 200 s, but the success between them starts the count again, so the
        // second outage has lasted only 100 s.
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
        // The callback holds a reference to told, which is declared first and so outlives
        // attention.
        StationAttention attention(
            [&told](const StationAttention::Request& request) { told.append(line(request)); },
            clock);
        for (const Step& step : steps) {
            if (step.snapshot) {
                attention.update(*step.snapshot);
            } else {
                // Only the clock moves here, with no update, so a request recorded during a wait
                // was triggered by the clock.
                clock.advance(step.wait);
            }
        }
        // Comparing the full list catches a missing request, an extra one and a wrong order alike.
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
        // Idle here and Halted for stillHalted(): automatic printing is off in both, and the
        // halted flag makes the difference.
        QTest::addRow("manual") << manual() << int(State::Idle) << u"Brivel Print"_s;
        QTest::addRow("not paired") << StationSnapshot() << int(State::Idle) << u"Brivel Print"_s;
        QTest::addRow("stopped by the station")
            << stillHalted() << int(State::Halted) << u"Brivel Print — impression arrêtée"_s;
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
        // Requests are ignored, since only the state and the title after a single update matter
        // here.
        StationAttention attention([](const StationAttention::Request&) {}, clock);
        attention.update(snapshot);
        QCOMPARE(int(attention.state()), state);
        // The state text is passed only when a person is needed; otherwise an empty string leaves
        // the name alone. The halted row expects a suffix, so needsPerson() must hold for that
        // state as well.
        QCOMPARE(
            StationAttention::titleWith(
                u"Brivel Print"_s, attention.needsPerson() ? attention.stateText() : QString()),
            title);
    }

    // The state goes between the program's name and the rest of the title, not at its end.
    void titleKeepsWhatFollowsTheName() {
        QCOMPARE(StationAttention::titleWith(u"Brivel Print — démonstration · étiquettes"_s,
                                             u"à vérifier"_s),
                 u"Brivel Print — à vérifier — démonstration · étiquettes"_s);
    }

    // Closing the window says what the station does from then on, once for each situation.
    void keptRunning_data() {
        QTest::addColumn<QList<StationSnapshot>>("states");
        QTest::addColumn<QStringList>("expected");
        const QString reopen =
            u" Le rouvrir depuis son icône dans la zone de notification ; « Quitter » l’arrête."_s;
        const QString prints = u"Le poste continue d’imprimer."_s + reopen;
        const QString manualText =
            u"L’impression automatique est arrêtée : aucune étiquette ne part sans action."_s +
            reopen;
        const QString doubtText =
            u"Le poste n’imprime plus : Vérifier l’étiquette de la commande 2026-01040."_s + reopen;
        // Closing twice in the same situation gives one message.
        QTest::addRow("printing, said once")
            << QList<StationSnapshot>{working(), working()} << QStringList{prints};
        QTest::addRow("manual") << QList<StationSnapshot>{manual()} << QStringList{manualText};
        QTest::addRow("during a doubt")
            << QList<StationSnapshot>{doubtful()} << QStringList{doubtText};
        // The doubt is a new situation and is told, but the second close during it adds nothing:
        // three closes, two messages.
        QTest::addRow("said again when it changed")
            << QList<StationSnapshot>{working(), doubtful(), doubtful()}
            << QStringList{prints, doubtText};
    }
    void keptRunning() {
        QFETCH(QList<StationSnapshot>, states);
        QFETCH(QStringList, expected);
        ManualClock clock;
        QStringList told;
        StationAttention attention(
            [&told](const StationAttention::Request& request) {
                // update() can send requests of its own, such as the doubt notice for doubtful(),
                // so the other causes are left out of the list.
                if (request.cause == Cause::KeptRunning) {
                    QCOMPARE(request.notice.summary, u"Brivel Print reste ouvert"_s);
                    told.append(request.notice.body);
                }
            },
            clock);
        for (const StationSnapshot& state : states) {
            // The state is given before each close, because the message must describe the
            // situation at that moment.
            attention.update(state);
            attention.keptRunning();
        }
        QCOMPARE(told, expected);
    }
};

// Runs without a GUI application: these tests compare requests, states and strings and open no
// window.
QTEST_GUILESS_MAIN(TestStationAttention)
#include "test_station_attention.moc"
