// SPDX-License-Identifier: GPL-3.0-or-later
#include "layout_check.h"
#include "screen_scenes.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// The layouts' own complaints: a layout that loops settles wherever its last pass left it,
// differently from one sequence to the next.
QStringList layoutLoops;
QtMessageHandler previousHandler = nullptr;

void watchLayouts(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(u"Polish loop"_s) || message.contains(u"Binding loop"_s)) {
        layoutLoops.append(message);
    }
    previousHandler(type, context, message);
}

}  // namespace

// Every scene of the screens, at each window size (and, run a second time, at twice the
// scale): no texts or buttons overlap, no text is cut, every dialog fits its window, and no
// layout loops.
class ScreenLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // The geometry below was measured in DejaVu Sans, the font the package depends on; in
        // another font texts have other widths and the scenes other layouts.
        const QString family = QFontInfo(QGuiApplication::font()).family();
        QVERIFY2(family == u"DejaVu Sans"_s,
                 qPrintable(u"the screens are drawn in « %1 » instead of DejaVu Sans: install the "
                            "package fonts-dejavu-core (scripts/setup does)"_s.arg(family)));
        previousHandler = qInstallMessageHandler(watchLayouts);
    }
    void init() { layoutLoops.clear(); }

    void layoutHolds_data() {
        QTest::addColumn<int>("scene");
        QTest::addColumn<QSize>("size");
        const auto all = scenes::all();
        for (int i = 0; i < all.size(); ++i) {
            for (const QSize size : scenes::sizes()) {
                QTest::addRow("%s %dx%d", all[i].name, size.width(), size.height()) << i << size;
            }
        }
    }
    void layoutHolds() {
        QFETCH(int, scene);
        QFETCH(QSize, size);
        const StagedScene staged(scenes::all().at(scene), size);
        QStringList faults = layout_check::faults(staged.window.window());
        faults.append(layoutLoops);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The outcome of an action on the printer screen shows in view, without scrolling, and
    // only the latest one: after a bad PDF, no "Transmis" line from the print before.
    void printerOutcomeInView_data() {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("receipt");
        QTest::addColumn<bool>("error");
        QTest::addRow("bad PDF after a print") << u"printer-screen-bad-pdf"_s << false << true;
        QTest::addRow("failed print") << u"printer-screen-to-check"_s << true << true;
        QTest::addRow("nothing sent") << u"printer-screen-not-sent"_s << true << false;
        QTest::addRow("sent") << u"printer-screen-sent"_s << true << false;
    }
    void printerOutcomeInView() {
        QFETCH(QString, scene);
        QFETCH(bool, receipt);
        QFETCH(bool, error);
        for (const Scene& chosen : scenes::all()) {
            if (QString::fromLatin1(chosen.name) != scene) {
                continue;
            }
            for (const QSize size : scenes::sizes()) {
                const StagedScene staged(chosen, size);
                const SceneWindow& window = staged.window;
                QQuickItem* page = window.item(u"printerScreen"_s);
                QVERIFY(page);
                const QRectF view =
                    page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
                for (const auto& [name, wanted] :
                     {std::pair{u"receiptText"_s, receipt}, std::pair{u"printerError"_s, error}}) {
                    QQuickItem* text = window.item(name);
                    QCOMPARE(text != nullptr, wanted);
                    if (text) {
                        const QRectF box =
                            text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
                        QVERIFY2(view.contains(box), qPrintable(name));
                    }
                }
            }
        }
    }

    // Nothing moves under the pointer after a click: once the click has had its effect (the
    // relay's answer included) and the screen has settled, the point of the click shows the
    // same control, or none.
    void clickLeavesTheControlUnderThePointer_data() {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<int>("answer");
        QTest::addRow("Imprimer on a row") << u"queue-in-progress"_s << u"printJob"_s << 0;
        QTest::addRow("Imprimer under a strip that goes")
            << u"queue-after-pairing"_s << u"printJob"_s << 0;
        QTest::addRow("Utiliser cette connexion") << u"connections"_s << u"useConnection"_s << 1;
        QTest::addRow("chip À vérifier") << u"queue-in-progress"_s << u"chip1"_s << -1;
        QTest::addRow("chip Historique") << u"queue-in-progress"_s << u"chip2"_s << -1;
        QTest::addRow("chip En cours") << u"queue-history"_s << u"chip0"_s << -1;
        QTest::addRow("paper check box") << u"printer-tab"_s << u"paperReady"_s << 2;
    }
    void clickLeavesTheControlUnderThePointer() {
        QFETCH(QString, scene);
        QFETCH(QString, clicked);
        QFETCH(int, answer);
        for (const Scene& chosen : scenes::all()) {
            if (QString::fromLatin1(chosen.name) != scene) {
                continue;
            }
            for (const QSize size : scenes::sizes()) {
                StagedScene staged(chosen, size);
                SceneWindow& window = staged.window;
                QQuickItem* button = window.item(clicked);
                QVERIFY(button);
                const QPoint point =
                    button->mapToScene(QPointF(button->width() / 2, button->height() / 2))
                        .toPoint();
                QPointer<QQuickItem> before = layout_check::controlAt(window.window(), point);
                QVERIFY(before);
                const QString beforeName = layout_check::nameOf(before);
                const QPointF placed = before->mapToScene(QPointF(0, 0));
                staged.states.frame.relay()->setProperty("settleMilliseconds", 0);
                QTest::mouseMove(window.window(), point);
                QTest::mouseClick(window.window(), Qt::LeftButton, {}, point);
                window.settle();
                // What the relay does on that click.
                FakeRelay& relay = staged.states.relay;
                if (answer == 0) {
                    // The label printed, and the one printing meanwhile is done too: the next
                    // queued row would take the printed row's place.
                    relay.jobsValue[0] = makeJob(u"101"_s, u"submitted_to_device"_s, u"10482"_s);
                    relay.jobsValue[1] = makeJob(u"102"_s, u"submitted_to_device"_s, u"10483"_s);
                    // A strip above the list (the new connection's name) goes with the print.
                    relay.noticeValue.reset();
                } else if (answer == 1) {
                    relay.activeValue = relay.connectionsValue.last();
                } else if (answer == 2) {
                    relay.paperReadyValue = !relay.paperReadyValue;
                }
                relay.notify();
                window.settle();
                // Past the time the rows of the queue hold their places after a print.
                QTest::qWait(20);
                window.settle();
                QQuickItem* after = layout_check::controlAt(window.window(), point);
                // The printed row stays where it was, whatever goes away above the list.
                if (answer == 0 && before) {
                    QCOMPARE(before->mapToScene(QPointF(0, 0)), placed);
                }
                const QString afterName = after ? layout_check::nameOf(after) : QString();
                QVERIFY2(!after || after == before.data(),
                         qPrintable(QStringLiteral("%1 at %2,%3 (%4×%5): %6 now under the pointer")
                                        .arg(beforeName)
                                        .arg(point.x())
                                        .arg(point.y())
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(afterName)));
            }
        }
    }

    // The update banner: on the low surface colour, 16 by 8 inside, text buttons, and its text
    // and button wrap onto two lines rather than squeezing the text.
    void bannerLooksAsDesigned() {
        SceneStates states;
        scenes::all().first().prepare(states);
        states.banner.text = u"Brivel Print 1.4.0+13 est disponible."_s;
        states.banner.buttonLabel = u"Mettre à jour"_s;
        SceneWindow window(states, QSize(1100, 760));
        QQuickItem* banner = window.item(u"updateBanner"_s);
        QQuickItem* text = window.item(u"bannerText"_s);
        QQuickItem* button = window.item(u"bannerButton"_s);
        QVERIFY(banner && text && button);
        // The low surface container of the scheme derived from the accent.
        QCOMPARE(banner->property("color").value<QColor>(), QColor::fromRgba(0xFFF1F3FA));
        QCOMPARE(text->mapToItem(banner, QPointF(0, 0)).x(), 16.0);
        QCOMPARE(button->property("kind").toString(), u"text"_s);
        const qreal top = qMin(text->mapToItem(banner, QPointF(0, 0)).y(),
                               button->mapToItem(banner, QPointF(0, 0)).y());
        QCOMPARE(top, 8.0);
    }
};

QTEST_MAIN(ScreenLayoutTest)
#include "screen_layout_test.moc"
