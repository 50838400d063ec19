#include "shell/headless_station.h"

#include "channel/print_states.h"
#include "errors.h"
#include "models/connection_invitation.h"
#include "providers/relay_state.h"
#include "services/relay_document.h"
#include "services/relay_store.h"

#include <QPointer>
#include <algorithm>
#include <exception>

namespace {

// The state of a pending envelope's report, when it has one.
std::optional<std::string> pendingState(const std::optional<nlohmann::ordered_json>& pending) {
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
    return known == AttemptState::FailedBeforeSend || known == AttemptState::SubmittedToDevice;
}

QString pendingLine(const std::optional<nlohmann::ordered_json>& pending) {
    if (!pending) {
        return QStringLiteral("Résultat en attente : aucun.");
    }
    // The envelope was loaded as any object: read it only through checked lookups.
    const auto report = pending->is_object() ? pending->find("report") : pending->end();
    if (report == pending->end() || !report->is_object()) {
        return QStringLiteral("Résultat en attente : illisible, à vérifier dans Brivel.");
    }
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
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?') &&
        !text.endsWith(u'…')) {
        text += u'.';
    }
    return text;
}

// "l’étiquette « colis.pdf » (commande 2026-01040)"
QString jobName(const RelayJob& job) {
    QString name = QStringLiteral("l’étiquette « %1 »").arg(job.filename());
    if (job.orderNumber() && !job.orderNumber()->isEmpty()) {
        name += QStringLiteral(" (commande %1)").arg(*job.orderNumber());
    }
    return name;
}

}  // namespace

QString HeadlessStation::linkRefusalLine(const std::exception& failure) {
    // A link that is not one: its own sentence, as the window shows it.
    const auto* format = dynamic_cast<const FormatError*>(&failure);
    return QStringLiteral("Lien de connexion refusé : %1")
        .arg(format ? format->message() : textFormOf(failure));
}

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
    return start + QStringLiteral(
                       "Résultat enregistré pour l’étiquette %1 : %2. Il sera envoyé "
                       "à Brivel au prochain démarrage.")
                       .arg(job, what);
}

std::chrono::milliseconds HeadlessStation::loadDelay(int failures) {
    const int n = std::clamp(failures, 0, 4);
    return std::min(std::chrono::milliseconds(5000) * (1 << n), std::chrono::milliseconds(60000));
}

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
    auto loading = _load();
}

QCoro::Task<> HeadlessStation::_load() {
    QPointer<HeadlessStation> self(this);
    // What the saved state holds before anything is delivered: a pending result whose outcome
    // is not known means that an earlier print may have reached the paper.
    bool doubtAtStart = false;
    try {
        auto reading = store_.read();
        const std::optional<QString> saved = co_await reading;
        if (saved) {
            const auto pending = RelayDocument::decode(*saved).pending;
            doubtAtStart = pending.has_value() && !isCertain(pending);
        }
    } catch (const std::exception&) {
        // Unknown: should the relay's own load succeed all the same, count it as a doubt.
        doubtAtStart = true;
    }
    if (!self) {
        co_return;
    }

    auto initializing = relay_.initialize();
    co_await initializing;
    if (!self) {
        co_return;
    }
    if (!relay_.initialized()) {
        // A locked keyring, a keyring service not there yet: nothing is polled or printed, and
        // the load is tried again until it succeeds.
        const auto delay = loadDelay(loadFailures_);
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
    if (loadFailures_ > 0) {
        _say(QStringLiteral("État enregistré lu : le poste démarre."));
    }
    auto beginning = _begin(doubtAtStart);
    co_await beginning;
}

QCoro::Task<> HeadlessStation::_begin(bool doubtAtStart) {
    QPointer<HeadlessStation> self(this);
    if (options_.pairLink) {
        try {
            const ConnectionInvitation invitation = ConnectionInvitation::parse(*options_.pairLink);
            auto pairing = relay_.pair(invitation.instance, invitation.pairingToken);
            co_await pairing;
        } catch (const std::exception& failure) {
            _say(linkRefusalLine(failure), Weight::Error);
        }
        if (!self) {
            co_return;
        }
    }

    bool settled = false;
    if (doubtAtStart && options_.archivePending && relay_.hasPending()) {
        auto archiving = relay_.archivePendingAfterVerification();
        co_await archiving;
        if (!self) {
            co_return;
        }
        settled = !relay_.hasPending();
    }

    if (doubtAtStart && !settled) {
        stoppedForGood_ = true;
        _say(QStringLiteral(
                 "Une impression précédente n’a pas de résultat confirmé : vérifier la sortie "
                 "papier. Aucune impression avant un redémarrage après vérification."),
             Weight::Warning);
    } else if (!options_.paperReady) {
        _say(QStringLiteral("Papier non confirmé : aucune impression (option --paper-ready)."),
             Weight::Warning);
    } else {
        keepPaper_ = true;
        keepAutomatic_ = options_.automatic;
    }
    started_ = true;
    _changed();
}

void HeadlessStation::_changed() {
    if (started_) {
        _apply();
    }
    _updateStatus();
}

void HeadlessStation::_updateStatus() {
    const QString status = statusText();
    if (status != status_) {
        status_ = status;
        Q_EMIT statusChanged(status_);
    }
}

QString HeadlessStation::statusText() const {
    if (!relay_.initialized() || !started_) {
        return loadFailures_ > 0 ? QStringLiteral(
                                       "En attente de l’état enregistré : lecture impossible, "
                                       "nouvel essai bientôt")
                                 : QStringLiteral("Démarrage…");
    }
    if (stoppedForGood_) {
        if (relay_.doubtfulJob()) {
            return QStringLiteral("Arrêté : résultat à vérifier pour %1")
                .arg(jobName(*relay_.doubtfulJob()));
        }
        if (relay_.repeatedJob()) {
            return QStringLiteral("Arrêté : %1 a déjà été envoyée à l’imprimante par ce poste")
                .arg(jobName(*relay_.repeatedJob()));
        }
        return QStringLiteral("Arrêté : résultat à vérifier (impression précédente)");
    }
    if (relay_.printingJob()) {
        return QStringLiteral("Impression de %1").arg(jobName(*relay_.printingJob()));
    }
    if (relay_.printerIssue()) {
        return QStringLiteral("Imprimante : %1").arg(*relay_.printerIssue());
    }
    if (relay_.syncError()) {
        return QStringLiteral("Synchronisation impossible : %1").arg(*relay_.syncError());
    }
    if (!relay_.active()) {
        return QStringLiteral("Non associé : associer ce poste à Brivel");
    }
    if (relay_.hasPending()) {
        return QStringLiteral("Résultat en attente d’envoi à Brivel");
    }
    if (!keepPaper_) {
        return QStringLiteral("Papier non confirmé : aucune impression");
    }
    QString status =
        QStringLiteral("En attente de travaux · %1").arg(relay_.active()->deviceName());
    if (const auto printer = relay_.selectedPrinter()) {
        status += QStringLiteral(" · ") + printer->name;
    }
    return status;
}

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
            _say(pendingLine(pending),
                 pending && !isCertain(pending) && !relay_.busy() ? Weight::Warning : Weight::Info);
            break;
        }
        case RelayModel::Message::ReprintQuestion:
            // Asked only of a person who pressed « Imprimer »; this station never does.
            break;
    }
}

void HeadlessStation::_apply() {
    if (applying_ || relay_.disposed() || relay_.stopping()) {
        return;
    }
    applying_ = true;

    // A doubt withdraws the operator's confirmations for good.
    if (!stoppedForGood_ && (relay_.doubtfulJob() || relay_.repeatedJob())) {
        stoppedForGood_ = true;
        keepPaper_ = false;
        keepAutomatic_ = false;
        const QString line =
            relay_.doubtfulJob()
                ? QStringLiteral(
                      "Impression arrêtée : le résultat de %1 n’est pas confirmé. "
                      "Vérifier la sortie papier, régler ce travail dans Brivel, "
                      "puis redémarrer le poste.")
                      .arg(jobName(*relay_.doubtfulJob()))
                : QStringLiteral(
                      "Impression arrêtée : %1 a déjà été envoyée à l’imprimante "
                      "par ce poste et Brivel la propose à nouveau. Vérifier la "
                      "sortie papier, régler ce travail dans Brivel, puis redémarrer "
                      "le poste.")
                      .arg(jobName(*relay_.repeatedJob()));
        _say(line, Weight::Warning);
    }

    // A print that ended with automatic printing still on went through cleanly.
    if (wasPrinting_ && !relay_.printingJob() && relay_.automatic()) {
        stops_ = 0;
    }
    wasPrinting_ = relay_.printingJob().has_value();

    if (automaticWasOn_ && !relay_.automatic() && keepAutomatic_) {
        ++stops_;
        const auto delay = resumeDelay(stops_);
        resumeAt_ = clock_.now() + delay;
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
        if (keepPaper_ && !relay_.paperReady() && !relay_.printerIssue()) {
            relay_.setPaperReady(true);
        }
        const bool due = clock_.now() >= resumeAt_;
        if (keepAutomatic_ && !relay_.automatic() && !due && !resumeTimer_) {
            // Nothing may notify meanwhile: look again when the time has come.
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(resumeAt_ - clock_.now());
            resumeTimer_ = clock_.startTimer(wait, [this] {
                resumeTimer_.reset();
                _changed();
            });
        }
        if (keepAutomatic_ && !relay_.automatic() && due && relay_.paperReady() &&
            relay_.lastSync() && !relay_.syncError() && !relay_.hasPending()) {
            relay_.setAutomatic(true);
            if (relay_.automatic()) {
                if (automaticEverOn_) {
                    _say(QStringLiteral("Impression automatique reprise."));
                }
                automaticEverOn_ = true;
            }
        }
    }
    automaticWasOn_ = relay_.automatic();
    applying_ = false;
}
