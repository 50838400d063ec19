// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screens/printer_screen_model.h"
#include "screens/relay_view.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

class QQmlEngine;
class QJSEngine;
class UrlOpener;
class LinkReceiver;

// The long-lived states of the application as the QML files reach them (the singleton
// Session). The C++ side owns every state; one Session exists at a time and is created before
// the QML that uses it is loaded.
class Session : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(RelayView* relay READ relay CONSTANT)
    Q_PROPERTY(PrinterScreenModel* printer READ printer CONSTANT)
    Q_PROPERTY(QObject* update READ update CONSTANT)
    Q_PROPERTY(QObject* banner READ banner CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString demoNotice READ demoNotice CONSTANT)
    // Whether the screens build their content: the tabs and dialogs wait for it when the
    // window's first frame should come first.
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)

public:
    struct Parts {
        RelayModel* relay = nullptr;
        PrintState* print = nullptr;
        UrlOpener* urlOpener = nullptr;
        LinkReceiver* links = nullptr;
        // The update state (property "installing") and the banner's model; may be null.
        QObject* update = nullptr;
        QObject* banner = nullptr;
        QString demoNotice;
        // The screens' content waits for markStarted().
        bool startsLater = false;
    };

    explicit Session(Parts parts, QObject* parent = nullptr);
    ~Session() override;

    // The singleton's instance for an engine: the current Session, kept by C++.
    static Session* create(QQmlEngine* engine, QJSEngine* scriptEngine);
    static Session* current();

    RelayView* relay() { return &relayView_; }
    PrinterScreenModel* printer() { return &printerModel_; }
    QObject* update() const { return parts_.update; }
    QObject* banner() const { return parts_.banner; }
    // "Brivel Print", with the demonstration notice when there is one.
    QString title() const;
    QString demoNotice() const { return parts_.demoNotice; }
    bool started() const { return started_; }
    // Lets the screens build their content; once only.
    void markStarted();

    RelayModel* relayModel() const { return parts_.relay; }
    PrintState* printState() const { return parts_.print; }
    UrlOpener* urlOpener() const { return parts_.urlOpener; }
    LinkReceiver* links() const { return parts_.links; }

Q_SIGNALS:
    void startedChanged();

private:
    Parts parts_;
    bool started_;
    RelayView relayView_;
    PrinterScreenModel printerModel_;
};
