// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/session.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace {
// Publishes the Session built last: the constructor sets this pointer, create() and current() hand
// it out, and the destructor clears it only while it still points to the object being destroyed.
Session* currentSession = nullptr;
}

Session::Session(Parts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      started_(!parts_.startsLater),
      relayView_(parts_.relay),
      printerModel_(parts_.print) {
    currentSession = this;
}

Session::~Session() {
    if (currentSession == this) {
        currentSession = nullptr;
    }
}

Session* Session::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT(currentSession);
    // Without this the QML engine would take the object returned by create() for its own and
    // delete it.
    QJSEngine::setObjectOwnership(currentSession, QJSEngine::CppOwnership);
    return currentSession;
}

Session* Session::current() {
    return currentSession;
}

void Session::markStarted() {
    if (!started_) {
        started_ = true;
        Q_EMIT startedChanged();
    }
}

QString Session::title() const {
    const QString name = QStringLiteral("Brivel Print");
    return parts_.demoNotice.isEmpty() ? name : name + QStringLiteral(" — ") + parts_.demoNotice;
}
