// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen_fixture.h"
#include "screens/relay_screen_state.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

// The real page frame in a window, as a screen reader reads it through Qt's accessibility
// interfaces.
class ReadScreen {
public:
    explicit ReadScreen(int width = 1100, int height = 760) {
        // A reader already running when the window opens, as with a screen reader started
        // with the session: Qt Quick's controls set their own roles then.
        QAccessible::setActive(true);
        window_.reset(openFrameWindow(engine_, width, height));
        if (!QTest::qWaitForWindowExposed(window_.get())) {
            qFatal("the window was not shown");
        }
    }

    QQuickWindow* window() const { return window_.get(); }
    RelayScreenState* state() const { return window_->findChild<RelayScreenState*>(); }

    // The items of that name, in the order of the scene.
    QList<QQuickItem*> all(const QString& name) const {
        QList<QQuickItem*> found;
        QList<QQuickItem*> waiting{window_->contentItem()};
        while (!waiting.isEmpty()) {
            QQuickItem* item = waiting.takeFirst();
            if (item->objectName() == name) {
                found.append(item);
            }
            waiting = item->childItems() + waiting;
        }
        return found;
    }
    // The visible item of that name.
    QQuickItem* shown(const QString& name) const {
        for (auto* item : all(name)) {
            if (item->isVisible()) {
                return item;
            }
        }
        qFatal("no visible item named %s", qPrintable(name));
    }

    // Controls made accessible as a screen reader would (Qt switches their accessibility on
    // when a reader starts; the offscreen platform has none to start, so it is told here).
    static QAccessibleInterface* read(QObject* object) {
        QAccessible::setActive(true);
        return QAccessible::queryAccessibleInterface(object);
    }
    static QString name(QObject* object) {
        QAccessibleInterface* read = ReadScreen::read(object);
        return read ? read->text(QAccessible::Name) : u"(no interface)"_s;
    }

    // Every interface the window holds that shows on screen, depth first.
    QList<QAccessibleInterface*> everything() const {
        QList<QAccessibleInterface*> found;
        QAccessible::setActive(true);
        QList<QAccessibleInterface*> waiting{read(window_.get())};
        while (!waiting.isEmpty()) {
            QAccessibleInterface* node = waiting.takeFirst();
            if (node == nullptr || node->state().invisible) {
                continue;
            }
            found.append(node);
            for (int i = node->childCount() - 1; i >= 0; --i) {
                waiting.prepend(node->child(i));
            }
        }
        return found;
    }

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

// The roles of what a person acts on.
bool isControl(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::PageTab:
        case QAccessible::ListItem:
        case QAccessible::Slider:
            return true;
        default:
            return false;
    }
}

QStringList namelessControls(const ReadScreen& screen) {
    QStringList nameless;
    for (QAccessibleInterface* node : screen.everything()) {
        // The text a drop-down shows is read as the drop-down's own.
        const bool insideDropDown =
            node->parent() && node->parent()->role() == QAccessible::ComboBox;
        if (isControl(node->role()) && !insideDropDown &&
            node->text(QAccessible::Name).trimmed().isEmpty()) {
            nameless.append(QString::number(node->role(), 16) + u' ' +
                            (node->object() ? node->object()->objectName() : QString()));
        }
    }
    return nameless;
}

void addPrinters(ScreenFixture& f) {
    f.host.always(u"printers"_s, List{Map{{u"id"_s, u"1"_s},
                                          {u"name"_s, u"MUNBYN RealWriter 130B"_s},
                                          {u"accessible"_s, true}}});
}

}  // namespace

class ScreenAccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without a connection: the page, its tabs and its one action.
    void firstScreenNamesItsControls() {
        ScreenFixture f;
        ReadScreen screen;
        QCOMPARE(ReadScreen::name(screen.shown(u"relayScreen"_s)), u"Impressions"_s);
        const QStringList tabs = {u"Impressions"_s, u"Connexions"_s, u"Imprimante"_s};
        for (int i = 0; i < tabs.size(); ++i) {
            auto* tab = ReadScreen::read(screen.shown(u"navItem"_s + QString::number(i)));
            QCOMPARE(tab->text(QAccessible::Name), tabs[i]);
            QCOMPARE(tab->state().selected, i == 0);
        }
        auto* connect = ReadScreen::read(screen.shown(u"connectButton"_s));
        QCOMPARE(connect->role(), QAccessible::Button);
        QCOMPARE(connect->text(QAccessible::Name), u"Connecter Brivel"_s);
        QVERIFY2(namelessControls(screen).isEmpty(),
                 qPrintable(namelessControls(screen).join(u", "_s)));
    }

    // The queue: each row read as one line, the icon-only button by its purpose, the switch
    // and the sections with their state.
    void queueReadsRowsAndStates() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.automaticValue = true;
        f.relay.jobsValue = {makeJob(u"1"_s, u"queued"_s, u"2026-01040"_s, u"Colissimo"_s),
                             makeJob(u"2"_s, u"queued"_s, u""_s)};
        ReadScreen screen;
        QCOMPARE(ReadScreen::name(screen.shown(u"job_1"_s)),
                 u"Commande 2026-01040, Colissimo, En attente"_s);
        QCOMPARE(ReadScreen::name(screen.shown(u"job_2"_s)),
                 u"etiquette-2.pdf, Étiquette transporteur, En attente"_s);

        auto* refresh = ReadScreen::read(screen.shown(u"refreshJobs"_s));
        QCOMPARE(refresh->role(), QAccessible::Button);
        QCOMPARE(refresh->text(QAccessible::Name), u"Actualiser les impressions"_s);

        auto* automatic = ReadScreen::read(screen.shown(u"automaticSwitch"_s));
        QCOMPARE(automatic->text(QAccessible::Name), u"Impression automatique"_s);
        QVERIFY(automatic->state().checkable);
        QVERIFY(automatic->state().checked);

        QVERIFY(ReadScreen::read(screen.shown(u"chip0"_s))->state().checked);
        QVERIFY(!ReadScreen::read(screen.shown(u"chip1"_s))->state().checked);
        screen.state()->setProperty("section", 1);
        QVERIFY(ReadScreen::read(screen.shown(u"chip1"_s))->state().checked);
        QVERIFY2(namelessControls(screen).isEmpty(),
                 qPrintable(namelessControls(screen).join(u", "_s)));
    }

    // A notice is a notification with its text; its close button is named.
    void noticesAreAlerts() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.printerIssueValue = u"Imprimante déconnectée."_s;
        f.relay.noticeValue = u"Connexion ajoutée."_s;
        ReadScreen screen;
        QStringList alerts;
        for (QAccessibleInterface* node : screen.everything()) {
            if (node->role() == QAccessible::Notification) {
                alerts.append(node->text(QAccessible::Name));
            }
        }
        QCOMPARE(alerts, (QStringList{u"Imprimante déconnectée."_s, u"Connexion ajoutée."_s}));
        QCOMPARE(ReadScreen::name(screen.shown(u"noticeClose"_s)), u"Masquer"_s);
    }

    // The connection dialog: its fields by their labels, its buttons by their words.
    void connectionDialogNamesItsFields() {
        ScreenFixture f;
        f.relay.initializedValue = true;
        ReadScreen screen;
        screen.state()->connect(false);
        QTRY_VERIFY(screen.shown(u"addressField"_s)->isVisible());
        auto* address = ReadScreen::read(screen.shown(u"addressField"_s));
        QCOMPARE(address->role(), QAccessible::EditableText);
        QCOMPARE(address->text(QAccessible::Name), u"Adresse de votre Brivel"_s);
        QCOMPARE(ReadScreen::name(screen.shown(u"codeField"_s)), u"Code de connexion"_s);
        QCOMPARE(ReadScreen::name(screen.shown(u"otherWays"_s)),
                 u"Autres façons de se connecter"_s);
        QMetaObject::invokeMethod(screen.shown(u"otherWays"_s), "clicked");
        // Qt 6.4 reads a masked field without its name: it is read as a password field.
        QVERIFY(ReadScreen::read(screen.shown(u"linkField"_s))->state().passwordEdit);
        // The link holds the pairing token: no program reading the tree may get it.
        QQuickItem* link = screen.shown(u"linkField"_s);
        const QString token = u"0123456789abcdef0123456789abcdef"_s;
        // A paste: the text comes in as the person's edit.
        link->setProperty(
            "text", u"brivelprint://connect?instance=https://a.example&pairing_token="_s + token);
        QMetaObject::invokeMethod(link, "textEdited");
        QVERIFY(link->property("holdsLink").toBool());
        QAccessibleInterface* read = ReadScreen::read(link);
        for (const auto kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
            QVERIFY2(!read->text(kind).contains(token), qPrintable(read->text(kind)));
        }
        if (QAccessibleTextInterface* text = read->textInterface()) {
            QVERIFY2(!text->text(0, text->characterCount()).contains(token),
                     qPrintable(text->text(0, text->characterCount())));
        }
        QCOMPARE(ReadScreen::name(screen.shown(u"importCode"_s)), u"Continuer avec ce code"_s);
        QVERIFY2(namelessControls(screen).isEmpty(),
                 qPrintable(namelessControls(screen).join(u", "_s)));
    }

    // Escape leaves the printer screen, wherever the focus is in it.
    void escapeLeavesThePrinterScreen() {
        ScreenFixture f;
        makeReady(f.relay);
        addPrinters(f);
        ReadScreen screen;
        screen.state()->diagnostic();
        QTRY_VERIFY(!screen.all(u"printerScreen"_s).isEmpty());
        QTRY_VERIFY(screen.shown(u"refreshPrinters"_s)->isEnabled());
        screen.shown(u"refreshPrinters"_s)->forceActiveFocus();
        QTest::keyClick(screen.window(), Qt::Key_Escape);
        QTRY_VERIFY(f.relay.calls.contains(u"pausePolling(false)"_s));
        QTRY_VERIFY(screen.all(u"printerScreen"_s).isEmpty());
    }

    // The button beside « Utiliser cette connexion » stays where it was when the connection
    // becomes the active one: a second click cannot land on something else.
    void removeButtonStaysWhenAConnectionBecomesActive() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.connectionsValue.append(makeConnection(u"Atelier Brivel"_s, u"8"_s));
        ReadScreen screen;
        screen.state()->navigate(1);
        QTRY_COMPARE(screen.all(u"forgetConnection"_s).size(), 2);
        const QString card = u"connection_"_s + f.relay.connectionsValue.at(1).key();
        const auto removeOf = [&screen, &card] {
            for (QQuickItem* item : screen.all(u"forgetConnection"_s)) {
                for (QQuickItem* up = item; up != nullptr; up = up->parentItem()) {
                    if (up->objectName() == card && up->isVisible()) {
                        return item;
                    }
                }
            }
            return static_cast<QQuickItem*>(nullptr);
        };
        QVERIFY(removeOf());
        const QPointF before = removeOf()->mapToScene(QPointF(0, 0));
        f.relay.activeValue = f.relay.connectionsValue.at(1);
        f.relay.notify();
        QTRY_VERIFY(screen.shown(u"useConnectionRoom"_s)->isVisible());
        QVERIFY(removeOf());
        QCOMPARE(removeOf()->mapToScene(QPointF(0, 0)).x(), before.x());
    }

    // Removing a connection names it by firm and address and defaults to « Annuler »: Enter
    // keeps it.
    void removalDefaultsToCancel() {
        ScreenFixture f;
        makeReady(f.relay);
        ReadScreen screen;
        screen.state()->forget(f.relay.connectionsValue.first().key());
        QTRY_VERIFY(screen.all(u"confirmDialog"_s).isEmpty() ||
                    screen.shown(u"confirmRefuse"_s)->hasActiveFocus());
        QTRY_VERIFY(screen.shown(u"confirmRefuse"_s)->hasActiveFocus());
        QCOMPARE(screen.shown(u"confirmRefuse"_s)->property("text").toString(), u"Annuler"_s);
        QVERIFY(ReadScreen::read(screen.shown(u"confirmRefuse"_s))->state().defaultButton);
        QVERIFY(screen.shown(u"confirmText"_s)
                    ->property("text")
                    .toString()
                    .startsWith(u"Atelier Brivel (https://atelier.example) "_s));
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QTRY_VERIFY(f.relay.calls.contains(u"refresh"_s));
        for (const QString& call : f.relay.calls) {
            QVERIFY2(!call.startsWith(u"forgetConnection"_s), qPrintable(call));
        }
    }

    // A notice is a notification, and the reader is told it shows when it appears and when
    // its words change (a screen reader speaks a notification then). Qt Quick says nothing for
    // an item created visible, as the notices are.
    void aNewNoticeIsAnnounced() {
        ScreenFixture f;
        makeReady(f.relay);
        ReadScreen screen;
        f.relay.printerIssueValue = u"Imprimante déconnectée."_s;
        f.relay.notify();
        QTRY_VERIFY(!screen.all(u"notice_printer"_s).isEmpty());
        auto* strip = screen.shown(u"notice_printer"_s)->findChild<QQuickItem*>(u"noticeStrip"_s);
        QVERIFY(strip);
        QCOMPARE(ReadScreen::read(strip)->role(), QAccessible::Notification);
        QCOMPARE(ReadScreen::name(strip), u"Imprimante déconnectée."_s);
        auto* announcement = strip->findChild<QObject*>(u"announcement"_s);
        QVERIFY(announcement);
        QSignalSpy told(announcement, SIGNAL(announced()));
        QTRY_COMPARE(told.size(), 1);
        f.relay.printerIssueValue = u"Capot ouvert."_s;
        f.relay.notify();
        QTRY_COMPARE(told.size(), 2);
    }

    // Each row's « Imprimer » names the label it prints, with the row after it, and says it is
    // unavailable while printing cannot start (Qt 6.4 gives Qt Quick no disabled state).
    void rowButtonsNameTheirLabel_data() {
        QTest::addColumn<bool>("ready");
        QTest::addRow("ready") << true;
        QTest::addRow("paper unsure") << false;
    }
    void rowButtonsNameTheirLabel() {
        QFETCH(bool, ready);
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.paperReadyValue = ready;
        f.relay.jobsValue = {makeJob(u"1"_s, u"queued"_s, u"2026-01045"_s, u"Mondial Relay"_s),
                             makeJob(u"2"_s, u"queued"_s)};
        ReadScreen screen;
        const auto buttonOf = [&screen](const QString& row) {
            for (QQuickItem* item : screen.all(u"printJob"_s)) {
                for (QQuickItem* up = item; up != nullptr; up = up->parentItem()) {
                    if (up->objectName() == row) {
                        return ReadScreen::read(item);
                    }
                }
            }
            qFatal("no print button in %s", qPrintable(row));
        };
        QAccessibleInterface* first = buttonOf(u"job_1"_s);
        QCOMPARE(first->role(), QAccessible::Button);
        QCOMPARE(first->text(QAccessible::Name),
                 u"Imprimer l’étiquette de la commande 2026-01045"_s);
        QCOMPARE(first->text(QAccessible::Description),
                 u"Commande 2026-01045, Mondial Relay, En attente"_s +
                     (ready ? u""_s : u", indisponible"_s));
        QCOMPARE(buttonOf(u"job_2"_s)->text(QAccessible::Name),
                 u"Imprimer l’étiquette etiquette-2.pdf"_s);
    }

    // The paper line is a check box with its state, read unavailable while it cannot change.
    void paperLineIsACheckBox_data() {
        QTest::addColumn<bool>("paperReady");
        QTest::addColumn<bool>("noPrinter");
        QTest::addRow("ticked") << true << false;
        QTest::addRow("not ticked") << false << false;
        QTest::addRow("no printer") << true << true;
    }
    void paperLineIsACheckBox() {
        QFETCH(bool, paperReady);
        QFETCH(bool, noPrinter);
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.paperReadyValue = paperReady;
        if (noPrinter) {
            f.relay.printerIdValue.reset();
        }
        ReadScreen screen;
        screen.state()->navigate(2);
        QTRY_VERIFY(!screen.all(u"paperReady"_s).isEmpty());
        QAccessibleInterface* paper = ReadScreen::read(screen.shown(u"paperReady"_s));
        QCOMPARE(paper->role(), QAccessible::CheckBox);
        QCOMPARE(paper->text(QAccessible::Name), u"Papier 100 × 150 chargé et imprimante prête"_s);
        QVERIFY(paper->state().checkable);
        QCOMPARE(paper->state().checked, paperReady);
        QCOMPARE(paper->text(QAccessible::Description).endsWith(u"indisponible"_s), noPrinter);
    }

    // The status pill and the printer's line are read with their words.
    void pillsAndPrinterLineAreNamed() {
        ScreenFixture f;
        makeReady(f.relay);
        addPrinters(f);
        ReadScreen screen;
        const QString status =
            f.session.property("relay").value<QObject*>()->property("statusLabel").toString();
        QVERIFY(!status.isEmpty());
        QCOMPARE(ReadScreen::name(screen.shown(u"statusBadge"_s)), status);
        QCOMPARE(ReadScreen::read(screen.shown(u"statusBadge"_s))->role(), QAccessible::StaticText);
        screen.state()->diagnostic();
        QTRY_VERIFY(!screen.all(u"usbPrinter_1"_s).isEmpty());
        QTRY_VERIFY(screen.shown(u"usbPrinter_1"_s)->isVisible());
        QVERIFY(ReadScreen::name(screen.shown(u"usbPrinter_1"_s))
                    .startsWith(u"MUNBYN RealWriter 130B"_s));
    }

    // The connection dialog is titled by its view, and the address to check before connecting
    // is read in it.
    void connectionDialogIsNamed() {
        ScreenFixture f;
        f.relay.initializedValue = true;
        ReadScreen screen;
        screen.state()->connect(false);
        QTRY_VERIFY(screen.shown(u"addressField"_s)->isVisible());
        // The dialog's name is its title (the accessibility bus test reads it there).
        QObject* dialog = screen.window()->findChild<QObject*>(u"connectionDialog"_s);
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), u"Connecter Brivel"_s);
        auto* entered = dialog->property("dialogState").value<QObject*>();
        QVERIFY(entered);
        entered->setProperty("address", u"https://atelier.example"_s);
        entered->setProperty("code", u"abcd-efgh-jkmn"_s);
        QMetaObject::invokeMethod(entered, "importCode");
        QTRY_COMPARE(dialog->property("title").toString(), u"Confirmer la connexion"_s);
        QAccessibleInterface* instance = ReadScreen::read(screen.shown(u"instanceText"_s));
        QCOMPARE(instance->text(QAccessible::Name), u"Instance : https://atelier.example"_s);
    }

    // The other places: every control has a name there too.
    void everyPlaceNamesItsControls_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("printerScreen");
        QTest::addRow("connections tab") << 1 << false;
        QTest::addRow("printer tab") << 2 << false;
        QTest::addRow("printer screen") << 0 << true;
    }
    void everyPlaceNamesItsControls() {
        QFETCH(int, tab);
        QFETCH(bool, printerScreen);
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.connectionsValue.append(makeConnection(u"Atelier Nord"_s, u"8"_s));
        addPrinters(f);
        ReadScreen screen;
        if (printerScreen) {
            screen.state()->diagnostic();
            QTRY_VERIFY(!screen.all(u"printerScreen"_s).isEmpty());
            QTRY_VERIFY(screen.shown(u"back"_s)->isVisible());
            QCOMPARE(ReadScreen::name(screen.shown(u"back"_s)), u"Retour"_s);
            QCOMPARE(ReadScreen::name(screen.shown(u"refreshPrinters"_s)), u"Actualiser"_s);
            QCOMPARE(ReadScreen::name(screen.shown(u"printerScreen"_s)),
                     u"Vérification du rendu"_s);
        } else {
            screen.state()->navigate(tab);
            QTRY_COMPARE(screen.state()->tab(), tab);
        }
        QVERIFY2(namelessControls(screen).isEmpty(),
                 qPrintable(namelessControls(screen).join(u", "_s)));
    }
};

QTEST_MAIN(ScreenAccessibilityTest)
#include "screen_accessibility_test.moc"
