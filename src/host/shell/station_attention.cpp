// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/station_attention.h"

namespace {

using Cause = StationAttention::Cause;

// The causes in the order they are told, the most pressing first.
constexpr Cause kCauses[] = {Cause::Doubt,       Cause::Refused,          Cause::Printer,
                             Cause::Unreachable, Cause::AutomaticStopped, Cause::KeptRunning};

const QString kName = QStringLiteral("Brivel Print");

QString jobTitle(const StationSnapshot::Job& job) {
    // The order number is preferred; a job without one is named by its file.
    if (!job.orderNumber.isEmpty()) {
        return QStringLiteral("Vérifier l’étiquette de la commande %1").arg(job.orderNumber);
    }
    return QStringLiteral("Vérifier l’étiquette %1").arg(job.filename);
}

// A text that appeared or changed since the earlier snapshot.
bool appeared(const std::optional<QString>& now, const std::optional<QString>& before) {
    // A text that went away does not count: an empty `now` gives false even though it differs from
    // `before`.
    return now && now != before;
}

}  // namespace

StationAttention::StationAttention(Output output, Clock& clock)
    : output_(std::move(output)), clock_(clock) {}

StationAttention::~StationAttention() = default;

// Each snapshot is compared with the one before it to derive what no single snapshot tells: how
// long the instance has been unreachable, and why automatic printing stopped. _reconcile() then
// turns the result into requests to output_, so it must come last.
void StationAttention::update(const StationSnapshot& snapshot) {
    const StationSnapshot before = now_;
    now_ = snapshot;

    // The instance unreachable: counted from the first failed synchronisation in a row.
    if (now_.syncError && !now_.authRefused) {
        // Later failures keep the first time and its timer. With failures at 0 and 30 seconds, the
        // delay still runs from 0.
        if (!unreachableSince_) {
            unreachableSince_ = clock_.now();
            _armUnreachable();
        }
    } else {
        // A success ends the count, and so does a refusal, which has a notice of its own. The next
        // failure starts again from zero.
        unreachableSince_.reset();
        unreachableTimer_.reset();
        unreachableLong_ = false;
        unreachableText_.reset();
    }

    // Only the passage from on to off is examined. The cause is remembered because _haltNotice()
    // needs it later, once the cause itself has gone from the snapshot. When several causes are
    // present, doubt comes before refusal, and refusal before the printer.
    if (before.automatic && !now_.automatic) {
        automaticStop_ = _stopReason(now_);
        if (now_.doubtfulJob) {
            stoppedBy_ = Cause::Doubt;
        } else if (now_.authRefused) {
            stoppedBy_ = Cause::Refused;
        } else if (now_.printerIssue) {
            stoppedBy_ = Cause::Printer;
        } else {
            stoppedBy_ = Cause::AutomaticStopped;
        }
    }
    // Comes after the block above so that a stop the snapshot does not report as halted loses the
    // reason just recorded. Switching automatic printing on again clears it as well.
    if (now_.automatic || !now_.halted) {
        automaticStop_.reset();
        stoppedBy_.reset();
    }
    // The reference for _stopReason(): the last snapshot taken while automatic printing was on,
    // left alone for as long as it is off.
    if (now_.automatic) {
        lastAutomatic_ = now_;
    }
    _reconcile();
}

// This notice goes straight to output_ without entering shown_, so it does not affect
// needsPerson() or state() and is not withdrawn by _reconcile(). It is told again only when its
// words differ from those last said, for example because another cause is now shown.
void StationAttention::keptRunning() {
    const Notice notice = keptRunningNotice();
    if (keptRunningSaid_ == notice) {
        return;
    }
    keptRunningSaid_ = notice;
    output_({Request::Kind::Show, Cause::KeptRunning, notice, false});
}

StationAttention::Notice StationAttention::keptRunningNotice() const {
    QString doing;
    // The first of these causes already shown supplies the explanation. Unreachable is not among
    // them: when it alone is shown, the text depends on whether the station is printing or set to
    // automatic.
    for (const Cause cause :
         {Cause::Doubt, Cause::Refused, Cause::Printer, Cause::AutomaticStopped}) {
        if (const auto shown = shown_.find(cause); shown != shown_.end()) {
            doing = QStringLiteral("Le poste n’imprime plus : %1.").arg(shown->second.summary);
            break;
        }
    }
    if (doing.isEmpty()) {
        doing = now_.automatic || now_.printing
                    ? QStringLiteral("Le poste continue d’imprimer.")
                    : QStringLiteral(
                          "L’impression automatique est arrêtée : aucune étiquette "
                          "ne part sans action.");
    }
    return {QStringLiteral("Brivel Print reste ouvert"),
            doing + QStringLiteral(" Le rouvrir depuis son icône dans la zone de notification ; "
                                   "« Quitter » l’arrête."),
            0, false};
}

void StationAttention::_armUnreachable() {
    // The delay runs from the recorded first failure, not from this call; if that moment has
    // already passed, the clamp makes the timer due at once.
    const auto due = *unreachableSince_ + kUnreachableAfter;
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock_.now());
    unreachableTimer_ = clock_.startTimer(std::max(delay, std::chrono::milliseconds(0)), [this] {
        unreachableLong_ = true;
        // Its words are those of the moment it is told; later failures do not replace it.
        unreachableText_ = now_.syncError;
        // The timer fires between snapshots, so nothing else would bring the notice out until the
        // next update().
        _reconcile();
    });
}

// Finds what is new since automatic printing was last on; a problem that already existed then did
// not stop it. The first match wins, so a new synchronisation error is told rather than a general
// error that came with it. An empty result means that another notice explains the stop or that
// nothing new does.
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
    // A different repeated job, or a result that has begun to wait, explains the stop. The
    // snapshot's own notice gives the words when there is one.
    if ((now.repeatedJob && now.repeatedJob != before.repeatedJob) ||
        (now.pending && !before.pending)) {
        return now.notice.value_or(QStringLiteral(
            "Un résultat attend sa confirmation dans Brivel. Les envois sont suspendus pour "
            "éviter un doublon."));
    }
    // Nothing new explains it: the person switched it off (a tab, a dialog, the switch).
    return std::nullopt;
}

// Says what the notice of a cause should be right now, or nothing when it should not be up. It
// changes no state and sends nothing, so _haltNotice() can also use it to ask whether another
// cause is active.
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
            // Urgent while it lasts: the notification stays until the problem is gone.
            return Notice{
                QStringLiteral("Imprimante à vérifier"),
                *now_.printerIssue +
                    (now_.halted ? QStringLiteral("\nImpression automatique arrêtée.") : QString()),
                tabOf(cause), true};
        case Cause::Unreachable:
            // Set only by the timer, so a failure that ends before the delay is never told.
            if (!unreachableLong_) {
                return std::nullopt;
            }
            return Notice{QStringLiteral("Brivel injoignable depuis 2 minutes"),
                          QStringLiteral("%1\nLe poste réessaie de lui-même.")
                              .arg(unreachableText_.value_or(QString())),
                          tabOf(cause), false};
        case Cause::AutomaticStopped:
            return _haltNotice();
        // Not wanted here: keptRunning() sends that notice itself.
        case Cause::KeptRunning:
            break;
    }
    return std::nullopt;
}

// Asks _wanted() about the three other causes but not about AutomaticStopped, which would call
// back here without end. An unreachable instance does not hold this notice back, so both can be
// shown together.
std::optional<StationAttention::Notice> StationAttention::_haltNotice() const {
    // Stopped by the station, not by a person; while its cause lasts, the cause's own notice
    // says so.
    if (!now_.halted || !now_.hasConnection || _wanted(Cause::Doubt) || _wanted(Cause::Refused) ||
        _wanted(Cause::Printer)) {
        return std::nullopt;
    }
    const QString again = now_.paperReady
                              ? QStringLiteral("\nLa réactiver dans l’onglet Impressions.")
                              : QStringLiteral(
                                    "\nConfirmer le papier dans l’onglet Imprimante, "
                                    "puis la réactiver.");
    const QString summary = QStringLiteral("Impression automatique arrêtée");
    // The test above has already returned if the notice of a doubt, a refusal or the printer is
    // still wanted, so these texts speak of that cause as settled and ask only for printing to be
    // switched on again.
    switch (stoppedBy_.value_or(Cause::AutomaticStopped)) {
        case Cause::Printer:
            // The paper has to be confirmed first, so this notice opens the printer's tab and
            // leaves out the usual closing sentence, which would repeat the request.
            if (!now_.paperReady) {
                return Notice{summary,
                              QStringLiteral("L’imprimante est prête : confirmer le papier pour "
                                             "reprendre"),
                              tabOf(Cause::Printer), true};
            }
            return Notice{summary, QStringLiteral("L’imprimante est prête.") + again, 0, true};
        case Cause::Refused:
            return Notice{summary, QStringLiteral("Brivel accepte de nouveau ce poste.") + again, 0,
                          true};
        case Cause::Doubt:
            return Notice{summary, QStringLiteral("Le papier a été vérifié.") + again, 0, true};
        default:
            break;
    }
    // No specific cause was recorded: use the reason found at the moment of the stop, or a general
    // sentence when there was none.
    return Notice{summary,
                  automaticStop_.value_or(QStringLiteral("Le poste a arrêté l’impression "
                                                         "automatique.")) +
                      again,
                  0, true};
}

// Compares what each cause wants with what is shown and sends only the difference, so an identical
// snapshot sends nothing. Requests follow the order of kCauses: when a printer problem ends while
// the station stays halted, the printer's notice is withdrawn first and the one for stopped
// printing is shown after it. shown_ is updated before each call to output_, so a receiver that
// asks for the state gets the new one.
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
    // Halted means that stopped printing is the only notice. With Unreachable shown as well, the
    // state is WaitingForPerson.
    if (shown_.size() == 1 && shown_.contains(Cause::AutomaticStopped)) {
        return State::Halted;
    }
    if (needsPerson()) {
        return State::WaitingForPerson;
    }
    if (now_.automatic || now_.printing) {
        return State::Working;
    }
    return State::Idle;
}

// The most pressing notice wins: with Printer and Unreachable both shown, the text is the
// printer's. Without a notice, printing in progress comes before the automatic mode, since both
// can be true at once.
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
    // The state goes right after the program's name, ahead of the rest of the title: "Brivel Print
    // (x)" with "à vérifier" becomes "Brivel Print — à vérifier (x)".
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

// The numbers agree with the tabs named in the notices: 0 for Impressions, 1 for Connexions, 2 for
// Imprimante. A cause without a tab of its own opens the first.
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
