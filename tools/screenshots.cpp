// brivel-screenshots: renders each main view of the screens to a PNG file, with the relay in
// chosen states and the printer screen on a scripted printer host, for a person to look at.
// Usage: brivel-screenshots [OUT_DIR]   (default: ./screenshots)

#include "app/screens/screen_fixture.h"
#include "label/make_calibration_label.h"
#include "label/render_preview.h"
#include "screens/relay_screen_state.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

QString outDir;

QDateTime today(int hour, int minute) {
    return QDateTime(QDate::currentDate(), QTime(hour, minute));
}

// A connected station with a queue holding jobs of every section.
void withQueue(FakeRelay& relay) {
    makeReady(relay);
    relay.automaticValue = true;
    relay.lastSyncValue = today(9, 41);
    relay.connectionsValue.append(
        makeConnection(u"Brivel Nord"_s, u"12"_s, u"https://nord.exemple.brivel.fr"_s));
    const QDateTime created(QDate::currentDate(), QTime(8, 12));
    relay.jobsValue = {
        makeJob(u"101"_s, u"queued"_s, u"10482"_s, u"Colissimo"_s, created),
        makeJob(u"102"_s, u"printing"_s, u"10483"_s, u"Chronopost"_s, created.addSecs(300)),
        makeJob(u"103"_s, u"queued"_s, {}, {}, {}, true),
        makeJob(u"104"_s, u"needs_review"_s, u"10470"_s, u"DPD"_s, created.addSecs(-3600)),
        makeJob(u"105"_s, u"failed_before_send"_s, u"10471"_s, u"Colissimo"_s,
                created.addSecs(-3000), false, u"Imprimante déconnectée pendant l’envoi."_s),
        makeJob(u"106"_s, u"submitted_to_device"_s, u"10460"_s, u"Colissimo"_s,
                created.addSecs(-7200)),
        makeJob(u"107"_s, u"resolved"_s, u"10461"_s, u"Mondial Relay"_s, created.addSecs(-7300)),
        makeJob(u"108"_s, u"cancelled"_s, u"10462"_s, {}, created.addSecs(-7400)),
    };
}

class Shot {
public:
    ScreenFixture f;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    explicit Shot(int width, int height) : width_(width), height_(height) {}

    void load() {
        engine.addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Brivel/screens/RiraziRizezApp.qml"_s));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        window->resize(width_, height_);
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::exit(1);
        }
    }
    RelayScreenState* state() const { return window->findChild<RelayScreenState*>(); }
    void settle(int milliseconds = 250) const { QTest::qWait(milliseconds); }
    void save(const QString& name) const {
        settle();
        const QString path = QDir(outDir).filePath(name + u".png"_s);
        if (!window->grabWindow().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        std::printf("%s\n", qPrintable(path));
    }

private:
    int width_;
    int height_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"screenshots"_s;
    QDir().mkpath(outDir);

    {
        Shot shot(1100, 760);
        shot.f.relay.initializedValue = true;
        shot.load();
        shot.save(u"01-no-connection"_s);
    }
    for (int section = 0; section < 3; ++section) {
        Shot shot(1100, 900);
        withQueue(shot.f.relay);
        shot.load();
        shot.state()->setSection(section);
        shot.save(u"02-queue-section-%1"_s.arg(section));
    }
    {
        Shot shot(1100, 760);
        withQueue(shot.f.relay);
        shot.f.relay.automaticValue = false;
        shot.f.relay.pendingValue = true;
        shot.f.relay.noticeValue = u"Résultat à vérifier. Aucun nouvel envoi automatique."_s;
        shot.f.relay.printerIssueValue =
            u"Imprimante déconnectée. Vérifier le câble USB et l’alimentation."_s;
        shot.load();
        shot.save(u"03-pending-notice"_s);
    }
    {
        Shot shot(1100, 760);
        withQueue(shot.f.relay);
        shot.load();
        shot.state()->navigate(1);
        shot.save(u"04-connections"_s);
    }
    {
        Shot shot(1100, 760);
        shot.load();
        shot.state()->connect(false);
        shot.settle();
        shot.save(u"05-dialog-entry"_s);
    }
    {
        Shot shot(1100, 760);
        shot.load();
        shot.f.links.deliver(
            u"rirazirizez://connect?instance=https%3A%2F%2Fatelier.exemple.brivel.fr&pairing_token="_s +
            QString(43, u'x') + u"&firm=Atelier%20Brivel&device=Poste%20exp%C3%A9dition"_s);
        shot.settle();
        shot.save(u"06-dialog-confirmation"_s);
    }
    {
        Shot shot(1100, 760);
        withQueue(shot.f.relay);
        shot.f.relay.printersValue.append(makePrinter(u"21"_s, false));
        shot.load();
        shot.state()->navigate(2);
        shot.save(u"07-printer-tab"_s);
    }
    {
        Shot shot(1100, 900);
        withQueue(shot.f.relay);
        const auto calibration = label::makeCalibrationLabel(100, 150);
        shot.f.host.always(u"printers"_s, List{Map{{u"id"_s, u"17"_s},
                                                   {u"name"_s, u"MUNBYN RealWriter 130B"_s},
                                                   {u"accessible"_s, true}},
                                               Map{{u"id"_s, u"21"_s},
                                                   {u"name"_s, u"MUNBYN RealWriter 130B"_s},
                                                   {u"accessible"_s, false},
                                                   {u"error"_s, u"Accès USB impossible (-3)."_s}}});
        shot.f.host.always(u"calibration"_s,
                           Map{{u"id"_s, u"L1"_s},
                               {u"name"_s, u"Étiquette de calibration · 130B-white1-v2"_s},
                               {u"widthMM"_s, calibration.widthMM},
                               {u"heightMM"_s, calibration.heightMM},
                               {u"preview"_s, label::renderPreview(calibration)}});
        shot.load();
        shot.state()->navigate(2);
        shot.state()->diagnostic();
        shot.settle();
        shot.f.session.printer()->selectPrinter(u"17"_s);
        shot.f.session.printer()->prepareTest();
        shot.settle();
        shot.f.session.printer()->confirmPaper(true);
        shot.save(u"08-printer-screen"_s);
    }
    {
        Shot shot(880, 700);
        withQueue(shot.f.relay);
        shot.load();
        shot.save(u"09-narrow-queue"_s);
    }
    return 0;
}
