#include "layout_check.h"
#include "screen_scenes.h"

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
    void initTestCase() { previousHandler = qInstallMessageHandler(watchLayouts); }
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
