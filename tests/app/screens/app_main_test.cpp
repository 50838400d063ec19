// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_main.h"
#include "channel/binary_messenger.h"
#include "platform/link_receiver.h"
#include "platform/url_opener.h"
#include "providers/update_state.h"
#include "screens/session.h"
#include "services/memory_secure_store.h"
#include "support/scripted_printer_host.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Whether Qt's TLS plug-in is mapped in this process (nothing when that cannot be read).
std::optional<bool> tlsLibraryLoaded() {
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return maps.readAll().contains("/tls/libq");
}

}  // namespace

class NoBrowser : public UrlOpener {
public:
    bool open(const QUrl&) override { return false; }
};

// What the host program gives the application: a printer channel with no printer, a secure
// store in memory, no browser.
struct HostSide {
    BinaryMessenger messenger;
    ScriptedPrinterHost host{messenger};
    MemorySecureStore store;
    NoBrowser opener;
    LinkReceiver links;

    HostSide() { host.always(u"printers"_s, ChannelValue::List{}); }
    AppPlatform platform() {
        AppPlatform platform;
        platform.messenger = &messenger;
        platform.secureStore = &store;
        platform.urlOpener = &opener;
        platform.links = &links;
        return platform;
    }
};

class AppMainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensTheWindowAndDisposesOfTheStates() {
        HostSide side;
        ScriptedPrinterHost& host = side.host;
        AppPlatform platform = side.platform();
        platform.demoNotice = u"Démonstration"_s;
        QQmlApplicationEngine engine;
        {
            AppMain app(platform, engine);
            QQuickWindow* window = app.window();
            QVERIFY(window);
            // The states' work waits for the first frame: nothing was asked of the printer
            // channel when it comes.
            // Nor are the tabs' contents built: the first frame shows the frame of the screen.
            int printerCallsAtFirstFrame = -1;
            bool tabBuiltAtFirstFrame = false;
            // Nor is the TLS library loaded: it waits for the first request.
            std::optional<bool> tlsLoadedAtFirstFrame;
            connect(
                window, &QQuickWindow::frameSwapped, window,
                [&] {
                    if (printerCallsAtFirstFrame < 0) {
                        printerCallsAtFirstFrame = host.count(u"printers"_s);
                        tabBuiltAtFirstFrame =
                            window->findChild<QObject*>(u"connectPanel"_s) != nullptr;
                        tlsLoadedAtFirstFrame = tlsLibraryLoaded();
                    }
                },
                Qt::DirectConnection);
            QVERIFY(!window->findChild<QObject*>(u"connectPanel"_s));
            QVERIFY(!app.started());
            QVERIFY(!app.session().relay()->initialized());
            bool ranAfterStart = false;
            app.whenStarted([&] { ranAfterStart = app.started(); });
            QVERIFY(!ranAfterStart);
            QCOMPARE(window->title(), u"Brivel Print — Démonstration"_s);
            // The window and its minimum size fit the screen's free room: on a full-HD screen,
            // 1100 × 760 at the normal scale, less at twice the scale.
            const QRect room = window->screen()->availableGeometry();
            const QSize minimum = window->minimumSize();
            QVERIFY2(minimum.width() <= room.width() && minimum.height() <= room.height(),
                     qPrintable(u"%1×%2"_s.arg(minimum.width()).arg(minimum.height())));
            QVERIFY(window->width() <= room.width() && window->height() <= room.height());
            if (room.height() >= 900) {
                QCOMPARE(minimum, QSize(880, 650));
                QVERIFY(window->width() >= 1100);
                QVERIFY(window->height() >= 760);
            }
            QCOMPARE(QLocale().language(), QLocale::French);
            QTRY_VERIFY(app.session().relay()->initialized());
            QVERIFY(app.started());
            QVERIFY(ranAfterStart);
            if (printerCallsAtFirstFrame >= 0) {
                QCOMPARE(printerCallsAtFirstFrame, 0);
                QVERIFY(!tabBuiltAtFirstFrame);
                QVERIFY(!tlsLoadedAtFirstFrame.value_or(false));
            }
            // Once started, the shown tab is built; the dialogs wait until they are asked for.
            QTRY_VERIFY(window->findChild<QObject*>(u"connectPanel"_s));
            QVERIFY(!window->findChild<QObject*>(u"connectionDialog"_s));
        }
        QVERIFY(engine.rootObjects().isEmpty());
    }

    // Where the system's package manager updates the program, the window has no update strip
    // and asks no release server.
    void updatedBySystemShowsNoUpdateStrip() {
        HostSide side;
        AppPlatform platform = side.platform();
        platform.updatedBySystem = true;
        QQmlApplicationEngine engine;
        AppMain app(platform, engine);
        QTRY_VERIFY(app.started());
        QVERIFY(app.session().banner() == nullptr);
        QVERIFY(!app.updateState().checking());
        QObject* strip = app.window()->findChild<QObject*>(u"bannerText"_s);
        QVERIFY(strip == nullptr || !strip->parent()->property("visible").toBool());
    }
};

QTEST_MAIN(AppMainTest)
#include "app_main_test.moc"
