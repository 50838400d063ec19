// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/relay_view.h"

#include "channel/print_states.h"
#include "providers/relay_state.h"
#include "screens/notice_text.h"
#include "theme/brivel_theme.h"

#include <QSet>
#include <QVariantMap>

namespace {

// These names match the keys of the rows built in liveSections(); change the two together. "jobId"
// is also the role that the section models are given as their key.
const QList<QByteArray> jobRoles{"jobId",      "title",     "subtitle",      "badge",
                                 "badgeColor", "attention", "attentionText", "mark",
                                 "printable",  "printName"};
// The same names as the keys that notice() writes. A notice always carries the full set, with
// empty text or false where a value does not apply.
const QList<QByteArray> noticeRoles{"kind",    "name",   "text",          "detail",   "icon",
                                    "warning", "action", "actionEnabled", "closable", "closeTip"};
// The keys written by connectionRows(); "key" is the connection's own key, by which the active one
// is recognised.
const QList<QByteArray> connectionRoles{"key",        "firmName", "url",
                                        "deviceName", "active",   "refused"};
const QList<QByteArray> printerRoles{"printerId", "text"};

}  // namespace

// Each relay signal is passed on as signals of the view and followed by a rebuild of the rows that
// depend on it. The rows are recomputed in full from the relay's present state, so no handler
// needs to know what exactly changed. No rows are built here: follow() and jobsIn() do it at the
// first request, unless a relay signal came sooner.
RelayView::RelayView(RelayModel* relay, QObject* parent)
    : QObject(parent),
      relay_(relay),
      sections_{KeyedListModel(jobRoles, "jobId", this), KeyedListModel(jobRoles, "jobId", this),
                KeyedListModel(jobRoles, "jobId", this)},
      notices_(noticeRoles, "kind", this),
      connections_(connectionRoles, "key", this),
      printers_(printerRoles, "printerId", this) {
    // One shot, restarted after a print: it ends the hold on the rows. Its interval is also the
    // time during which printJob() ignores a press after rows moved.
    settle_.setSingleShot(true);
    settle_.setInterval(500);
    connect(&settle_, &QTimer::timeout, this, [this] {
        // With the pointer still over the rows the hold goes on past the timeout;
        // setPointerOverRows(false) then ends it.
        if (!pointerOver_) {
            releaseRows();
        }
    });
    connect(relay, &RelayModel::flagsChanged, this, [this] {
        Q_EMIT flagsChanged();
        Q_EMIT gatesChanged();
        showLists();
    });
    // The status and the gates depend on the active connection as well as on the list, so they are
    // announced along with it.
    connect(relay, &RelayModel::connectionsChanged, this, [this] {
        Q_EMIT connectionChanged();
        Q_EMIT statusChanged();
        Q_EMIT gatesChanged();
        showLists();
    });
    // automaticEnabled() and printEnabled() need a selected printer, hence the gates.
    connect(relay, &RelayModel::printersChanged, this, [this] {
        Q_EMIT printersChanged();
        Q_EMIT gatesChanged();
        showLists();
    });
    connect(relay, &RelayModel::messageChanged, this, [this](RelayModel::Message message) {
        // A synchronisation error changes the status label and closes both print gates; other
        // messages show only in the notices.
        if (message == RelayModel::Message::SyncError) {
            Q_EMIT statusChanged();
            Q_EMIT gatesChanged();
        }
        showLists();
        // The job of a waiting report keeps its row in place.
        if (message == RelayModel::Message::Pending) {
            // The waiting report decides which jobs are doubtful or stuck in liveSections(), so
            // the job rows have to be rebuilt even though the job list itself did not change.
            Q_EMIT jobsChanged();
            showJobs();
        }
    });
    connect(relay, &RelayModel::jobsChanged, this, [this] {
        Q_EMIT jobsChanged();
        // The doubtful job is named by the notices too.
        showLists();
        showJobs();
    });
}

// Fills the three lists at the first request for one of them. Later requests return the list as it
// is, since the relay's signals keep it up to date.
KeyedListModel* RelayView::follow(KeyedListModel* list) {
    if (!listsShown_) {
        showLists();
    }
    return list;
}

void RelayView::showLists() {
    // Set by whichever comes first, a request or a relay signal, so that follow() does not build
    // the rows a second time.
    listsShown_ = true;
    notices_.setRows(noticeRows());
    connections_.setRows(connectionRows());
    printers_.setRows(printerRows());
}

// The section is 0, 1 or 2, in the order of chipLabels(), and indexes the models directly. The
// first request fills all three sections at once.
KeyedListModel* RelayView::jobsIn(int section) {
    if (!jobsShown_) {
        showJobs();
    }
    return &sections_[section];
}

// Sets both the wait before held rows are released and the time that printJob() ignores presses
// after a move.
void RelayView::setSettleMilliseconds(int milliseconds) {
    if (milliseconds == settle_.interval()) {
        return;
    }
    settle_.setInterval(milliseconds);
    Q_EMIT settleMillisecondsChanged();
}

// Flattens the sections to their job ids, with a bar closing each section. Sections [a, b], [],
// [c] give a, b, |, |, c, |. The bars make a job that changes section without changing the order
// count as a move: [a], [b], [] gives a, |, b, |, |, while [a, b], [], [] gives a, b, |, |, |.
QStringList RelayView::layoutOf(const Sections& sections) {
    QStringList layout;
    for (const auto& rows : sections) {
        for (const auto& row : rows) {
            layout.append(row.value(QStringLiteral("jobId")).toString());
        }
        layout.append(QStringLiteral("|"));
    }
    return layout;
}

// Puts the present jobs into the section models. While a print holds the rows, their positions
// come from the snapshot in held_ and only their content is renewed; otherwise the live order is
// shown, and a change of it starts the clock that printJob() reads.
void RelayView::showJobs() {
    // The first rows shown are no move.
    const bool first = !jobsShown_;
    jobsShown_ = true;
    Sections rows = liveSections();
    if (held_) {
        // The held rows in their places, each with its job's present state; a job that is no
        // longer listed keeps its old row, without its button.
        Sections kept = *held_;
        for (auto& list : kept) {
            for (auto& row : list) {
                const QString id = row.value(QStringLiteral("jobId")).toString();
                bool found = false;
                // All the sections are searched, because a held job may have changed section. If
                // it is printed and now belongs to section 2, its row stays in section 0 with the
                // new badge until the release. A doubtful job is found twice, with the same row,
                // so it does not matter which match is kept.
                for (const auto& live : rows) {
                    for (const auto& candidate : live) {
                        if (candidate.value(QStringLiteral("jobId")).toString() == id) {
                            row = candidate;
                            found = true;
                        }
                    }
                }
                // The row keeps the content it had in the snapshot. Only the button goes, since
                // printJob() would find no such job.
                if (!found) {
                    row.insert(QStringLiteral("printable"), false);
                }
            }
        }
        // A label that came meanwhile shows at once, after the held rows of its section: none
        // of them moves.
        QSet<QString> keptIds;
        // Collected before anything is appended, and not extended in the loop below: a new job
        // that is doubtful from the start belongs to sections 0 and 1 and must be appended to
        // both.
        for (const auto& list : kept) {
            for (const auto& row : list) {
                keptIds.insert(row.value(QStringLiteral("jobId")).toString());
            }
        }
        for (int i = 0; i < 3; ++i) {
            for (const auto& live : rows[i]) {
                if (!keptIds.contains(live.value(QStringLiteral("jobId")).toString())) {
                    kept[i].append(live);
                }
            }
        }
        // shownLayout_ is left alone during a hold. The release therefore compares the live order
        // with the one shown before the print, and any shift that the hold kept back counts as a
        // move then.
        rows = kept;
    } else {
        // Rows move when the ids shown change.
        const QStringList layout = layoutOf(rows);
        if (layout != shownLayout_) {
            if (!first) {
                // Restarts the time during which printJob() ignores presses. With 500 ms, a press
                // 300 ms after this point is dropped and one after 600 ms goes through.
                sinceMove_.start();
            }
            shownLayout_ = layout;
        }
    }
    for (int i = 0; i < 3; ++i) {
        sections_[i].setRows(rows[i]);
    }
}

// Ends the hold and shows the live order. Does nothing without a hold, so it can be called
// whenever the pointer leaves.
void RelayView::releaseRows() {
    if (!held_) {
        return;
    }
    settle_.stop();
    // Must come before showJobs(), which would otherwise put the rows back in their held places.
    held_.reset();
    showJobs();
}

// Leaving the rows releases them at once, even while the print is still going on;
// printThenRefresh() then finds no hold and does not start the timer.
void RelayView::setPointerOverRows(bool over) {
    if (pointerOver_ != over) {
        pointerOver_ = over;
        Q_EMIT pointerOverRowsChanged();
    }
    if (!over) {
        releaseRows();
    }
}

QString RelayView::headerSubtitle() const {
    const auto active = relay_->active();
    return active ? active->firmName() : QStringLiteral("Bienvenue dans Brivel Print");
}

QString RelayView::activeUrl() const {
    const auto active = relay_->active();
    return active ? active->url() : QString();
}

// The connection is checked first, then the synchronisation. A past successful synchronisation is
// not enough: with a lastSync() and a later syncError() the label asks to check the connection.
QString RelayView::statusLabel() const {
    if (!relay_->active()) {
        return QStringLiteral("Non connecté");
    }
    if (!relay_->lastSync() || relay_->syncError()) {
        return QStringLiteral("Connexion à vérifier");
    }
    return QStringLiteral("Brivel connecté");
}

QColor RelayView::statusColor() const {
    // The same three conditions as the last case of statusLabel(), so the success colour goes with
    // "Brivel connecté" and the muted one with both other labels.
    const bool connected = relay_->active() && relay_->lastSync() && !relay_->syncError();
    return QColor::fromRgba(connected ? BrivelTheme::successRgb : BrivelTheme::mutedRgb);
}

namespace {

// Builds a row with each of the notice roles. It starts as not closable; a caller that wants a
// close button, or another tip for it, replaces those entries afterwards.
QVariantMap notice(RelayView::NoticeKind kind, const QString& name, const QString& text,
                   const QString& icon, bool warning, const QString& action, bool actionEnabled,
                   const QString& detail = {}) {
    return {{QStringLiteral("kind"), int(kind)},
            {QStringLiteral("name"), name},
            {QStringLiteral("text"), text},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("warning"), warning},
            {QStringLiteral("action"), action},
            {QStringLiteral("actionEnabled"), actionEnabled},
            {QStringLiteral("closable"), false},
            {QStringLiteral("closeTip"), QStringLiteral("Masquer")}};
}

// An absent text and an empty one count the same: a job whose order number is an empty string goes
// by its file name.
bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// A message from outside (the printer, the network, the instance): its sentence as the text,
// its technical part as the detail.
QVariantMap outsideNotice(RelayView::NoticeKind kind, const QString& name, const QString& message,
                          const QString& icon, const QString& action, bool actionEnabled) {
    const NoticeText split = NoticeText::split(message);
    return notice(kind, name, split.sentence, icon, true, action, actionEnabled, split.detail);
}

// The information notice takes its icon, and its strip, from what it tells.
struct Tone {
    QString icon;
    bool warning;
};

// The two information texts that repeat what the doubt notice says; noticeRows() leaves them out
// while that notice shows.
bool tellsDoubt(const QString& text) {
    return text == RelayState::toReviewNotice || text == RelayState::uncertainNotice;
}

// Compares with the relay's fixed sentences, or with the beginning of those that go on with a
// name. Rewording one of them at its source without changing it here makes it fall to the plain
// "info" tone.
Tone toneOf(const QString& text) {
    if (text == RelayState::submittedNotice || text == RelayState::archivedNotice) {
        return {QStringLiteral("checkCircle"), false};
    }
    if (text.startsWith(QStringLiteral("Préparation de ")) ||
        text.startsWith(QStringLiteral("Envoi de "))) {
        return {QStringLiteral("hourglass"), false};
    }
    if (tellsDoubt(text) || text.startsWith(QStringLiteral("Impression automatique arrêtée"))) {
        return {QStringLiteral("priority"), true};
    }
    return {QStringLiteral("info"), false};
}

}  // namespace

// The name of a job inside a sentence, hence the small "commande"; the row titles of
// liveSections() write their own with a capital.
QString RelayView::jobName(const RelayJob& job) {
    return present(job.orderNumber()) ? QStringLiteral("commande ") + *job.orderNumber()
                                      : job.filename();
}

// Builds the notices in the order they are shown, from the relay's state at this moment. Several
// can stand together: the conditions below only drop a notice when another one already tells the
// same thing or matters more.
QList<QVariantMap> RelayView::noticeRows() const {
    QList<QVariantMap> list;
    // Most actions are offered only while the relay is not busy, so that a button cannot start a
    // second operation over the running one.
    const bool idle = !busy();
    if (!initialized()) {
        list.append(notice(ProgressNotice, QStringLiteral("progress"), {}, {}, false, {}, false));
    }
    const auto& doubtful = relay_->doubtfulJob();
    if (doubtful) {
        // The one thing that must not be missed: a label that may be on paper already.
        const bool named = present(doubtful->orderNumber());
        list.append(
            notice(DoubtNotice, QStringLiteral("doubt"),
                   QStringLiteral("Résultat à vérifier : ") + jobName(*doubtful) +
                       (named ? QStringLiteral(" (") + doubtful->filename() + QStringLiteral(")")
                              : QString()) +
                       QStringLiteral(". Vérifier la sortie papier avant de reprendre."),
                   QStringLiteral("priority"), true, QStringLiteral("Vérifier le papier"), idle));
    }
    if (const auto issue = relay_->printerIssue()) {
        list.append(outsideNotice(PrinterNotice, QStringLiteral("printer"), *issue,
                                  QStringLiteral("printerOff"),
                                  QStringLiteral("Vérifier l’imprimante"), idle));
    }
    const auto error = relay_->error();
    const auto syncError = relay_->syncError();
    // Stopped by the station: said until printing runs again or the person leaves it off.
    // While the cause lasts (a doubt, the printer, the instance) its own notice says it.
    if (relay_->automaticHalted() && relay_->active() && !doubtful && !relay_->printerIssue() &&
        !syncError) {
        // The button is the next step that is still missing. With the paper confirmed it turns
        // printing on again, which needs everything automaticEnabled() asks for; without it, it
        // leads to the confirmation, which only needs an idle relay.
        QVariantMap shown =
            relay_->paperReady()
                ? notice(HaltNotice, QStringLiteral("halt"),
                         QStringLiteral("Impression automatique arrêtée par le poste : la "
                                        "réactiver pour reprendre."),
                         QStringLiteral("pause"), true, QStringLiteral("Réactiver"),
                         automaticEnabled())
                : notice(HaltNotice, QStringLiteral("halt"),
                         QStringLiteral("Impression automatique arrêtée par le poste. "
                                        "L’imprimante est prête : confirmer le papier pour "
                                        "reprendre."),
                         QStringLiteral("pause"), true, QStringLiteral("Confirmer le papier"),
                         idle);
        // Replaces the false set by notice(). Closing this notice means leaving automatic printing
        // off, as its tip says.
        shown.insert(QStringLiteral("closable"), true);
        shown.insert(QStringLiteral("closeTip"), QStringLiteral("Laisser l’impression arrêtée"));
        list.append(shown);
    }
    if (error || syncError) {
        // One notice for both errors, the general one first. When both are set and the general one
        // is dismissed, the synchronisation error takes its place, without a close button.
        QVariantMap shown =
            outsideNotice(ErrorNotice, QStringLiteral("error"), error ? *error : *syncError,
                          QStringLiteral("noNetwork"), QStringLiteral("Réessayer"), idle);
        // "Masquer" takes away the error; a synchronisation error goes only by a good cycle.
        shown.insert(QStringLiteral("closable"), error.has_value());
        list.append(shown);
    }
    // The doubt notice says more than the relay's own "Résultat à vérifier" sentences.
    if (const auto text = relay_->notice(); text && !error && !(doubtful && tellsDoubt(*text))) {
        // Reached only without a general error, which hides the information; a synchronisation
        // error alone does not.
        const Tone tone = toneOf(*text);
        QVariantMap shown = notice(InformationNotice, QStringLiteral("notice"), *text, tone.icon,
                                   tone.warning, {}, true);
        shown.insert(QStringLiteral("closable"), true);
        list.append(shown);
    }
    if (relay_->stopping() && relay_->printingJob()) {
        list.append(notice(InformationNotice, QStringLiteral("closing"),
                           QStringLiteral("Fermeture demandée : le poste termine l’étiquette en "
                                          "cours, puis se ferme."),
                           QStringLiteral("hourglass"), false, {}, true));
    }
    // The report of the print under way is no result waiting: the print has not ended.
    if (relay_->hasPending() && !reportOfPrintUnderWay()) {
        list.append(notice(PendingNotice, QStringLiteral("pending"),
                           QStringLiteral("Un résultat attend sa confirmation dans Brivel. Les "
                                          "envois sont suspendus pour éviter un doublon."),
                           QStringLiteral("checklist"), true, QStringLiteral("Vérifier"), idle));
    }
    return list;
}

QString RelayView::deviceName() const {
    const auto active = relay_->active();
    return active ? active->deviceName() : QString();
}

QString RelayView::printerLine() const {
    const auto printer = relay_->selectedPrinter();
    return printer ? printer->name : QStringLiteral("Choisir une imprimante pour commencer");
}

QString RelayView::automaticTitle() const {
    return automatic() ? QStringLiteral("Impression automatique active")
                       : QStringLiteral("Impression manuelle");
}

QString RelayView::automaticSubtitle() const {
    return paperReady() ? QStringLiteral("Chaque étiquette est envoyée une seule fois.")
                        : QStringLiteral(
                              "Confirmer le papier dans l’onglet Imprimante pour "
                              "commencer.");
}

// Automatic printing needs a confirmed paper, a printer, an active connection and a
// synchronisation without error. A waiting report blocks it too, because sending more before it is
// confirmed could print a label twice.
bool RelayView::automaticEnabled() const {
    return !busy() && paperReady() && relay_->selectedPrinter() && hasActive() &&
           relay_->lastSync() && !relay_->syncError() && !relay_->hasPending();
}

// The same conditions as automaticEnabled(), for printing a label by hand; a rule added to one
// most likely belongs in the other.
bool RelayView::printEnabled() const {
    return !busy() && paperReady() && relay_->selectedPrinter() && !relay_->hasPending() &&
           hasActive() && relay_->lastSync() && !relay_->syncError();
}

// The section by the job's own state: 0 in progress, 1 to check, 2 history. Progress is tested
// first, so a job that is both stays in 0. liveSections() overrides this for doubtful jobs.
int RelayView::sectionOf(const RelayJob& job) {
    if (job.inProgress()) {
        return 0;
    }
    return job.needsAttention() ? 1 : 2;
}

QStringList RelayView::chipLabels() const {
    // Counted as listed: the doubtful job counts where its row is.
    const Sections rows = liveSections();
    const QString separator = QStringLiteral(" · ");
    return {QStringLiteral("En cours") + separator + QString::number(rows[0].size()),
            QStringLiteral("À vérifier") + separator + QString::number(rows[1].size()),
            QStringLiteral("Historique") + separator + QString::number(rows[2].size())};
}

namespace {

// The text under `key` of a JSON object of any shape (from the saved state); empty otherwise.
QString textAt(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : QString();
}

// The report of a waiting envelope, or an empty object when it has none it can read.
nlohmann::ordered_json reportOf(const nlohmann::ordered_json& envelope) {
    if (!envelope.is_object()) {
        return nlohmann::ordered_json::object();
    }
    const auto found = envelope.find("report");
    return found != envelope.end() && found->is_object() ? *found
                                                         : nlohmann::ordered_json::object();
}

}  // namespace

// True while the waiting report is about the very job being printed. That report is then a step of
// the print and not a result left over, so neither the pending notice nor a doubt is drawn from
// it.
bool RelayView::reportOfPrintUnderWay() const {
    const auto& pending = relay_->pending();
    const auto& printing = relay_->printingJob();
    return pending && printing && textAt(reportOf(*pending), "job_id") == printing->id();
}

// The ids that liveSections() marks as doubtful: the relay's doubtful job, and the job of a
// waiting report whose state needs review. The same id may come in twice, which does no harm as
// the list is only searched.
QStringList RelayView::doubtfulIds() const {
    QStringList ids;
    if (const auto& doubtful = relay_->doubtfulJob()) {
        ids.append(doubtful->id());
    }
    // While its print goes on, the outcome is not known yet: no doubt to show.
    if (reportOfPrintUnderWay()) {
        return ids;
    }
    // A waiting report that cannot tell what reached the paper, also after a restart. The
    // envelope comes from the saved state: read only through checked lookups.
    const auto& pending = relay_->pending();
    const auto& active = relay_->active();
    if (!pending || !active) {
        return ids;
    }
    const nlohmann::ordered_json report = reportOf(*pending);
    // A report waiting for another connection says nothing about the jobs listed for the active
    // one.
    if (textAt(*pending, "connection") == active->key() &&
        fromText<AttemptState>(textAt(report, "state")) == AttemptState::NeedsReview) {
        ids.append(textAt(report, "job_id"));
    }
    return ids;
}

// Builds the rows of the three sections from the relay's jobs, in the relay's order. A job gives
// one row, or two if it is doubtful.
RelayView::Sections RelayView::liveSections() const {
    Sections rows(3);
    const QStringList doubtful = doubtfulIds();
    const auto& printing = relay_->printingJob();
    const auto& pending = relay_->pending();
    // Empty without a waiting report, so that no job with an id is then taken for the reported
    // one.
    const std::string pendingJob =
        pending ? textAt(reportOf(*pending), "job_id").toStdString() : std::string();
    for (const auto& job : relay_->jobs()) {
        const bool doubt = doubtful.contains(job.id());
        // Claimed at the instance, yet not in this station's hands: no print under way here
        // and no report that will settle it. Nothing here will end it; Brivel can.
        const bool stuck = !doubt && job.status() == JobStatus::Claimed &&
                           !(printing && printing->id() == job.id()) &&
                           pendingJob != job.id().toStdString();
        // Decides the colour and the warning text, not the section: a stuck job stays in the
        // section its own state gives it.
        const bool attention = job.needsAttention() || doubt || stuck;
        QStringList parts{present(job.carrier()) ? *job.carrier()
                                                 : QStringLiteral("Étiquette transporteur")};
        if (job.createdAt()) {
            parts.append(dateText(*job.createdAt()));
        }
        if (job.reprint()) {
            parts.append(QStringLiteral("Réimpression"));
        }
        QRgb badge = BrivelTheme::accentRgb;
        // Attention comes before success: a submitted job whose outcome is in doubt gets the
        // caution colour.
        if (attention) {
            badge = BrivelTheme::cautionRgb;
        } else if (job.status() == JobStatus::SubmittedToDevice) {
            badge = BrivelTheme::successRgb;
        }
        QString attentionText = present(job.error())
                                    ? *job.error()
                                    : QStringLiteral(
                                          "Contrôler la sortie papier puis résoudre "
                                          "cette impression dans Brivel.");
        // Replaces even the job's own error, since what helps here is to put the label back in the
        // queue from Brivel.
        if (stuck) {
            attentionText =
                QStringLiteral("Réservée sans résultat : à remettre en file depuis Brivel.");
        }
        // Only a queued job without doubt gets the print button; a doubtful label may be on paper
        // already, and printing it again could make a duplicate.
        const QVariantMap row{
            {QStringLiteral("jobId"), job.id()},
            {QStringLiteral("title"), present(job.orderNumber())
                                          ? QStringLiteral("Commande ") + *job.orderNumber()
                                          : job.filename()},
            {QStringLiteral("subtitle"), parts.join(QStringLiteral(" · "))},
            {QStringLiteral("badge"), job.statusLabel()},
            {QStringLiteral("badgeColor"), QColor::fromRgba(badge)},
            {QStringLiteral("attention"), attention},
            {QStringLiteral("attentionText"), attentionText},
            {QStringLiteral("mark"), doubt ? QStringLiteral("Résultat à vérifier") : QString()},
            {QStringLiteral("printable"), !doubt && job.status() == JobStatus::Queued},
            {QStringLiteral("printName"),
             present(job.orderNumber())
                 ? QStringLiteral("Imprimer l’étiquette de la commande ") + *job.orderNumber()
                 : QStringLiteral("Imprimer l’étiquette ") + job.filename()},
        };
        // A doubtful job goes to 0 whatever its own section. If sectionOf() chose, one that falls
        // in 1 would be listed there twice.
        rows[doubt ? 0 : sectionOf(job)].append(row);
        // Listed under « À vérifier » as well, where its mark says it belongs.
        if (doubt) {
            rows[1].append(row);
        }
    }
    return rows;
}

QString RelayView::paperSubtitle() const {
    if (const auto& doubtful = relay_->doubtfulJob()) {
        const QString name = present(doubtful->orderNumber())
                                 ? QStringLiteral("de la commande ") + *doubtful->orderNumber()
                                 : doubtful->filename();
        return QStringLiteral("Vérifier la sortie de l’étiquette ") + name +
               QStringLiteral(" avant de reprendre.");
    }
    return QStringLiteral("Cette confirmation est demandée à chaque ouverture de l’app.");
}

QStringList RelayView::emptyTitles() const {
    QString first = QStringLiteral("La file est à jour");
    // The error is tested before the missing synchronisation: if the very first one fails, the
    // title says so instead of announcing a reading that goes on.
    if (relay_->syncError()) {
        first = QStringLiteral("File non synchronisée");
    } else if (!relay_->lastSync()) {
        first = QStringLiteral("Lecture de la file…");
    }
    return {first, QStringLiteral("Aucune intervention nécessaire"),
            QStringLiteral("Aucune impression terminée")};
}

QStringList RelayView::emptyMessages() const {
    const QString grouped =
        QStringLiteral("Les impressions de cette connexion sont regroupées ici.");
    const QString first =
        relay_->syncError()
            ? QStringLiteral(
                  "Les étiquettes envoyées à ce poste ne peuvent pas être lues tant "
                  "que Brivel est injoignable.")
            : QStringLiteral(
                  "Les étiquettes envoyées à ce poste depuis Brivel apparaîtront ici "
                  "automatiquement.");
    return {first, grouped, grouped};
}

// Looks at lastSync() only. An error that follows is told by the status label and the notices, not
// here.
QString RelayView::footer() const {
    const auto lastSync = relay_->lastSync();
    if (!lastSync) {
        return QStringLiteral("Connexion en cours…");
    }
    return QStringLiteral("Dernière synchronisation à ") + timeText(*lastSync) +
           QStringLiteral(" · Mise à jour automatique");
}

QList<QVariantMap> RelayView::connectionRows() const {
    QList<QVariantMap> list;
    const auto active = relay_->active();
    for (const auto& connection : relay_->connections()) {
        list.append(QVariantMap{
            {QStringLiteral("key"), connection.key()},
            {QStringLiteral("firmName"), connection.firmName()},
            {QStringLiteral("url"), connection.url()},
            {QStringLiteral("deviceName"), connection.deviceName()},
            {QStringLiteral("active"), active && active->key() == connection.key()},
            {QStringLiteral("refused"),
             active && active->key() == connection.key() && relay_->stationRefused()},
        });
    }
    return list;
}

QList<QVariantMap> RelayView::printerRows() const {
    QList<QVariantMap> list;
    for (const auto& printer : relay_->printers()) {
        list.append(QVariantMap{
            {QStringLiteral("printerId"), printer.id},
            {QStringLiteral("text"), printer.accessible
                                         ? printer.name
                                         : printer.name + QStringLiteral(" · accès indisponible")},
        });
    }
    return list;
}

// The place of the selected printer in the relay's list, which printerRows() follows row by row.
// It is -1 when none is selected or the selected one is not listed.
int RelayView::printerIndex() const {
    const auto id = relay_->printerId();
    const auto printers = relay_->printers();
    for (int i = 0; id && i < printers.size(); ++i) {
        if (printers[i].id == *id) {
            return i;
        }
    }
    return -1;
}

QString RelayView::timeText(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("HH:mm"));
}

// Day and month in local time, then the hour: 5 March at 14:07 gives "05/03 à 14:07".
QString RelayView::dateText(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("dd/MM")) + QStringLiteral(" à ") + timeText(t);
}

// Starts the refresh without waiting for it; its results come back through the relay's signals.
void RelayView::refresh() {
    relay_->refresh();
}

void RelayView::refreshPrinters() {
    relay_->refreshPrinters();
}

void RelayView::dismissMessage() {
    relay_->dismissMessage();
}

void RelayView::setAutomatic(bool value) {
    relay_->setAutomatic(value);
}

void RelayView::selectPrinter(const QString& id) {
    relay_->selectPrinter(id);
}

void RelayView::setPaperReady(bool value) {
    relay_->setPaperReady(value);
}

// Prints the job with this id if the relay still lists it; an id that has gone meanwhile is
// ignored.
void RelayView::printJob(const QString& id) {
    // A button that has just slid under the pointer was not aimed at.
    if (sinceMove_.isValid() && !sinceMove_.hasExpired(settle_.interval())) {
        return;
    }
    for (const auto& job : relay_->jobs()) {
        if (job.id() == id) {
            // The job is passed by value and the loop is left at once, because the print may
            // change the list being walked.
            printThenRefresh(job);
            return;
        }
    }
}

// Finds the row to go to after the one pressed: the nearest printable row below it, otherwise the
// nearest above. With rows 0 and 3 printable and row 1 pressed it returns 3; if only row 0 is
// printable, 0. It returns -1 for a section out of range, an id not in it or no other printable
// row.
int RelayView::printSuccessor(int section, const QString& id) {
    if (section < 0 || section > 2) {
        return -1;
    }
    const QList<QVariantMap>& rows = this->section(section);
    const auto printable = [&rows](qsizetype at) {
        return rows[at].value(QStringLiteral("printable")).toBool();
    };
    qsizetype pressed = -1;
    for (qsizetype at = 0; at < rows.size(); ++at) {
        if (rows[at].value(QStringLiteral("jobId")).toString() == id) {
            pressed = at;
        }
    }
    if (pressed < 0) {
        return -1;
    }
    for (qsizetype at = pressed + 1; at < rows.size(); ++at) {
        if (printable(at)) {
            return int(at);
        }
    }
    for (qsizetype at = pressed - 1; at >= 0; --at) {
        if (printable(at)) {
            return int(at);
        }
    }
    return -1;
}

// Prints, then refreshes, with the rows held in place from before the print until the settle time
// after the refresh. The job is a copy of its own, since the coroutine lives on after its caller
// returned.
QCoro::Task<> RelayView::printThenRefresh(RelayJob job) {
    // The view or the relay may be destroyed while this waits. After a co_await, only these
    // guarded pointers tell whether they can still be used.
    QPointer<RelayView> self(this);
    QPointer<RelayModel> relay = relay_;
    // Taken before the print changes any job. A second print during a hold keeps the first
    // snapshot, so the rows do not move between the two.
    if (!held_) {
        held_ = Sections{section(0), section(1), section(2)};
    }
    // A release still due from an earlier print would move the rows during this one.
    settle_.stop();
    auto printing = relay->printJob(std::move(job));
    co_await printing;
    if (relay) {
        auto refreshing = relay->refresh();
        co_await refreshing;
    }
    // The view is checked before its member is read. If the hold has ended meanwhile, there is
    // nothing left to release.
    if (self && held_) {
        settle_.start();
    }
}
