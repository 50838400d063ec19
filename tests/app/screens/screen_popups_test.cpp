// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen_fixture.h"
#include "screens/relay_screen_state.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

// Walks the item tree depth first and returns the first visible item with this object name, or
// null. isVisible() is false for an item inside a hidden parent too, so a field on a page that is
// not shown is never returned.
QQuickItem* find(QQuickItem* from, const QString& name) {
    QList<QQuickItem*> waiting{from};
    while (!waiting.isEmpty()) {
        QQuickItem* item = waiting.takeFirst();
        if (item->objectName() == name && item->isVisible()) {
            return item;
        }
        // Children go in front of the items still waiting, which keeps the order depth first: with
        // A and B waiting, taking A leaves A1, A2, B.
        waiting = item->childItems() + waiting;
    }
    return nullptr;
}

QObject* popupOf(QQuickWindow* window, const QString& name) {
    // A drop-down field's list.
    if (QQuickItem* field = find(window->contentItem(), name)) {
        // The field's box property holds the control and the control's popup property the list, so
        // both are read by name without their C++ types.
        return field->property("box").value<QObject*>()->property("popup").value<QObject*>();
    }
    // A dialog is a QObject outside the item tree, so the search runs over the window's object
    // tree. It is found whether open or closed.
    return window->findChild<QObject*>(name);
}

}  // namespace

// Every popup and dialog is drawn opaque by the software renderer (machines without a graphics
// processor): what lies behind never shows through it.
class ScreenPopupsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The graphics API has to be chosen before the first window is made; Qt ignores a later
    // choice.
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void popupsAreOpaque_data() {
        QTest::addColumn<QString>("popup");
        // The value of each row is both the object name that popupOf() looks for and the key to
        // the branch that brings the popup up.
        QTest::addRow("printer drop-down") << u"printerChoice"_s;
        QTest::addRow("paper drop-down") << u"paperChoice"_s;
        QTest::addRow("connection dialog") << u"connectionDialog"_s;
        QTest::addRow("removal question") << u"confirmDialog"_s;
    }
    void popupsAreOpaque() {
        QFETCH(QString, popup);
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.printersValue = {makePrinter(u"17"_s), makePrinter(u"18"_s)};
        f.host.always(u"printers"_s, List{Map{{u"id"_s, u"1"_s},
                                              {u"name"_s, u"MUNBYN RealWriter 130B"_s},
                                              {u"accessible"_s, true}}});
        QQmlEngine engine;
        // Declared after the engine, so the window is destroyed first, while the engine of its
        // objects is still alive.
        std::unique_ptr<QQuickWindow> window(openFrameWindow(engine, 1100, 760));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // On another renderer the test would pass without having checked the software one.
        QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        auto* state = window->findChild<RelayScreenState*>();
        if (popup == u"printerChoice"_s) {
            state->navigate(2);
        } else if (popup == u"paperChoice"_s) {
            state->diagnostic();
        } else if (popup == u"connectionDialog"_s) {
            state->connect(false);
        } else {
            state->forget(f.relay.connectionsValue.first().key());
        }
        QObject* shown = nullptr;
        // The page or dialog may appear after some turns of the event loop, so the lookup is
        // repeated; the assignment keeps the last result for the lines below.
        QTRY_VERIFY((shown = popupOf(window.get(), popup)) != nullptr);
        QMetaObject::invokeMethod(shown, "open");
        // "opened" turns true once the opening transition has ended. A popup still fading in would
        // let the sheet through.
        QTRY_VERIFY(shown->property("opened").toBool());
        auto* background = shown->property("background").value<QQuickItem*>();
        QVERIFY(background);
        // Inside its rounded corners.
        const QRectF area = QRectF(background->mapToScene(QPointF(0, 0)),
                                   QSizeF(background->width(), background->height()))
                                .adjusted(26, 8, -26, -8);
        // An empty area would give the loops below no pixel to look at, and the test would pass
        // for nothing.
        QVERIFY2(area.width() > 20 && area.height() > 10, "the popup is too small to check");
        // Whatever lies behind: a magenta sheet over the page, under the popups' layer.
        QQmlComponent sheetComponent(&engine);
        sheetComponent.setData("import QtQuick\nRectangle { color: \"#ff00ff\" }", QUrl());
        std::unique_ptr<QObject> sheetObject(sheetComponent.create());
        auto* sheet = qobject_cast<QQuickItem*>(sheetObject.get());
        QVERIFY(sheet);
        // This sets the visual parent; sheetObject still owns the sheet and, declared last,
        // deletes it before the window goes.
        sheet->setParentItem(window->contentItem());
        sheet->setSize(window->contentItem()->size());
        // Above its siblings in the content item. It must stay below the overlay that holds the
        // popups, or it would cover the popup itself.
        sheet->setZ(999999);
        const QImage drawn = window->grabWindow();
        // Rounding outwards may pass the edge of the image, so the rectangle is cut to what
        // pixelColor() can read.
        const QRect pixels = area.toAlignedRect().intersected(drawn.rect());
        int differing = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                // The thresholds also catch a sheet seen through a faint layer: (255, 51, 255)
                // counts, white does not because its green is 255.
                differing += pixel.red() > 200 && pixel.blue() > 200 && pixel.green() < 60 ? 1 : 0;
            }
        }
        QVERIFY2(differing == 0,
                 qPrintable(u"%1 pixels of the page show through"_s.arg(differing)));
    }
};

QTEST_MAIN(ScreenPopupsTest)
#include "screen_popups_test.moc"
