#include "screens/relay_view.h"

#include "theme/brivel_theme.h"

#include <QVariantMap>

namespace {

const QList<QByteArray> jobRoles{"jobId",      "title",     "subtitle",      "badge",
                                 "badgeColor", "attention", "attentionText", "printable"};
const QList<QByteArray> noticeRoles{"kind",    "name",   "text",          "icon",
                                    "warning", "action", "actionEnabled", "closable"};
const QList<QByteArray> connectionRoles{"key", "firmName", "url", "deviceName", "active"};
const QList<QByteArray> printerRoles{"printerId", "text"};

}  // namespace

RelayView::RelayView(RelayModel* relay, QObject* parent)
    : QObject(parent),
      relay_(relay),
      sections_{KeyedListModel(jobRoles, "jobId", this), KeyedListModel(jobRoles, "jobId", this),
                KeyedListModel(jobRoles, "jobId", this)},
      notices_(noticeRoles, "kind", this),
      connections_(connectionRoles, "key", this),
      printers_(printerRoles, "printerId", this) {
    settle_.setSingleShot(true);
    settle_.setInterval(500);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (!pointerOver_) {
            releaseRows();
        }
    });
    connect(relay, &RelayModel::flagsChanged, this, [this] {
        Q_EMIT flagsChanged();
        Q_EMIT gatesChanged();
        showLists();
    });
    connect(relay, &RelayModel::connectionsChanged, this, [this] {
        Q_EMIT connectionChanged();
        Q_EMIT statusChanged();
        Q_EMIT gatesChanged();
        showLists();
    });
    connect(relay, &RelayModel::printersChanged, this, [this] {
        Q_EMIT printersChanged();
        Q_EMIT gatesChanged();
        showLists();
    });
    connect(relay, &RelayModel::messageChanged, this, [this](RelayModel::Message message) {
        if (message == RelayModel::Message::SyncError) {
            Q_EMIT statusChanged();
            Q_EMIT gatesChanged();
        }
        showLists();
    });
    connect(relay, &RelayModel::jobsChanged, this, [this] {
        Q_EMIT jobsChanged();
        showJobs();
    });
}

KeyedListModel* RelayView::follow(KeyedListModel* list) {
    if (!listsShown_) {
        showLists();
    }
    return list;
}

void RelayView::showLists() {
    listsShown_ = true;
    notices_.setRows(noticeRows());
    connections_.setRows(connectionRows());
    printers_.setRows(printerRows());
}

KeyedListModel* RelayView::jobsIn(int section) {
    if (!jobsShown_) {
        showJobs();
    }
    return &sections_[section];
}

void RelayView::setSettleMilliseconds(int milliseconds) {
    if (milliseconds == settle_.interval()) {
        return;
    }
    settle_.setInterval(milliseconds);
    Q_EMIT settleMillisecondsChanged();
}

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
                for (const auto& live : rows) {
                    for (const auto& candidate : live) {
                        if (candidate.value(QStringLiteral("jobId")).toString() == id) {
                            row = candidate;
                            found = true;
                        }
                    }
                }
                if (!found) {
                    row.insert(QStringLiteral("printable"), false);
                }
            }
        }
        rows = kept;
    } else {
        // Rows move when the ids shown change.
        const QStringList layout = layoutOf(rows);
        if (layout != shownLayout_) {
            if (!first) {
                sinceMove_.start();
            }
            shownLayout_ = layout;
        }
    }
    for (int i = 0; i < 3; ++i) {
        sections_[i].setRows(rows[i]);
    }
}

void RelayView::releaseRows() {
    if (!held_) {
        return;
    }
    settle_.stop();
    held_.reset();
    showJobs();
}

void RelayView::setPointerOverRows(bool over) {
    pointerOver_ = over;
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
    const bool connected = relay_->active() && relay_->lastSync() && !relay_->syncError();
    return QColor::fromRgba(connected ? BrivelTheme::successRgb : BrivelTheme::mutedRgb);
}

namespace {

QVariantMap notice(RelayView::NoticeKind kind, const QString& name, const QString& text,
                   const QString& icon, bool warning, const QString& action, bool actionEnabled) {
    return {{QStringLiteral("kind"), int(kind)},
            {QStringLiteral("name"), name},
            {QStringLiteral("text"), text},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("warning"), warning},
            {QStringLiteral("action"), action},
            {QStringLiteral("actionEnabled"), actionEnabled},
            {QStringLiteral("closable"), false}};
}

bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

}  // namespace

QList<QVariantMap> RelayView::noticeRows() const {
    QList<QVariantMap> list;
    const bool idle = !busy();
    if (!initialized()) {
        list.append(notice(ProgressNotice, QStringLiteral("progress"), {}, {}, false, {}, false));
    }
    if (const auto issue = relay_->printerIssue()) {
        list.append(notice(PrinterNotice, QStringLiteral("printer"), *issue,
                           QStringLiteral("printerOff"), true,
                           QStringLiteral("Vérifier l’imprimante"), idle));
    }
    const auto error = relay_->error();
    const auto syncError = relay_->syncError();
    if (error || syncError) {
        QVariantMap shown =
            notice(ErrorNotice, QStringLiteral("error"), error ? *error : *syncError,
                   QStringLiteral("noNetwork"), true, QStringLiteral("Réessayer"), idle);
        // "Masquer" takes away the error; a synchronisation error goes only by a good cycle.
        shown.insert(QStringLiteral("closable"), error.has_value());
        list.append(shown);
    }
    if (const auto text = relay_->notice(); text && !error) {
        QVariantMap shown = notice(InformationNotice, QStringLiteral("notice"), *text,
                                   QStringLiteral("checkCircle"), false, {}, true);
        shown.insert(QStringLiteral("closable"), true);
        list.append(shown);
    }
    if (relay_->hasPending()) {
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

bool RelayView::automaticEnabled() const {
    return !busy() && paperReady() && relay_->selectedPrinter() && hasActive() &&
           relay_->lastSync() && !relay_->syncError() && !relay_->hasPending();
}

bool RelayView::printEnabled() const {
    return !busy() && paperReady() && relay_->selectedPrinter() && !relay_->hasPending() &&
           hasActive() && relay_->lastSync() && !relay_->syncError();
}

int RelayView::sectionOf(const RelayJob& job) {
    if (job.inProgress()) {
        return 0;
    }
    return job.needsAttention() ? 1 : 2;
}

QStringList RelayView::chipLabels() const {
    int history = 0;
    for (const auto& job : relay_->jobs()) {
        history += sectionOf(job) == 2 ? 1 : 0;
    }
    const QString separator = QStringLiteral(" · ");
    return {QStringLiteral("En cours") + separator + QString::number(relay_->queuedCount()),
            QStringLiteral("À vérifier") + separator + QString::number(relay_->reviewCount()),
            QStringLiteral("Historique") + separator + QString::number(history)};
}

RelayView::Sections RelayView::liveSections() const {
    Sections rows(3);
    for (const auto& job : relay_->jobs()) {
        const bool attention = job.needsAttention();
        QStringList parts{present(job.carrier()) ? *job.carrier()
                                                 : QStringLiteral("Étiquette transporteur")};
        if (job.createdAt()) {
            parts.append(dateText(*job.createdAt()));
        }
        if (job.reprint()) {
            parts.append(QStringLiteral("Réimpression"));
        }
        QRgb badge = BrivelTheme::accentRgb;
        if (attention) {
            badge = BrivelTheme::cautionRgb;
        } else if (job.status() == JobStatus::SubmittedToDevice) {
            badge = BrivelTheme::successRgb;
        }
        rows[sectionOf(job)].append(QVariantMap{
            {QStringLiteral("jobId"), job.id()},
            {QStringLiteral("title"), present(job.orderNumber())
                                          ? QStringLiteral("Commande ") + *job.orderNumber()
                                          : job.filename()},
            {QStringLiteral("subtitle"), parts.join(QStringLiteral(" · "))},
            {QStringLiteral("badge"), job.statusLabel()},
            {QStringLiteral("badgeColor"), QColor::fromRgba(badge)},
            {QStringLiteral("attention"), attention},
            {QStringLiteral("attentionText"),
             present(job.error()) ? *job.error()
                                  : QStringLiteral("Contrôler la sortie papier puis résoudre "
                                                   "cette impression dans Brivel.")},
            {QStringLiteral("printable"), job.status() == JobStatus::Queued},
        });
    }
    return rows;
}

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

QString RelayView::dateText(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("dd/MM")) + QStringLiteral(" à ") + timeText(t);
}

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

void RelayView::printJob(const QString& id) {
    // A button that has just slid under the pointer was not aimed at.
    if (sinceMove_.isValid() && !sinceMove_.hasExpired(settle_.interval())) {
        return;
    }
    for (const auto& job : relay_->jobs()) {
        if (job.id() == id) {
            printThenRefresh(job);
            return;
        }
    }
}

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

QCoro::Task<> RelayView::printThenRefresh(RelayJob job) {
    QPointer<RelayView> self(this);
    QPointer<RelayModel> relay = relay_;
    if (!held_) {
        held_ = Sections{section(0), section(1), section(2)};
    }
    settle_.stop();
    auto printing = relay->printJob(std::move(job));
    co_await printing;
    if (relay) {
        auto refreshing = relay->refresh();
        co_await refreshing;
    }
    if (self && held_) {
        settle_.start();
    }
}
