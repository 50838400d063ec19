// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/headless_station.h"

#include "channel/print_states.h"
#include "errors.h"
#include "models/connection_invitation.h"
#include "providers/relay_state.h"
#include "services/relay_document.h"
#include "services/secure_relay_store.h"

#include <QPointer>
#include <algorithm>
#include <exception>

namespace {

// The state of a pending envelope's report, when it has one.
std::optional<std::string> pendingState(const std::optional<nlohmann::ordered_json>& pending) {
    // Each level is checked before it is read, as the stored envelope may have any shape. nullopt
    // covers both an absent report and a malformed one.
    if (!pending || !pending->is_object()) {
        return std::nullopt;
    }
    const auto report = pending->find("report");
    if (report == pending->end() || !report->is_object()) {
        return std::nullopt;
    }
    const auto state = report->find("state");
    if (state == report->end() || !state->is_string()) {
        return std::nullopt;
    }
    return state->get<std::string>();
}

// A pending report whose outcome is known: nothing was sent, or the printer took it all.
bool isCertain(const std::optional<nlohmann::ordered_json>& pending) {
    const auto state = pendingState(pending);
    const auto known =
        state ? fromText<AttemptState>(QString::fromStdString(*state)) : std::nullopt;
    // An empty optional equals neither value, so a report without a readable state counts as
    // uncertain.
    return known == AttemptState::FailedBeforeSend || known == AttemptState::SubmittedToDevice;
}

// Keeps an unreadable envelope apart from none at all, so that a damaged record is not announced
// as nothing pending.
QString pendingLine(const std::optional<nlohmann::ordered_json>& pending) {
    if (!pending) {
        return QStringLiteral("Résultat en attente : aucun.");
    }
    // The envelope was loaded as any object: read it only through checked lookups.
    const auto report = pending->is_object() ? pending->find("report") : pending->end();
    if (report == pending->end() || !report->is_object()) {
        return QStringLiteral("Résultat en attente : illisible, à vérifier dans Brivel.");
    }
    // A field that is absent or not text reads « inconnu », and the rest of the line is still
    // written.
    const auto text = [&](const char* key) {
        const auto found = report->find(key);
        return found != report->end() && found->is_string()
                   ? QString::fromStdString(found->get<std::string>())
                   : QStringLiteral("inconnu");
    };
    return QStringLiteral("Résultat en attente : étiquette %1, état %2.")
        .arg(text("job_id"), text("state"));
}

// The text as a sentence: it ends with its full stop.
QString asSentence(QString text) {
    // « Imprimante absente » becomes « Imprimante absente. », while a text that already ends in
    // one of the four marks is only trimmed. An empty text stays empty instead of becoming a lone
    // full stop.
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?') &&
        !text.endsWith(u'…')) {
        text += u'.';
    }
    return text;
}

// "l’étiquette « colis.pdf » (commande 2026-01040)"
QString jobName(const RelayJob& job) {
    return RelayState::labelName(job);
}

QString seconds(std::chrono::steady_clock::duration duration) {
    // The cast drops the fraction: 59.9 s reads 59.
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

QString HeadlessStation::linkRefusalLine(const std::exception& failure) {
    // A link that is not one: its own sentence, as the window shows it.
    const auto* format = dynamic_cast<const FormatError*>(&failure);
    return QStringLiteral("Lien de connexion refusé : %1")
        .arg(format ? format->message() : textFormOf(failure));
}

// Works from the envelope alone, without asking the relay. A pending result in a state other than
// the two certain ones is described as one to check on the paper.
QString HeadlessStation::stopBoundLine(const std::optional<nlohmann::ordered_json>& pending) {
    const QString start = QStringLiteral("Arrêt du poste : délai d’arrêt dépassé. ");
    const auto state = pendingState(pending);
    if (!pending) {
        return start + QStringLiteral("Aucun résultat en attente d’envoi à Brivel.");
    }
    const QString known = state ? QString::fromStdString(*state) : QString();
    QString job = QStringLiteral("inconnue");
    if (const auto report = pending->is_object() ? pending->find("report") : pending->end();
        report != pending->end() && report->is_object()) {
        if (const auto id = report->find("job_id"); id != report->end() && id->is_string()) {
            job = QString::fromStdString(id->get<std::string>());
        }
    }
    const QString what = fromText<AttemptState>(known) == AttemptState::FailedBeforeSend
                             ? QStringLiteral("aucune donnée envoyée à l’imprimante")
                         : fromText<AttemptState>(known) == AttemptState::SubmittedToDevice
                             ? QStringLiteral("transmise à l’imprimante")
                             : QStringLiteral("résultat à vérifier sur la sortie papier");
    // Both texts go in through one arg() call, so a « %2 » inside the job's id is not taken for a
    // placeholder.
    return start + QStringLiteral(
                       "Résultat enregistré pour l’étiquette %1 : %2. Il sera envoyé "
                       "à Brivel au prochain démarrage.")
                       .arg(job, what);
}

// Doubles from 5 s up to a minute: 0 failures give 5 s, then 10, 20 and 40, and 4 failures give 80
// s, cut to 60. The clamp also bounds the shift, so a long run of failures cannot overflow it.
std::chrono::milliseconds HeadlessStation::loadDelay(int failures) {
    const int n = std::clamp(failures, 0, 4);
    return std::min(std::chrono::milliseconds(5000) * (1 << n), std::chrono::milliseconds(60000));
}

// The first stop costs no wait. The second gives loadDelay(0), which is 5 s, the third 10 s, and
// from the sixth on it is 60 s.
std::chrono::milliseconds HeadlessStation::resumeDelay(int stops) {
    if (stops <= 1) {
        return std::chrono::milliseconds(0);
    }
    return loadDelay(stops - 2);
}

HeadlessStation::HeadlessStation(RelayState& relay, SecureRelayStore& store,
                                 HeadlessOptions options, Output output, Clock& clock,
                                 QObject* parent)
    : QObject(parent),
      relay_(relay),
      store_(store),
      options_(std::move(options)),
      output_(std::move(output)),
      clock_(clock) {
    // messageChanged is put into words by _report(), whereas changed drives the confirmations and
    // the status line through _changed().
    connect(&relay_, &RelayModel::messageChanged, this, &HeadlessStation::_report);
    connect(&relay_, &RelayModel::changed, this, &HeadlessStation::_changed);
}

HeadlessStation::~HeadlessStation() = default;

QCoro::Task<> HeadlessStation::start() {
    auto loading = _load();
    co_await loading;
}

void HeadlessStation::_retryLoad() {
    retry_.reset();
    // Not awaited: a QCoro task starts at once and runs on after its Task object is gone.
    auto loading = _load();
}

QCoro::Task<> HeadlessStation::_load() {
    // The station may be destroyed while the coroutine is suspended. self is null then, and no
    // member may be touched after the co_await.
    QPointer<HeadlessStation> self(this);
    // The relay reads the saved state, once; until it could, nothing is decided from it.
    auto loading = relay_.load();
    co_await loading;
    if (!self) {
        co_return;
    }
    if (!relay_.initialized()) {
        // A locked keyring, a keyring service not there yet: nothing is polled or printed, and
        // the load is tried again until it succeeds.
        const auto delay = loadDelay(loadFailures_);
        // Said on the first failure only. Later tries are silent, and because the count goes up
        // after the delay is taken, the waits run 5 s, 10 s, 20 s and so on.
        if (loadFailures_ == 0) {
            _say(QStringLiteral("L’état enregistré n’a pas pu être lu : nouvel essai dans %1 s, "
                                "puis à intervalles croissants (une minute au plus). Le poste "
                                "démarre dès qu’il est lu.")
                     .arg(delay.count() / 1000),
                 Weight::Error);
        }
        ++loadFailures_;
        retry_ = clock_.startTimer(delay, [this] { _retryLoad(); });
        _updateStatus();
        co_return;
    }
    retry_.reset();
    if (loadFailures_ > 0) {
        _say(QStringLiteral("État enregistré lu : le poste démarre."));
    }
    auto beginning = _begin();
    co_await beginning;
}

// Runs once the saved state is read, in a fixed order: settle what the operator checked, decide
// whether printing is stopped, take up the confirmations, pair, run a first cycle. started_ comes
// last and lets _apply() act.
QCoro::Task<> HeadlessStation::_begin() {
    QPointer<HeadlessStation> self(this);
    // What the operator settled after checking the paper is settled before anything is
    // delivered: the pending report, whatever its state, and the doubt.
    if (options_.archivePending) {
        if (relay_.hasPending() || relay_.doubt()) {
            auto settling = relay_.archivePending(true);
            const StationAnswer answer = co_await settling;
            if (!self) {
                co_return;
            }
            _say(QStringLiteral("--archive-pending : %1").arg(answer.text),
                 answer.done ? Weight::Info : Weight::Error);
        } else {
            _say(QStringLiteral(
                "--archive-pending : aucun résultat en attente ni doute à lever, rien à classer."));
        }
    }

    // A doubt that outlived the settling above takes precedence over the options: neither
    // keepPaper_ nor keepAutomatic_ is set here, even with --paper-ready.
    if (relay_.doubtfulJob() || relay_.repeatedJob()) {
        stoppedForGood_ = true;
        _sayStop();
    } else if (!options_.paperReady) {
        _say(QStringLiteral("Papier non confirmé : aucune impression (option --paper-ready)."),
             Weight::Warning);
    } else {
        keepPaper_ = true;
        keepAutomatic_ = options_.automatic;
    }

    if (options_.pairLink) {
        try {
            const ConnectionInvitation invitation = ConnectionInvitation::parse(*options_.pairLink);
            auto pairing = relay_.pair(invitation.instance, invitation.pairingToken);
            co_await pairing;
        } catch (const std::exception& failure) {
            // A refused link does not end the start: the reason is told and the steps below still
            // run.
            _say(linkRefusalLine(failure), Weight::Error);
        }
        if (!self) {
            co_return;
        }
    }
    // The first cycle (pairing runs one of its own when it succeeds); the confirmations apply
    // from its end on.
    if (!relay_.busy()) {
        auto cycle = relay_.refresh();
        co_await cycle;
        if (!self) {
            co_return;
        }
    }
    // Set before _changed(), which would otherwise skip _apply() and leave the confirmations
    // waiting for the next notification.
    started_ = true;
    _changed();
}

QString HeadlessStation::_command(const QString& name) const {
    // controlCommand is a pattern whose place marker takes the name: « poste %1 » with « checked »
    // would give « poste checked ».
    return options_.controlCommand.arg(name);
}

void HeadlessStation::_sayStop() {
    const QString settle =
        QStringLiteral(
            "Vérifier la sortie papier et régler ce travail dans Brivel, puis lever l’arrêt : "
            "%1 (ou redémarrer avec --archive-pending).")
            .arg(_command(QStringLiteral("checked")));
    // The doubt goes first: when the relay reports both a doubtful and a repeated job, only the
    // doubtful one is named. With neither, nothing is said.
    if (const auto& doubtful = relay_.doubtfulJob()) {
        _say(QStringLiteral("Impression arrêtée : le résultat de %1 n’est pas confirmé. %2")
                 .arg(jobName(*doubtful), settle),
             Weight::Warning);
    } else if (const auto& repeated = relay_.repeatedJob()) {
        _say(QStringLiteral("Impression arrêtée : %1 a déjà été envoyée à l’imprimante par ce "
                            "poste et Brivel la propose à nouveau. %2")
                 .arg(jobName(*repeated), settle),
             Weight::Warning);
    }
}

void HeadlessStation::_changed() {
    // Before the first cycle has ended, notifications only refresh the status line; no
    // confirmation reaches the relay.
    if (started_) {
        _apply();
    }
    _updateStatus();
}

void HeadlessStation::_updateStatus() {
    const QString status = statusText();
    // Many notifications leave the text as it was, so listeners hear of real changes only. status_
    // is updated before the signal, so a listener that leads back here does not cause a second one
    // for the same text.
    if (status != status_) {
        status_ = status;
        Q_EMIT statusChanged(status_);
    }
}

// The first case that holds gives the line: starting, stopped, result refused, printing, waiting,
// idle. _stateName() tests in a similar order, so a change here usually calls for one there.
QString HeadlessStation::statusText() const {
    if (!relay_.initialized() || !started_) {
        return loadFailures_ > 0 ? QStringLiteral(
                                       "En attente de l’état enregistré : lecture impossible, "
                                       "nouvel essai bientôt")
                                 : QStringLiteral("Démarrage…");
    }
    if (stoppedForGood_) {
        if (relay_.doubtfulJob()) {
            return QStringLiteral("Arrêté : résultat à vérifier pour %1 (après vérification : %2)")
                .arg(jobName(*relay_.doubtfulJob()), _command(QStringLiteral("checked")));
        }
        if (relay_.repeatedJob()) {
            return QStringLiteral(
                       "Arrêté : %1 a déjà été envoyée à l’imprimante par ce poste "
                       "(après vérification : %2)")
                .arg(jobName(*relay_.repeatedJob()), _command(QStringLiteral("checked")));
        }
        // Reached when the relay no longer names a job while the station's own stop still stands.
        // stoppedForGood_ is not derived from the relay; _resumeAfterSettling() clears it.
        return QStringLiteral("Arrêté : résultat à vérifier (impression précédente)");
    }
    // Both are required because the text dereferences both.
    if (relay_.pendingRefusal() && relay_.pendingJob()) {
        return QStringLiteral(
                   "Arrêté : Brivel refuse le résultat de %1 (%2) ; le régler dans "
                   "Brivel, puis %3")
            .arg(jobName(*relay_.pendingJob()), *relay_.pendingRefusal(),
                 _command(QStringLiteral("archive")));
    }
    if (relay_.printingJob()) {
        return QStringLiteral("Impression de %1").arg(jobName(*relay_.printingJob()));
    }
    // Every reason printing waits, not only the first: a missing printer does not hide a
    // connection that fails too, and each needs its own remedy.
    QStringList waits;
    if (relay_.printerIssue()) {
        waits.append(QStringLiteral("Imprimante : %1").arg(*relay_.printerIssue()));
    }
    if (relay_.syncError()) {
        waits.append(QStringLiteral("Synchronisation impossible : %1").arg(*relay_.syncError()));
    }
    if (!relay_.active()) {
        waits.append(QStringLiteral("Non associé : associer ce poste à Brivel"));
    }
    if (relay_.hasPending()) {
        waits.append(QStringLiteral("Résultat en attente d’envoi à Brivel"));
    }
    if (!keepPaper_) {
        waits.append(QStringLiteral("Papier non confirmé : aucune impression"));
    }
    // With no printer problem but no pairing and no confirmed paper, the line reads « Non associé
    // : … · Papier non confirmé : … ».
    if (!waits.isEmpty()) {
        return waits.join(QStringLiteral(" · "));
    }
    // active() can be dereferenced here because an unpaired relay has added a wait above and
    // returned.
    QString status =
        QStringLiteral("En attente de travaux · %1").arg(relay_.active()->deviceName());
    if (const auto printer = relay_.selectedPrinter()) {
        status += QStringLiteral(" · ") + printer->name;
    }
    return status;
}

// Turns a change of one relay message into one line of output. A value that became empty is
// reported too, since it tells the operator that the trouble is over.
void HeadlessStation::_report(RelayModel::Message message) {
    switch (message) {
        case RelayModel::Message::Notice: {
            const auto& notice = relay_.notice();
            const auto pending = relay_.pending();
            if (notice == RelayState::toReviewNotice && isCertain(pending)) {
                // The outcome is known, only its report is not delivered yet: this station
                // goes on by itself once it is.
                _say(QStringLiteral("Avis : résultat enregistré (%1), pas encore reçu par Brivel. "
                                    "L’impression automatique reprendra après son envoi.")
                         .arg(pendingState(pending) == "submitted_to_device"
                                  ? QStringLiteral("étiquette transmise à l’imprimante")
                                  : QStringLiteral("aucune donnée envoyée à l’imprimante")));
                break;
            }
            if (notice == RelayState::notTransmittedNotice && relay_.error() &&
                *relay_.error() != *notice) {
                // The host said why nothing went out (a label that could not be drawn…): the
                // error line that follows tells it, the USB link is not to blame.
                _say(QStringLiteral("Avis : aucune donnée transmise à l’imprimante."));
                break;
            }
            _say(notice ? QStringLiteral("Avis : %1").arg(*notice)
                        : QStringLiteral("Avis : aucun."));
            break;
        }
        case RelayModel::Message::Error: {
            const auto& error = relay_.error();
            _say(error ? QStringLiteral("Erreur : %1").arg(*error)
                       : QStringLiteral("Erreur précédente effacée."),
                 error ? Weight::Error : Weight::Info);
            break;
        }
        case RelayModel::Message::SyncError: {
            const auto& syncError = relay_.syncError();
            _say(syncError ? QStringLiteral("Synchronisation impossible : %1").arg(*syncError)
                           : QStringLiteral("Synchronisation rétablie."),
                 syncError ? Weight::Error : Weight::Info);
            break;
        }
        case RelayModel::Message::PrinterIssue: {
            const auto& issue = relay_.printerIssue();
            _say(issue ? QStringLiteral("Imprimante : %1").arg(*issue)
                       : QStringLiteral("Imprimante : aucun problème signalé."),
                 issue ? Weight::Warning : Weight::Info);
            break;
        }
        case RelayModel::Message::Pending: {
            const auto& pending = relay_.pending();
            // An uncertain result is a warning only when the relay is idle; while it works, the
            // line is plain information.
            _say(pendingLine(pending), RelayState::pendingIsUncertain(pending) && !relay_.busy()
                                           ? Weight::Warning
                                           : Weight::Info);
            break;
        }
        case RelayModel::Message::ReprintQuestion:
            // Asked only of a person who pressed « Imprimer »; this station never does.
            break;
    }
}

// Compares the relay with what the last call saw, then hands back the confirmations. The order
// counts: a doubt is handled first because it clears keepAutomatic_, so the suspension block below
// neither counts it as a passing stop nor promises to resume.
void HeadlessStation::_apply() {
    // The setters called below may notify at once and lead back here through _changed(); applying_
    // turns that nested call away.
    if (applying_ || relay_.disposed() || relay_.stopping()) {
        return;
    }
    applying_ = true;

    // A doubt withdraws the operator's confirmations until a person settles it.
    if (!stoppedForGood_ && (relay_.doubtfulJob() || relay_.repeatedJob())) {
        stoppedForGood_ = true;
        // With these left true, the last block could confirm the paper and switch automatic
        // printing on again while the doubt stands.
        keepPaper_ = false;
        keepAutomatic_ = false;
        _sayStop();
    }
    _sayWaysOut();

    // A print that ended with automatic printing still on went through cleanly.
    if (wasPrinting_ && !relay_.printingJob() && relay_.automatic()) {
        stops_ = 0;
    }
    // Remembered for the next call, which sees the end of a print as true here and no printing job
    // there.
    wasPrinting_ = relay_.printingJob().has_value();

    // keepAutomatic_ separates a stop made by the relay from one a person asked for: pause()
    // clears it before it speaks to the relay.
    if (automaticWasOn_ && !relay_.automatic() && keepAutomatic_) {
        ++stops_;
        const auto delay = resumeDelay(stops_);
        // The third stop in a row sets this 10 s ahead. A clean print puts stops_ back to 0, so
        // the next stop waits for nothing.
        resumeAt_ = clock_.steadyNow() + delay;
        // The first reason present is the one told: the error, then the synchronisation, the
        // printer and the notice. If none is set, « défaut passager. » fills the sentence.
        const auto why = relay_.error()          ? relay_.error()
                         : relay_.syncError()    ? relay_.syncError()
                         : relay_.printerIssue() ? relay_.printerIssue()
                                                 : relay_.notice();
        const QString when =
            delay.count() == 0
                ? QStringLiteral("dès que possible")
                : QStringLiteral("dans %1 s au plus tôt (%2 arrêts de suite)")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count())
                      .arg(stops_);
        _say(QStringLiteral("Impression automatique suspendue : %1 Reprise d’elle-même %2.")
                 .arg(asSentence(why.value_or(QStringLiteral("défaut passager."))), when),
             Weight::Warning);
    }

    // The operator's confirmations, given again once the relay takes them. The relay refuses
    // set-up changes while it works; the next notification tries again.
    if (!relay_.busy() && !relay_.updateLocked()) {
        // While the printer has a problem the paper stays unconfirmed, and so automatic printing
        // stays off too, because the step below asks for paperReady().
        if (keepPaper_ && !relay_.paperReady() && !relay_.printerIssue()) {
            relay_.setPaperReady(true);
        }
        const bool due = clock_.steadyNow() >= resumeAt_;
        // resumeTimer_ is tested so that repeated notifications during the wait do not start one
        // timer each.
        if (keepAutomatic_ && !relay_.automatic() && !due && !resumeTimer_) {
            // Nothing may notify meanwhile: look again when the time has come.
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(resumeAt_ - clock_.steadyNow());
            // The wait is rounded up, as a timer cut to whole milliseconds could fire just before
            // resumeAt_ and find nothing due. The callback clears the handle first, so that
            // _apply() can start another timer if one is still needed.
            resumeTimer_ = clock_.startTimer(wait, [this] {
                resumeTimer_.reset();
                _changed();
            });
        }
        // All of these must hold at once: a wait that has run out, confirmed paper, a past
        // synchronisation with no present error, and no result still to deliver. Otherwise a later
        // notification tries again.
        if (keepAutomatic_ && !relay_.automatic() && due && relay_.paperReady() &&
            relay_.lastSync() && !relay_.syncError() && !relay_.hasPending()) {
            relay_.setAutomatic(true);
            // Read back because the relay may decline the request; a resumption is announced only
            // if it took effect.
            if (relay_.automatic()) {
                // The first switch-on belongs to the normal start and is not announced as a
                // resumption.
                if (automaticEverOn_) {
                    _say(QStringLiteral("Impression automatique reprise."));
                }
                automaticEverOn_ = true;
            }
        }
    }
    // Taken after the attempt above, so that automatic printing switched on in this call is what
    // the next call compares with.
    automaticWasOn_ = relay_.automatic();
    applying_ = false;
}

void HeadlessStation::_sayWaysOut() {
    // A report the instance refuses: said once per report, with the way to settle it.
    const auto& refusal = relay_.pendingRefusal();
    const auto pending = relay_.pendingJob();
    // refusalSaid_ holds the id of the job last announced, so the refusal is not repeated at each
    // notification. A result of another job has another id and is announced.
    if (refusal && pending && refusalSaid_ != pending->id()) {
        refusalSaid_ = pending->id();
        _say(QStringLiteral("Brivel refuse le résultat de %1 : %2. Nouvel essai à chaque "
                            "synchronisation ; pour en sortir, régler ce travail dans Brivel, "
                            "puis classer le résultat : %3.")
                 .arg(jobName(*pending), *refusal, _command(QStringLiteral("archive"))),
             Weight::Warning);
    } else if (!pending) {
        // Cleared once nothing is pending, so a later refusal for the same job is told again. A
        // pending result without a refusal leaves it alone, and a refusal that comes and goes is
        // said once.
        refusalSaid_.reset();
    }

    // Rebuilt from the relay's list at each call and then kept as setAsideSaid_. A job that stays
    // on the list is announced once; one that leaves and returns is announced again.
    QSet<QString> aside;
    for (const auto& entry : relay_.setAsideJobs()) {
        aside.insert(entry.job.id());
        if (!setAsideSaid_.contains(entry.job.id())) {
            _say(QStringLiteral("Travail mis de côté pour une heure : %1 a échoué %2 fois de "
                                "suite avant l’imprimante (%3). Les autres travaux passent ; "
                                "« %4 » le reprend plus tôt.")
                     .arg(jobName(entry.job))
                     .arg(RelayState::kSetAsideAfter)
                     .arg(entry.why, _command(QStringLiteral("retry"))),
                 Weight::Warning);
        }
    }
    setAsideSaid_ = aside;
}

// Checking the paper after a stop counts as confirming it: keepPaper_ becomes true even if the
// station started without --paper-ready. A pause asked for by a person outlasts the settling, so
// automatic printing then stays off.
void HeadlessStation::_resumeAfterSettling() {
    stoppedForGood_ = false;
    keepPaper_ = true;
    keepAutomatic_ = options_.automatic && !pausedByPerson_;
    stops_ = 0;
    resumeAt_ = clock_.steadyNow();
    resumeTimer_.reset();
}

// Lifts a stop after a person has looked at the paper. If the relay does not accept the check, the
// stop and the confirmations stay as they were.
QCoro::Task<StationAnswer> HeadlessStation::checked() {
    QPointer<HeadlessStation> self(this);
    auto checking = relay_.checked();
    const StationAnswer answer = co_await checking;
    if (!self) {
        // answer is a local of the coroutine, so it can still be returned when the station is
        // gone.
        co_return answer;
    }
    if (answer.done) {
        _resumeAfterSettling();
        _say(answer.text);
        // Comes before retry(), so that the renewed confirmations are offered to the relay before
        // it is asked to try again. The caller gets the answer of the check, not that of the
        // retry.
        _changed();
        relay_.retry();
    }
    co_return answer;
}

// Files the pending result but, unlike checked(), leaves stoppedForGood_, keepPaper_ and
// keepAutomatic_ untouched. What it resets is the count of stops and the wait before resuming.
QCoro::Task<StationAnswer> HeadlessStation::archive() {
    QPointer<HeadlessStation> self(this);
    auto archiving = relay_.archivePending(false);
    const StationAnswer answer = co_await archiving;
    if (!self) {
        co_return answer;
    }
    if (answer.done) {
        _say(answer.text);
        stops_ = 0;
        resumeAt_ = clock_.steadyNow();
        resumeTimer_.reset();
        _changed();
        relay_.retry();
    }
    co_return answer;
}

StationAnswer HeadlessStation::pause() {
    pausedByPerson_ = true;
    // Cleared before the relay is told, since its notification may run _apply(), which would take
    // the change for a passing stop and plan to resume. pausedByPerson_ keeps the reason for
    // later.
    keepAutomatic_ = false;
    resumeTimer_.reset();
    StationAnswer answer = relay_.pauseAutomatic();
    if (answer.done) {
        answer.text +=
            QStringLiteral(" Elle reprend par « %1 ».").arg(_command(QStringLiteral("resume")));
        _say(answer.text);
    }
    _changed();
    return answer;
}

StationAnswer HeadlessStation::resume() {
    // A stop over a doubtful result cannot be lifted from here: checked() has to settle it first.
    // The refusal quotes statusText(), which names the job if the relay still knows it.
    if (stoppedForGood_) {
        return {false, QStringLiteral("Impression automatique refusée : %1.").arg(statusText())};
    }
    if (!keepPaper_) {
        return {false, QStringLiteral("Impression automatique refusée : le papier n’est pas "
                                      "confirmé (démarrer le poste avec --paper-ready).")};
    }
    pausedByPerson_ = false;
    // A person's request counts even when the station was started without the automatic option.
    keepAutomatic_ = true;
    stops_ = 0;
    resumeAt_ = clock_.steadyNow();
    resumeTimer_.reset();
    _changed();
    // _changed() may already have switched printing on. If not, keepAutomatic_ holds the request
    // and _apply() takes it up later, so both answers report success.
    const StationAnswer answer =
        relay_.automatic()
            ? StationAnswer{true, QStringLiteral("Impression automatique en marche.")}
            : StationAnswer{true, QStringLiteral("Impression automatique demandée : elle se met "
                                                 "en marche dès que le poste le permet.")};
    _say(answer.text);
    return answer;
}

StationAnswer HeadlessStation::retry() {
    if (!relay_.initialized()) {
        // Reads the saved state now instead of at the end of the current delay. Before a first
        // failure the initial load is still under way, and the request is refused.
        if (!started_ && loadFailures_ > 0) {
            _retryLoad();
            return {true, QStringLiteral("Nouvel essai : lecture de l’état enregistré.")};
        }
        return {false, QStringLiteral("Le poste démarre : réessayer dans un instant.")};
    }
    // The waiting time is dropped whatever the relay answers: after a sixth stop, the 60 s wait
    // ends here and the next stop counts as the first.
    stops_ = 0;
    resumeAt_ = clock_.steadyNow();
    resumeTimer_.reset();
    const StationAnswer answer = relay_.retry();
    _changed();
    if (answer.done) {
        _say(answer.text);
    }
    return answer;
}

// Gives the state as a fixed word for statusJson(). status() looks the same words up in its table
// of French names, so a new word needs an entry there.
QString HeadlessStation::_stateName() const {
    if (!relay_.initialized() || !started_) {
        return QStringLiteral("starting");
    }
    if (stoppedForGood_ || relay_.pendingRefusal()) {
        return QStringLiteral("stopped");
    }
    if (relay_.printingJob()) {
        return QStringLiteral("running");
    }
    // The station wants automatic printing but the relay has it off: a wait after a stop is
    // running, or a condition in _apply() does not hold yet.
    if (keepAutomatic_ && !relay_.automatic()) {
        return QStringLiteral("suspended");
    }
    return QStringLiteral("waiting");
}

nlohmann::ordered_json HeadlessStation::statusJson() const {
    nlohmann::ordered_json status = nlohmann::ordered_json::object();
    status["state"] = _stateName().toStdString();
    status["why"] = statusText().toStdString();
    // Written only when true, so a reader must take an absent key as not paused.
    if (!keepAutomatic_ && pausedByPerson_) {
        status["automatic_paused"] = true;
    }
    const nlohmann::ordered_json relay = relay_.statusJson();
    for (auto entry = relay.begin(); entry != relay.end(); ++entry) {
        // The relay's entries are copied last, so one named like a key set above would replace
        // that value.
        status[entry.key()] = entry.value();
    }
    return status;
}

// Gathers the state, the jobs in question, the printer, the paper and the counters into one
// sentence. It only reads, and so always reports success.
StationAnswer HeadlessStation::status() const {
    static const QHash<QString, QString> names = {
        {QStringLiteral("starting"), QStringLiteral("Démarrage")},
        {QStringLiteral("stopped"), QStringLiteral("Arrêté")},
        {QStringLiteral("running"), QStringLiteral("En marche")},
        {QStringLiteral("suspended"), QStringLiteral("Suspendu")},
        {QStringLiteral("waiting"), QStringLiteral("En attente")},
    };
    // The status line may already begin with the state's own word (« Arrêté : … »).
    const QString name = names.value(_stateName());
    const QString line = statusText();
    // « Arrêté » with « Arrêté : résultat à vérifier… » stays as it is, while « Suspendu » with «
    // Résultat en attente… » becomes « Suspendu : Résultat en attente… ».
    QStringList parts{line.startsWith(name) ? line : name + QStringLiteral(" : ") + line};
    if (const auto& doubtful = relay_.doubtfulJob()) {
        parts.append(QStringLiteral("doute sur %1").arg(jobName(*doubtful)));
    } else if (const auto& repeated = relay_.repeatedJob()) {
        parts.append(QStringLiteral("arrêt sur %1 (déjà envoyée)").arg(jobName(*repeated)));
    }
    if (const auto pending = relay_.pendingJob()) {
        parts.append(relay_.pendingRefusal()
                         ? QStringLiteral("résultat de %1 en attente, refusé par Brivel (%2)")
                               .arg(jobName(*pending), *relay_.pendingRefusal())
                         : QStringLiteral("résultat de %1 en attente").arg(jobName(*pending)));
    }
    const auto printer = relay_.selectedPrinter();
    QString printerText = printer ? QStringLiteral("imprimante %1").arg(printer->name)
                                  : QStringLiteral("aucune imprimante");
    if (relay_.printerIssue()) {
        printerText += QStringLiteral(" (%1)").arg(*relay_.printerIssue());
    }
    parts.append(printerText);
    parts.append(relay_.paperReady() ? QStringLiteral("papier confirmé")
                                     : QStringLiteral("papier non confirmé"));
    // What the relay is doing comes first; pausedByPerson_ only explains why automatic printing is
    // off.
    parts.append(relay_.automatic() ? QStringLiteral("impression automatique en marche")
                 : pausedByPerson_  ? QStringLiteral("impression automatique en pause")
                                    : QStringLiteral("impression automatique arrêtée"));
    parts.append(relay_.lastSync() ? QStringLiteral("dernière synchronisation %1")
                                         .arg(relay_.lastSync()->toLocalTime().toString(
                                             QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                                   : QStringLiteral("aucune synchronisation"));
    parts.append(QStringLiteral("%1 étiquette(s) imprimée(s) depuis le démarrage")
                     .arg(relay_.printedSinceStart()));
    const auto aside = relay_.setAsideJobs();
    // Read once, so the remaining times in the list refer to the same moment. With 61.7 s left, an
    // entry reads « encore 61 s ».
    const auto now = clock_.steadyNow();
    for (const auto& entry : aside) {
        parts.append(QStringLiteral("%1 mise de côté (encore %2 s)")
                         .arg(jobName(entry.job), seconds(entry.until - now)));
    }
    return {true, parts.join(QStringLiteral(" · ")) + QLatin1Char('.')};
}
