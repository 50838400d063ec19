#include "shell/station_attention.h"

namespace {

using Cause = StationAttention::Cause;

// The causes in the order they are told, the most pressing first.
constexpr Cause kCauses[] = {Cause::Doubt,       Cause::Refused,          Cause::Printer,
                             Cause::Unreachable, Cause::AutomaticStopped, Cause::KeptRunning};

const QString kName = QStringLiteral("Brivel Print");

QString jobTitle(const StationSnapshot::Job& job) {
    if (!job.orderNumber.isEmpty()) {
        return QStringLiteral("Vérifier l’étiquette de la commande %1").arg(job.orderNumber);
    }
    return QStringLiteral("Vérifier l’étiquette %1").arg(job.filename);
}

// A text that appeared or changed since the earlier snapshot.
bool appeared(const std::optional<QString>& now, const std::optional<QString>& before) {
    return now && now != before;
}

}  // namespace

StationAttention::StationAttention(Output output, Clock& clock)
    : output_(std::move(output)), clock_(clock) {}

StationAttention::~StationAttention() = default;

void StationAttention::update(const StationSnapshot& snapshot) {
    const StationSnapshot before = now_;
    now_ = snapshot;

    // The instance unreachable: counted from the first failed synchronisation in a row.
    if (now_.syncError && !now_.authRefused) {
        if (!unreachableSince_) {
            unreachableSince_ = clock_.now();
            _armUnreachable();
        }
    } else {
        unreachableSince_.reset();
        unreachableTimer_.reset();
        unreachableLong_ = false;
        unreachableText_.reset();
    }

    if (before.automatic && !now_.automatic) {
        automaticStop_ = _stopReason(now_);
    }
    if (now_.automatic) {
        automaticStop_.reset();
        lastAutomatic_ = now_;
    }
    _reconcile();
}

void StationAttention::keptRunning() {
    if (keptRunningSaid_) {
        return;
    }
    keptRunningSaid_ = true;
    const Notice notice{QStringLiteral("Brivel Print reste ouvert"),
                        QStringLiteral("Le poste continue d’imprimer. Le rouvrir depuis son icône "
                                       "dans la zone de notification ; « Quitter » l’arrête."),
                        0, false};
    output_({Request::Kind::Show, Cause::KeptRunning, notice, false});
}

void StationAttention::_armUnreachable() {
    const auto due = *unreachableSince_ + kUnreachableAfter;
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock_.now());
    unreachableTimer_ = clock_.startTimer(std::max(delay, std::chrono::milliseconds(0)), [this] {
        unreachableLong_ = true;
        // Its words are those of the moment it is told; later failures do not replace it.
        unreachableText_ = now_.syncError;
        _reconcile();
    });
}

std::optional<QString> StationAttention::_stopReason(const StationSnapshot& now) const {
    const StationSnapshot& before = lastAutomatic_;
    // A stop of the program, or a cause that has its own notice.
    if (now.stopping || now.authRefused ||
        (now.doubtfulJob && now.doubtfulJob != before.doubtfulJob) ||
        appeared(now.printerIssue, before.printerIssue)) {
        return std::nullopt;
    }
    if (appeared(now.syncError, before.syncError)) {
        return QStringLiteral("Synchronisation impossible : %1").arg(*now.syncError);
    }
    if (appeared(now.error, before.error)) {
        return *now.error;
    }
    if ((now.repeatedJob && now.repeatedJob != before.repeatedJob) ||
        (now.pending && !before.pending)) {
        return now.notice.value_or(QStringLiteral(
            "Un résultat attend sa confirmation dans Brivel. Les envois sont suspendus pour "
            "éviter un doublon."));
    }
    // Nothing new explains it: the person switched it off (a tab, a dialog, the switch).
    return std::nullopt;
}

std::optional<StationAttention::Notice> StationAttention::_wanted(Cause cause) const {
    switch (cause) {
        case Cause::Doubt:
            if (!now_.doubtfulJob) {
                return std::nullopt;
            }
            return Notice{jobTitle(*now_.doubtfulJob),
                          QStringLiteral("%1 : le résultat de l’impression n’est pas confirmé. "
                                         "Contrôler la sortie papier avant de reprendre.")
                              .arg(now_.doubtfulJob->filename),
                          tabOf(cause), true};
        case Cause::Refused:
            if (!now_.authRefused) {
                return std::nullopt;
            }
            return Notice{QStringLiteral("Brivel refuse ce poste"),
                          QStringLiteral("L’association de ce poste n’est plus valable. Relier à "
                                         "nouveau le poste dans l’onglet Connexions."),
                          tabOf(cause), true};
        case Cause::Printer:
            // Before a printer is chosen, its absence is the set-up, not a problem.
            if (!now_.printerIssue || !now_.hasConnection || !now_.printerChosen) {
                return std::nullopt;
            }
            return Notice{QStringLiteral("Imprimante à vérifier"), *now_.printerIssue, tabOf(cause),
                          false};
        case Cause::Unreachable:
            if (!unreachableLong_) {
                return std::nullopt;
            }
            return Notice{QStringLiteral("Brivel injoignable depuis 2 minutes"),
                          QStringLiteral("%1\nLe poste réessaie de lui-même.")
                              .arg(unreachableText_.value_or(QString())),
                          tabOf(cause), false};
        case Cause::AutomaticStopped:
            if (!automaticStop_) {
                return std::nullopt;
            }
            return Notice{
                QStringLiteral("Impression automatique arrêtée"),
                QStringLiteral("%1\nLa réactiver dans l’onglet Impressions.").arg(*automaticStop_),
                tabOf(cause), false};
        case Cause::KeptRunning:
            break;
    }
    return std::nullopt;
}

void StationAttention::_reconcile() {
    for (const Cause cause : kCauses) {
        if (cause == Cause::KeptRunning) {
            continue;
        }
        const std::optional<Notice> wanted = _wanted(cause);
        const auto shown = shown_.find(cause);
        if (!wanted) {
            if (shown != shown_.end()) {
                shown_.erase(shown);
                output_({Request::Kind::Withdraw, cause, {}, false});
            }
        } else if (shown == shown_.end()) {
            shown_.emplace(cause, *wanted);
            output_({Request::Kind::Show, cause, *wanted, true});
        } else if (shown->second != *wanted) {
            shown->second = *wanted;
            output_({Request::Kind::Replace, cause, *wanted, true});
        }
    }
}

bool StationAttention::needsPerson() const {
    return !shown_.empty();
}

StationAttention::State StationAttention::state() const {
    if (needsPerson()) {
        return State::WaitingForPerson;
    }
    if (now_.automatic || now_.printing) {
        return State::Working;
    }
    return State::Stopped;
}

QString StationAttention::stateText() const {
    for (const Cause cause : kCauses) {
        if (!shown_.contains(cause)) {
            continue;
        }
        switch (cause) {
            case Cause::Doubt:
                return QStringLiteral("à vérifier");
            case Cause::Refused:
                return QStringLiteral("association refusée");
            case Cause::Printer:
                return QStringLiteral("imprimante à vérifier");
            case Cause::Unreachable:
                return QStringLiteral("Brivel injoignable");
            case Cause::AutomaticStopped:
                return QStringLiteral("impression arrêtée");
            case Cause::KeptRunning:
                break;
        }
    }
    if (now_.printing) {
        return QStringLiteral("impression en cours");
    }
    if (now_.automatic) {
        return QStringLiteral("impression automatique");
    }
    if (!now_.hasConnection) {
        return QStringLiteral("non connecté");
    }
    return QStringLiteral("impression manuelle");
}

QString StationAttention::titleWith(const QString& baseTitle, const QString& stateText) {
    if (stateText.isEmpty()) {
        return baseTitle;
    }
    if (!baseTitle.startsWith(kName)) {
        return baseTitle + QStringLiteral(" — ") + stateText;
    }
    return kName + QStringLiteral(" — ") + stateText + baseTitle.mid(kName.size());
}

QString StationAttention::causeName(Cause cause) {
    switch (cause) {
        case Cause::Doubt:
            return QStringLiteral("doubt");
        case Cause::Refused:
            return QStringLiteral("refused");
        case Cause::Printer:
            return QStringLiteral("printer");
        case Cause::Unreachable:
            return QStringLiteral("unreachable");
        case Cause::AutomaticStopped:
            return QStringLiteral("automatic");
        case Cause::KeptRunning:
            break;
    }
    return QStringLiteral("kept-running");
}

int StationAttention::tabOf(Cause cause) {
    switch (cause) {
        case Cause::Refused:
            return 1;
        case Cause::Printer:
            return 2;
        default:
            return 0;
    }
}
