// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"
#include "models/printer.h"
#include "models/relay.h"
#include "providers/relay_model.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/relay_document.h"
#include "services/secure_relay_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

// What an operation asked by a person at the station (the control commands) did, or why it did
// nothing: one French sentence either way.
struct StationAnswer {
    bool done = false;
    QString text;
};

// The relay's single state object: the known connections, the active connection's jobs, the
// printers and the chosen one, the flags that gate automatic printing, the texts shown to the
// user and the result report that waits. It polls the active connection with one one-shot
// timer, prints jobs with the at-most-once safeguard (a "needs_review" report is saved before
// anything can reach the printer, and nothing is printed while a report waits) and pairs new
// connections.
//
// Every change that the screens see is followed by a notification (RelayModel: changed(), after
// the signals of the concerns that changed); screens never write fields, they call the
// operations. The asynchronous operations never throw (selectConnection given an
// unknown key aside): failures end up in error/syncError/notice. Operations that may not run
// at the moment (busy, locked by an update, not initialised) return at once without change.
//
// Ownership: the api, the store and the clock are not owned and must outlive this object; the
// printer service is a value. The object may be destroyed while one of its operations waits:
// the operation then ends at its next step without touching it.
class RelayState : public RelayModel {
    Q_OBJECT

public:
    // The steps of a print, in their order: the last one that a print has reached.
    enum class PrintStep {
        None,         // no print under way
        Started,      // `busy` taken: the journal and the printer are being checked
        Checked,      // the journal and the printer let it go on; nothing claimed yet
        Claimed,      // the instance granted the claim
        ClaimSaved,   // the report that nothing was sent is saved; the PDF is on its way
        Downloaded,   // the PDF has come (its digest is checked next)
        Prepared,     // the host holds the label
        Safeguarded,  // the "needs_review" report is saved
        Announced,    // the instance was told that printing starts
        Sending,      // the printer is called: from here on the label may reach it
        Sent,         // the printer answered with its receipt
        Recorded,     // the receipt's report is saved
        Delivered,    // the report reached the instance and was cleared
    };

    // Texts that the flows show.
    static inline const QString printerUnchecked =
        QStringLiteral("Impossible de vérifier l’imprimante. Vérifier la connexion USB.");
    static inline const QString printerDisconnected =
        QStringLiteral("Imprimante déconnectée. Vérifier le câble USB et l’alimentation.");
    static inline const QString printerUnavailable = QStringLiteral("Imprimante USB indisponible.");
    static inline const QString interruptedReport =
        QStringLiteral("Interruption avant confirmation du résultat.");
    static inline const QString notPreparedReport =
        QStringLiteral("Préparation impossible avant transmission.");
    static inline const QString neverCalledReport =
        QStringLiteral("Interruption avant l’appel de l’imprimante : aucune donnée transmise.");
    static inline const QString integrityFailure =
        QStringLiteral("L’intégrité du PDF n’a pas pu être vérifiée.");
    static inline const QString suspendedNotice =
        QStringLiteral("Envoi suspendu. Les étiquettes restent dans la file.");
    static inline const QString nothingSentNotice =
        QStringLiteral("Aucune donnée envoyée à l’imprimante.");
    static inline const QString toReviewNotice =
        QStringLiteral("Résultat à vérifier. Aucun nouvel envoi automatique.");
    static inline const QString submittedNotice =
        QStringLiteral("Transmis à l’imprimante. Vérifier la sortie de l’étiquette.");
    static inline const QString notTransmittedNotice =
        QStringLiteral("Aucune donnée transmise. Vérifier la connexion USB.");
    static inline const QString uncertainNotice =
        QStringLiteral("Résultat à vérifier. Ne pas relancer sans vérifier la sortie papier.");
    static inline const QString archivedNotice = QStringLiteral(
        "Résultat classé localement après vérification. Aucune réimpression lancée.");
    static inline const QString stopRefusal =
        QStringLiteral("Arrêt du poste demandé : l’étiquette n’a pas été imprimée.");
    static inline const QString pendingConnectionRefusal = QStringLiteral(
        "Synchroniser ou vérifier le résultat en attente avant de retirer cette "
        "connexion.");

    // Brivel accepted the pairing but the station could not save it.
    static QString unsavedPairing(const QString& why) {
        return QStringLiteral(
                   "Brivel a accepté l’association, mais elle n’a pas pu être enregistrée (%1) : "
                   "elle n’est pas utilisée. Rendre l’enregistrement possible, puis associer à "
                   "nouveau avec un nouveau lien.")
            .arg(why);
    }

    // clock: nullptr for the system clock.
    RelayState(RelayApi* api, SecureRelayStore* store, NativePrinterService printerService,
               Clock* clock = nullptr, QObject* parent = nullptr);
    ~RelayState() override;

    // Fields.
    const QList<RelayConnection>& connections() const override { return connections_; }
    const std::optional<RelayConnection>& active() const override { return active_; }
    const QList<RelayJob>& jobs() const override { return jobs_; }
    const QList<LocalPrinter>& printers() const override { return printers_; }
    const std::optional<QString>& printerId() const override { return printerId_; }
    bool busy() const override { return busy_; }
    bool initialized() const override { return initialized_; }
    bool automatic() const override { return automatic_; }
    bool paperReady() const override { return paperReady_; }
    const std::optional<QString>& error() const override { return error_; }
    const std::optional<QString>& notice() const override { return notice_; }
    const std::optional<QString>& syncError() const override { return syncError_; }
    const std::optional<QString>& printerIssue() const override { return printerIssue_; }
    const std::optional<QDateTime>& lastSync() const override { return lastSync_; }
    bool paused() const { return paused_; }
    bool updateLocked() const { return updateLocked_; }
    // {"connection": key, "report": {...}} while a result report waits.
    const std::optional<nlohmann::ordered_json>& pending() const override { return pending_; }
    const nlohmann::ordered_json& archivedReports() const { return archivedReports_; }
    int failures() const { return failures_; }
    // The question for the person who asked to print a job that this station has printed (or
    // may have printed) before; answerReprint() settles it.
    const std::optional<QString>& reprintQuestion() const override { return reprintQuestion_; }
    bool disposed() const { return disposed_; }
    // The job of the last print whose outcome is not known: it may have reached the printer,
    // and the printer did not confirm it. Only a person can tell, at the printer; the paper
    // confirmation that follows (setPaperReady(true)) clears it.
    const std::optional<RelayJob>& doubtfulJob() const override { return doubtfulJob_; }
    // The job that automatic printing stopped at because the journal shows that this station
    // sent it to the printer (or may have) before: a person decides. Cleared when automatic
    // printing is switched on again.
    const std::optional<RelayJob>& repeatedJob() const { return repeatedJob_; }
    // The doubt that a person must settle, as saved: a print whose outcome is not known, or a
    // stop of the duplicate defence. It is saved from the moment a label may reach the printer
    // until the printer confirms what it took, stays when that print's report is delivered,
    // survives every restart, and goes only when a person says the paper was checked (the paper
    // confirmation, checked(), archivePending(true)). While it names an unknown outcome nothing
    // prints.
    const std::optional<RelayDoubt>& doubt() const { return doubt_; }
    // The job of the pending report, named as well as this station knows it (a job only known by
    // its id after a restart has an empty filename); none without a pending report.
    std::optional<RelayJob> pendingJob() const;
    // What the instance answered the last time it refused the pending report; none when it has
    // not refused it (or took it).
    const std::optional<QString>& pendingRefusal() const { return pendingRefusal_; }
    // A job that automatic printing set aside after it ended three times in a row before
    // anything reached the printer; it is taken again after the hour or retry().
    struct SetAside {
        RelayJob job;
        Clock::SteadyTimePoint until;
        QString why;  // the text form of its last failure
    };
    QList<SetAside> setAsideJobs() const;
    // Labels that the printer took (submitted) since this object was made.
    int printedSinceStart() const { return printedSinceStart_; }
    // The station's state for a person or a monitor (the control command's status): doubt,
    // pending report and the instance's last answer, printer, paper, automatic printing, last
    // synchronisation, labels printed, jobs set aside.
    nlohmann::ordered_json statusJson() const;
    // "l’étiquette « colis.pdf » (commande 2026-01040)", or "l’étiquette n° 17" when only the
    // id is known.
    static QString labelName(const RelayJob& job);
    // A pending envelope whose report does not tell what reached the paper.
    static bool pendingIsUncertain(const std::optional<nlohmann::ordered_json>& pending);

    static constexpr int kSetAsideAfter = 3;
    static constexpr std::chrono::hours kSetAsideFor{1};

    // A print has begun claiming its job and is not over yet.
    bool printing() const { return step_ >= PrintStep::Checked; }
    // The job that printJob is working on, from its start to its end.
    const std::optional<RelayJob>& printingJob() const override { return printingJob_; }
    // stop() was called.
    bool stopping() const override { return stopping_; }
    // The station switched automatic printing off by itself (a failed cycle, a printer problem,
    // a failed or doubtful print, a job printed before) and no person has switched it on or off
    // since (setAutomatic, or unticking the paper).
    bool automaticHalted() const override { return automaticHalted_; }

    // Getters.
    // The chosen printer when it is listed and accessible; never another one.
    std::optional<LocalPrinter> selectedPrinter() const override;
    int reviewCount() const override;
    int queuedCount() const override;

    // The same texts, empty when none.
    QString errorText() const { return error_.value_or(QString()); }
    QString noticeText() const { return notice_.value_or(QString()); }
    QString syncErrorText() const { return syncError_.value_or(QString()); }
    // The last poll cycle failed because the instance refused this station (401 or 403): its
    // pairing was withdrawn or its token no longer holds. Cleared by the next good cycle.
    bool stationRefused() const override { return stationRefused_; }
    QString reprintQuestionText() const { return reprintQuestion_.value_or(QString()); }

    // Polling.
    QCoro::Task<> initialize() override;
    // initialize() without its first cycle: loads the saved state and lists the printers, so
    // that the caller can act on what was saved before anything is delivered or printed; the
    // caller then runs refresh(). Notifies.
    QCoro::Task<> load();
    QCoro::Task<> refresh() override;
    void pausePolling(bool paused) override;
    void setAutomatic(bool on) override;
    void setPaperReady(bool ready) override;
    QCoro::Task<> selectPrinter(QString id) override;
    QCoro::Task<> refreshPrinters() override;
    // Used by the update flow only; notifies nothing by itself (updateLockChanged() does).
    void setUpdateLocked(bool locked) { updateLocked_ = locked; }
    void updateLockChanged();
    void dismissMessage() override;
    void dispose();
    // For a stop of the program: no cycle or print starts from now on. A print that has not
    // reached the printer yet ends before it does (a download under way is cut short) and
    // reports that nothing was sent; a print at the printer ends by itself, is recorded and
    // reported. The work is over when busy() is false; notifies.
    void stop();

    // Print job flow and result reports.
    // A print asked by a person. A job that the host's journal shows as sent to the printer
    // before (or possibly sent) is not printed: reprintQuestion is asked first.
    QCoro::Task<> printJob(RelayJob job) override;
    // The answer to reprintQuestion: true prints the job (if it is still listed and may be
    // printed), false leaves it.
    QCoro::Task<> answerReprint(bool print) override;
    QCoro::Task<> archivePendingAfterVerification() override;

    // Pairing and connections.
    QCoro::Task<> pair(QString url, QString token) override;
    // Throws StateError when no connection has that key.
    QCoro::Task<> selectConnection(QString key) override;
    QCoro::Task<> forgetConnection(QString key) override;

    // A cycle started without waiting for it (the poll timer, the tools that drive a station).
    void requestRefresh();

    // What a person at the station asks for (the control commands).
    // The paper was checked after a doubt: the doubt is lifted, the pending report is delivered
    // if the instance takes it or else archived locally (never reprinted), and the paper counts
    // as confirmed again.
    QCoro::Task<StationAnswer> checked();
    // Archives the pending report locally (the person settles the job at the instance), whatever
    // its state; liftDoubt also lifts the doubt (the paper was checked). With liftDoubt and no
    // report, lifts the doubt alone.
    QCoro::Task<StationAnswer> archivePending(bool liftDoubt = false);
    // Automatic printing off / on (on only when everything allows it; the answer says what
    // does not).
    StationAnswer pauseAutomatic();
    StationAnswer resumeAutomatic();
    // Tries now: the jobs set aside are taken again and the next cycle starts at once, whatever
    // the back-off.
    StationAnswer retry();

    static constexpr std::chrono::milliseconds kPollPeriod{5000};
    // Delay of the next poll after that many consecutive failures: the period (5 s) doubled per
    // failure, held to one to twelve periods (5…60 s).
    static std::chrono::milliseconds pollDelay(int failures,
                                               std::chrono::milliseconds period = kPollPeriod);
    // Another period between two polls, from the next one armed on (support and tests).
    void setPollPeriod(std::chrono::milliseconds period) { pollPeriod_ = period; }

private:
    void _notify();
    // Arms the timer of the next cycle: after the poll delay, or at once when a batch goes on.
    void _schedule(bool atOnce = false);
    // The cycle's print ended as a clean success: submitted, reported, automatic still on.
    bool _printedCleanly() const;
    void _cancelTimer();
    // Lists the printers and sets printerIssue; never fails, does not notify.
    QCoro::Task<> _inspectPrinter();
    QCoro::Task<> _flushPending();
    // Who asked for a print: the polling cycle, a person, or a person who confirmed a reprint.
    enum class PrintRequest { Automatic, ByHand, ReprintConfirmed };
    QCoro::Task<> _printJob(RelayJob job, PrintRequest request);
    // Queues the document as it is now on the save chain.
    QCoro::Task<> _save();
    // How a save that a flow waited for ended.
    struct SaveOutcome {
        // This object was destroyed during the wait: the flow must end without touching it.
        bool gone = false;
        // Why the save failed; null when it succeeded.
        std::exception_ptr failure;
    };
    // _save() and its wait, with the failure caught; never throws.
    QCoro::Task<SaveOutcome> _trySave();
    // How a save that shows its failure ended.
    enum class Saved { Done, Failed, Gone };
    // _trySave(); on failure, `undo` (when given) puts back the fields as they were before the
    // change that was to be saved, and `error` shows the failure's text form. Gone: this object
    // was destroyed during the wait and nothing was touched; the flow must end at once. Does not
    // notify; never throws.
    QCoro::Task<Saved> _saveOrShowError(std::function<void()> undo = nullptr);

    bool _settled() const { return !busy_ && !updateLocked_ && !stopping_; }
    // Settled and initialised: the operations that change what is saved may run.
    bool _ready() const { return _settled() && initialized_; }
    void _stopPrinting();
    // Automatic printing goes off because of what the station met, not a person's choice.
    void _halt();
    // Sets doubtfulJob/repeatedJob from the saved doubt.
    void _showDoubt();
    RelayDoubt _doubtFor(RelayDoubt::Reason reason, const RelayConnection& connection,
                         const RelayJob& job) const;
    // The doubt lifted by a person (in memory; the caller saves).
    void _liftDoubt();
    // The last queued job that is not set aside; none when there is none.
    std::optional<RelayJob> _nextAutomaticJob();
    // Counts an automatic print that ended before anything reached the printer.
    void _countFailure(const RelayJob& job, bool beforePrinter, const QString& why);

    RelayApi* api_;
    SecureRelayStore* store_;
    NativePrinterService printerService_;
    Clock* clock_;

    QList<RelayConnection> connections_;
    std::optional<RelayConnection> active_;
    QList<RelayJob> jobs_;
    QList<LocalPrinter> printers_;
    std::optional<QString> printerId_;
    bool busy_ = false;
    bool initialized_ = false;
    // The saved document was read (or found absent) and is what memory holds: until then
    // nothing is saved, whatever asks for it.
    bool loaded_ = false;
    bool automatic_ = false;
    bool automaticHalted_ = false;
    bool paperReady_ = false;
    std::optional<QString> error_;
    std::optional<QString> notice_;
    std::optional<QString> syncError_;
    bool stationRefused_ = false;
    std::optional<QString> printerIssue_;
    std::optional<QDateTime> lastSync_;
    bool paused_ = false;
    bool updateLocked_ = false;
    std::optional<nlohmann::ordered_json> pending_;
    nlohmann::ordered_json archivedReports_ = nlohmann::ordered_json::array();
    std::unique_ptr<ClockTimer> timer_;
    int failures_ = 0;
    std::chrono::milliseconds pollPeriod_ = kPollPeriod;
    bool disposed_ = false;
    bool stopping_ = false;
    PrintStep step_ = PrintStep::None;
    std::optional<RelayJob> printingJob_;
    // The state of the last print's receipt once its report was delivered; none when the last
    // print did not get that far.
    std::optional<AttemptState> deliveredState_;
    std::optional<RelayJob> doubtfulJob_;
    std::optional<RelayJob> repeatedJob_;
    std::optional<QString> reprintJobId_;
    std::optional<QString> reprintQuestion_;
    std::optional<RelayDoubt> doubt_;
    std::optional<QString> pendingRefusal_;
    // The report reached the instance in the last _flushPending (its failure, if any, came from
    // the save that followed).
    bool reportTaken_ = false;
    // The job of the last print, to name its pending report.
    std::optional<RelayJob> lastJob_;
    int printedSinceStart_ = 0;
    // Consecutive automatic prints of a job that ended before the printer, by job id.
    QHash<QString, int> jobFailures_;
    QHash<QString, SetAside> setAside_;
};
