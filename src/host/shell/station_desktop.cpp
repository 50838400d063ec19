// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/station_desktop.h"

#include "providers/relay_state.h"
#include "screens/relay_screen_state.h"
#include "shell/desktop_notifications.h"
#include "shell/station_shutdown.h"
#include "shell/station_tray.h"
#include "shell/window_frame.h"
#include "shell/x11_desktop.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace {

// Copies the relay's state into a snapshot and ties it to the window, the notifications, the tray
// icon and the closing of the window. RelayState::changed runs one function, follow, which updates
// StationAttention first and then derives the title, the urgency and the icon from it. Notices go
// another way: StationAttention passes them to its output callback, which remembers for each cause
// the tab a click must open. TrayPresence creates and deletes the icon while the program runs, and
// what a close does depends on whether an icon exists at that moment.
StationSnapshot::Job jobOf(const RelayJob& job) {
    return {job.orderNumber().value_or(QString()), job.filename()};
}

// Brings the window forward, on the tab given (or the one shown when negative).
void bringForward(QQuickWindow& window, int tab) {
    // Only a minimized or hidden window is shown anew: showNormal() on a maximized one would
    // shrink it.
    if (window.visibility() == QWindow::Minimized || window.visibility() == QWindow::Hidden) {
        window.showNormal();
    }
    window.raise();
    window.requestActivate();
    if (tab >= 0) {
        if (auto* screen = window.findChild<RelayScreenState*>()) {
            if (screen->tab() != tab) {
                screen->navigate(tab);
            }
        }
    }
}

// The question before the station stops, over the window; answered by the person.
class StopDialog : public QObject {
    Q_OBJECT

public:
    StopDialog(QQuickWindow& window, std::function<void()> stop)
        : QObject(&window), window_(window), stop_(std::move(stop)) {}

    // False when the question cannot be shown: the window then closes as it would without.
    bool ask(bool printing) {
        // A second close while the question is open counts as asked, so the window stays and no
        // second dialog is created.
        if (dialog_ != nullptr) {
            return true;
        }
        // The component needs the engine that runs the window's own QML. It may be known through
        // the content item or only through the window, so both are tried.
        QQmlEngine* engine = qmlEngine(window_.contentItem());
        if (engine == nullptr) {
            engine = qmlEngine(&window_);
        }
        if (engine == nullptr) {
            return false;
        }
        QQmlComponent component(engine,
                                QUrl(QStringLiteral("qrc:/brivel-shell/StopStationDialog.qml")));
        QObject* dialog = component.createWithInitialProperties(
            {{QStringLiteral("parent"), QVariant::fromValue(window_.contentItem())},
             {QStringLiteral("title"), StopQuestion::title},
             {QStringLiteral("message"), StopQuestion::text(printing)},
             {QStringLiteral("refuseText"), StopQuestion::refuse},
             {QStringLiteral("acceptText"), StopQuestion::accept}});
        if (dialog == nullptr) {
            return false;
        }
        // The object returned by the component belongs to the caller. The "parent" property above
        // only places the dialog in the scene; this call gives it an owner, so it goes with the
        // window at the latest.
        dialog->setParent(this);
        dialog_ = dialog;
        // The signal is declared in QML and has no C++ member to point to, hence the connection by
        // name.
        connect(dialog, SIGNAL(answered(bool)), this, SLOT(answered(bool)));
        QMetaObject::invokeMethod(dialog, "open");
        return true;
    }

private Q_SLOTS:
    // Runs inside the dialog's own signal, so the dialog is deleted later and not here. Clearing
    // dialog_ at once lets the next close ask again. A refusal needs nothing more: the close was
    // already turned down when the question opened.
    void answered(bool accepted) {
        if (dialog_ != nullptr) {
            dialog_->deleteLater();
            dialog_ = nullptr;
        }
        if (accepted) {
            stop_();
        }
    }

private:
    QQuickWindow& window_;
    std::function<void()> stop_;
    QPointer<QObject> dialog_;
};

// The icon in the notification area for as long as the desktop has one: a panel may start after
// the program or go away while it runs (the platform tells neither, so it is asked every few
// seconds).
class TrayPresence : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kCheckEvery{3};

    explicit TrayPresence(QObject* parent) : QObject(parent) {
        connect(&check_, &QTimer::timeout, this, &TrayPresence::_check);
        check_.start(kCheckEvery);
        // The first check runs before anyone can be connected to appeared(), so the creator must
        // look at tray() itself for an icon that exists from the start.
        _check();
    }

    StationTray* tray() const { return tray_; }

Q_SIGNALS:
    void appeared(StationTray* tray);
    void disappeared();

private:
    void _check() {
        const bool available = StationTray::available();
        if (available && tray_ == nullptr) {
            tray_ = new StationTray(this);
            Q_EMIT appeared(tray_);
        } else if (!available && tray_ != nullptr) {
            // tray_ is null before the icon is destroyed and before disappeared() goes out, so a
            // listener that asks tray() never gets a dangling pointer.
            delete std::exchange(tray_, nullptr);
            Q_EMIT disappeared();
        }
    }

    QTimer check_;
    StationTray* tray_ = nullptr;
};

}  // namespace

// The optional jobs are tested before they are read; without one the snapshot's field stays empty,
// which is different from a job whose order number is empty.
StationSnapshot snapshotOf(const RelayState& relay) {
    StationSnapshot s;
    s.hasConnection = relay.active().has_value();
    s.printerChosen = relay.printerId().has_value();
    s.automatic = relay.automatic();
    s.halted = relay.automaticHalted();
    s.paperReady = relay.paperReady();
    s.printing = relay.printing();
    s.stopping = relay.stopping();
    s.pending = relay.hasPending();
    if (relay.doubtfulJob()) {
        s.doubtfulJob = jobOf(*relay.doubtfulJob());
    }
    if (relay.repeatedJob()) {
        s.repeatedJob = jobOf(*relay.repeatedJob());
    }
    s.printerIssue = relay.printerIssue();
    s.syncError = relay.syncError();
    s.authRefused = relay.stationRefused();
    s.error = relay.error();
    s.notice = relay.notice();
    return s;
}

StationShutdown* attachStationDesktop(RelayState& relay, QQuickWindow& window) {
    auto* notifications = new DesktopNotifications(&window);
    // Shared by the two callbacks below: one writes a notice's tab, the other reads it on a click.
    // It is no QObject and has no parent, so it is freed by hand when the window goes.
    auto* tabs = new QHash<QString, int>();
    QObject::connect(&window, &QObject::destroyed, [tabs] { delete tabs; });
    auto attention = std::make_shared<StationAttention>(
        [notifications, tabs, &window](const StationAttention::Request& request) {
            const QString key = StationAttention::causeName(request.cause);
            if (request.kind == StationAttention::Request::Kind::Withdraw) {
                notifications->withdraw(key);
                return;
            }
            // The notice that the station keeps running points at no tab: -1 makes bringForward()
            // leave the one shown. An entry outlives the notice's withdrawal and is overwritten
            // when that cause is shown again.
            tabs->insert(key, request.cause == StationAttention::Cause::KeptRunning
                                  ? -1
                                  : request.notice.tab);
            notifications->show(
                key, {request.notice.summary, request.notice.body, request.notice.urgent});
            if (request.alert) {
                window.alert(0);
                // The urgency is cleared when the window becomes active. Set on a window that is
                // active already, it would miss that change and stay on.
                if (!window.isActive()) {
                    setWindowUrgent(window, true);
                }
            }
        });
    QObject::connect(
        notifications, &DesktopNotifications::activated, &window,
        [tabs, &window](const QString& key) { bringForward(window, tabs->value(key, -1)); });

    auto* shutdown = new StationShutdown(
        relay, [] { QCoreApplication::quit(); }, &window);

    // Read before follow first runs, since follow rewrites the title. Each new title is built from
    // this base, so the added words never pile up.
    const QString baseTitle = window.title();
    auto* presence = new TrayPresence(&window);
    const auto follow = [attention, presence, &relay, &window, baseTitle] {
        attention->update(snapshotOf(relay));
        const QString text = attention->stateText();
        // The title carries the state only while a person is needed; the icon's tooltip below
        // carries it at all times.
        window.setTitle(
            StationAttention::titleWith(baseTitle, attention->needsPerson() ? text : QString()));
        if (!attention->needsPerson()) {
            setWindowUrgent(window, false);
        }
        if (StationTray* tray = presence->tray()) {
            tray->setState(attention->state(), StationAttention::titleWith(baseTitle, text));
        }
    };
    // Each icon needs its own binding, because the connections of a deleted one go with it. A new
    // icon starts as Idle, so the present state is pushed at once instead of at the relay's next
    // change.
    const auto bindTray = [shutdown, &window, follow](StationTray* tray) {
        QObject::connect(tray, &StationTray::openRequested, &window,
                         [&window] { bringForward(window, -1); });
        QObject::connect(tray, &StationTray::quitRequested, shutdown, &StationShutdown::request);
        follow();
    };
    if (presence->tray() != nullptr) {
        bindTray(presence->tray());
    }
    QObject::connect(presence, &TrayPresence::appeared, &window, bindTray);
    // Without an icon a hidden window could not be opened again, and the notice that pointed
    // at the icon is wrong.
    QObject::connect(presence, &TrayPresence::disappeared, &window,
                     [notifications, attention, &window] {
                         notifications->withdraw(
                             StationAttention::causeName(StationAttention::Cause::KeptRunning));
                         attention->keptRunningEnded();
                         if (!window.isVisible()) {
                             bringForward(window, -1);
                         }
                     });
    QObject::connect(&window, &QWindow::visibleChanged, &window,
                     [notifications, attention](bool visible) {
                         if (visible) {
                             notifications->withdraw(
                                 StationAttention::causeName(StationAttention::Cause::KeptRunning));
                             attention->keptRunningEnded();
                         }
                     });
    QObject::connect(&window, &QWindow::activeChanged, &window, [&window] {
        if (window.isActive()) {
            setWindowUrgent(window, false);
        }
    });
    QObject::connect(&relay, &RelayState::changed, &window, follow);
    // Without this call, and with no icon to bind, a problem that exists at start would stay
    // untold until the relay's next change.
    follow();

    auto* question = new StopDialog(window, [shutdown] { shutdown->request(); });
    // Returns true to let the window close and false to keep it. For example, with no icon and a
    // label printing, closeAction() gives Ask, ask(true) shows the question and returns true, and
    // the close is refused; the person's answer then decides. If the question cannot be shown,
    // ask() returns false and the window closes.
    WindowFrame::onClose(window, [presence, shutdown, question, attention, &relay, &window] {
        if (shutdown->requested()) {
            // Quitting waits for the print under way; the window stays until then.
            return false;
        }
        switch (closeAction(presence->tray() != nullptr, relay.printing(), relay.automatic())) {
            case CloseAction::KeepRunning:
                window.hide();
                attention->keptRunning();
                return false;
            case CloseAction::Ask:
                return !question->ask(relay.printing());
            case CloseAction::Quit:
                break;
        }
        return true;
    });
    return shutdown;
}

#include "station_desktop.moc"
