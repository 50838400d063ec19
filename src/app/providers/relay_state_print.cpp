// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/relay_state.h"

#include "errors.h"
#include "logging/categories.h"
#include "services/relay_document.h"

#include <QCryptographicHash>
#include <QPointer>
#include <exception>
#include <utility>

// The print job flow: claim, download, verify, prepare, safeguard, announce, print, record and
// deliver, with the pending report that blocks printing until it reaches the instance or a
// person sets it aside.

using json = nlohmann::ordered_json;

namespace {

// Built outside the coroutines: g++ 12 mishandles string temporaries in their bodies.
QString preparingNotice(const RelayJob& job) {
    return QStringLiteral("Préparation de ") + job.filename() + QStringLiteral("…");
}

QString sendingNotice(const RelayJob& job) {
    return QStringLiteral("Envoi de ") + job.filename() + QStringLiteral(" à l’imprimante…");
}

// "Tâche supprimée (410)": what the instance answered to a report.
QString refusalText(const RefusedRequestError& refused) {
    QString message = refused.message();
    if (message.endsWith(QLatin1Char('.'))) {
        message.chop(1);
    }
    return QStringLiteral("%1 (%2)").arg(message).arg(refused.status());
}

QString unknownPendingConnection() {
    return QStringLiteral("La connexion du résultat en attente n’est plus connue.");
}

QString malformedPending() {
    return QStringLiteral("Le résultat en attente est illisible.");
}

json report(const QString& jobId, const QString& claimToken, AttemptState state,
            const std::optional<QString>& attemptId, const QString& error) {
    json report = json::object();
    report["job_id"] = jobId.toStdString();
    report["claim_token"] = claimToken.toStdString();
    report["state"] = toText(state).toStdString();
    if (attemptId) {
        report["attempt_id"] = attemptId->toStdString();
    }
    report["error"] = error.toStdString();
    return report;
}

// The envelope that tells the instance that nothing of the job reached the printer.
json nothingSent(const RelayConnection& connection, const RelayJob& job,
                 const QString& claimToken) {
    return RelayDocument::envelope(
        connection.key(), report(job.id(), claimToken, AttemptState::FailedBeforeSend, std::nullopt,
                                 RelayState::notPreparedReport));
}

bool digestMatches(const QByteArray& bytes, const QString& expected) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest) == expected;
}

// The attempts of the journal that may have put the job on paper: all but those that ended
// before a byte was handed over.
QList<JournalAttempt> earlierPrints(const QList<JournalAttempt>& attempts) {
    QList<JournalAttempt> found;
    for (const auto& attempt : attempts) {
        if (attempt.state != AttemptState::FailedBeforeSend) {
            found.append(attempt);
        }
    }
    return found;
}

// "la commande « 1042 » a déjà été transmise à l’imprimante le 16/12/2026 à 14:30", about the
// latest of the earlier prints, in local time.
QString earlierPrintText(const RelayJob& job, const JournalAttempt& attempt) {
    const QString order = job.orderNumber() && !job.orderNumber()->isEmpty()
                              ? QStringLiteral("la commande « %1 »").arg(*job.orderNumber())
                              : QStringLiteral("l’étiquette « %1 »").arg(job.filename());
    QDateTime at = QDateTime::fromString(attempt.at, Qt::ISODate);
    const QString when =
        at.isValid() ? at.toLocalTime().toString(QStringLiteral("'le 'dd/MM/yyyy' à 'HH:mm"))
                     : QStringLiteral("à une date illisible");
    const QString sent = attempt.state == AttemptState::SubmittedToDevice
                             ? QStringLiteral("a déjà été transmise à l’imprimante")
                             : QStringLiteral("a peut-être déjà été transmise à l’imprimante");
    return order + QLatin1Char(' ') + sent + QLatin1Char(' ') + when;
}

QString automaticStopped(const RelayJob& job, const JournalAttempt& attempt) {
    return QStringLiteral("Impression automatique arrêtée : ") + earlierPrintText(job, attempt) +
           QStringLiteral(
               ". Vérifier la sortie papier, puis régler cette impression dans Brivel "
               "ou l’imprimer à la main.");
}

QString reprintQuestionFor(const RelayJob& job, const JournalAttempt& attempt) {
    QString text = earlierPrintText(job, attempt);
    text[0] = text[0].toUpper();
    return text + QStringLiteral(
                      " (essai %1). Vérifier la sortie papier avant de l’imprimer "
                      "à nouveau.")
                      .arg(attempt.attemptId);
}

QString receiptNotice(const PrintReceipt& receipt) {
    switch (receipt.state) {
        case AttemptState::SubmittedToDevice:
            return RelayState::submittedNotice;
        case AttemptState::FailedBeforeSend:
            return RelayState::notTransmittedNotice;
        case AttemptState::NeedsReview:
            break;
    }
    return RelayState::uncertainNotice;
}

}  // namespace

QCoro::Task<> RelayState::printJob(RelayJob job) {
    return _printJob(std::move(job), PrintRequest::ByHand);
}

QCoro::Task<> RelayState::answerReprint(bool print) {
    const std::optional<QString> jobId = std::exchange(reprintJobId_, std::nullopt);
    if (!jobId) {
        co_return;
    }
    reprintQuestion_.reset();
    std::optional<RelayJob> listed;
    for (const auto& job : jobs_) {
        if (job.id() == *jobId) {
            listed = job;
        }
    }
    if (!print || !listed) {
        _notify();
        co_return;
    }
    auto printing = _printJob(*listed, PrintRequest::ReprintConfirmed);
    co_await printing;
}

QCoro::Task<> RelayState::_printJob(RelayJob job, PrintRequest request) {
    if (updateLocked_ || busy_ || stopping_ || !initialized_ || !active_ || !selectedPrinter() ||
        !paperReady_ || pending_ || job.status() != JobStatus::Queued) {
        co_return;
    }
    // A label whose outcome is not known stops everything until a person settles it; the
    // duplicate defence's stop, automatic printing only.
    if (doubt_ &&
        (doubt_->reason == RelayDoubt::Reason::Uncertain || request == PrintRequest::Automatic)) {
        co_return;
    }
    const RelayConnection connection = *active_;
    const LocalPrinter printer = *selectedPrinter();

    busy_ = true;
    step_ = PrintStep::Started;
    printingJob_ = job;
    lastJob_ = job;
    deliveredState_.reset();
    error_.reset();
    notice_ = preparingNotice(job);
    _notify();

    QPointer<RelayState> self(this);
    QString claimToken;
    std::optional<PrintReceipt> receipt;
    std::exception_ptr failure;
    const PrintedJob printed{connection.url(), job.id()};
    // A stop of the program ends the attempt before the next step that comes before the
    // printer.
    const auto goOn = [this] {
        if (stopping_) {
            throw GeneralError(stopRefusal);
        }
    };
    // The attempt ends here without having claimed anything.
    const auto leave = [this] {
        step_ = PrintStep::None;
        printingJob_.reset();
        busy_ = false;
        _notify();
    };
    try {
        // A job that this station has sent to the printer before is never sent again without
        // a person: an instance may list it as queued again and grant a new claim.
        if (request != PrintRequest::ReprintConfirmed) {
            auto asking = printerService_.jobAttempts(printed);
            const QList<JournalAttempt> attempts = co_await asking;
            const QList<JournalAttempt> earlier = earlierPrints(attempts);
            if (!self) {
                co_return;
            }
            if (!earlier.isEmpty()) {
                if (request == PrintRequest::Automatic) {
                    _halt();
                    repeatedJob_ = job;
                    doubt_ = _doubtFor(RelayDoubt::Reason::Repeated, connection, job);
                    doubt_->attemptId = earlier.last().attemptId;
                    notice_ = automaticStopped(job, earlier.last());
                } else {
                    notice_.reset();
                    reprintJobId_ = job.id();
                    reprintQuestion_ = reprintQuestionFor(job, earlier.last());
                }
                leave();
                if (request == PrintRequest::Automatic) {
                    // Kept across restarts like a doubt; should the save fail, the stop holds in
                    // memory.
                    auto saving = _trySave();
                    co_await saving;
                }
                co_return;
            }
        }

        // The printer, once more, right before anything is claimed.
        auto inspecting = _inspectPrinter();
        co_await inspecting;
        if (!self) {
            co_return;
        }
        if (printerIssue_ || !paperReady_) {
            notice_ = suspendedNotice;
            leave();
            co_return;
        }
        step_ = PrintStep::Checked;

        goOn();
        auto claiming = api_->claim(connection, job);
        QString claimed = co_await claiming;
        if (!self) {
            co_return;
        }
        claimToken = std::move(claimed);
        step_ = PrintStep::Claimed;
        qCDebug(lcRelay) << "job claimed:" << job.id();

        // The claim is the instance's until it hears from us: from now on the saved state
        // holds the report that nothing was printed, so that a stop at any point before the
        // safeguard still tells it so, at the next start at the latest.
        pending_ = nothingSent(connection, job, claimToken);
        pendingRefusal_.reset();
        auto claimRecording = _save();
        co_await claimRecording;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::ClaimSaved;

        goOn();
        auto downloading = api_->document(connection, job, claimToken);
        const QByteArray bytes = co_await downloading;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::Downloaded;
        if (!digestMatches(bytes, job.sha256())) {
            throw GeneralError(integrityFailure);
        }

        goOn();
        auto preparing = printerService_.preparePDF(bytes, job.filename());
        const PreparedLabel label = co_await preparing;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::Prepared;

        // The safeguard: once it is saved, the label may reach the printer.
        goOn();
        pending_ = RelayDocument::envelope(
            connection.key(), report(job.id(), claimToken, AttemptState::NeedsReview, std::nullopt,
                                     interruptedReport));
        // Saved with it, the doubt that holds until the printer tells what it took: a stop or a
        // power cut from here on leaves the label named in the saved state.
        doubt_ = _doubtFor(RelayDoubt::Reason::Uncertain, connection, job);
        auto safeguarding = _save();
        co_await safeguarding;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::Safeguarded;

        // Should the printing notice fail, the printer is never called: nothing was sent.
        goOn();
        auto announcing = api_->printing(connection, job.id(), claimToken);
        co_await announcing;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::Announced;

        goOn();
        step_ = PrintStep::Sending;
        notice_ = sendingNotice(job);
        _notify();
        auto printing = printerService_.printLabel(printer, label, printed);
        receipt = co_await printing;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::Sent;
        qCDebug(lcRelay) << "job printed:" << job.id() << toText(receipt->state)
                         << receipt->attemptId;

        pending_ = RelayDocument::envelope(
            connection.key(),
            report(job.id(), claimToken, receipt->state, receipt->attemptId, receipt->error));
        if (receipt->state == AttemptState::NeedsReview) {
            if (doubt_) {
                doubt_->attemptId = receipt->attemptId;
            }
        } else {
            // The printer told what it took: no doubt.
            doubt_.reset();
            if (receipt->state == AttemptState::SubmittedToDevice) {
                ++printedSinceStart_;
            }
        }
        auto recording = _save();
        co_await recording;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::Recorded;

        notice_ = receiptNotice(*receipt);
        if (receipt->state != AttemptState::SubmittedToDevice) {
            _halt();
            _stopPrinting();
            error_ = receipt->error.isEmpty() ? *notice_ : receipt->error;
        }

        auto delivering = _flushPending();
        co_await delivering;
        if (!self) {
            co_return;
        }
        step_ = PrintStep::Delivered;
        deliveredState_ = receipt->state;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    const PrintStep reached = std::exchange(step_, PrintStep::None);
    printingJob_.reset();
    // What reached the printer is unknown when it was called and did not answer, or answered
    // that it cannot tell.
    if (reached == PrintStep::Sending ||
        (reached >= PrintStep::Sent && receipt->state == AttemptState::NeedsReview)) {
        doubtfulJob_ = job;
    }

    if (failure) {
        _halt();
        _stopPrinting();
        error_ = textFormOf(failure);
        switch (reached) {
            case PrintStep::None:
            case PrintStep::Started:
            case PrintStep::Checked:
                // Nothing claimed: no report.
                notice_ = nothingSentNotice;
                break;
            case PrintStep::Claimed:
            case PrintStep::ClaimSaved:
            case PrintStep::Downloaded:
            case PrintStep::Prepared:
            case PrintStep::Safeguarded:
            case PrintStep::Announced:
                // Claimed, and the printer never called: the instance hears that nothing was
                // sent. Should the save or the delivery fail, the envelope stays and the next
                // poll cycle delivers it.
                pending_ = nothingSent(connection, job, claimToken);
                doubt_.reset();
                try {
                    auto saving = _save();
                    co_await saving;
                    if (self) {
                        auto delivering = _flushPending();
                        co_await delivering;
                    }
                } catch (...) {
                }
                if (!self) {
                    co_return;
                }
                notice_ = nothingSentNotice;
                break;
            case PrintStep::Sending:
            case PrintStep::Sent:
            case PrintStep::Recorded:
            case PrintStep::Delivered:
                // Possibly sent: the saved report stays as it is, "needs_review" from the
                // safeguard or the receipt's state.
                notice_ = toReviewNotice;
                break;
        }
    }

    if (request == PrintRequest::Automatic) {
        // Claim refused, document or digest failure, label refused: nothing reached the printer,
        // and the job itself may be the cause.
        bool beforePrinter = false;
        if (failure) {
            if (reached == PrintStep::Checked) {
                try {
                    std::rethrow_exception(failure);
                } catch (const RefusedRequestError&) {
                    beforePrinter = true;
                } catch (...) {
                }
            } else {
                beforePrinter =
                    reached == PrintStep::ClaimSaved || reached == PrintStep::Downloaded;
            }
        }
        _countFailure(job, beforePrinter, failure ? textFormOf(failure) : QString());
    }

    busy_ = false;
    _notify();
}

QCoro::Task<> RelayState::_flushPending() {
    if (!pending_) {
        co_return;
    }
    const json envelope = *pending_;
    const auto key = envelope.find("connection");
    const auto sent = envelope.find("report");
    if (key == envelope.end() || !key->is_string() || sent == envelope.end() ||
        !sent->is_object()) {
        throw StateError(malformedPending());
    }
    const QString connectionKey = QString::fromStdString(key->get<std::string>());
    std::optional<RelayConnection> connection;
    for (const auto& known : connections_) {
        if (known.key() == connectionKey) {
            connection = known;
            break;
        }
    }
    if (!connection) {
        throw StateError(unknownPendingConnection());
    }

    QPointer<RelayState> self(this);
    json report = *sent;
    const auto text = [&report](const char* name) {
        const auto found = report.find(name);
        return found != report.end() && found->is_string() ? found->get<std::string>()
                                                           : std::string();
    };
    // The safeguard of an attempt that ended before the printer call answered. The host
    // journals every attempt before a byte goes to the printer: with no attempt of this job in
    // its journal that may have sent anything, the printer was never called for it.
    if (text("state") == "needs_review" && !report.contains("attempt_id") &&
        text("error") == interruptedReport.toStdString() && !text("job_id").empty()) {
        std::optional<QList<JournalAttempt>> attempts;
        try {
            auto asking = printerService_.jobAttempts(
                PrintedJob{connection->url(), QString::fromStdString(text("job_id"))});
            attempts = co_await asking;
        } catch (const std::exception&) {
            // The journal cannot tell: the outcome stays uncertain.
        }
        if (!self) {
            co_return;
        }
        if (attempts && earlierPrints(*attempts).isEmpty() && pending_ == envelope) {
            report["state"] = "failed_before_send";
            report["error"] = neverCalledReport.toStdString();
            json settled = envelope;
            settled["report"] = report;
            pending_ = settled;
            // Nothing can have reached the paper: no doubt either.
            const std::optional<RelayDoubt> doubtBefore = doubt_;
            if (doubt_ && doubt_->reason == RelayDoubt::Reason::Uncertain && !doubt_->attemptId &&
                doubt_->jobId == QString::fromStdString(text("job_id"))) {
                _liftDoubt();
            }
            auto saving = _trySave();
            const SaveOutcome saved = co_await saving;
            if (saved.failure) {
                if (!saved.gone) {
                    pending_ = envelope;
                    if (doubtBefore && !doubt_) {
                        doubt_ = doubtBefore;
                        _showDoubt();
                    }
                }
                std::rethrow_exception(saved.failure);
            }
            if (!self) {
                co_return;
            }
            _notify();
        }
    }
    const json delivered = pending_ ? *pending_ : envelope;
    reportTaken_ = false;
    try {
        auto sending = api_->report(*connection, report);
        co_await sending;
    } catch (const RefusedRequestError& refused) {
        if (self) {
            pendingRefusal_ = refusalText(refused);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    reportTaken_ = true;
    pendingRefusal_.reset();
    qCDebug(lcRelay) << "report delivered for job"
                     << (sent->is_object() && sent->contains("job_id") ? (*sent)["job_id"].dump()
                                                                       : std::string())
                            .c_str();

    pending_.reset();
    auto saving = _trySave();
    const SaveOutcome saved = co_await saving;
    if (saved.failure) {
        if (!saved.gone) {
            pending_ = delivered;
        }
        std::rethrow_exception(saved.failure);
    }
}

QCoro::Task<> RelayState::archivePendingAfterVerification() {
    if (!_ready() || !pending_) {
        co_return;
    }
    busy_ = true;
    automatic_ = false;
    const json envelope = *pending_;
    archivedReports_.push_back(RelayDocument::archived(envelope, clock_->now()));
    pending_.reset();
    const auto refusal = std::exchange(pendingRefusal_, std::nullopt);

    auto saving = _saveOrShowError([this, envelope, refusal] {
        pending_ = envelope;
        pendingRefusal_ = refusal;
        archivedReports_.erase(archivedReports_.end() - 1);
    });
    const Saved saved = co_await saving;
    if (saved == Saved::Gone) {
        co_return;
    }
    if (saved == Saved::Done) {
        notice_ = archivedNotice;
        error_.reset();
    }
    busy_ = false;
    _notify();
}
