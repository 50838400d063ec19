// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/error.h"

// Turns errors into text for the user. what() and both textFormOf() functions rely on the virtual
// textForm(), so a subclass that overrides it changes them all.
Error::Error(QString message) : message_(std::move(message)) {}

QString Error::textForm() const {
    return message_;
}

const char* Error::what() const noexcept {
    // Kept in a member so the returned pointer outlives the call; the next what() on this object
    // replaces it.
    what_ = textForm().toUtf8();
    return what_.constData();
}

QString textFormOf(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e)) {
        return own->textForm();
    }
    return QString::fromUtf8(e.what());
}

QString textFormOf(std::exception_ptr e) {
    try {
        // Rethrowing gives access to the exception held; the pointer must not be null.
        std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        return textFormOf(caught);
    } catch (...) {
        return QStringLiteral("Erreur inconnue.");
    }
}
