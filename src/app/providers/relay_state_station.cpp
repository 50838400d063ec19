// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/relay_state.h"

#include "errors.h"

#include <QPointer>
#include <algorithm>

// What a person at the station settles and steers: the saved doubt, the jobs set aside by
// automatic printing, the control commands and the station's status.

using json = nlohmann::ordered_json;

namespace {

// Reads a string member without throwing: a value that is not an object, a missing key and a
// member of another type all give a null QString, so saved data of an unexpected shape reads as no
// text.
QString textIn(const json& value, const char* key) {
    if (!value.is_object()) {
        return {};
    }
    const auto found = value.find(key);
    return found != value.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : QString();
}

QString busyRefusal() {
    return QStringLiteral("Le poste est occupé : réessayer dans un instant.");
}

QString notLoadedRefusal() {
    return QStringLiteral(
        "Le poste n’a pas encore lu son état enregistré : réessayer dans un instant.");
}

// The job a saved doubt names, as the screens and lines show jobs.
RelayJob jobOf(const RelayDoubt& doubt) {
    return RelayJob(doubt.jobId, doubt.filename, QStringLiteral("needs_review"), QString(), false,
                    doubt.orderNumber);
}

// An absent value becomes JSON null, so a reader of the status can tell "none" from an empty text.
json text(const std::optional<QString>& value) {
    return value ? json(value->toStdString()) : json(nullptr);
}

}  // namespace

// A job without a filename is named by its id alone: id 42 gives « l’étiquette n° 42 », even if it
// has an order number. The order number is added only after a filename, and an empty one counts as
// absent.
QString RelayState::labelName(const RelayJob& job) {
    if (job.filename().isEmpty()) {
        return QStringLiteral("l’étiquette n° %1").arg(job.id());
    }
    QString name = QStringLiteral("l’étiquette « %1 »").arg(job.filename());
    if (job.orderNumber() && !job.orderNumber()->isEmpty()) {
        name += QStringLiteral(" (commande %1)").arg(*job.orderNumber());
    }
    return name;
}

// Only the two states compared below count as a known outcome. A missing report, a missing state
// or any text that does not map to one of the two makes the result uncertain, so damaged saved
// data leads to a check of the paper rather than past it.
bool RelayState::pendingIsUncertain(const std::optional<json>& pending) {
    if (!pending) {
        return false;
    }
    // end() stands for "no report" in both branches, so the next line needs one comparison whether
    // the envelope is not an object or merely lacks the key.
    const auto report = pending->is_object() ? pending->find("report") : pending->end();
    const QString state = report != pending->end() ? textIn(*report, "state") : QString();
    const auto known = fromText<AttemptState>(state);
    return known != AttemptState::FailedBeforeSend && known != AttemptState::SubmittedToDevice;
}

RelayDoubt RelayState::_doubtFor(RelayDoubt::Reason reason, const RelayConnection& connection,
                                 const RelayJob& job) const {
    RelayDoubt doubt;
    doubt.reason = reason;
    doubt.connection = connection.key();
    doubt.jobId = job.id();
    doubt.filename = job.filename();
    doubt.orderNumber = job.orderNumber();
    doubt.at = RelayDocument::reviewedAtText(clock_->now());
    return doubt;
}

// Derives the two displayed jobs from doubt_. Both are cleared first, so at most one is set
// afterwards: repeatedJob_ for a repeated print, doubtfulJob_ for the other reasons. Code that
// puts an old doubt_ back must call this again, as the rollbacks in checked() and archivePending()
// do.
void RelayState::_showDoubt() {
    doubtfulJob_.reset();
    repeatedJob_.reset();
    if (!doubt_) {
        return;
    }
    if (doubt_->reason == RelayDoubt::Reason::Repeated) {
        repeatedJob_ = jobOf(*doubt_);
    } else {
        doubtfulJob_ = jobOf(*doubt_);
    }
}

// Changes memory only. The callers save afterwards and must restore their copy of doubt_ if that
// save fails.
void RelayState::_liftDoubt() {
    doubt_.reset();
    doubtfulJob_.reset();
    repeatedJob_.reset();
}

// Finds the fullest description of the job that the pending report names: the saved doubt if it
// has a filename, then the last job, then the job list. It has a value whenever pending_ has one,
// which statusJson() relies on.
std::optional<RelayJob> RelayState::pendingJob() const {
    if (!pending_) {
        return std::nullopt;
    }
    const auto report = pending_->is_object() ? pending_->find("report") : pending_->end();
    const QString id = report != pending_->end() ? textIn(*report, "job_id") : QString();
    if (doubt_ && doubt_->jobId == id && !doubt_->filename.isEmpty()) {
        return jobOf(*doubt_);
    }
    if (lastJob_ && lastJob_->id() == id) {
        return lastJob_;
    }
    for (const auto& job : jobs_) {
        if (job.id() == id) {
            return job;
        }
    }
    // Only the id is known here, and it may be empty; without a filename labelName() falls back to
    // the number.
    return RelayJob(id, QString(), QStringLiteral("claimed"), QString());
}

// Skips entries whose time is up but leaves them in setAside_, since this method is const;
// _nextAutomaticJob() removes them.
QList<RelayState::SetAside> RelayState::setAsideJobs() const {
    QList<SetAside> list;
    const auto now = clock_->steadyNow();
    for (const auto& entry : setAside_) {
        if (entry.until > now) {
            list.append(entry);
        }
    }
    // The job that comes back soonest is first.
    std::sort(list.begin(), list.end(),
              [](const SetAside& a, const SetAside& b) { return a.until < b.until; });
    return list;
}

// Walks jobs_ from its end, so among several eligible jobs the last one in the list is taken.
std::optional<RelayJob> RelayState::_nextAutomaticJob() {
    const auto now = clock_->steadyNow();
    // Removing expired entries before the search makes a job eligible in the very call that finds
    // its time up. An entry that ends exactly now is expired here and in setAsideJobs() alike.
    setAside_.removeIf([now](const auto& entry) { return entry.value().until <= now; });
    for (auto job = jobs_.crbegin(); job != jobs_.crend(); ++job) {
        if (job->status() == JobStatus::Queued && !setAside_.contains(job->id())) {
            return *job;
        }
    }
    return std::nullopt;
}

// Counts, per job, the failures that happened before the printer was reached. A failure of another
// kind clears the count, so only an unbroken run of early failures sets a job aside.
void RelayState::_countFailure(const RelayJob& job, bool beforePrinter, const QString& why) {
    if (!beforePrinter) {
        jobFailures_.remove(job.id());
        return;
    }
    // A job without a count starts at zero. With a limit of 3, for example, the first two failures
    // return here and the third goes on to set the job aside.
    if (++jobFailures_[job.id()] < kSetAsideAfter) {
        return;
    }
    // The count is dropped with the job set aside, so once its time is up it again has the full
    // number of tries.
    jobFailures_.remove(job.id());
    setAside_.insert(job.id(), SetAside{job, clock_->steadyNow() + kSetAsideFor, why});
}

json RelayState::statusJson() const {
    json status = json::object();
    status["initialized"] = initialized_;
    status["busy"] = busy_;
    // While a print runs its doubt is saved ahead of need; it is the station's once the print
    // has ended without the printer's confirmation.
    if (doubt_ && (doubtfulJob_ || repeatedJob_)) {
        json doubt = doubt_->toJson();
        doubt["label"] = labelName(jobOf(*doubt_)).toStdString();
        status["doubt"] = doubt;
    } else {
        status["doubt"] = nullptr;
    }
    if (const auto job = pendingJob()) {
        // pendingJob() has a value only when pending_ does, so pending_ can be dereferenced here.
        const auto report = pending_->find("report");
        status["pending"] = {
            {"job_id", job->id().toStdString()},
            {"label", labelName(*job).toStdString()},
            {"state",
             (report != pending_->end() ? textIn(*report, "state") : QString()).toStdString()},
            {"refused", text(pendingRefusal_)}};
    } else {
        status["pending"] = nullptr;
    }
    const auto printer = selectedPrinter();
    status["printer"] = printer ? json(printer->name.toStdString()) : json(nullptr);
    status["printer_id"] = text(printerId_);
    status["printer_issue"] = text(printerIssue_);
    status["paper_ready"] = paperReady_;
    status["automatic"] = automatic_;
    status["paused"] = paused_;
    status["last_sync"] = lastSync_
                              ? json(lastSync_->toUTC().toString(Qt::ISODateWithMs).toStdString())
                              : json(nullptr);
    status["sync_error"] = text(syncError_);
    status["error"] = text(error_);
    status["notice"] = text(notice_);
    status["printed_since_start"] = printedSinceStart_;
    json aside = json::array();
    // Read before setAsideJobs() takes its own time, so on a steady clock a listed entry still
    // ends after this instant and seconds_left is not negative. The cast drops fractions: 59.9
    // seconds show as 59, and less than one second as 0.
    const auto now = clock_->steadyNow();
    for (const auto& entry : setAsideJobs()) {
        aside.push_back(
            {{"job_id", entry.job.id().toStdString()},
             {"label", labelName(entry.job).toStdString()},
             {"seconds_left",
              std::chrono::duration_cast<std::chrono::seconds>(entry.until - now).count()},
             {"why", entry.why.toStdString()}});
    }
    status["set_aside"] = aside;
    return status;
}

// Settles a doubt once a person has looked at the paper: delivers the pending report or archives
// it, then lifts the doubt and saves. Nothing is printed again. An answer without text means that
// this object was destroyed during an await.
QCoro::Task<StationAnswer> RelayState::checked() {
    if (!initialized_) {
        co_return StationAnswer{false, notLoadedRefusal()};
    }
    if (!_settled()) {
        co_return StationAnswer{false, busyRefusal()};
    }
    // Either one is enough: a saved doubt, or a pending report whose outcome is not known. A
    // pending report with a known outcome is no reason to check the paper.
    if (!doubt_ && !pendingIsUncertain(pending_)) {
        co_return StationAnswer{false,
                                QStringLiteral("Aucun doute à lever : aucune impression n’attend "
                                               "de vérification.")};
    }
    QPointer<RelayState> self(this);
    // Set before the first await and kept through both; each return below that still has the
    // object must clear it and notify.
    busy_ = true;
    _notify();
    // Copied now because _liftDoubt() clears doubt_, while the rollback and the final answer still
    // need the old value and the name.
    const std::optional<RelayDoubt> doubt = doubt_;
    const QString name = doubt ? labelName(jobOf(*doubt))
                               : labelName(pendingJob().value_or(RelayJob({}, {}, {}, {})));

    // The report first, the doubt still saved beside it: should the instance refuse it, it is
    // archived as the window does.
    QString report;
    if (pending_) {
        std::exception_ptr failure;
        try {
            auto delivering = _flushPending();
            co_await delivering;
        } catch (...) {
            // Kept for later so that the object's existence is tested first, whichever way the
            // delivery ended.
            failure = std::current_exception();
        }
        if (!self) {
            co_return StationAnswer{};
        }
        if (!failure) {
            report = QStringLiteral(" Le résultat en attente a été transmis à Brivel.");
        } else if (reportTaken_) {
            // Brivel took it, the save that clears it failed: nothing is lifted.
            error_ = textFormOf(failure);
            busy_ = false;
            _notify();
            co_return StationAnswer{
                false,
                QStringLiteral("Vérification non enregistrée : %1").arg(textFormOf(failure))};
        } else {
            // The report moves from pending_ to the archive, so it no longer waits for delivery
            // but its content is kept. The save further down writes this together with the lifted
            // doubt.
            archivedReports_.push_back(RelayDocument::archived(*pending_, clock_->now()));
            pending_.reset();
            pendingRefusal_.reset();
            report = QStringLiteral(
                         " Brivel n’a pas pris le résultat en attente (%1) : il est classé "
                         "localement, régler ce travail dans Brivel.")
                         .arg(textFormOf(failure));
        }
    }

    // Taken after the report step, so a failed save puts these three back as that step left them;
    // the doubt is restored from its own copy.
    const auto before = std::make_tuple(pending_, pendingRefusal_, archivedReports_);
    _liftDoubt();
    auto saving = _trySave();
    const SaveOutcome saved = co_await saving;
    // No member may be touched from here on, not even busy_.
    if (saved.gone) {
        co_return StationAnswer{};
    }
    if (saved.failure) {
        std::tie(pending_, pendingRefusal_, archivedReports_) = before;
        doubt_ = doubt;
        _showDoubt();
        error_ = textFormOf(saved.failure);
        busy_ = false;
        _notify();
        co_return StationAnswer{
            false,
            QStringLiteral("Vérification non enregistrée : %1").arg(textFormOf(saved.failure))};
    }
    // The person has just checked the paper, but a known printer issue still keeps it from
    // counting as ready.
    paperReady_ = !printerIssue_;
    error_.reset();
    notice_ = archivedNotice;
    busy_ = false;
    _notify();
    // Both values go in with one arg() call, so a "%2" inside a filename is not taken for a
    // placeholder. The report text brings its own leading space, hence none between the two
    // markers.
    co_return StationAnswer{
        true, QStringLiteral("Vérification enregistrée pour %1.%2 Aucune réimpression lancée ; "
                             "l’impression reprend.")
                  .arg(name, report)};
}

// Gives up delivering the pending report and files it locally, without contacting the instance.
// With liftDoubt it also lifts the saved doubt, in the same save.
QCoro::Task<StationAnswer> RelayState::archivePending(bool liftDoubt) {
    if (!initialized_) {
        co_return StationAnswer{false, notLoadedRefusal()};
    }
    if (!_settled()) {
        co_return StationAnswer{false, busyRefusal()};
    }
    // A doubt alone is enough only when the caller asked to lift it; otherwise there must be a
    // pending report.
    if (!pending_ && !(liftDoubt && doubt_)) {
        co_return StationAnswer{false,
                                QStringLiteral("Aucun résultat en attente : rien à classer.")};
    }
    QPointer<RelayState> self(this);
    busy_ = true;
    // Automatic printing stops as part of this command, and the rollback below does not turn it on
    // again.
    automatic_ = false;
    const std::optional<RelayDoubt> doubt = doubt_;
    const std::optional<json> envelope = pending_;
    const auto refusal = pendingRefusal_;
    // Resolved before the resets below, since pendingJob() reads both pending_ and doubt_.
    const std::optional<RelayJob> job = pendingJob();
    if (envelope) {
        archivedReports_.push_back(RelayDocument::archived(*envelope, clock_->now()));
        pending_.reset();
        pendingRefusal_.reset();
    }
    if (liftDoubt) {
        _liftDoubt();
    }
    // The rollback refers to locals by reference; they live in the coroutine's frame, which lasts
    // through the await. It removes the last archived entry, so nothing else may append to
    // archivedReports_ while the save runs.
    auto saving = _saveOrShowError([&] {
        pending_ = envelope;
        pendingRefusal_ = refusal;
        if (envelope) {
            archivedReports_.erase(archivedReports_.end() - 1);
        }
        doubt_ = doubt;
        _showDoubt();
    });
    const Saved saved = co_await saving;
    if (saved == Saved::Gone) {
        co_return StationAnswer{};
    }
    busy_ = false;
    if (saved == Saved::Failed) {
        _notify();
        co_return StationAnswer{false,
                                QStringLiteral("Classement non enregistré : %1").arg(errorText())};
    }
    if (envelope) {
        notice_ = archivedNotice;
    }
    error_.reset();
    _notify();
    QString answer;
    if (envelope) {
        answer = QStringLiteral(
                     "Résultat de %1 classé localement : Brivel ne le recevra pas, "
                     "régler ce travail dans Brivel. Aucune réimpression lancée.")
                     .arg(labelName(*job));
        if (liftDoubt && doubt) {
            answer += QStringLiteral(" Doute levé sur %1 (papier vérifié).")
                          .arg(labelName(jobOf(*doubt)));
        }
    } else {
        // Without an envelope, the check at the top let the call through only because liftDoubt
        // was set and a doubt existed, so doubt has a value here.
        answer = QStringLiteral(
                     "Doute levé sur %1 (papier vérifié) ; aucun résultat en attente. "
                     "Aucune réimpression lancée.")
                     .arg(labelName(jobOf(*doubt)));
    }
    // Filing the report does not settle what is on the paper, so a doubt that was kept is named
    // again with the command that lifts it.
    if (!liftDoubt && doubt_) {
        answer += QStringLiteral(
                      " Le doute sur %1 reste : après vérification du papier, le lever par "
                      "« checked ».")
                      .arg(labelName(jobOf(*doubt_)));
    }
    co_return StationAnswer{true, answer};
}

StationAnswer RelayState::pauseAutomatic() {
    if (!_settled()) {
        return {false, busyRefusal()};
    }
    // Read before the change, to tell "stopped now" from "was already stopped"; both count as
    // success.
    const bool was = automatic_;
    setAutomatic(false);
    return {true, was ? QStringLiteral("Impression automatique arrêtée.")
                      : QStringLiteral("L’impression automatique était déjà arrêtée.")};
}

StationAnswer RelayState::resumeAutomatic() {
    if (!initialized_) {
        return {false, notLoadedRefusal()};
    }
    if (!_settled()) {
        return {false, busyRefusal()};
    }
    if (automatic_) {
        return {true, QStringLiteral("L’impression automatique est déjà en marche.")};
    }
    setAutomatic(true);
    // setAutomatic() gives no answer, so the flag is read back to learn whether it accepted. The
    // chain below then looks for the reason.
    if (automatic_) {
        return {true, QStringLiteral("Impression automatique en marche.")};
    }
    QString why;
    // The first matching cause is the one reported, even if several apply. The last branch is what
    // remains, so a new condition for refusal needs its own branch or it will be blamed on the
    // printer.
    if (doubt_ && doubt_->reason == RelayDoubt::Reason::Uncertain) {
        why = QStringLiteral(
                  "le résultat de %1 n’est pas confirmé (vérifier le papier, puis "
                  "« checked »)")
                  .arg(labelName(jobOf(*doubt_)));
    } else if (pending_) {
        why = QStringLiteral("un résultat attend d’être transmis à Brivel");
    } else if (printerIssue_) {
        why = *printerIssue_;
    } else if (!paperReady_) {
        why = QStringLiteral("le papier n’est pas confirmé");
    } else if (!active_) {
        why = QStringLiteral("le poste n’est associé à aucune connexion");
    } else if (syncError_ || !lastSync_) {
        why = QStringLiteral("Brivel n’a pas encore répondu");
    } else {
        why = QStringLiteral("l’imprimante choisie n’est pas disponible");
    }
    return {false, QStringLiteral("Impression automatique refusée : %1.").arg(why)};
}

// Allowed while a cycle is running, unlike the other commands; only an update lock or a shutdown
// refuses it.
StationAnswer RelayState::retry() {
    if (!initialized_) {
        return {false, notLoadedRefusal()};
    }
    if (updateLocked_ || stopping_ || disposed_) {
        return {false, busyRefusal()};
    }
    // Counted before the clear, and without expired entries, so the answer mentions only jobs that
    // were still held back.
    const int aside = int(setAsideJobs().size());
    setAside_.clear();
    jobFailures_.clear();
    // The jobs set aside and the failure counts are already cleared at this point, so they stay
    // cleared although the answer is a refusal.
    if (paused_) {
        _notify();
        return {false, QStringLiteral("Synchronisation en pause : rien n’est tenté.")};
    }
    // The cycle under way, if any, arms the next one by itself.
    if (!busy_) {
        _schedule(true);
    }
    _notify();
    QString answer = QStringLiteral("Nouvel essai : synchronisation immédiate.");
    if (aside == 1) {
        answer += QStringLiteral(" Le travail mis de côté est repris.");
    } else if (aside > 1) {
        answer += QStringLiteral(" Les %1 travaux mis de côté sont repris.").arg(aside);
    }
    return {true, answer};
}
