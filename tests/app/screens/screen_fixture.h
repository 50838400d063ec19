// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/binary_messenger.h"
#include "platform/link_receiver.h"
#include "platform/url_opener.h"
#include "providers/print_state.h"
#include "screens/session.h"
#include "support/fake_relay.h"
#include "support/scripted_printer_host.h"

#include <QList>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

// Opens nothing: records each address and answers with `result`, or throws when told to.
class RecordingOpener : public UrlOpener {
public:
    bool result = true;
    bool raise = false;
    QList<QUrl> opened;

    bool open(const QUrl& url) override {
        opened.append(url);
        if (raise) {
            throw std::runtime_error("no browser");
        }
        return result;
    }
};

// The states of the screens: a fake relay, the real print state on a scripted printer host,
// a recording URL opener, a link receiver and the session that hands them to the QML side.
struct ScreenFixture {
    BinaryMessenger messenger;
    ScriptedPrinterHost host{messenger};
    PrintState print{NativePrinterService(messenger)};
    FakeRelay relay;
    RecordingOpener opener;
    LinkReceiver links;
    Session session{Session::Parts{&relay, &print, &opener, &links, nullptr, nullptr, {}}};
};

inline RelayConnection makeConnection(
    const QString& firm, const QString& device = QStringLiteral("7"),
    const QString& url = QStringLiteral("https://atelier.example")) {
    return RelayConnection(url, QStringLiteral("token-") + device, device,
                           QStringLiteral("Poste expédition"), firm);
}

inline RelayJob makeJob(const QString& id, const QString& status,
                        std::optional<QString> order = std::nullopt,
                        std::optional<QString> carrier = std::nullopt,
                        std::optional<QDateTime> created = std::nullopt, bool reprint = false,
                        std::optional<QString> error = std::nullopt) {
    return RelayJob(id, QStringLiteral("etiquette-") + id + QStringLiteral(".pdf"), status,
                    QString(64, QLatin1Char('a')), reprint, std::move(order), std::move(carrier),
                    std::move(error), std::move(created));
}

inline LocalPrinter makePrinter(const QString& id, bool accessible = true,
                                const QString& issue = {}) {
    LocalPrinter printer;
    printer.id = id;
    printer.name = QStringLiteral("MUNBYN RealWriter 130B");
    printer.accessible = accessible;
    printer.issue = issue;
    printer.error = accessible ? QString() : QStringLiteral("Accès USB impossible (-3).");
    return printer;
}

// A relay ready to print: connected, synchronised, paper confirmed, printer chosen.
inline void makeReady(FakeRelay& relay) {
    relay.activeValue = makeConnection(QStringLiteral("Atelier Brivel"));
    relay.connectionsValue = {*relay.activeValue};
    relay.lastSyncValue = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
    relay.paperReadyValue = true;
    relay.printersValue = {makePrinter(QStringLiteral("17"))};
    relay.printerIdValue = QStringLiteral("17");
}

// A window of the given size holding the screens' frame (PageFrame), as the application shows
// them, made by `engine`; the caller owns it. Ends the test program when the scene does not load.
inline QQuickWindow* openFrameWindow(QQmlEngine& engine, int width, int height) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport QtQuick.Controls.Material\n"
                                     "import Brivel\nApplicationWindow { width: %1; height: "
                                     "%2; visible: true\nPageFrame { anchors.fill: parent } }")
                          .arg(width)
                          .arg(height)
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/test/Frame.qml")));
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (window == nullptr) {
        qFatal("%s", qPrintable(component.errorString()));
    }
    return window;
}
