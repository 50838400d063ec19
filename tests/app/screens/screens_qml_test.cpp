#include "screen_fixture.h"
#include "screens/relay_screen_state.h"
#include "support/wait_within.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

// The update state as the page frame reads it.
class InstallingFlag : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool installing MEMBER installing NOTIFY changed)

public:
    bool installing = false;

Q_SIGNALS:
    void changed();
};

namespace {

void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
    if (item->objectName() == name) {
        found.append(item);
    }
    for (auto* child : item->childItems()) {
        collect(child, name, found);
    }
}

void typeText(QWindow* window, const QString& text) {
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
    }
}

}  // namespace

// Loads the real page frame (update banner, main screen, dialogs, printer screen) in a window
// of a chosen size, with the states of a ScreenFixture.
class Screen {
public:
    Screen(Session& session, int width, int height = 760) {
        engine_.addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(&engine_);
        component.setData(QStringLiteral("import QtQuick\nimport QtQuick.Controls.Material\n"
                                         "import Brivel\nApplicationWindow { width: %1; height: "
                                         "%2; visible: true\nPageFrame { anchors.fill: parent } }")
                              .arg(width)
                              .arg(height)
                              .toUtf8(),
                          QUrl(u"qrc:/test/Frame.qml"_s));
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window_) {
            qFatal("%s", qPrintable(component.errorString()));
        }
        Q_UNUSED(session);
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    QQuickWindow* window() const { return window_.get(); }
    QList<QQuickItem*> all(const QString& name) const {
        QList<QQuickItem*> found;
        collect(window_->contentItem(), name, found);
        return found;
    }
    QQuickItem* item(const QString& name) const {
        const auto found = all(name);
        if (found.isEmpty()) {
            qFatal("no item named %s", qPrintable(name));
        }
        return found.first();
    }
    // The visible item of that name (several exist when some are hidden).
    QQuickItem* shown(const QString& name) const {
        for (auto* item : all(name)) {
            if (item->isVisible()) {
                return item;
            }
        }
        qFatal("no visible item named %s", qPrintable(name));
    }
    QObject* object(const QString& name) const {
        return window_->findChild<QObject*>(name, Qt::FindChildrenRecursively);
    }
    RelayScreenState* state() const { return window_->findChild<RelayScreenState*>(); }
    static void press(QQuickItem* button) { QMetaObject::invokeMethod(button, "clicked"); }
    void click(QQuickItem* item) const {
        QTest::mouseClick(
            window_.get(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

class ScreensQmlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sideBarFromNineHundredTwenty_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBar");
        QTest::addRow("919") << 919 << false;
        QTest::addRow("920") << 920 << true;
    }
    void sideBarFromNineHundredTwenty() {
        QFETCH(int, width);
        QFETCH(bool, sideBar);
        ScreenFixture f;
        Screen screen(f.session, width);
        QCOMPARE(screen.item(u"sideBar"_s)->isVisible(), sideBar);
        QCOMPARE(screen.item(u"bottomBar"_s)->isVisible(), !sideBar);
        QCOMPARE(screen.item(u"statusBadge"_s)->isVisible(), sideBar);
    }

    void busyDisablesWhatChangesTheRelay() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.jobsValue = {makeJob(u"1"_s, u"queued"_s), makeJob(u"2"_s, u"needs_review"_s)};
        f.relay.printerIssueValue = u"Imprimante déconnectée."_s;
        f.relay.syncErrorValue = u"Hors ligne."_s;
        f.relay.noticeValue = u"Connexion ajoutée."_s;
        f.relay.pendingValue = true;
        f.relay.busyValue = true;
        Screen screen(f.session, 1100);
        for (const auto& name :
             {u"navItem0"_s, u"navItem1"_s, u"navItem2"_s, u"configure"_s, u"refreshJobs"_s}) {
            QVERIFY2(!screen.item(name)->isEnabled(), qPrintable(name));
        }
        for (const auto& kind : {u"printer"_s, u"error"_s, u"pending"_s}) {
            auto* notice = screen.item(u"notice_"_s + kind);
            QList<QQuickItem*> actions;
            collect(notice, u"noticeAction"_s, actions);
            QVERIFY2(!actions.first()->isEnabled(), qPrintable(kind));
        }
        QList<QQuickItem*> close;
        collect(screen.item(u"notice_notice"_s), u"noticeClose"_s, close);
        QVERIFY(close.first()->isEnabled());
        QVERIFY(screen.item(u"openBrivel"_s)->isEnabled());
        QVERIFY(screen.item(u"verifyJob"_s)->isEnabled());
        QVERIFY(screen.item(u"chip1"_s)->isEnabled());
        QVERIFY(!screen.shown(u"printJob"_s)->isEnabled());

        screen.press(screen.item(u"chip1"_s));
        QCOMPARE(screen.state()->section(), 1);
        QCOMPARE(screen.item(u"noticeText"_s)->property("text").toString(),
                 u"Imprimante déconnectée."_s);
    }

    void narrowBarChangesNothingWhileBusy() {
        ScreenFixture f;
        f.relay.busyValue = true;
        Screen screen(f.session, 700);
        screen.press(screen.item(u"bottomItem1"_s));
        QCOMPARE(screen.state()->tab(), 0);
        f.relay.busyValue = false;
        screen.press(screen.item(u"bottomItem1"_s));
        QCOMPARE(screen.state()->tab(), 1);
        QCOMPARE(screen.item(u"headerTitle"_s)->property("text").toString(), u"Connexions"_s);
    }

    void anotherTabStartsAtItsTop() {
        ScreenFixture f;
        makeReady(f.relay);
        for (int i = 0; i < 8; ++i) {
            f.relay.jobsValue.append(makeJob(QString::number(i), u"queued"_s));
        }
        Screen screen(f.session, 1100, 650);
        QQuickItem* list = screen.item(u"contentList"_s);
        QVERIFY(list->property("contentHeight").toReal() > list->height() + 200);
        list->setProperty("contentY", 200);
        screen.press(screen.item(u"navItem2"_s));
        QCOMPARE(screen.state()->tab(), 2);
        QCOMPARE(list->property("contentY").toReal(), 0.0);
    }

    void printButtonFollowsPendingResult() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.jobsValue = {makeJob(u"1"_s, u"queued"_s, u"1042"_s)};
        Screen screen(f.session, 1100);
        auto* print = screen.shown(u"printJob"_s);
        QVERIFY(print->isEnabled());
        QCOMPARE(screen.item(u"jobTitle"_s)->property("text").toString(), u"Commande 1042"_s);
        f.relay.pendingValue = true;
        f.relay.notify();
        QVERIFY(!print->isEnabled());
        QVERIFY(!screen.item(u"automaticSwitch"_s)->isEnabled());
        f.relay.pendingValue = false;
        f.relay.printersValue = {makePrinter(u"17"_s, false)};
        f.relay.notify();
        QVERIFY(!print->isEnabled());
        QCOMPARE(screen.item(u"printerLine"_s)->property("text").toString(),
                 u"Choisir une imprimante pour commencer"_s);
        f.relay.printersValue = {makePrinter(u"17"_s)};
        f.relay.notify();
        screen.press(print);
        QTRY_COMPARE(f.relay.calls, (QStringList{u"printJob(1)"_s, u"refresh"_s}));
    }

    // A badge given the room for its label keeps it on one line (a layout once gave it a few
    // pixels less than its label and wrapped "Transmission en cours").
    void badgesKeepTheirLabelOnOneLine() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.jobsValue = {makeJob(u"1"_s, u"printing"_s), makeJob(u"2"_s, u"queued"_s)};
        Screen screen(f.session, 1100);
        int shown = 0;
        for (QQuickItem* label : screen.all(u"badgeLabel"_s)) {
            if (label->isVisible()) {
                ++shown;
                QVERIFY2(label->property("lineCount").toInt() == 1,
                         qPrintable(label->property("text").toString()));
            }
        }
        QVERIFY(shown >= 3);  // both jobs and the connection status
    }

    void withoutConnectionOnlyTheInvitation() {
        ScreenFixture f;
        f.relay.initializedValue = false;
        Screen screen(f.session, 1100);
        QVERIFY(screen.item(u"connectPanel"_s)->isVisible());
        QVERIFY(!screen.item(u"stationCard"_s)->isVisible());
        QVERIFY(!screen.item(u"connectButton"_s)->isEnabled());
        QVERIFY(screen.item(u"notice_progress"_s)->isVisible());
        f.relay.initializedValue = true;
        f.relay.notify();
        QVERIFY(screen.item(u"connectButton"_s)->isEnabled());
        QCOMPARE(screen.item(u"headerSubtitle"_s)->property("text").toString(),
                 u"Bienvenue dans Brivel Print"_s);
        QVERIFY(!screen.item(u"openBrivel"_s)->isVisible());
    }

    void dialogSwitchesViewsAndKeepsTheFields() {
        ScreenFixture f;
        Screen screen(f.session, 1100);
        screen.state()->connect(false);
        QTRY_VERIFY(screen.object(u"connectionDialog"_s)->property("visible").toBool());
        QCOMPARE(screen.item(u"dialogTitle"_s)->property("text").toString(), u"Connecter Brivel"_s);
        QVERIFY(screen.item(u"entryView"_s)->isVisible());
        QVERIFY(!screen.item(u"otherWaysContent"_s)->isVisible());

        auto* address = screen.item(u"addressField"_s);
        address->forceActiveFocus();
        typeText(screen.window(), u"https://atelier.example"_s);
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QVERIFY(screen.item(u"codeField"_s)->hasActiveFocus());
        typeText(screen.window(), u"abcd-efgh-jkm"_s);
        screen.press(screen.item(u"importCode"_s));
        QVERIFY(screen.item(u"dialogError"_s)->isVisible());
        QVERIFY(screen.item(u"entryView"_s)->isVisible());
        QTest::keyClick(screen.window(), Qt::Key_N);
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QVERIFY(screen.item(u"confirmationView"_s)->isVisible());
        QVERIFY(!screen.item(u"dialogError"_s)->isVisible());
        QCOMPARE(screen.item(u"dialogTitle"_s)->property("text").toString(),
                 u"Confirmer la connexion"_s);
        QCOMPARE(screen.item(u"instanceText"_s)->property("text").toString(),
                 u"https://atelier.example"_s);
        QVERIFY(!screen.item(u"firmLine"_s)->isVisible());

        screen.press(screen.item(u"modifyInvitation"_s));
        QVERIFY(screen.item(u"entryView"_s)->isVisible());
        QCOMPARE(address->property("text").toString(), u"https://atelier.example"_s);
        QCOMPARE(screen.item(u"codeField"_s)->property("text").toString(), u"abcd-efgh-jkmn"_s);

        // The link field masks what is pasted.
        screen.press(screen.item(u"otherWays"_s));
        QVERIFY(screen.item(u"otherWaysContent"_s)->isVisible());
        QCOMPARE(screen.item(u"linkField"_s)->property("echoMode").toInt(), 2);

        screen.press(screen.item(u"cancelDialog"_s));
        QTRY_VERIFY(!screen.state()->dialogOpen());
        QCOMPARE(f.relay.calls, (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s}));
    }

    void linkWhileOpenSwitchesTheDialog() {
        ScreenFixture f;
        Screen screen(f.session, 1100);
        screen.state()->connect(false);
        QTRY_VERIFY(screen.item(u"entryView"_s)->isVisible());
        f.links.deliver(u"rirazirizez://connect?instance=https%3A%2F%2Fb.example&pairing_token="_s +
                        QString(43, u'b') + u"&firm=Atelier%20Nord&device=Quai%202"_s);
        QVERIFY(screen.item(u"confirmationView"_s)->isVisible());
        QCOMPARE(screen.item(u"firmText"_s)->property("text").toString(), u"Atelier Nord"_s);
        QCOMPARE(screen.item(u"deviceText"_s)->property("text").toString(), u"Quai 2"_s);
        f.relay.initializedValue = false;
        f.relay.notify();
        QVERIFY(!screen.item(u"confirmConnection"_s)->isEnabled());
    }

    void printerScreenPrintsOneCopy() {
        ScreenFixture f;
        f.host.always(u"printers"_s, List{Map{{u"id"_s, u"1"_s},
                                              {u"name"_s, u"MUNBYN RealWriter 130B"_s},
                                              {u"accessible"_s, true}}});
        f.host.succeed(u"calibration"_s, Map{{u"id"_s, u"L"_s},
                                             {u"name"_s, u"Mire"_s},
                                             {u"widthMM"_s, 100.0},
                                             {u"heightMM"_s, 150.0},
                                             {u"preview"_s, QByteArray()}});
        f.host.succeed(u"print"_s, Map{{u"state"_s, u"submitted_to_device"_s},
                                       {u"attemptID"_s, u"A"_s},
                                       {u"error"_s, u""_s}});
        Screen screen(f.session, 1100);
        screen.state()->diagnostic();
        QTRY_VERIFY(!screen.all(u"printerScreen"_s).isEmpty());
        QTRY_VERIFY(screen.item(u"printerScreen"_s)->isVisible());
        auto* print = screen.item(u"printCopy"_s);
        QVERIFY(!print->isEnabled());
        screen.press(screen.item(u"prepareTest"_s));
        QTRY_VERIFY(screen.item(u"preparedSize"_s)->isVisible());
        QCOMPARE(screen.item(u"preparedSize"_s)->property("text").toString(),
                 u"100.0 × 150.0 mm"_s);
        QVERIFY(!print->isEnabled());
        QMetaObject::invokeMethod(screen.item(u"paperConfirmed"_s), "tickRequested",
                                  Q_ARG(bool, true));
        QVERIFY(print->isEnabled());
        screen.press(print);
        QTRY_VERIFY(screen.item(u"receiptText"_s)->isVisible());
        QVERIFY(!print->isEnabled());
        QCOMPARE(f.host.count(u"print"_s), 1);
        QCOMPARE(screen.item(u"receiptText"_s)->property("text").toString(),
                 u"Transmis à l’imprimante. Vérifier la sortie de l’étiquette.\n"_s);

        screen.press(screen.item(u"back"_s));
        QTRY_COMPARE(f.relay.calls, (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s,
                                                 u"refreshPrinters"_s}));
    }

    void installingIgnoresClicksOnThePage() {
        ScreenFixture f;
        makeReady(f.relay);
        InstallingFlag update;
        Session session(
            Session::Parts{&f.relay, &f.print, &f.opener, &f.links, &update, nullptr, {}});
        Screen screen(session, 1100);
        auto* open = screen.item(u"openBrivel"_s);
        screen.click(open);
        QCOMPARE(f.opener.opened.size(), 1);
        update.installing = true;
        Q_EMIT update.changed();
        QVERIFY(screen.item(u"inputBlocker"_s)->isVisible());
        screen.click(open);
        QCOMPARE(f.opener.opened.size(), 1);
    }
};

QTEST_MAIN(ScreensQmlTest)
#include "screens_qml_test.moc"
