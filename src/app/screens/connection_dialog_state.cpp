// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/connection_dialog_state.h"

#include "errors.h"
#include "platform/url_opener.h"
#include "providers/relay_model.h"
#include "screens/session.h"
#include "services/relay_api.h"

#include <QUrl>

// Takes a connection from typed text to a paired station. An address with a code, or a link, is
// turned into an invitation and placed in the shared holder; while confirmation() is true, the
// texts shown come from that invitation. connectFlow() then pairs through the relay model and
// emits closed(true) on success. The session must be set before connecting or opening the browser,
// and the holder before importing, otherwise those steps do nothing or show an error.
ConnectionDialogState::ConnectionDialogState(QObject* parent) : QObject(parent) {}

void ConnectionDialogState::setSession(Session* session) {
    // The first session stays for good; later calls are ignored, so the relay is connected only
    // once.
    if (session_ || !session) {
        return;
    }
    session_ = session;
    relay_ = session->relayModel();
    opener_ = session->urlOpener();
    if (relay_) {
        QObject::connect(relay_, &RelayModel::changed, this, &ConnectionDialogState::changed);
    }
    Q_EMIT sessionChanged();
    Q_EMIT changed();
}

void ConnectionDialogState::setInvitation(InvitationHolder* holder) {
    if (holder == holder_) {
        return;
    }
    if (holder_) {
        // Drops the links from the old holder, so its later changes no longer clear the error
        // here.
        QObject::disconnect(holder_, nullptr, this, nullptr);
    }
    holder_ = holder;
    if (holder_) {
        QObject::connect(holder_, &InvitationHolder::changed, this,
                         &ConnectionDialogState::holderChanged);
    }
    Q_EMIT invitationChanged();
    Q_EMIT changed();
}

void ConnectionDialogState::holderChanged() {
    // An error belongs to the earlier input, so a change of invitation removes it.
    error_.reset();
    Q_EMIT changed();
}

void ConnectionDialogState::setAddress(const QString& text) {
    if (text != address_) {
        // Notifying only on a real change keeps a two-way binding with the input field from
        // looping.
        address_ = text;
        Q_EMIT changed();
    }
}

void ConnectionDialogState::setCode(const QString& text) {
    if (text != code_) {
        code_ = text;
        Q_EMIT changed();
    }
}

void ConnectionDialogState::setLink(const QString& text) {
    if (text != link_) {
        link_ = text;
        Q_EMIT changed();
    }
}

QString ConnectionDialogState::title() const {
    return confirmation() ? QStringLiteral("Confirmer la connexion")
                          : QStringLiteral("Connecter Brivel");
}

QString ConnectionDialogState::instance() const {
    return confirmation() ? holder_->value()->instance : QString();
}

QString ConnectionDialogState::firm() const {
    return confirmation() ? holder_->value()->firm.value_or(QString()) : QString();
}

QString ConnectionDialogState::deviceLine() const {
    if (!confirmation()) {
        return {};
    }
    const auto& device = holder_->value()->device;
    // An absent device name and an empty one both give the general wording.
    return device && !device->isEmpty() ? *device : QStringLiteral("Poste d’impression");
}

bool ConnectionDialogState::connectEnabled() const {
    return relay_ && !relay_->busy() && relay_->initialized() && !connecting_;
}

QString ConnectionDialogState::connectLabel() const {
    return connecting_ ? QStringLiteral("Connexion…") : QStringLiteral("Connecter ce poste");
}

void ConnectionDialogState::importCode() {
    if (!holder_) {
        return;
    }
    try {
        // Text that cannot be read throws before set() is called, so the holder keeps what it had
        // and only the error changes.
        holder_->set(ConnectionInvitation::fromCode(address_, code_));
    } catch (const FormatError& e) {
        error_ = e.message();
        Q_EMIT changed();
    }
}

void ConnectionDialogState::importLink() {
    if (!holder_) {
        return;
    }
    try {
        holder_->set(ConnectionInvitation::parse(link_));
    } catch (const FormatError& e) {
        error_ = e.message();
        Q_EMIT changed();
    }
}

void ConnectionDialogState::openBrivel() {
    bool opened = false;
    try {
        // A failure to normalize the address, an invalid page and an opener that is missing or
        // refuses all end in the same message about the address.
        const QUrl page(
            RelayApi::normalizeUrl(address_) + QStringLiteral("/admin/print_devices/new"),
            QUrl::StrictMode);
        opened = page.isValid() && opener_ && opener_->open(page);
    } catch (const std::exception&) {
        opened = false;
    }
    if (opened) {
        browserOpened_ = true;
        error_.reset();
    } else {
        error_ = QStringLiteral("Vérifier l’adresse de l’instance, par exemple https://") +
                 exampleHost + QStringLiteral(".");
    }
    Q_EMIT changed();
}

void ConnectionDialogState::connect() {
    connectFlow();
}

QCoro::Task<> ConnectionDialogState::connectFlow() {
    if (!holder_ || holder_->empty() || !relay_ || connecting_) {
        co_return;
    }
    // Copied because the holder can change or be cleared while the pairing runs.
    const ConnectionInvitation invitation = *holder_->value();
    connecting_ = true;
    Q_EMIT changed();
    QPointer<ConnectionDialogState> self(this);
    QPointer<RelayModel> relay = relay_;
    auto pairing = relay->pair(invitation.instance, invitation.pairingToken);
    co_await pairing;
    // Both are tested after the await: the dialog may have been closed, and the relay is needed to
    // read the outcome.
    if (!self || !relay) {
        co_return;
    }
    const auto failure = relay->error();
    // The outcome of the pairing is read from the model's error, not from the awaited task.
    if (!failure) {
        // connecting_ stays true on success, so the button remains disabled while the dialog
        // closes.
        Q_EMIT closed(true);
        co_return;
    }
    error_ = *failure;
    connecting_ = false;
    Q_EMIT changed();
}

void ConnectionDialogState::modify() {
    // The invitation cannot be withdrawn while its pairing is under way.
    if (holder_ && !connecting_) {
        holder_->clear();
    }
}
