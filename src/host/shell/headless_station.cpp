#include "shell/headless_station.h"

#include "models/connection_invitation.h"
#include "providers/relay_state.h"
#include "services/relay_document.h"
#include "services/relay_store.h"

#include <QPointer>
#include <exception>

namespace {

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

}  // namespace

HeadlessStation::HeadlessStation(RelayState& relay, SecureRelayStore& store,
                                 HeadlessOptions options, Output output, QObject* parent)
    : QObject(parent),
      relay_(relay),
      store_(store),
      options_(std::move(options)),
      output_(std::move(output)) {
    connect(&relay_, &RelayState::changed, this, &HeadlessStation::_changed);
}

QCoro::Task<> HeadlessStation::start() {
    QPointer<HeadlessStation> self(this);
    // What the saved state holds before anything is delivered: a pending result means that
    // an earlier print ended without a confirmed outcome.
    bool pendingAtStart = false;
    try {
        auto reading = store_.read();
        const std::optional<QString> saved = co_await reading;
        if (saved) {
            pendingAtStart = RelayDocument::decode(*saved).pending.has_value();
        }
    } catch (const std::exception&) {
        // The relay's own load reports it; nothing prints without a loaded state.
    }
    if (!self) {
        co_return;
    }

    auto initializing = relay_.initialize();
    co_await initializing;
    if (!self) {
        co_return;
    }

    if (options_.pairLink) {
        try {
            const ConnectionInvitation invitation = ConnectionInvitation::parse(*options_.pairLink);
            auto pairing = relay_.pair(invitation.instance, invitation.pairingToken);
            co_await pairing;
        } catch (const std::exception& failure) {
            _say(QStringLiteral("Lien de connexion refusé : %1").arg(textFormOf(failure)));
        }
        if (!self) {
            co_return;
        }
    }

    bool settled = false;
    if (pendingAtStart && options_.archivePending && relay_.hasPending()) {
        auto archiving = relay_.archivePendingAfterVerification();
        co_await archiving;
        if (!self) {
            co_return;
        }
        settled = !relay_.hasPending();
    }

    if (pendingAtStart && !settled) {
        _say(QStringLiteral(
            "Une impression précédente n’a pas de résultat confirmé : vérifier la sortie "
            "papier. Aucune impression avant un redémarrage après vérification."));
    } else if (!options_.paperReady) {
        _say(QStringLiteral("Papier non confirmé : aucune impression (option --paper-ready)."));
    } else {
        confirmPaper_ = true;
        switchAutomatic_ = options_.automatic;
    }
    started_ = true;
    _changed();
}

void HeadlessStation::_changed() {
    _report();
    if (started_) {
        _apply();
    }
}

void HeadlessStation::_report() {
    if (relay_.notice() != notice_) {
        notice_ = relay_.notice();
        _say(notice_ ? QStringLiteral("Avis : %1").arg(*notice_) : QStringLiteral("Avis : aucun."));
    }
    if (relay_.error() != error_) {
        error_ = relay_.error();
        _say(error_ ? QStringLiteral("Erreur : %1").arg(*error_)
                    : QStringLiteral("Erreur : aucune."));
    }
    if (relay_.syncError() != syncError_) {
        syncError_ = relay_.syncError();
        _say(syncError_ ? QStringLiteral("Synchronisation impossible : %1").arg(*syncError_)
                        : QStringLiteral("Synchronisation rétablie."));
    }
    if (relay_.printerIssue() != printerIssue_) {
        printerIssue_ = relay_.printerIssue();
        _say(printerIssue_ ? QStringLiteral("Imprimante : %1").arg(*printerIssue_)
                           : QStringLiteral("Imprimante : aucun problème signalé."));
    }
    if (relay_.pending() != pending_) {
        pending_ = relay_.pending();
        _say(pendingLine(pending_));
    }
}

void HeadlessStation::_apply() {
    if (applying_ || relay_.busy() || relay_.updateLocked() || relay_.disposed()) {
        return;  // the relay refuses set-up changes now; the next notification tries again
    }
    applying_ = true;
    if (confirmPaper_ && !relay_.printerIssue()) {
        relay_.setPaperReady(true);
        confirmPaper_ = !relay_.paperReady();
    }
    // Automatic printing, after the first good cycle, until the relay takes it. Once taken it
    // is never asked for again: after a doubtful outcome only a restart switches it on.
    if (switchAutomatic_ && !confirmPaper_ && relay_.lastSync() && !relay_.syncError()) {
        relay_.setAutomatic(true);
        switchAutomatic_ = !relay_.automatic();
    }
    applying_ = false;
}
