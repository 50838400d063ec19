// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every view and state of the screens, as scenes that a window can be put in: the main screen
// with each tab, section, notice and empty panel, the dialogs, the printer screen after each
// outcome and the update banner's states. The screenshot tool renders them for people to look
// at; the layout test checks their geometry.

#include "label/make_calibration_label.h"
#include "label/render_preview.h"
#include "screen_fixture.h"
#include "screens/connection_dialog_state.h"
#include "screens/relay_screen_state.h"

#include <QtQuickTest/quicktest.h>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <memory>

// What the update banner reads, set by hand: its text and its one button.
class SceneBanner : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text MEMBER text NOTIFY changed)
    Q_PROPERTY(bool buttonVisible MEMBER buttonVisible NOTIFY changed)
    Q_PROPERTY(QString buttonLabel MEMBER buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled MEMBER buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool installing MEMBER installing NOTIFY changed)

public:
    // Scenes assign these members directly from C++, which does not emit changed(). They do so
    // before the window loads, so the bindings read the new values at their first evaluation.
    QString text = QStringLiteral("Mises à jour");
    bool buttonVisible = true;
    QString buttonLabel = QStringLiteral("Vérifier");
    bool buttonEnabled = true;
    bool installing = false;
    // Not a property: the count can be read from C++ but not from QML.
    int presses = 0;

    // Invokable so that QML can call it; a press is counted and nothing else happens.
    Q_INVOKABLE void press() { ++presses; }

Q_SIGNALS:
    void changed();
};

// The states of a scene: those of a ScreenFixture, with the banner and the update flag.
struct SceneStates : ScreenFixture {
    // Declared before the frame, which takes its address. The members of the base class are built
    // earlier still.
    SceneBanner banner;
    Session frame{Session::Parts{&relay, &print, &opener, &links, &banner, &banner, {}}};
};

// The application's root window, loaded on the states of a scene.
class SceneWindow {
public:
    // Held by reference: the states must outlive the window that is bound to them.
    SceneStates& s;

    SceneWindow(SceneStates& states, QSize size) : s(states) {
        // Lets the engine resolve the application's QML modules from the resources built into the
        // program.
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(
            &engine_, QUrl(QStringLiteral("qrc:/qt/qml/Brivel/screens/RiraziRizezApp.qml")));
        // The cast gives null when creation fails and when the root object is not a window.
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window_) {
            // A constructor cannot return a test failure and a scene without a window is of no
            // use, so the process stops with the QML errors.
            qFatal("%s", qPrintable(component.errorString()));
        }
        window_->resize(size);
        // Rendering and layout begin once the window is exposed, so settling earlier would judge
        // an unfinished window.
        if (!QTest::qWaitForWindowExposed(window_.get())) {
            qFatal("the window was not shown");
        }
        // The constructor returns with the first layout done, so a scene's action can look for
        // items right away.
        settle();
    }

    QQuickWindow* window() const { return window_.get(); }
    // Looked up in the window's object tree at each call; null if the window holds no such object.
    RelayScreenState* state() const { return window_->findChild<RelayScreenState*>(); }
    ConnectionDialogState* dialogState() const {
        return window_->findChild<ConnectionDialogState*>();
    }
    // Finds visible items only, so a control on a hidden page or in a closed dialog gives null.
    QQuickItem* item(const QString& name) const { return find(window_->contentItem(), name); }
    // Emits the button's clicked signal by name instead of sending a mouse event, so neither its
    // position nor what covers it matters. It settles before returning, so presses can follow one
    // another. A name that is not on screen ends the process, which exposes a scene that no longer
    // matches the screens.
    void press(const QString& name) const {
        QQuickItem* button = item(name);
        if (!button) {
            qFatal("no item %s", qPrintable(name));
        }
        QMetaObject::invokeMethod(button, "clicked");
        settle();
    }

    // Waits until the layouts are polished, every popup has finished opening or closing and
    // the page stack is still; the queued work of the states runs meanwhile.
    void settle() const {
        // The wait is bounded: after five seconds the method returns without an error and the
        // window is used as it then stands.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            // Queued work runs first because it may change the items, and that change then
            // schedules the polish waited for next.
            QCoreApplication::processEvents();
            QQuickTest::qWaitForPolish(window_.get());
            if (still()) {
                // Events handled now may start another transition or layout, so the window has to
                // be found still a second time before it counts as settled.
                QCoreApplication::processEvents();
                if (still() && !QQuickTest::qIsPolishScheduled(window_.get())) {
                    return;
                }
            }
            // Gives running animations time to advance instead of spinning.
            QTest::qWait(10);
        }
    }

private:
    // Depth first, parent before children: of several visible items with the same name, the first
    // in the tree is returned.
    static QQuickItem* find(QQuickItem* item, const QString& name) {
        if (item->objectName() == name && item->isVisible()) {
            return item;
        }
        for (auto* child : item->childItems()) {
            if (auto* found = find(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    bool still() const {
        // Popups are not items, so they are searched for in the object tree. Types are compared by
        // class name, which avoids Qt's private headers.
        const auto objects = window_->findChildren<QObject*>();
        for (QObject* object : objects) {
            // A closed popup has both properties false and an open one both true. Visible but not
            // opened means that it is still moving in or out.
            if (object->inherits("QQuickPopup") && object->property("visible").toBool() &&
                !object->property("opened").toBool()) {
                return false;
            }
            // A stack view is busy while one page is replacing another.
            if (object->inherits("QQuickStackView") && object->property("busy").toBool()) {
                return false;
            }
        }
        return true;
    }

    // Declared before the window so that it is destroyed after it; QML objects must not outlive
    // their engine.
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

// A scene holds no state of its own, so it can be staged again, at another size for instance. The
// preparation must be given, since it is called unchecked, while the action may be left out.
struct Scene {
    const char* name;
    // Before the window is loaded: the states.
    std::function<void(SceneStates&)> prepare;
    // After: what a person did.
    std::function<void(SceneWindow&)> act = {};
};

// A scene shown in a window of the given size: its states prepared, then what the person did,
// then the window settled.
class StagedScene {
public:
    // The states are prepared inside the initializer, after they are built and before the window
    // is. The first bindings therefore read the prepared values, with no change signal needed.
    StagedScene(const Scene& scene, QSize size) : window(prepared(scene), size) {
        if (scene.act) {
            scene.act(window);
        }
        // Many actions end without settling, such as those that just change tab, so it is done
        // once here for them.
        window.settle();
    }

    // Must stay above the window: members are built in this order and destroyed in reverse, and
    // both the preparation and the window's bindings need living states.
    SceneStates states;
    SceneWindow window;

private:
    // Called while the window member is not built yet, so it may touch the states alone.
    SceneStates& prepared(const Scene& scene) {
        scene.prepare(states);
        return states;
    }
};

namespace scenes {

using Map = ChannelValue::Map;
using List = ChannelValue::List;

// Built on the current date, so the times belong to the present day whenever the scene is shown.
inline QDateTime today(int hour, int minute) {
    return QDateTime(QDate::currentDate(), QTime(hour, minute));
}

// Long enough to make labels wrap or shorten, with accents and a dash.
inline QString longFirm() {
    return QStringLiteral(
        "Établissements Vandenberghe-Delacroix et Fils — Logistique et "
        "expéditions Hauts-de-France");
}

// A connected station with a queue holding jobs of every section.
inline void withQueue(SceneStates& s) {
    // Comes first: the lines below add to or replace what it sets, and scenes in turn adjust the
    // result after calling withQueue().
    makeReady(s.relay);
    s.relay.automaticValue = true;
    s.relay.lastSyncValue = today(9, 41);
    // Appended, so the connection set by makeReady() stays first in the list.
    s.relay.connectionsValue.append(
        makeConnection(QStringLiteral("Brivel Nord"), QStringLiteral("12"),
                       QStringLiteral("https://nord.exemple.brivel.fr")));
    // Job times are offsets from 8:12: job 102 is at 8:17, job 104 at 7:12 and job 108, 7400
    // seconds earlier, at 6:08:40.
    const QDateTime created(QDate::currentDate(), QTime(8, 12));
    // Each job but the two queued ones has a status of its own. Job 103 leaves its number, carrier
    // and time empty, which shows a row with nothing to fill them, and job 105 carries an error
    // text.
    s.relay.jobsValue = {
        makeJob(QStringLiteral("101"), QStringLiteral("queued"), QStringLiteral("10482"),
                QStringLiteral("Colissimo"), created),
        makeJob(QStringLiteral("102"), QStringLiteral("printing"), QStringLiteral("10483"),
                QStringLiteral("Chronopost"), created.addSecs(300)),
        makeJob(QStringLiteral("103"), QStringLiteral("queued"), {}, {}, {}, true),
        makeJob(QStringLiteral("104"), QStringLiteral("needs_review"), QStringLiteral("10470"),
                QStringLiteral("DPD"), created.addSecs(-3600)),
        makeJob(QStringLiteral("105"), QStringLiteral("failed_before_send"),
                QStringLiteral("10471"), QStringLiteral("Colissimo"), created.addSecs(-3000), false,
                QStringLiteral("Imprimante déconnectée pendant l’envoi.")),
        makeJob(QStringLiteral("106"), QStringLiteral("submitted_to_device"),
                QStringLiteral("10460"), QStringLiteral("Colissimo"), created.addSecs(-7200)),
        makeJob(QStringLiteral("107"), QStringLiteral("resolved"), QStringLiteral("10461"),
                QStringLiteral("Mondial Relay"), created.addSecs(-7300)),
        makeJob(QStringLiteral("108"), QStringLiteral("cancelled"), QStringLiteral("10462"), {},
                created.addSecs(-7400)),
    };
}

// The firm is percent-encoded so that spaces, accents or an ampersand in it cannot break the
// query: "Atelier Brivel" becomes "Atelier%20Brivel". The other parts are written already encoded.
inline QString link(const QString& firm) {
    return QStringLiteral(
               "rirazirizez://connect?instance=https%3A%2F%2Fatelier.exemple.brivel.fr"
               "&pairing_token=") +
           QString(43, QLatin1Char('x')) + QStringLiteral("&firm=") +
           QString::fromLatin1(QUrl::toPercentEncoding(firm)) +
           QStringLiteral("&device=Poste%20exp%C3%A9dition");
}

// The printer host of the printer screen: two printers, a calibration label, and the answers
// to a print and to a PDF choice.
inline void withPrinterHost(SceneStates& s) {
    withQueue(s);
    // Size and preview in the answer below come from this one label, so they agree with each
    // other.
    const auto calibration = label::makeCalibrationLabel(100, 150);
    // Both printers have the same name and differ by identifier. One is accessible and the other
    // carries an error, so the list shows both cases.
    s.host.always(
        QStringLiteral("printers"),
        List{Map{{QStringLiteral("id"), QStringLiteral("17")},
                 {QStringLiteral("name"), QStringLiteral("MUNBYN RealWriter 130B")},
                 {QStringLiteral("accessible"), true}},
             Map{{QStringLiteral("id"), QStringLiteral("21")},
                 {QStringLiteral("name"), QStringLiteral("MUNBYN RealWriter 130B")},
                 {QStringLiteral("accessible"), false},
                 {QStringLiteral("error"), QStringLiteral("Accès USB impossible (-3).")}}});
    s.host.always(
        QStringLiteral("calibration"),
        Map{{QStringLiteral("id"), QStringLiteral("L1")},
            {QStringLiteral("name"), QStringLiteral("Étiquette de calibration · 130B-white1-v2")},
            {QStringLiteral("widthMM"), calibration.widthMM},
            {QStringLiteral("heightMM"), calibration.heightMM},
            {QStringLiteral("preview"), label::renderPreview(calibration)}});
}

// Needs the answers of withPrinterHost(), which offers printer 17 as the accessible one.
inline void openPrinterScreen(SceneWindow& w) {
    w.state()->navigate(2);
    w.state()->diagnostic();
    // The page has to finish opening and the queued work has to run before a printer is chosen.
    w.settle();
    w.s.print.selectPrinter(QStringLiteral("17"));
    w.settle();
}

// The steps follow the order a person takes: choose the printer, prepare the label, then confirm
// the paper. The scenes that print press the button after this.
inline void prepareAndConfirm(SceneWindow& w) {
    openPrinterScreen(w);
    w.press(QStringLiteral("prepareTest"));
    // Set on the state directly rather than through the control on the page, so the settling that
    // press() would do is done by hand.
    w.s.print.confirmPaper(true);
    w.settle();
}

// The answer to a print. The attempt identifier is fixed because a scene prints once; the error is
// left empty for a print that went through.
inline Map receipt(const QString& state, const QString& error) {
    return Map{{QStringLiteral("state"), state},
               {QStringLiteral("attemptID"), QStringLiteral("A1")},
               {QStringLiteral("error"), error}};
}

// Works on the dialog's state without checking for null, so the dialog must be in the window by
// then.
inline void badCode(SceneWindow& w) {
    w.dialogState()->setAddress(QStringLiteral("http://atelier"));
    w.dialogState()->importCode();
    w.settle();
}

inline QList<Scene> all() {
    // Connected and synchronized, with no job added; the three empty sections share it.
    const auto connectedEmpty = [](SceneStates& s) {
        makeReady(s.relay);
        s.relay.lastSyncValue = today(9, 41);
    };
    return {
        {"start", [](SceneStates&) {}},
        {"start-loading", [](SceneStates& s) { s.relay.initializedValue = false; }},
        // The demonstration's start: its link arrives before the window and the relay's
        // loading ends while the dialog shows; the dialog is then cancelled.
        {"start-after-cancel",
         [](SceneStates& s) {
             // The link is delivered while no window exists yet, so it has to be kept until the
             // dialog can show it.
             s.relay.initializedValue = false;
             s.links.deliver(link(QStringLiteral("Atelier Brivel")));
         },
         [](SceneWindow& w) {
             w.s.relay.initializedValue = true;
             // Assigning the value tells nobody; the notification is what makes the window read it
             // again.
             w.s.relay.notify();
             w.settle();
             // The dialog's button must be visible by now, or press() ends the process; hence the
             // settling just before.
             w.press(QStringLiteral("cancelDialog"));
         }},
        {"start-after-resize", [](SceneStates&) {},
         [](SceneWindow& w) {
             // From 1100 by 760 the window grows to 1400 by 1000 and comes back. The final size
             // equals that of "start", so a difference between the two scenes comes from the
             // resizing.
             const QSize size = w.window()->size();
             w.window()->resize(size + QSize(300, 240));
             // Without this pause the two resizes could merge and the larger layout would never be
             // made.
             w.settle();
             w.window()->resize(size);
             w.settle();
         }},
        {"queue-in-progress", withQueue},
        // Right after pairing: the strip that names the connection stands above the list.
        {"queue-after-pairing",
         [](SceneStates& s) {
             withQueue(s);
             s.relay.noticeValue = QStringLiteral("Connexion associée à Atelier Brivel.");
         }},
        {"queue-to-check", withQueue, [](SceneWindow& w) { w.state()->setSection(1); }},
        {"queue-history", withQueue, [](SceneWindow& w) { w.state()->setSection(2); }},
        {"queue-empty-in-progress", connectedEmpty},
        {"queue-empty-to-check", connectedEmpty, [](SceneWindow& w) { w.state()->setSection(1); }},
        {"queue-empty-history", connectedEmpty, [](SceneWindow& w) { w.state()->setSection(2); }},
        {"queue-syncing",
         [](SceneStates& s) {
             makeReady(s.relay);
             // An empty time, unlike the one in connectedEmpty, means that no synchronization has
             // finished yet.
             s.relay.lastSyncValue.reset();
         }},
        {"notices-pending",
         [](SceneStates& s) {
             withQueue(s);
             // withQueue() turned this on, so it is turned off afterwards. The scene then sets
             // several notices together to show how they share the space.
             s.relay.automaticValue = false;
             s.relay.pendingValue = true;
             s.relay.noticeValue =
                 QStringLiteral("Résultat à vérifier. Aucun nouvel envoi automatique.");
             s.relay.printerIssueValue =
                 QStringLiteral("Imprimante déconnectée. Vérifier le câble USB et l’alimentation.");
         }},
        {"notices-error",
         [](SceneStates& s) {
             withQueue(s);
             s.relay.errorValue = QStringLiteral(
                 "Exception: Erreur réseau : l’instance ne répond pas (délai dépassé). Vérifier la "
                 "connexion du poste.");
             // The general error and the synchronization error are separate values and are set
             // together here.
             s.relay.syncErrorValue = QStringLiteral("Exception: Hors ligne.");
         }},
        {"notices-information",
         [](SceneStates& s) {
             withQueue(s);
             s.relay.noticeValue = QStringLiteral("Connexion ajoutée : Atelier Brivel.");
         }},
        {"connections", withQueue, [](SceneWindow& w) { w.state()->navigate(1); }},
        {"connections-long-firm",
         [](SceneStates& s) {
             withQueue(s);
             // Added after the ordinary ones, so the long name is seen beside names of usual
             // length.
             s.relay.connectionsValue.append(makeConnection(longFirm(), QStringLiteral("31")));
         },
         [](SceneWindow& w) { w.state()->navigate(1); }},
        {"connections-empty", [](SceneStates&) {}, [](SceneWindow& w) { w.state()->navigate(1); }},
        {"printer-tab",
         [](SceneStates& s) {
             withQueue(s);
             s.relay.printersValue.append(makePrinter(QStringLiteral("21"), false));
         },
         [](SceneWindow& w) { w.state()->navigate(2); }},
        {"printer-tab-none",
         [](SceneStates& s) {
             withQueue(s);
             // Clearing the list does not change the paper flag, so the two are set together to
             // describe a station without a printer.
             s.relay.printersValue.clear();
             s.relay.paperReadyValue = false;
         },
         [](SceneWindow& w) { w.state()->navigate(2); }},
        {"dialog-entry", [](SceneStates&) {},
         [](SceneWindow& w) {
             w.state()->connect(false);
             // Not needed for the picture, since StagedScene settles at the end; the next scene
             // needs it before it presses a button in the dialog.
             w.settle();
         }},
        {"dialog-entry-open", [](SceneStates&) {},
         [](SceneWindow& w) {
             w.state()->connect(false);
             w.settle();
             // Each press settles before it returns, so the next one finds what this one has
             // revealed.
             w.press(QStringLiteral("otherWays"));
             w.press(QStringLiteral("openBrivelPage"));
             badCode(w);
         }},
        {"dialog-confirmation", [](SceneStates&) {},
         [](SceneWindow& w) {
             // Here the link arrives while the window is already open, unlike in
             // "start-after-cancel".
             w.s.links.deliver(link(QStringLiteral("Atelier Brivel")));
             w.settle();
         }},
        {"dialog-confirmation-long-firm",
         [](SceneStates& s) {
             // Runs when the dialog asks the relay to pair and leaves an error, so confirming
             // shows a long refusal together with a long firm name.
             s.relay.onPair = [](FakeRelay& relay) {
                 relay.errorValue = QStringLiteral(
                     "Exception: Le code de connexion a expiré ou a déjà été utilisé. Demander un "
                     "nouveau code dans Brivel, dans Impressions → Associer un poste.");
             };
         },
         [](SceneWindow& w) {
             w.s.links.deliver(link(longFirm()));
             w.settle();
             w.press(QStringLiteral("confirmConnection"));
         }},
        {"confirm-pending",
         [](SceneStates& s) {
             withQueue(s);
             // Set before the window loads, so there is a pending result when the action asks to
             // archive it.
             s.relay.pendingValue = true;
         },
         [](SceneWindow& w) {
             w.state()->archivePending();
             w.settle();
         }},
        {"confirm-forget",
         [](SceneStates& s) {
             withQueue(s);
             s.relay.connectionsValue.append(makeConnection(longFirm(), QStringLiteral("31")));
         },
         [](SceneWindow& w) {
             w.state()->navigate(1);
             // The last connection is the long one appended above, so the question has to fit that
             // name.
             w.state()->forget(w.s.relay.connectionsValue.last().key());
             w.settle();
         }},
        {"printer-screen", withPrinterHost, openPrinterScreen},
        {"printer-screen-prepared", withPrinterHost, prepareAndConfirm},
        {"printer-screen-sent",
         [](SceneStates& s) {
             withPrinterHost(s);
             // The answer must be in place before the button is pressed. The printing scenes
             // differ in this answer, not in their steps.
             s.host.succeed(QStringLiteral("print"),
                            receipt(QStringLiteral("submitted_to_device"), {}));
         },
         [](SceneWindow& w) {
             prepareAndConfirm(w);
             w.press(QStringLiteral("printCopy"));
         }},
        {"printer-screen-not-sent",
         [](SceneStates& s) {
             withPrinterHost(s);
             // The call itself succeeds and its receipt reports the failure, so it is known that
             // nothing was sent.
             s.host.succeed(QStringLiteral("print"),
                            receipt(QStringLiteral("failed_before_send"),
                                    QStringLiteral("Imprimante introuvable : le câble USB est-il "
                                                   "branché ?")));
         },
         [](SceneWindow& w) {
             prepareAndConfirm(w);
             w.press(QStringLiteral("printCopy"));
         }},
        {"printer-screen-to-check",
         [](SceneStates& s) {
             withPrinterHost(s);
             // Here the call fails and returns no receipt, so the outcome of the print stays
             // unknown.
             s.host.fail(QStringLiteral("print"), QStringLiteral("print_error"),
                         QStringLiteral("Envoi interrompu après 12 288 octets : résultat "
                                        "inconnu (-7)."));
         },
         [](SceneWindow& w) {
             prepareAndConfirm(w);
             w.press(QStringLiteral("printCopy"));
         }},
        {"printer-screen-bad-pdf",
         [](SceneStates& s) {
             withPrinterHost(s);
             s.host.succeed(QStringLiteral("print"),
                            receipt(QStringLiteral("submitted_to_device"), {}));
             // Two answers are prepared: the print goes through, then the choice of a PDF is
             // refused.
             s.host.fail(QStringLiteral("selectPDF"), QStringLiteral("invalid_pdf"),
                         QStringLiteral("Le PDF doit contenir une seule page ; celui-ci en "
                                        "contient 3."));
         },
         [](SceneWindow& w) {
             // The print comes first so that the PDF error is shown on a screen that already holds
             // a result.
             prepareAndConfirm(w);
             w.press(QStringLiteral("printCopy"));
             w.press(QStringLiteral("choosePdf"));
         }},
        {"banner-release",
         [](SceneStates& s) {
             withQueue(s);
             s.banner.text = QStringLiteral("Brivel Print 1.4.0+13 est disponible.");
             // The text and label alone change; the button stays visible and enabled by default.
             s.banner.buttonLabel = QStringLiteral("Mettre à jour");
         }},
        {"banner-waiting",
         [](SceneStates& s) {
             withQueue(s);
             s.banner.text = QStringLiteral(
                 "Mise à jour prête. En attente de la fin des impressions et de leur "
                 "synchronisation.");
             s.banner.buttonLabel = QStringLiteral("Plus tard");
         }},
        {"banner-installing",
         [](SceneStates& s) {
             withQueue(s);
             s.banner.text = QStringLiteral("Installation en cours… Brivel Print va redémarrer.");
             // Nothing can be pressed during an installation, so the button goes and the flag
             // tells the banner to show progress.
             s.banner.buttonVisible = false;
             s.banner.installing = true;
         }},
    };
}

// The window sizes every scene is shown at.
inline QList<QSize> sizes() {
    // The second size is smaller both ways, which puts long texts and full lists under more
    // strain.
    return {QSize(1100, 760), QSize(880, 650)};
}

}  // namespace scenes
