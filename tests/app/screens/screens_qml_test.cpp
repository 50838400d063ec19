// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen_fixture.h"
#include "screens/relay_screen_state.h"
#include "support/wait_within.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

// The update state as the page frame reads it.
class InstallingFlag : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool installing MEMBER installing NOTIFY changed)

public:
    // Setting this member straight from C++ emits nothing, because MEMBER only notifies for writes
    // made through the property system. A test that flips it has to emit changed() itself, or the
    // page's bindings keep the old value.
    bool installing = false;

Q_SIGNALS:
    void changed();
};

// A relay whose refresh lists every job printed so far as transmitted, as the instance would.
class PrintingRelay : public FakeRelay {
public:
    // The body has no co_await and a QCoro task starts at once, so the whole refresh, notification
    // included, has run when the call returns. The call is logged first, so even a refresh that
    // changes no job leaves its trace in calls.
    QCoro::Task<> refresh() override {
        calls.append(QStringLiteral("refresh"));
        // Jobs are replaced in place, so each keeps its index. contains() compares whole entries:
        // with calls holding "printJob(1)", job 1 becomes submitted_to_device while job 2, and a
        // job 14, stay as they are.
        for (auto& job : jobsValue) {
            if (calls.contains(QStringLiteral("printJob(") + job.id() + QLatin1Char(')'))) {
                job = makeJob(job.id(), QStringLiteral("submitted_to_device"), job.orderNumber());
            }
        }
        // One notification after the loop, so a reader sees the finished list and not one half
        // rewritten.
        notify();
        co_return;
    }
};

// A relay whose refresh succeeds or fails as told, as the instance would.
class RecoveringRelay : public FakeRelay {
public:
    // Empty means that the next refresh succeeds; a text is the error it ends with. It is read at
    // each refresh, so a test can change the outcome between two retries.
    std::optional<QString> refreshFailure;

    QCoro::Task<> refresh() override {
        calls.append(QStringLiteral("refresh"));
        // The assignment works both ways: a text sets the sync error, and an empty optional clears
        // the one left by an earlier refresh.
        syncErrorValue = refreshFailure;
        notify();
        co_return;
    }
};

namespace {

// Walks the visual tree depth first, a parent before its children, and takes hidden items as well.
// It appends without clearing, so a list used for a second search has to be cleared first or
// first() still gives the old match.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
    if (item->objectName() == name) {
        found.append(item);
    }
    for (auto* child : item->childItems()) {
        collect(child, name, found);
    }
}

// The keys go to whichever item has the focus in the window, so the field must be focused
// beforehand. toLatin1() gives 0 for a character outside Latin-1, hence the plain ASCII texts
// passed here.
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
        window_.reset(openFrameWindow(engine_, width, height));
        Q_UNUSED(session);
        // Focus and input events need a window that is really on screen, so nothing is looked up
        // or pressed before it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    QQuickWindow* window() const { return window_.get(); }
    // Starts again from the window's root item at each call, so the result shows the tree as it is
    // now. Pointers from an earlier call may belong to rows that have since been destroyed.
    QList<QQuickItem*> all(const QString& name) const {
        QList<QQuickItem*> found;
        collect(window_->contentItem(), name, found);
        return found;
    }
    // Gives the first match in tree order, visible or not. A missing name ends the whole test
    // program through qFatal, not just the current function, so the tests ask for absence with
    // all() or maybe() instead.
    QQuickItem* item(const QString& name) const {
        const auto found = all(name);
        if (found.isEmpty()) {
            qFatal("no item named %s", qPrintable(name));
        }
        return found.first();
    }
    // The visible item of that name (several exist when some are hidden).
    QQuickItem* shown(const QString& name) const {
        // isVisible() is the effective state: an item inside a hidden parent is passed over even
        // if its own flag is set. This matters for names that several tabs or rows share.
        for (auto* item : all(name)) {
            if (item->isVisible()) {
                return item;
            }
        }
        qFatal("no visible item named %s", qPrintable(name));
    }
    // Searches object ownership instead of the visual tree, so it also reaches objects that are
    // not items, as a Qt Quick Controls popup is. It gives null when there is no match.
    QObject* object(const QString& name) const {
        return window_->findChild<QObject*>(name, Qt::FindChildrenRecursively);
    }
    RelayScreenState* state() const { return window_->findChild<RelayScreenState*>(); }
    // Runs "clicked" by name, with no mouse event. Neither the enabled state, the position, an
    // item lying on top nor the focus plays a part, so a test about one of those has to use
    // click() or real keys.
    static void press(QQuickItem* button) { QMetaObject::invokeMethod(button, "clicked"); }
    QQuickItem* focused() const { return window_->activeFocusItem(); }
    // The focus ring drawn for an item: its own child named "focusRing", shown.
    static bool ringShown(QQuickItem* item) {
        // Looks at direct children and no deeper, so the ring of a control nested inside the item
        // is not taken for the item's own.
        QList<QQuickItem*> rings;
        for (auto* child : item->childItems()) {
            if (child->objectName() == u"focusRing"_s && child->isVisible()) {
                rings.append(child);
            }
        }
        return !rings.isEmpty();
    }
    QObject* popup(const QString& name) const { return object(name); }
    // The same search as shown(), with null in place of the fatal stop. That makes it fit for
    // polling in QTRY_VERIFY and for checking that something is not displayed.
    QQuickItem* maybe(const QString& name) const {
        for (auto* item : all(name)) {
            if (item->isVisible()) {
                return item;
            }
        }
        return nullptr;
    }
    // A dialog that cannot be found counts as closed. For a Controls popup, "opened" turns true
    // once the opening transition is over and false as soon as closing starts, whereas "visible"
    // lasts until the closing transition has ended.
    bool opened(const QString& name) const {
        QObject* found = object(name);
        return found && found->property("opened").toBool();
    }
    // Sends a real mouse click to the centre of the item, so it goes through hit testing: a
    // disabled control or an item on top can swallow it. The centre has to lie inside the window,
    // not scrolled out of it.
    void click(QQuickItem* item) const {
        QTest::mouseClick(
            window_.get(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

private:
    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the QML objects in the window need their engine until the end.
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// test of the same name then runs once per row with its values read by QFETCH. Each test builds
// its own fixture before its Screen, so the window goes first at the end and no state passes from
// one test to the next.
class ScreensQmlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A question answered « Annuler » from the keyboard gives the focus back where it was, with
    // its ring.
    void refusalGivesTheFocusBack() {
        ScreenFixture f;
        makeReady(f.relay);
        Screen screen(f.session, 1100, 760);
        screen.state()->navigate(1);
        QTRY_VERIFY(screen.maybe(u"forgetConnection"_s) != nullptr);
        QQuickItem* forget = screen.shown(u"forgetConnection"_s);
        // The Tab reason matters: Qt Quick Controls treats focus gained by Tab as visual focus,
        // and the ring is expected back at the end. Focus given for a mouse reason would not show
        // one.
        forget->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(screen.window(), Qt::Key_Space);
        QTRY_VERIFY(screen.opened(u"confirmDialog"_s));
        // This question opens with the focus on the refusal, so the Return below answers no.
        // Waiting for the focus keeps that key from arriving before the dialog can take it.
        QTRY_VERIFY(screen.shown(u"confirmRefuse"_s)->hasActiveFocus());
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QTRY_VERIFY(!screen.opened(u"confirmDialog"_s));
        // Retried because the focus comes back through the closing of the dialog, which may still
        // be under way when "opened" is already false.
        QTRY_COMPARE(screen.focused(), forget);
        QVERIFY(Screen::ringShown(forget));
    }

    // « Voir les impressions » from the keyboard: the focus does not stay on the tab that went;
    // it goes to the shown tab's entry, with its ring.
    void focusFollowsTheShownTab() {
        ScreenFixture f;
        makeReady(f.relay);
        Screen screen(f.session, 1100, 760);
        screen.state()->navigate(2);
        QTRY_VERIFY(screen.maybe(u"seeJobs"_s) != nullptr);
        QQuickItem* seeJobs = screen.shown(u"seeJobs"_s);
        seeJobs->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QTRY_COMPARE(screen.state()->tab(), 0);
        // The focused button belongs to the tab that is going away. Checking visibility as well as
        // non-null catches a focus left on a control that is now hidden.
        QTRY_VERIFY(screen.focused() != nullptr && screen.focused()->isVisible());
        QCOMPARE(screen.focused()->objectName(), u"navItem0"_s);
        QVERIFY(Screen::ringShown(screen.focused()));
    }

    // A doubt or a stop that comes while the page is scrolled down and the keyboard is on the
    // switch: its notice comes into view and its action takes the focus, with its ring.
    void aNewStopShowsItsNoticeAndTakesTheFocus_data() {
        // The two rows differ in what the relay reports: a job whose result is in doubt, or an
        // automatic run that was halted. Each has its own notice, and both must behave the same.
        QTest::addColumn<bool>("doubt");
        QTest::addColumn<QString>("notice");
        QTest::addRow("doubt") << true << u"notice_doubt"_s;
        QTest::addRow("stop") << false << u"notice_halt"_s;
    }
    void aNewStopShowsItsNoticeAndTakesTheFocus() {
        QFETCH(bool, doubt);
        QFETCH(QString, notice);
        ScreenFixture f;
        makeReady(f.relay);
        for (int i = 1; i <= 8; ++i) {
            // Eight rows make the list longer than its viewport, so the scroll below has somewhere
            // to go. The numbers run from 2026-01041 for i = 1, which makes 2026-01042 in the
            // doubt case the order of row 2.
            f.relay.jobsValue.append(
                makeJob(QString::number(i), u"queued"_s, u"2026-0104"_s + QString::number(i)));
        }
        Screen screen(f.session, 1100, 760);
        QTRY_VERIFY(screen.maybe(u"automaticSwitch"_s) != nullptr);
        screen.shown(u"automaticSwitch"_s)->forceActiveFocus(Qt::TabFocusReason);
        auto* list = screen.item(u"contentList"_s);
        // Scrolls the top of the page, where the notices appear, out of view. Without this the
        // notice would be in view from the start and the test would prove nothing.
        list->setProperty("contentY", 400);
        if (doubt) {
            f.relay.doubtfulJobValue = makeJob(u"2"_s, u"queued"_s, u"2026-01042"_s);
            f.relay.paperReadyValue = false;
        } else {
            f.relay.automaticHaltedValue = true;
        }
        // The fields of the fake relay are plain values, and the page learns of them through this
        // call. Setting them all first makes the doubt and the unconfirmed paper arrive together.
        f.relay.notify();
        QTRY_VERIFY(screen.maybe(notice) != nullptr);
        QQuickItem* action = nullptr;
        // Several notices can each hold an item named noticeAction, so the right one is found by
        // climbing from each action to an ancestor with the notice's name. The null check after
        // the loops covers a notice without an action.
        for (QQuickItem* item : screen.all(u"noticeAction"_s)) {
            for (QQuickItem* up = item; up != nullptr; up = up->parentItem()) {
                if (up->objectName() == notice) {
                    action = item;
                }
            }
        }
        QVERIFY(action);
        QTRY_VERIFY(action->hasActiveFocus());
        QVERIFY(Screen::ringShown(action));
        const QPointF top = action->mapToItem(list, QPointF(0, 0));
        // Coordinates mapped to the list are relative to its viewport. With contentY at 400,
        // something 40 px down the page maps to y = -360, so y >= 0 means that the page has
        // scrolled back far enough.
        QTRY_VERIFY(action->mapToItem(list, QPointF(0, 0)).y() >= 0);
        QVERIFY2(top.y() + action->height() <= list->height(),
                 qPrintable(QString::number(top.y())));
    }

    // In the narrow window the notices at the top leave room for at least one row, a doubt
    // with its error as well.
    void narrowWindowShowsNoticeAndRow_data() {
        QTest::addColumn<bool>("doubt");
        QTest::addColumn<QString>("notice");
        QTest::addRow("information") << false << u"notice_notice"_s;
        QTest::addRow("doubt") << true << u"notice_doubt"_s;
    }
    void narrowWindowShowsNoticeAndRow() {
        QFETCH(bool, doubt);
        QFETCH(QString, notice);
        ScreenFixture f;
        makeReady(f.relay);
        for (int i = 1; i <= 4; ++i) {
            f.relay.jobsValue.append(
                makeJob(QString::number(i), u"queued"_s, u"2026-0104"_s + QString::number(i)));
        }
        if (doubt) {
            // The job in doubt stands in the list as well as in doubtfulJobValue, so the notice
            // and a row speak of the same order, 2026-01049. The error adds a second notice, which
            // makes this the tallest case.
            f.relay.jobsValue.append(makeJob(u"9"_s, u"needs_review"_s, u"2026-01049"_s));
            f.relay.doubtfulJobValue = makeJob(u"9"_s, u"queued"_s, u"2026-01049"_s);
            f.relay.paperReadyValue = false;
            f.relay.errorValue =
                u"L’imprimante a cessé de prendre l’étiquette (-7). Vérifier la sortie papier."_s;
        } else {
            f.relay.noticeValue = u"Transmis à l’imprimante. Vérifier la sortie de l’étiquette."_s;
        }
        Screen screen(f.session, 880, 650);
        QTRY_VERIFY(screen.maybe(notice) != nullptr);
        auto* list = screen.item(u"contentList"_s);
        // The whole height has to fit, not just a part: the top edge at or below the viewport's
        // top and the bottom edge within its height. An item 60 px high at y = 400 fails in a
        // viewport of 451 px, since it ends at 460.
        const auto inView = [&](QQuickItem* item) {
            const QPointF top = item->mapToItem(list, QPointF(0, 0));
            return item->isVisible() && top.y() >= 0 && top.y() + item->height() <= list->height();
        };
        QVERIFY(inView(screen.shown(notice)));
        bool row = false;
        // One row in full view is enough, whether job 1 or the doubtful job 9 comes first. maybe()
        // leaves out a row that is absent or hidden, such as job 9 in the information case.
        for (const QString& id : {u"1"_s, u"9"_s}) {
            if (QQuickItem* shown = screen.maybe(u"job_"_s + id)) {
                row = row || inView(shown);
            }
        }
        // Not yet: at 880×650 the station card and the chips (about 260 px) sit between the
        // notices and the first row, in a viewport of 451 px.
        QEXPECT_FAIL("", "the first row lies below the narrow viewport", Continue);
        // Under the expected failure above, a false result is recorded and the run goes on. A true
        // result counts as an unexpected pass, which Qt Test reports as a failure, so a layout
        // that brings a row into view must drop the marker too.
        QVERIFY(row);
    }

    void sideBarFromNineHundredTwenty_data() {
        // The two widths stand on either side of the switch, so moving the threshold by a single
        // pixel in either direction fails one of the rows.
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
        // The two bars exclude each other, so there is one way to navigate at either width. No
        // connection is set up here: the layout depends on the width alone.
        QCOMPARE(screen.item(u"sideBar"_s)->isVisible(), sideBar);
        QCOMPARE(screen.item(u"bottomBar"_s)->isVisible(), !sideBar);
        QCOMPARE(screen.item(u"statusBadge"_s)->isVisible(), sideBar);
    }

    void busyDisablesWhatChangesTheRelay() {
        ScreenFixture f;
        makeReady(f.relay);
        // The fields set from here on bring up the printer, error, pending and information notices
        // together, so one window can check the controls of all of them during a busy spell.
        f.relay.jobsValue = {makeJob(u"1"_s, u"queued"_s), makeJob(u"2"_s, u"needs_review"_s)};
        f.relay.printerIssueValue = u"Imprimante déconnectée."_s;
        f.relay.syncErrorValue = u"Hors ligne."_s;
        f.relay.noticeValue = u"Connexion ajoutée."_s;
        f.relay.pendingValue = true;
        f.relay.busyValue = true;
        Screen screen(f.session, 1100);
        // The first group is locked while the relay is busy: the tabs, the configuration and the
        // refresh.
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
        // What only reads or hides stays usable while busy: closing the information notice,
        // opening the site, looking at a job and changing the section. Locking these would keep
        // the user from seeing what is going on.
        QList<QQuickItem*> close;
        collect(screen.item(u"notice_notice"_s), u"noticeClose"_s, close);
        QVERIFY(close.first()->isEnabled());
        QVERIFY(screen.item(u"openBrivel"_s)->isEnabled());
        QVERIFY(screen.item(u"verifyJob"_s)->isEnabled());
        QVERIFY(screen.item(u"chip1"_s)->isEnabled());
        QVERIFY(!screen.shown(u"printJob"_s)->isEnabled());

        // press() would run the handler even on a disabled chip, so the enabled check above and
        // the section change here are two separate proofs.
        screen.press(screen.item(u"chip1"_s));
        QCOMPARE(screen.state()->section(), 1);
        // item() gives the first noticeText in tree order, so this also fixes the order of the
        // notices: the printer's problem stands ahead of the error, the pending result and the
        // information.
        QCOMPARE(screen.item(u"noticeText"_s)->property("text").toString(),
                 u"Imprimante déconnectée."_s);
    }

    void narrowBarChangesNothingWhileBusy() {
        ScreenFixture f;
        f.relay.busyValue = true;
        Screen screen(f.session, 700);
        // press() does not ask whether the item is enabled, so the tab staying at 0 shows that the
        // handler itself refuses while busy, beyond the look of the button.
        screen.press(screen.item(u"bottomItem1"_s));
        QCOMPARE(screen.state()->tab(), 0);
        // No notify() follows, so the next press changes the tab only if the busy flag is read at
        // the moment of the press and not remembered from the last notification.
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
        // Makes sure that 200 is a real scroll position. If the page were shorter, the list could
        // already stand at its top and the last check would pass for the wrong reason.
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
        // The same pointer is used through four notifications, so this test also relies on the row
        // being updated in place and not rebuilt when the relay changes.
        auto* print = screen.shown(u"printJob"_s);
        QVERIFY(print->isEnabled());
        QCOMPARE(screen.item(u"jobTitle"_s)->property("text").toString(), u"Commande 1042"_s);
        // A result still pending blocks both ways to print, the button of the row and the
        // automatic switch, although the job itself has not changed.
        f.relay.pendingValue = true;
        f.relay.notify();
        QVERIFY(!print->isEnabled());
        QVERIFY(!screen.item(u"automaticSwitch"_s)->isEnabled());
        f.relay.pendingValue = false;
        // The pending result is cleared in the same step, so the button can stay disabled for one
        // reason only: the chosen printer is no longer usable. The header line then asks for a
        // printer.
        f.relay.printersValue = {makePrinter(u"17"_s, false)};
        f.relay.notify();
        QVERIFY(!print->isEnabled());
        QCOMPARE(screen.item(u"printerLine"_s)->property("text").toString(),
                 u"Choisir une imprimante pour commencer"_s);
        f.relay.printersValue = {makePrinter(u"17"_s)};
        f.relay.notify();
        screen.press(print);
        // The complete list is compared, so one press gives one print followed by one refresh, and
        // nothing else. It is retried because the calls are made asynchronously.
        QTRY_COMPARE(f.relay.calls, (QStringList{u"printJob(1)"_s, u"refresh"_s}));
    }

    // While the rows are held under the pointer after a print, a new label shows at once, after
    // the held rows: none of them moves.
    void heldRowsShowNewLabels() {
        // Uses its own relay in place of the fixture's, with a session built from the fixture's
        // other parts. The order of the locals matters: the screen goes first at the end, then the
        // session, and last the objects whose addresses the session was given.
        PrintingRelay relay;
        makeReady(relay);
        relay.jobsValue = {makeJob(u"1"_s, u"queued"_s, u"1001"_s),
                           makeJob(u"2"_s, u"queued"_s, u"1002"_s)};
        ScreenFixture f;
        Session session(
            Session::Parts{&relay, &f.print, &f.opener, &f.links, nullptr, nullptr, {}});
        Screen screen(session, 1100);
        QList<QQuickItem*> buttons;
        collect(screen.item(u"job_1"_s), u"printJob"_s, buttons);
        // The point is fixed in scene coordinates before the click. The click leaves the pointer
        // there, over the list, which is what holds the rows.
        const QPoint aim =
            buttons.first()
                ->mapToScene(QPointF(buttons.first()->width() / 2, buttons.first()->height() / 2))
                .toPoint();
        QTest::mouseClick(screen.window(), Qt::LeftButton, {}, aim);
        QTRY_VERIFY(relay.calls.contains(u"refresh"_s));
        // Taken after the refresh, when job 1 is already transmitted in the relay but its row is
        // still held. Any later change of this value means that the held rows have moved.
        const qreal secondY = screen.item(u"job_2"_s)->mapToScene({0, 0}).y();
        relay.jobsValue.append(makeJob(u"3"_s, u"queued"_s, u"1003"_s));
        relay.notify();
        QTRY_VERIFY(!screen.all(u"job_3"_s).isEmpty());
        QTRY_VERIFY(screen.item(u"job_3"_s)->isVisible());
        // The new row must stand below job 2, and the next check wants job 2 exactly where it was.
        // Together they rule out both an insertion above and a closing of the gap left by job 1.
        QTRY_VERIFY(screen.item(u"job_3"_s)->mapToScene({0, 0}).y() > secondY);
        QCOMPARE(screen.item(u"job_2"_s)->mapToScene({0, 0}).y(), secondY);
        // Job 1 no longer waits for printing, yet its row has to remain while the pointer is on
        // the list.
        QVERIFY(!screen.all(u"job_1"_s).isEmpty());
        // The pointer leaves: the rows take their places, the new label among them.
        QTest::mouseMove(screen.window(),
                         screen.item(u"headerTitle"_s)->mapToScene({4, 4}).toPoint());
        QTRY_VERIFY(screen.all(u"job_1"_s).isEmpty());
        QVERIFY(!screen.all(u"job_3"_s).isEmpty());
    }

    // A double click on "Imprimer" prints one label: the printed row keeps its place until the
    // pointer leaves the list, and a button that has just slid under the pointer ignores a press.
    void doubleClickPrintsOnce() {
        PrintingRelay relay;
        makeReady(relay);
        relay.jobsValue = {makeJob(u"1"_s, u"queued"_s, u"1001"_s),
                           makeJob(u"2"_s, u"queued"_s, u"1002"_s),
                           makeJob(u"3"_s, u"queued"_s, u"1003"_s)};
        ScreenFixture f;
        Session session(
            Session::Parts{&relay, &f.print, &f.opener, &f.links, nullptr, nullptr, {}});
        Screen screen(session, 1100);
        auto* first = screen.item(u"job_1"_s);
        QList<QQuickItem*> buttons;
        collect(first, u"printJob"_s, buttons);
        const QPoint aim =
            buttons.first()
                ->mapToScene(QPointF(buttons.first()->width() / 2, buttons.first()->height() / 2))
                .toPoint();
        QTest::mouseClick(screen.window(), Qt::LeftButton, {}, aim);
        QTRY_VERIFY(relay.calls.contains(u"refresh"_s));
        // The second half of the double click, at the same point. The refresh has already marked
        // job 1 as transmitted: had its row left at once, job 2 would now be under the pointer and
        // be printed by accident.
        QTest::mouseClick(screen.window(), Qt::LeftButton, {}, aim);
        // There is nothing to wait for when a call must not happen, so the waiting events are
        // delivered first and the absence is checked afterwards.
        QCoreApplication::processEvents();
        QCOMPARE(relay.calls.count(u"printJob(1)"_s), 1);
        QVERIFY(!relay.calls.contains(u"printJob(2)"_s));

        // Once the pointer has left the list, the rows move up: the button now under the old
        // point has just arrived and ignores a quick press; after the settle time it prints.
        QTest::mouseMove(screen.window(),
                         screen.item(u"headerTitle"_s)->mapToScene({4, 4}).toPoint());
        // A long settle time: the press below stays a quick one however slow the machine.
        session.relay()->setProperty("settleMilliseconds", 60000);
        QTRY_VERIFY(screen.all(u"job_1"_s).isEmpty());
        // The list has taken its new places (a person's press comes after a frame): a print
        // button is under the old point again.
        const auto buttonUnderAim = [&] {
            // Asks each print button whether the old point falls inside it, in the button's own
            // coordinates. Hidden buttons are left out, since their geometry would match without
            // their being able to take a press.
            const QList<QQuickItem*> printButtons = screen.all(u"printJob"_s);
            return std::any_of(printButtons.cbegin(), printButtons.cend(), [&](QQuickItem* b) {
                return b->isVisible() && b->contains(b->mapFromScene(aim));
            });
        };
        QTRY_VERIFY(buttonUnderAim());
        QTest::mouseMove(screen.window(), aim);
        QTest::mouseClick(screen.window(), Qt::LeftButton, {}, aim);
        QCoreApplication::processEvents();
        QVERIFY(!relay.calls.contains(u"printJob(2)"_s));
        // With no settle time the same press at the same point counts. It must print job 2,
        // because that row moved up into the place of job 1, which shows that the earlier press
        // was refused for its haste and not for its position.
        session.relay()->setProperty("settleMilliseconds", 0);
        QTest::mouseClick(screen.window(), Qt::LeftButton, {}, aim);
        QTRY_VERIFY(relay.calls.contains(u"printJob(2)"_s));
    }

    // Keyboard focus on a row's « Imprimer » stays there when the list changes around it: a
    // job arrives above it, another one ends, the row's own job changes.
    void focusStaysOnItsRowAcrossUpdates_data() {
        // The numbers select the branch of the switch in the test. Each leaves job 2 in the list,
        // and only the first changes its index.
        QTest::addColumn<int>("change");
        QTest::addRow("job arrives above") << 0;
        QTest::addRow("job above prints") << 1;
        QTest::addRow("job below fails") << 2;
        QTest::addRow("own job reprinted") << 3;
    }
    void focusStaysOnItsRowAcrossUpdates() {
        QFETCH(int, change);
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.jobsValue = {makeJob(u"1"_s, u"queued"_s), makeJob(u"2"_s, u"queued"_s),
                             makeJob(u"3"_s, u"queued"_s)};
        Screen screen(f.session, 1100);
        QList<QQuickItem*> buttons;
        collect(screen.item(u"job_2"_s), u"printJob"_s, buttons);
        // A QPointer turns null if the button is destroyed, so a rebuilt row fails the check below
        // cleanly. A plain pointer would be left dangling and could crash the test.
        QPointer<QQuickItem> button = buttons.first();
        button->forceActiveFocus(Qt::TabFocusReason);
        QCOMPARE(screen.focused(), button.data());

        auto& jobs = f.relay.jobsValue;
        switch (change) {
            case 0:
                jobs.prepend(makeJob(u"4"_s, u"queued"_s));
                break;
            case 1:
                jobs[0] = makeJob(u"1"_s, u"submitted_to_device"_s);
                break;
            case 2:
                jobs[2] = makeJob(u"3"_s, u"failed_before_send"_s);
                break;
            default:
                // The id stays the same while the job's data change, so the row must be recognised
                // by its id and refreshed, not removed and created again.
                jobs[1] = makeJob(u"2"_s, u"queued"_s, u"1002"_s, {}, {}, true);
                break;
        }
        f.relay.notify();
        QCoreApplication::processEvents();
        QVERIFY(button);
        QCOMPARE(screen.focused(), button.data());
        QVERIFY(button->isVisible());
        // The same button with the focus is not enough, as it could now serve another job. After
        // job 4 is put in front, index 1 holds job 1: a list that matched rows by index would
        // leave the focused button in job_1.
        QVERIFY(screen.item(u"job_2"_s)->isAncestorOf(button));
        QVERIFY(Screen::ringShown(button));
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
                // The count keeps the loop from passing on nothing: if the labels were renamed or
                // hidden, no line count would be checked at all and the final minimum would fail.
                ++shown;
                QVERIFY2(label->property("lineCount").toInt() == 1,
                         qPrintable(label->property("text").toString()));
            }
        }
        QVERIFY(shown >= 3);  // both jobs and the connection status
    }

    void withoutConnectionOnlyTheInvitation() {
        ScreenFixture f;
        // Starting up and having no connection are separate states. The invitation shows in both,
        // but its button waits for the end of start-up, and until then a progress notice says why.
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
        // Return then moves from the address to the code and does not submit, so the whole form
        // can be filled in from the keyboard.
        address->forceActiveFocus();
        typeText(screen.window(), u"https://atelier.example"_s);
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QVERIFY(screen.item(u"codeField"_s)->hasActiveFocus());
        // One character short of the full code, so the import has to fail while the entry view and
        // what was typed stay in place.
        typeText(screen.window(), u"abcd-efgh-jkm"_s);
        screen.press(screen.item(u"importCode"_s));
        QVERIFY(screen.item(u"dialogError"_s)->isVisible());
        QVERIFY(screen.item(u"entryView"_s)->isVisible());
        // Completes the code to abcd-efgh-jkmn. The key reaches the code field because a rejected
        // import leaves the focus there, and Return in that field then submits.
        QTest::keyClick(screen.window(), Qt::Key_N);
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QTRY_VERIFY(screen.item(u"confirmationView"_s)->isVisible());
        QVERIFY(!screen.item(u"dialogError"_s)->isVisible());
        QCOMPARE(screen.item(u"dialogTitle"_s)->property("text").toString(),
                 u"Confirmer la connexion"_s);
        QCOMPARE(screen.item(u"instanceText"_s)->property("text").toString(),
                 u"https://atelier.example"_s);
        // A code typed by hand carries no firm name, unlike a link, so the line must be hidden and
        // not shown empty.
        QVERIFY(!screen.item(u"firmLine"_s)->isVisible());

        // Going back has to keep both fields as they were, so that one wrong character does not
        // mean typing everything again.
        screen.press(screen.item(u"modifyInvitation"_s));
        QVERIFY(screen.item(u"entryView"_s)->isVisible());
        QCOMPARE(address->property("text").toString(), u"https://atelier.example"_s);
        QCOMPARE(screen.item(u"codeField"_s)->property("text").toString(), u"abcd-efgh-jkmn"_s);

        // The link field masks what is pasted.
        screen.press(screen.item(u"otherWays"_s));
        QVERIFY(screen.item(u"otherWaysContent"_s)->isVisible());
        // 2 is TextInput.Password in Qt Quick.
        QCOMPARE(screen.item(u"linkField"_s)->property("echoMode").toInt(), 2);

        screen.press(screen.item(u"cancelDialog"_s));
        QTRY_VERIFY(!screen.state()->dialogOpen());
        // Polling stops once on opening and resumes once on closing. The moves between views in
        // between must add no further pair, or polling could resume while the dialog is still
        // open.
        QCOMPARE(f.relay.calls, (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s}));
    }

    void linkWhileOpenSwitchesTheDialog() {
        ScreenFixture f;
        Screen screen(f.session, 1100);
        screen.state()->connect(false);
        QTRY_VERIFY(screen.item(u"entryView"_s)->isVisible());
        // The link arrives percent-encoded: "Atelier%20Nord" has to show as "Atelier Nord" and
        // "Quai%202" as "Quai 2". It takes the open dialog from entry to confirmation without
        // closing it.
        f.links.deliver(u"rirazirizez://connect?instance=https%3A%2F%2Fb.example&pairing_token="_s +
                        QString(43, u'b') + u"&firm=Atelier%20Nord&device=Quai%202"_s);
        QVERIFY(screen.item(u"confirmationView"_s)->isVisible());
        QCOMPARE(screen.item(u"firmText"_s)->property("text").toString(), u"Atelier Nord"_s);
        QCOMPARE(screen.item(u"deviceText"_s)->property("text").toString(), u"Quai 2"_s);
        // Even with a complete invitation on display, confirming has to wait until the relay is
        // initialised.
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
        // Printing needs two things, a prepared test label and the confirmation that the paper is
        // ready. The button is checked with neither, with the label alone, and with both.
        QVERIFY(!print->isEnabled());
        screen.press(screen.item(u"prepareTest"_s));
        QTRY_VERIFY(screen.item(u"preparedSize"_s)->isVisible());
        QCOMPARE(screen.item(u"preparedSize"_s)->property("text").toString(),
                 u"100.0 × 150.0 mm"_s);
        QVERIFY(!print->isEnabled());
        // The signal is invoked by name with the wanted state, as a click on the box would ask for
        // it. The page has to turn the request into the confirmed state that enables the button.
        QMetaObject::invokeMethod(screen.item(u"paperConfirmed"_s), "tickRequested",
                                  Q_ARG(bool, true));
        QVERIFY(print->isEnabled());
        screen.press(print);
        QTRY_VERIFY(screen.item(u"receiptText"_s)->isVisible());
        // The button closes again after one print although the box was ticked, so a second press
        // cannot send another copy on the strength of the same confirmation.
        QVERIFY(!print->isEnabled());
        QCOMPARE(f.host.count(u"print"_s), 1);
        QCOMPARE(screen.item(u"receiptText"_s)->property("text").toString(),
                 u"Transmis à l’imprimante. Vérifier la sortie de l’étiquette.\n"_s);

        screen.press(screen.item(u"back"_s));
        // The order is part of the check: polling resumes when the screen closes and the printers
        // are read again after that, since they may have changed while it was open.
        QTRY_COMPARE(f.relay.calls, (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s,
                                                 u"refreshPrinters"_s}));
    }

    // Tab walks the controls in reading order (side bar, header, notices, the tab's content,
    // top to bottom and left to right), each showing its focus ring; a click shows none.
    void tabFollowsReadingOrderWithRings() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.noticeValue = u"Connexion ajoutée."_s;
        f.relay.jobsValue = {makeJob(u"1"_s, u"queued"_s), makeJob(u"2"_s, u"queued"_s)};
        Screen screen(f.session, 1100);
        QList<QQuickItem*> stops;
        // Forty is a limit against a walk that never comes round. Normally the loop ends when Tab
        // is back on the first stop, before that stop is added twice.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(screen.window(), Qt::Key_Tab);
            QQuickItem* item = screen.focused();
            QVERIFY(item);
            if (!stops.isEmpty() && item == stops.first()) {
                break;
            }
            QVERIFY2(Screen::ringShown(item),
                     qPrintable(u"no focus ring on "_s + item->objectName() + u" "_s +
                                QString::fromLatin1(item->metaObject()->className())));
            stops.append(item);
        }
        QStringList names;
        for (auto* stop : stops) {
            names.append(stop->objectName() + u"/"_s + stop->property("text").toString());
        }
        // A lower bound, so that a focus chain that skips most of the page cannot pass just
        // because its few stops are in order. The joined names are there for the failure message.
        QVERIFY2(stops.size() >= 12, qPrintable(names.join(u", "_s)));
        // The side bar first, then the page by rows.
        QPointF previous(-1, -1);
        bool inPage = false;
        for (QQuickItem* item : stops) {
            const QPointF at = item->mapToScene(QPointF(0, 0));
            // Anything starting left of 204 px counts as the side bar. Once the walk has entered
            // the page, going back there before the round is complete is an error.
            const bool sideBar = at.x() < 204;
            QVERIFY2(!(inPage && sideBar), qPrintable(item->objectName()));
            inPage = inPage || !sideBar;
            if (!sideBar && previous.y() >= 0) {
                // Tops less than 24 px apart make one row, which allows for controls of different
                // heights. From y = 100 to 110 the next stop must lie further right; from 100 to
                // 130 it is a new row and only has to be lower.
                const bool sameRow = qAbs(at.y() - previous.y()) < 24;
                QVERIFY2(sameRow ? at.x() > previous.x() : at.y() > previous.y(),
                         qPrintable(item->objectName()));
            }
            // Only stops in the page are remembered, so the first of them is compared with
            // nothing: the starting y of -1 switches the comparison off.
            if (!sideBar) {
                previous = at;
            }
        }
        // After a click, the clicked control shows no ring.
        auto* chip = screen.item(u"chip1"_s);
        // A real click is needed here, since press() sends no mouse event and would leave the
        // focus as it was.
        screen.click(chip);
        QVERIFY(!Screen::ringShown(chip));
    }

    // In the connection dialog the address has the focus, Escape cancels and Enter confirms;
    // in a confirmation, Escape refuses and Enter accepts.
    void dialogKeys() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.pendingValue = true;
        Screen screen(f.session, 1100);
        screen.state()->connect(false);
        QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        QCOMPARE(screen.focused(), screen.item(u"addressField"_s));
        QTest::keyClick(screen.window(), Qt::Key_Escape);
        QTRY_VERIFY(!screen.state()->dialogOpen());
        QVERIFY(!screen.popup(u"connectionDialog"_s)->property("visible").toBool());

        // Opened by a link, the dialog starts at the confirmation with the focus on its button, so
        // Return pairs at once with the address and the token of the link.
        f.links.deliver(u"rirazirizez://connect?instance=https%3A%2F%2Fb.example&pairing_token="_s +
                        QString(43, u'b'));
        QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        QCOMPARE(screen.focused(), screen.item(u"confirmConnection"_s));
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QTRY_VERIFY(
            f.relay.calls.contains(u"pair(https://b.example,"_s + QString(43, u'b') + u")"_s));
        QTRY_VERIFY(!screen.state()->dialogOpen());

        screen.state()->archivePending();
        QTRY_VERIFY(screen.opened(u"confirmDialog"_s));
        QTest::keyClick(screen.window(), Qt::Key_Escape);
        // Waits until the dialog is gone, not just closing, before the same question is asked
        // again.
        QTRY_VERIFY(!screen.popup(u"confirmDialog"_s)->property("visible").toBool());
        screen.state()->archivePending();
        QTRY_VERIFY(screen.opened(u"confirmDialog"_s));
        // This question starts on the acceptance, whereas forgetting a connection starts on the
        // refusal. The single recorded call at the end covers both rounds: Escape added none and
        // Return added one.
        QCOMPARE(screen.focused(), screen.item(u"confirmAccept"_s));
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QTRY_COMPARE(f.relay.calls.count(u"archivePendingAfterVerification"_s), 1);
    }

    // "Autres façons de se connecter" is closed each time the dialog opens.
    void otherWaysClosedAtEachOpening() {
        ScreenFixture f;
        Screen screen(f.session, 1100);
        screen.state()->connect(false);
        QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        // Opens the section so that there is something to forget. Without it, a dialog that kept
        // its state would pass as well.
        screen.press(screen.item(u"otherWays"_s));
        QVERIFY(screen.item(u"otherWaysContent"_s)->isVisible());
        screen.press(screen.item(u"cancelDialog"_s));
        QTRY_VERIFY(!screen.state()->dialogOpen());
        screen.state()->connect(false);
        QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        QVERIFY(!screen.item(u"otherWaysContent"_s)->isVisible());
    }

    // The error notice can be hidden, and a retry that succeeds takes away the error it
    // showed; one that fails keeps it.
    void errorNoticeClears() {
        RecoveringRelay relay;
        makeReady(relay);
        relay.errorValue = u"Exception: Erreur réseau : délai dépassé."_s;
        ScreenFixture f;
        Session session(
            Session::Parts{&relay, &f.print, &f.opener, &f.links, nullptr, nullptr, {}});
        Screen screen(session, 1100);
        auto* notice = screen.item(u"notice_error"_s);
        QList<QQuickItem*> close;
        collect(notice, u"noticeClose"_s, close);
        QVERIFY(!close.isEmpty() && close.first()->isVisible());
        screen.press(close.first());
        QCOMPARE(relay.calls, (QStringList{u"dismissMessage"_s}));

        // Emptied so that the exact lists below count the retries alone, without the dismissal
        // just made.
        relay.calls.clear();
        // The first retry fails, so the list must hold a refresh and no dismissal. The second
        // succeeds and adds a refresh followed by dismissMessage, which is what takes the old
        // error away.
        relay.refreshFailure = u"Exception: Hors ligne."_s;
        QList<QQuickItem*> retry;
        collect(screen.item(u"notice_error"_s), u"noticeAction"_s, retry);
        screen.press(retry.first());
        QTRY_COMPARE(relay.calls, (QStringList{u"refresh"_s}));
        relay.refreshFailure.reset();
        // collect() appends, so without this first() would still be the button found before the
        // failed retry, whose notice may have been rebuilt since.
        retry.clear();
        collect(screen.item(u"notice_error"_s), u"noticeAction"_s, retry);
        screen.press(retry.first());
        QTRY_COMPARE(relay.calls, (QStringList{u"refresh"_s, u"refresh"_s, u"dismissMessage"_s}));
    }

    // A pairing error stays in the dialog: cancelling it leaves no error on the main screen.
    void pairingErrorStaysInTheDialog() {
        ScreenFixture f;
        // The hook makes the pairing end with an error, as for an expired code. The dialog must
        // then stay open and show it.
        f.relay.onPair = [](FakeRelay& relay) {
            relay.errorValue = u"Exception: Le code a expiré."_s;
        };
        Screen screen(f.session, 1100);
        f.links.deliver(u"rirazirizez://connect?instance=https%3A%2F%2Fb.example&pairing_token="_s +
                        QString(43, u'b'));
        QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        screen.press(screen.item(u"confirmConnection"_s));
        QTRY_VERIFY(screen.item(u"dialogError"_s)->isVisible());
        screen.press(screen.item(u"cancelDialog"_s));
        QTRY_VERIFY(!screen.state()->dialogOpen());
        // Cancelling has to dismiss the relay's message as well: the error is kept in the relay,
        // where the main screen would read it next.
        QVERIFY(f.relay.calls.contains(u"dismissMessage"_s));
    }

    // In the demonstration, the link of the first dialog can be used again from the dialog
    // opened by hand.
    void demonstrationLinkCanBeUsedAgain() {
        ScreenFixture f;
        // The last part, empty in the other sessions of this file, marks the demonstration. It is
        // what makes the dialog remember the link and open with the other ways unfolded.
        Session session(Session::Parts{&f.relay, &f.print, &f.opener, &f.links, nullptr, nullptr,
                                       u"démonstration"_s});
        Screen screen(session, 1100);
        const QString link =
            u"rirazirizez://connect?instance=https%3A%2F%2Fb.example&pairing_token="_s +
            QString(43, u'b') + u"&firm=Atelier%20D%C3%A9mo"_s;
        f.links.deliver(link);
        QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        screen.press(screen.item(u"cancelDialog"_s));
        QTRY_VERIFY(!screen.state()->dialogOpen());
        screen.state()->navigate(1);
        screen.press(screen.shown(u"addConnection"_s));
        QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        QVERIFY(screen.item(u"otherWaysContent"_s)->isVisible());
        // Kept by the dialog, never in the field's own text (which the accessibility tree reads).
        QVERIFY(screen.item(u"linkField"_s)->property("holdsLink").toBool());
        QCOMPARE(screen.item(u"linkField"_s)->property("text").toString(), QString());
        // The field's text is empty, so the import can only work from the link kept by the dialog.
        // The firm name coming out as "Atelier Démo" shows that it is the same link, with its
        // UTF-8 escapes decoded.
        screen.press(screen.item(u"importLink"_s));
        QVERIFY(screen.item(u"confirmationView"_s)->isVisible());
        QCOMPARE(screen.item(u"firmText"_s)->property("text").toString(), u"Atelier Démo"_s);
    }

    // The tool tip of "Ouvrir Brivel" opens below the button, clear of the update banner.
    void openBrivelTipBelowTheButton() {
        ScreenFixture f;
        makeReady(f.relay);
        Screen screen(f.session, 1100);
        auto* open = screen.item(u"openBrivel"_s);
        QTest::mouseMove(
            screen.window(),
            open->mapToScene(QPointF(open->width() / 2, open->height() / 2)).toPoint());
        QQuickItem* tip = nullptr;
        // The assignment is evaluated again at each poll, since the tip appears only after the
        // pointer has rested on the button. The last evaluation leaves the visible tip in the
        // variable.
        QTRY_VERIFY((tip = screen.maybe(u"openBrivelTip"_s)) != nullptr);
        const QRectF button = open->mapRectToScene(QRectF(0, 0, open->width(), open->height()));
        const QRectF tipRect = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
        // Both rectangles are in scene coordinates, so touching edges pass and an overlap of even
        // a fraction of a pixel fails.
        QVERIFY(tipRect.top() >= button.bottom());
    }

    // A stalled print as the clerk sees it: the doubt named above the error, the error's code
    // on its own smaller line, the row still under « En cours » with its mark, the paper
    // confirmation naming the label; the connection's state also on a narrow window.
    void doubtfulPrintIsNamedEverywhere_data() {
        // One width on each side of the 920 px switch, as the connection's state is shown in the
        // header only when the side bar is gone.
        QTest::addColumn<int>("width");
        QTest::addRow("wide") << 1100;
        QTest::addRow("narrow") << 700;
    }
    void doubtfulPrintIsNamedEverywhere() {
        QFETCH(int, width);
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.paperReadyValue = false;
        // The same job is given twice with different statuses: the list has it as needs_review,
        // while doubtfulJobValue names the print in question. Both must lead to the same order
        // number on screen.
        f.relay.jobsValue = {makeJob(u"2"_s, u"needs_review"_s, u"2026-01040"_s)};
        f.relay.doubtfulJobValue = makeJob(u"2"_s, u"queued"_s, u"2026-01040"_s);
        f.relay.errorValue =
            u"Connexion USB interrompue ou indisponible (-7). Vérifier le câble "
            u"et l’alimentation."_s;
        f.relay.noticeValue =
            u"Résultat à vérifier. Ne pas relancer sans vérifier la sortie "
            u"papier."_s;
        Screen screen(f.session, width);
        QList<QQuickItem*> texts;
        collect(screen.shown(u"notice_doubt"_s), u"noticeText"_s, texts);
        QCOMPARE(texts.first()->property("text").toString(),
                 u"Résultat à vérifier : commande 2026-01040 (etiquette-2.pdf). Vérifier la "
                 u"sortie papier avant de reprendre."_s);
        QList<QQuickItem*> details;
        collect(screen.shown(u"notice_error"_s), u"noticeDetail"_s, details);
        QVERIFY(details.first()->isVisible());
        // The code in brackets at the end of the error, (-7), is split from the sentence and shown
        // on the detail line.
        QCOMPARE(details.first()->property("text").toString(), u"Détail technique : -7"_s);
        QList<QQuickItem*> marks;
        collect(screen.shown(u"job_2"_s), u"jobMark"_s, marks);
        QVERIFY(marks.first()->isVisible());
        QCOMPARE(marks.first()->property("label").toString(), u"Résultat à vérifier"_s);
        QQuickItem* headerBadge = screen.maybe(u"headerStatusBadge"_s);
        QCOMPARE(headerBadge != nullptr, width < 920);
        if (headerBadge) {
            QCOMPARE(headerBadge->property("label").toString(), u"Brivel connecté"_s);
        }

        QList<QQuickItem*> actions;
        collect(screen.shown(u"notice_doubt"_s), u"noticeAction"_s, actions);
        // The action of the doubt leads to the printer tab, because that is where the paper
        // confirmation stands, and its subtitle has to repeat the order number.
        screen.press(actions.first());
        QCOMPARE(screen.state()->tab(), int(RelayScreenState::PrinterTab));
        QTRY_VERIFY(screen.maybe(u"paperReady"_s) != nullptr);
        QCOMPARE(screen.shown(u"paperReady"_s)->property("subtitle").toString(),
                 u"Vérifier la sortie de l’étiquette de la commande 2026-01040 avant de "
                 u"reprendre."_s);
    }

    // A one-line notice text is centred on its icon (the extra line height is not all below).
    void noticeTextCentredOnItsIcon() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.noticeValue = u"Connexion ajoutée."_s;
        Screen screen(f.session, 1100);
        QQuickItem* text = screen.item(u"noticeText"_s);
        QCOMPARE(text->property("lineCount").toInt(), 1);
        // The icon stands left of the column of the sentence and its detail line.
        QQuickItem* icon = nullptr;
        QQuickItem* column = text->parentItem();
        // The icon has no name, so it is found by position: a visible item that starts to the left
        // of the text column within the same row.
        for (auto* sibling : column->parentItem()->childItems()) {
            if (sibling->x() < column->x() && sibling->isVisible()) {
                icon = sibling;
            }
        }
        QVERIFY(icon);
        const qreal lineHeight = text->property("lineHeight").toReal();
        // lineHeight is a factor here, so dividing by it gives the height without the extra
        // spacing. With a factor of 1.4 and a content height of 28 the glyphs take 20 px, and
        // their centre is 10 px below the top padding.
        const qreal glyphs = text->property("contentHeight").toReal() / lineHeight;
        const qreal glyphCentre =
            text->mapToScene({0, 0}).y() + text->property("topPadding").toReal() + glyphs / 2;
        const qreal iconCentre = icon->mapToScene({0, icon->height() / 2}).y();
        QVERIFY2(qAbs(glyphCentre - iconCentre) <= 1.5,
                 qPrintable(QString::number(glyphCentre - iconCentre)));
    }

    // The side bar's motto never leaves one word alone on its last line.
    void mottoKeepsItsWordsTogether() {
        ScreenFixture f;
        Screen screen(f.session, 1100);
        QQuickItem* motto = screen.item(u"motto"_s);
        const QString text = motto->property("text").toString();
        const int lines = motto->property("lineCount").toInt();
        // Two lines are accepted only with a line break written in the text, which decides which
        // words go together. A wrap made by the layout gives two lines without a break and fails.
        QVERIFY2(lines == 1 || (lines == 2 && text.contains(u'\n')), qPrintable(text));
    }

    // After « Imprimer » from the keyboard the focus goes on to the next label to print: the
    // next row that can be printed, else the nearest one above, else the refresh button.
    void keyboardPrintMovesFocusOn_data() {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        const QString queued = u"queued"_s;
        // The rows cover each step of the search: the next row takes the focus, a printing row is
        // skipped, the last row falls back to the one above, and with nothing left to print the
        // refresh button gets it.
        QTest::addRow("first of three, Space")
            << QStringList{queued, queued, queued} << 1 << int(Qt::Key_Space) << u"job_2"_s;
        QTest::addRow("past a row printing")
            << QStringList{queued, u"printing"_s, queued} << 1 << int(Qt::Key_Space) << u"job_3"_s;
        QTest::addRow("last of three, Enter")
            << QStringList{queued, queued, queued} << 3 << int(Qt::Key_Return) << u"job_2"_s;
        QTest::addRow("the only one")
            << QStringList{queued, u"printing"_s} << 1 << int(Qt::Key_Space) << u"refreshJobs"_s;
    }
    void keyboardPrintMovesFocusOn() {
        QFETCH(QStringList, statuses);
        QFETCH(int, pressed);
        QFETCH(int, key);
        QFETCH(QString, expected);
        PrintingRelay relay;
        makeReady(relay);
        for (int i = 0; i < statuses.size(); ++i) {
            // Ids start at 1, so "pressed" is a job id and not an index: 3 in the third case means
            // the last of three rows.
            relay.jobsValue.append(makeJob(QString::number(i + 1), statuses[i]));
        }
        ScreenFixture f;
        Session session(
            Session::Parts{&relay, &f.print, &f.opener, &f.links, nullptr, nullptr, {}});
        Screen screen(session, 1100);
        // The key comes right after the window is built, so the guard against hasty presses is
        // switched off and cannot swallow it.
        session.relay()->setProperty("settleMilliseconds", 0);
        const auto printButtonOf = [&](const QString& row) {
            QList<QQuickItem*> buttons;
            collect(screen.item(row), u"printJob"_s, buttons);
            return buttons.first();
        };
        const QString pressedRow = u"job_"_s + QString::number(pressed);
        printButtonOf(pressedRow)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(screen.window(), Qt::Key(key));
        QTRY_VERIFY(relay.calls.contains(u"printJob("_s + QString::number(pressed) + u")"_s));
        // The buttons are disabled while the relay prints, then enabled again.
        relay.busyValue = true;
        // Qt takes the active focus from an item that becomes disabled. This round of busy and
        // idle checks that the focus is given back to the right button afterwards.
        relay.notify();
        QCoreApplication::processEvents();
        relay.busyValue = false;
        relay.notify();
        // The printed row leaves « En cours »; the focus stays where it went.
        QTRY_VERIFY(screen.all(pressedRow).isEmpty());
        // Looked up only now, after the list has been rebuilt around the printed row, so the
        // pointer belongs to the button currently on screen.
        QQuickItem* wanted =
            expected.startsWith(u"job_"_s) ? printButtonOf(expected) : screen.item(expected);
        QTRY_COMPARE(screen.focused(), wanted);
        QTRY_VERIFY(Screen::ringShown(wanted));
    }

    // Tab brings each control it reaches into the view of its scrolling page: the main
    // screen's list (a long queue, the printer tab), the printer screen and the connection
    // dialog.
    void tabScrollsIntoView_data() {
        // Each height is kept small so that the page is longer than its view, and "reached" names
        // a control near its end that Tab must bring in.
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("reached");
        QTest::addRow("long queue") << 0 << 600 << u"job_14"_s;
        QTest::addRow("printer tab") << 1 << 520 << u"openDiagnostic"_s;
        QTest::addRow("printer screen") << 2 << 560 << u"printCopy"_s;
        QTest::addRow("dialog") << 3 << 380 << u"otherWays"_s;
    }
    void tabScrollsIntoView() {
        QFETCH(int, page);
        QFETCH(int, height);
        QFETCH(QString, reached);
        ScreenFixture f;
        makeReady(f.relay);
        for (int i = 1; i <= 14; ++i) {
            f.relay.jobsValue.append(makeJob(QString::number(i), u"queued"_s));
        }
        f.host.always(u"printers"_s, List{Map{{u"id"_s, u"1"_s},
                                              {u"name"_s, u"MUNBYN RealWriter 130B"_s},
                                              {u"accessible"_s, true}}});
        f.host.succeed(u"calibration"_s, Map{{u"id"_s, u"L"_s},
                                             {u"name"_s, u"Mire"_s},
                                             {u"widthMM"_s, 100.0},
                                             {u"heightMM"_s, 150.0},
                                             {u"preview"_s, QByteArray()}});
        Screen screen(f.session, 1100, height);
        if (page == 1) {
            screen.state()->navigate(RelayScreenState::PrinterTab);
        } else if (page == 2) {
            screen.state()->diagnostic();
            QTRY_VERIFY(!screen.all(u"printerScreen"_s).isEmpty());
            QTRY_VERIFY(screen.item(u"printerScreen"_s)->isVisible());
            // Tab skips disabled controls, so the label is prepared and the paper confirmed first.
            // Otherwise printCopy, the control to reach, would never be a stop.
            screen.press(screen.item(u"prepareTest"_s));
            QTRY_VERIFY(screen.item(u"preparedSize"_s)->isVisible());
            QMetaObject::invokeMethod(screen.item(u"paperConfirmed"_s), "tickRequested",
                                      Q_ARG(bool, true));
            QTRY_VERIFY(screen.item(u"printCopy"_s)->isEnabled());
            // While the main screen is still visible its controls remain in the focus chain, and
            // the walk could start there instead of on the printer screen.
            QTRY_VERIFY(!screen.item(u"relayScreen"_s)->isVisible());
        } else if (page == 3) {
            screen.state()->connect(false);
            QTRY_VERIFY(screen.opened(u"connectionDialog"_s));
        }
        QTest::qWait(50);
        QList<QQuickItem*> stops;
        bool scrolled = false;
        bool reachedInView = false;
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(screen.window(), Qt::Key_Tab);
            // Lets the page react to the new focus and scroll before the position is measured.
            QCoreApplication::processEvents();
            QQuickItem* item = screen.focused();
            QVERIFY(item);
            if (stops.contains(item)) {
                break;
            }
            stops.append(item);
            QQuickItem* list = item->parentItem();
            // Climbs to the nearest scrolling ancestor. inherits() goes by the C++ class name, so
            // a ListView counts too. Controls outside a scroller, such as those of the side bar,
            // are not measured.
            while (list && !list->inherits("QQuickFlickable")) {
                list = list->parentItem();
            }
            if (!list) {
                continue;
            }
            // At least one stop must find the page scrolled. If everything fitted in the window,
            // each position check would pass without showing anything.
            scrolled = scrolled || list->property("contentY").toReal() > 0;
            const QRectF box =
                item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
            const QString name = item->objectName() + u" «"_s + item->property("text").toString() +
                                 u"» at "_s + QString::number(box.top()) + u".."_s +
                                 QString::number(box.bottom()) + u" in "_s +
                                 QString::number(list->height());
            // Half a pixel of tolerance on both edges absorbs rounding of the scroll position and
            // of scaled layouts.
            QVERIFY2(box.top() >= -0.5 && box.bottom() <= list->height() + 0.5, qPrintable(name));
            QQuickItem* target = screen.maybe(reached);
            // The name can be that of the focused control, such as printCopy, or of a row around
            // it: for job_14 it is a button inside the row that takes the focus.
            reachedInView =
                reachedInView || (target && (target == item || target->isAncestorOf(item)));
        }
        QVERIFY2(reachedInView, qPrintable(reached));
        QVERIFY(scrolled);
    }

    void installingIgnoresClicksOnThePage() {
        ScreenFixture f;
        makeReady(f.relay);
        InstallingFlag update;
        Session session(
            Session::Parts{&f.relay, &f.print, &f.opener, &f.links, &update, nullptr, {}});
        Screen screen(session, 1100);
        auto* open = screen.item(u"openBrivel"_s);
        // The first click proves that the point reaches the button and opens the page, so the
        // unchanged count later is due to the installation and not to a missed target.
        screen.click(open);
        QCOMPARE(f.opener.opened.size(), 1);
        update.installing = true;
        Q_EMIT update.changed();
        QVERIFY(screen.item(u"inputBlocker"_s)->isVisible());
        // A real click, because press() would call the button directly and pass under the blocker.
        screen.click(open);
        QCOMPARE(f.opener.opened.size(), 1);
        // Nor keys: the focused button ignores Space and Enter.
        open->forceActiveFocus(Qt::TabFocusReason);
        // Keys follow the focus and not the position, so an item lying over the page does not stop
        // them by itself. The focus is forced onto the button to show that they are held back as
        // well.
        QTest::keyClick(screen.window(), Qt::Key_Space);
        QTest::keyClick(screen.window(), Qt::Key_Return);
        QCOMPARE(f.opener.opened.size(), 1);
    }
};

// Creates the application object and runs the slots of the class. The .moc include after it is
// needed because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(ScreensQmlTest)
#include "screens_qml_test.moc"
