// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/relay_screen_state.h"

#include "errors.h"
#include "platform/link_receiver.h"
#include "platform/url_opener.h"
#include "providers/print_state.h"
#include "providers/relay_model.h"
#include "screens/session.h"

#include <QCoroSignal>
#include <QTimer>

// Runs the main screen's tabs, dialogs and received links on top of the relay. Plain methods
// called by the view start coroutines, which emit a request signal, wait for the matching reply
// signal, then act on the relay; dialogClosed(), answer() and printerScreenClosed() are how the
// view ends those waits. Flows that open a dialog or the printer screen pause the relay's polling
// before it and resume it afterwards. setSession() must come first, as it supplies the relay the
// flows work on.
RelayScreenState::RelayScreenState(QObject* parent) : QObject(parent) {}

RelayScreenState::~RelayScreenState() {
    // Ends link delivery before the members that receiveLink() writes are destroyed; QObject's own
    // disconnection comes only after that.
    QObject::disconnect(linkSubscription_);
}

void RelayScreenState::setSession(Session* session) {
    // The first session given stays for the life of the screen; a null or a second one is ignored,
    // so the signals below are connected once.
    if (session_ || !session) {
        return;
    }
    session_ = session;
    relay_ = session->relayModel();
    print_ = session->printState();
    opener_ = session->urlOpener();
    links_ = session->links();
    Q_EMIT sessionChanged();
    if (relay_) {
        QObject::connect(relay_, &RelayModel::changed, this, [this] {
            // The relay may report several changes while its question is open; the flag keeps them
            // from asking it again.
            if (!askingReprint_ && relay_ && relay_->reprintQuestion()) {
                reprintFlow();
            }
        });
    }
    if (links_) {
        linkSubscription_ = QObject::connect(links_, &LinkReceiver::linkReceived, this,
                                             &RelayScreenState::receiveLink);
        // Links that arrived before the screen existed are handled once it is in place.
        const QStringList pending = links_->takePending();
        for (const auto& link : pending) {
            // The timer lets setSession() return before a link opens the dialog. With this as its
            // context, it is dropped if the screen is destroyed first.
            QTimer::singleShot(0, this, [this, link] { receiveLink(link); });
        }
    }
}

void RelayScreenState::setSection(int section) {
    if (section == section_ || section < 0 || section > 2) {
        return;
    }
    section_ = section;
    Q_EMIT changed();
}

QString RelayScreenState::reusableLink() const {
    // A non-empty demonstration notice is what marks a demonstration; otherwise the last link is
    // withheld.
    const bool demonstration = session_ && !session_->demoNotice().isEmpty();
    return demonstration ? lastLink_ : QString();
}

QString RelayScreenState::tabTitle() const {
    switch (tab_) {
        case ConnectionsTab:
            return QStringLiteral("Connexions");
        case PrinterTab:
            return QStringLiteral("Imprimante");
        default:
            return QStringLiteral("Impressions");
    }
}

void RelayScreenState::navigate(int index) {
    if (!relay_ || relay_->busy() || index < JobsTab || index > PrinterTab) {
        return;
    }
    // Tests the tab asked for, not a change of tab: asking again for the printer tab while it is
    // shown still turns automatic printing off.
    if (index != JobsTab) {
        relay_->setAutomatic(false);
    }
    if (tab_ != index) {
        tab_ = index;
        Q_EMIT changed();
    }
}

void RelayScreenState::connect(bool fromLink) {
    // QCoro tasks start at once and run on when the task object is dropped, so the view can call
    // this without waiting. The other plain methods that start a flow rely on the same rule.
    connectFlow(fromLink);
}

QCoro::Task<> RelayScreenState::connectFlow(bool fromLink) {
    if (dialogOpen_ || !relay_) {
        co_return;
    }
    if (!fromLink) {
        // A dialog opened by hand starts from the entry form, without the invitation of an earlier
        // link. One opened by a link must keep what receiveLink() has just stored.
        invitation_.clear();
    }
    dialogOpen_ = true;
    Q_EMIT changed();
    QPointer<RelayModel> relay = relay_;
    relay->pausePolling(true);
    const auto errorBefore = relay->error();
    QPointer<RelayScreenState> self(this);
    // The wait is set up before the request goes out, so a dialog closed while the signal is still
    // being handled is not missed.
    auto finished = qCoro(this, &RelayScreenState::dialogFinished);
    Q_EMIT dialogRequested();
    const bool paired = co_await finished;
    // The screen may have been destroyed during the wait, so no member may be touched before this
    // test. The relay is reached through the local copy for the same reason.
    if (!self) {
        co_return;
    }
    dialogOpen_ = false;
    Q_EMIT changed();
    if (!relay) {
        co_return;
    }
    // A pairing that failed in the dialog told its error there; the main screen does not
    // repeat it once the dialog is left.
    if (!paired && relay->error() && relay->error() != errorBefore) {
        // An error that was there before the dialog is kept: with A before and A after, nothing is
        // dismissed, while A before and B after dismisses B.
        relay->dismissMessage();
    }
    relay->pausePolling(false);
    if (paired) {
        // Set directly rather than through navigate(), which would refuse while the relay is busy
        // and would also turn automatic printing off.
        tab_ = PrinterTab;
        Q_EMIT changed();
        auto refreshing = relay->refresh();
        co_await refreshing;
    }
}

void RelayScreenState::openBrivel() {
    openBrivelFlow();
}

QCoro::Task<> RelayScreenState::openBrivelFlow() {
    if (!relay_) {
        co_return;
    }
    const auto active = relay_->active();
    if (!active) {
        // With no active connection there is nothing to open, so the person is offered the
        // connection dialog instead.
        auto connecting = connectFlow(false);
        co_await connecting;
        co_return;
    }
    bool opened = false;
    try {
        // A missing opener, a refusal and an exception all end in the same message below.
        opened = opener_ && opener_->open(active->brivelUri());
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened) {
        Q_EMIT snackRequested(
            QStringLiteral("Impossible d’ouvrir Brivel. Vérifier le navigateur du poste."),
            snackMilliseconds);
    }
}

// Puts a question to the view and returns the value passed to answer(). The texts are taken by
// value because the coroutine's frame must own them beyond the caller's statement.
QCoro::Task<bool> RelayScreenState::confirm(QString title, QString text, QString refuse,
                                            QString accept, bool destructive) {
    auto answer = qCoro(this, &RelayScreenState::answered);
    Q_EMIT confirmRequested(title, text, refuse, accept, destructive);
    const bool accepted = co_await answer;
    co_return accepted;
}

QCoro::Task<> RelayScreenState::reprintFlow() {
    QPointer<RelayModel> relay = relay_;
    if (!relay || askingReprint_ || !relay->reprintQuestion()) {
        co_return;
    }
    // Set before the question is shown, because the relay's change handler starts this flow
    // whenever the flag is off and a question stands.
    askingReprint_ = true;
    relay->pausePolling(true);
    auto asking = confirm(QStringLiteral("Imprimer à nouveau ?"), *relay->reprintQuestion(),
                          QStringLiteral("Annuler"), QStringLiteral("Imprimer à nouveau"));
    const bool accepted = co_await asking;
    askingReprint_ = false;
    if (relay) {
        relay->pausePolling(false);
        auto answering = relay->answerReprint(accepted);
        co_await answering;
    }
}

void RelayScreenState::archivePending() {
    archivePendingFlow();
}

QCoro::Task<> RelayScreenState::archivePendingFlow() {
    QPointer<RelayModel> relay = relay_;
    if (!relay) {
        co_return;
    }
    relay->pausePolling(true);
    auto asking = confirm(
        QStringLiteral("Confirmer la vérification"),
        QStringLiteral("Vérifier la sortie papier et résoudre l’impression dans Brivel. Le "
                       "résultat restera dans le journal local, mais sa synchronisation ne sera "
                       "plus retentée. Aucune étiquette ne sera renvoyée."),
        QStringLiteral("Annuler"), QStringLiteral("Résultat vérifié"));
    const bool accepted = co_await asking;
    // Refusing leaves the pending result as it was; only the polling pause is undone.
    if (accepted && relay) {
        auto archiving = relay->archivePendingAfterVerification();
        co_await archiving;
    }
    if (relay) {
        relay->pausePolling(false);
    }
}

void RelayScreenState::forget(const QString& key) {
    forgetFlow(key);
}

// The key is a copy because forget() receives a reference that may be gone by the time the person
// answers.
QCoro::Task<> RelayScreenState::forgetFlow(QString key) {
    QPointer<RelayModel> relay = relay_;
    if (!relay) {
        co_return;
    }
    // Named by its firm and its address: two connections may serve firms of the same name.
    QString firmName;
    for (const auto& connection : relay->connections()) {
        if (connection.key() == key) {
            firmName =
                connection.firmName() + QStringLiteral(" (") + connection.url() + QLatin1Char(')');
        }
    }
    relay->pausePolling(true);
    auto asking = confirm(QStringLiteral("Retirer cette connexion ?"),
                          firmName + QStringLiteral(" ne sera plus mémorisée sur cet appareil. "
                                                    "Pour supprimer également l’accès du poste, "
                                                    "le révoquer dans Brivel."),
                          QStringLiteral("Annuler"), QStringLiteral("Retirer"),
                          /*destructive=*/true);
    const bool accepted = co_await asking;
    if (accepted && relay) {
        try {
            auto forgetting = relay->forgetConnection(key);
            // An exception leaving this block would skip the lines below and leave polling paused.
            co_await forgetting;
        } catch (const std::exception&) {
            // The relay reports its refusals through its error notice.
        }
    }
    if (relay) {
        relay->pausePolling(false);
        auto refreshing = relay->refresh();
        co_await refreshing;
    }
}

void RelayScreenState::useConnection(const QString& key) {
    useConnectionFlow(key);
}

QCoro::Task<> RelayScreenState::useConnectionFlow(QString key) {
    if (!relay_) {
        co_return;
    }
    QPointer<RelayScreenState> self(this);
    try {
        auto selecting = relay_->selectConnection(key);
        // An unknown key makes this throw, and the person then stays on the tab they were on.
        co_await selecting;
    } catch (const std::exception&) {
        co_return;
    }
    if (!self) {
        co_return;
    }
    // Reached only once the connection is selected, so the jobs tab opens at its first section for
    // the new connection.
    tab_ = JobsTab;
    section_ = 0;
    Q_EMIT changed();
}

void RelayScreenState::diagnostic() {
    diagnosticFlow();
}

QCoro::Task<> RelayScreenState::diagnosticFlow() {
    QPointer<RelayModel> relay = relay_;
    if (!relay || !print_ || diagnosing_) {
        co_return;
    }
    // Keeps a second press from opening another printer screen until the first is closed.
    diagnosing_ = true;
    relay->pausePolling(true);
    QPointer<RelayScreenState> self(this);
    auto listing = print_->refresh();
    // The printer list is refreshed before the screen is requested, so the screen does not open on
    // an older list.
    co_await listing;
    if (!self) {
        co_return;
    }
    auto left = qCoro(this, &RelayScreenState::printerScreenFinished);
    Q_EMIT printerScreenRequested();
    co_await left;
    if (self) {
        diagnosing_ = false;
    }
    // Apart from the test on the screen, so polling resumes and the relay lists the printers again
    // even if the screen has gone.
    if (relay) {
        relay->pausePolling(false);
        auto refreshing = relay->refreshPrinters();
        co_await refreshing;
    }
}

void RelayScreenState::noticeDismissed(RelayView::NoticeKind kind) {
    if (!relay_) {
        return;
    }
    if (kind == RelayView::HaltNotice) {
        // The person leaves automatic printing off: the stop is theirs now.
        relay_->setAutomatic(false);
    } else {
        relay_->dismissMessage();
    }
}

void RelayScreenState::noticeAction(RelayView::NoticeKind kind) {
    if (!relay_) {
        return;
    }
    switch (kind) {
        case RelayView::DoubtNotice:
            // The paper confirmation, which names the job, settles the doubt.
            navigate(PrinterTab);
            break;
        case RelayView::PrinterNotice:
            relay_->refreshPrinters();
            break;
        case RelayView::ErrorNotice:
            retryFlow();
            break;
        case RelayView::InformationNotice:
            relay_->dismissMessage();
            break;
        case RelayView::PendingNotice:
            archivePending();
            break;
        case RelayView::HaltNotice:
            // Automatic printing restarts at once when the paper is confirmed; otherwise the
            // person is sent to the printer tab first.
            if (relay_->paperReady()) {
                relay_->setAutomatic(true);
            } else {
                navigate(PrinterTab);
            }
            break;
        case RelayView::ProgressNotice:
            break;
    }
}

// Needs relay_ to be set, which noticeAction() checks before calling. A relay that never finished
// starting is initialized instead of refreshed.
QCoro::Task<> RelayScreenState::retryFlow() {
    QPointer<RelayModel> relay = relay_;
    if (!relay->initialized()) {
        auto initializing = relay->initialize();
        co_await initializing;
        co_return;
    }
    const auto shown = relay->error();
    auto refreshing = relay->refresh();
    co_await refreshing;
    // The error is dismissed only if the refresh left it unchanged and reported no synchronization
    // error. If A was shown and B came back, B stays for the person to read.
    if (relay && shown && !relay->syncError() && relay->error() == shown) {
        relay->dismissMessage();
    }
}

void RelayScreenState::receiveLink(const QString& link) {
    try {
        // parse() throws before set() runs, so a malformed link leaves the current invitation and
        // lastLink_ untouched and opens no dialog.
        invitation_.set(ConnectionInvitation::parse(link));
    } catch (const FormatError& error) {
        Q_EMIT snackRequested(error.message(), snackMilliseconds);
        return;
    }
    if (lastLink_ != link) {
        lastLink_ = link;
        Q_EMIT changed();
    }
    // While a dialog is open, the link only replaces the invitation in the holder; no second
    // dialog is requested.
    if (!dialogOpen_) {
        connect(true);
    }
}

void RelayScreenState::dialogClosed(bool paired) {
    // Resumes connectFlow(), which clears dialogOpen_; until then new connection requests are
    // ignored.
    Q_EMIT dialogFinished(paired);
}

void RelayScreenState::answer(bool accepted) {
    Q_EMIT answered(accepted);
}

void RelayScreenState::printerScreenClosed() {
    Q_EMIT printerScreenFinished();
}
