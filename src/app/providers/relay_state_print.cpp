#include "providers/relay_state.h"

#include "errors.h"
#include "services/relay_document.h"

#include <QCryptographicHash>
#include <QPointer>
#include <exception>

// The print job flow: claim, download, verify, prepare, safeguard, announce, print, record and
// deliver, with the pending report that blocks printing until it reaches the instance or a
// person sets it aside.

using json = nlohmann::ordered_json;

namespace {

// Built outside the coroutines: g++ 12 mishandles string temporaries in their bodies.
const QString stateQueued = QStringLiteral("queued");
const QString stateSubmitted = QStringLiteral("submitted_to_device");
const QString stateFailedBeforeSend = QStringLiteral("failed_before_send");
const QString stateNeedsReview = QStringLiteral("needs_review");

QString preparingNotice(const RelayJob& job) {
    return QStringLiteral("Préparation de ") + job.filename() + QStringLiteral("…");
}

QString unknownPendingConnection() {
    return QStringLiteral("La connexion du résultat en attente n’est plus connue.");
}

QString malformedPending() {
    return QStringLiteral("Le résultat en attente est illisible.");
}

json report(const QString& jobId, const QString& claimToken, const QString& state,
            const std::optional<QString>& attemptId, const QString& error) {
    json report = json::object();
    report["job_id"] = jobId.toStdString();
    report["claim_token"] = claimToken.toStdString();
    report["state"] = state.toStdString();
    if (attemptId) {
        report["attempt_id"] = attemptId->toStdString();
    }
    report["error"] = error.toStdString();
    return report;
}

bool digestMatches(const QByteArray& bytes, const QString& expected) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest) == expected;
}

QString receiptNotice(const PrintReceipt& receipt) {
    if (receipt.state == stateSubmitted) {
        return RelayState::submittedNotice;
    }
    if (receipt.state == stateFailedBeforeSend) {
        return RelayState::notTransmittedNotice;
    }
    return RelayState::uncertainNotice;
}

}  // namespace

QCoro::Task<> RelayState::printJob(RelayJob job) {
    // 1. Gates.
    if (updateLocked_ || busy_ || !initialized_ || !active_ || !selectedPrinter() || !paperReady_ ||
        pending_ || job.status() != stateQueued) {
        co_return;
    }
    const RelayConnection connection = *active_;
    const LocalPrinter printer = *selectedPrinter();

    // 2.
    busy_ = true;
    error_.reset();
    notice_ = preparingNotice(job);
    _notify();

    QPointer<RelayState> self(this);
    std::optional<QString> claimToken;
    bool possiblySent = false;
    std::exception_ptr failure;
    try {
        // 3. The printer, once more, right before anything is claimed.
        auto inspecting = _inspectPrinter();
        co_await inspecting;
        if (!self) {
            co_return;
        }
        if (printerIssue_ || !paperReady_) {
            notice_ = suspendedNotice;
            busy_ = false;
            _notify();
            co_return;
        }

        // 4. Claim.
        auto claiming = api_->claim(connection, job);
        QString claimed = co_await claiming;
        if (!self) {
            co_return;
        }
        claimToken = std::move(claimed);

        // 5. Download.
        auto downloading = api_->document(connection, job, *claimToken);
        const QByteArray bytes = co_await downloading;
        if (!self) {
            co_return;
        }

        // 6. Verify.
        if (!digestMatches(bytes, job.sha256())) {
            throw GeneralError(integrityFailure);
        }

        // 7. Prepare.
        auto preparing = printerService_.preparePDF(bytes, job.filename());
        const PreparedLabel label = co_await preparing;
        if (!self) {
            co_return;
        }

        // 8. Safeguard: from here on the label may reach the printer.
        pending_ = RelayDocument::envelope(
            connection.key(),
            report(job.id(), *claimToken, stateNeedsReview, std::nullopt, interruptedReport));
        auto safeguarding = _save();
        co_await safeguarding;
        if (!self) {
            co_return;
        }
        possiblySent = true;

        // 9. Printing notice.
        auto announcing = api_->printing(connection, job.id(), *claimToken);
        co_await announcing;
        if (!self) {
            co_return;
        }

        // 10. Print.
        auto printing = printerService_.printLabel(printer, label);
        const PrintReceipt receipt = co_await printing;
        if (!self) {
            co_return;
        }

        // 11. Record.
        pending_ = RelayDocument::envelope(
            connection.key(),
            report(job.id(), *claimToken, receipt.state, receipt.attemptID, receipt.error));
        auto recording = _save();
        co_await recording;
        if (!self) {
            co_return;
        }

        // 12–13.
        notice_ = receiptNotice(receipt);
        if (receipt.state != stateSubmitted) {
            _stopPrinting();
            error_ = receipt.error.isEmpty() ? *notice_ : receipt.error;
        }

        // 14. Deliver.
        auto delivering = _flushPending();
        co_await delivering;
        if (!self) {
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }

    if (failure) {
        _stopPrinting();
        error_ = textFormOf(failure);
        if (!claimToken) {
            notice_ = nothingSentNotice;
        } else if (!possiblySent) {
            pending_ = RelayDocument::envelope(
                connection.key(), report(job.id(), *claimToken, stateFailedBeforeSend, std::nullopt,
                                         notPreparedReport));
            try {
                auto saving = _save();
                co_await saving;
                if (self) {
                    auto delivering = _flushPending();
                    co_await delivering;
                }
            } catch (...) {
                // The envelope stays; the next poll cycle delivers it.
            }
            if (!self) {
                co_return;
            }
            notice_ = nothingSentNotice;
        } else {
            notice_ = toReviewNotice;
        }
    }

    // 15.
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
    auto sending = api_->report(*connection, *sent);
    co_await sending;
    if (!self) {
        co_return;
    }

    pending_.reset();
    auto saving = _trySave();
    const SaveOutcome saved = co_await saving;
    if (saved.failure) {
        if (!saved.gone) {
            pending_ = envelope;
        }
        std::rethrow_exception(saved.failure);
    }
}

QCoro::Task<> RelayState::archivePendingAfterVerification() {
    if (!_settled() || !pending_) {
        co_return;
    }
    busy_ = true;
    automatic_ = false;
    const json envelope = *pending_;
    archivedReports_.push_back(RelayDocument::archived(envelope, clock_->now()));
    pending_.reset();

    auto saving = _trySave();
    const SaveOutcome saved = co_await saving;
    if (saved.gone) {
        co_return;
    }
    if (!saved.failure) {
        notice_ = archivedNotice;
        error_.reset();
    } else {
        pending_ = envelope;
        archivedReports_.erase(archivedReports_.end() - 1);
        error_ = textFormOf(saved.failure);
    }
    busy_ = false;
    _notify();
}
