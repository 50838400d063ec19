// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_main.h"

#include "french_texts.h"
#include "providers/print_state.h"
#include "providers/relay_state.h"
#include "providers/update_state.h"
#include "relay_stack.h"
#include "screens/session.h"
#include "services/native_update_installer.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/secure_relay_store.h"
#include "services/update_service.h"
#include "widgets/update_banner.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <utility>

AppMain::AppMain(const AppPlatform& platform, QQmlApplicationEngine& engine) : engine_(engine) {
    Q_ASSERT(platform.messenger && platform.secureStore);
    installFrenchTexts(*QCoreApplication::instance());

    // The update state is begun first: its installer takes the host's calls on the update
    // channel from now on. Then the printing state and the relay state, then the update state
    // is finished. Their work (the relay's loading, then the release check) waits for the
    // window's first frame: see start().
    auto installer = std::make_unique<NativeUpdateInstaller>(*platform.messenger);
    auto updateService = std::make_unique<UpdateService>(
        std::move(installer), UpdateService::defaultReleaseHost(), platform.extraCertificates);
    print_ = std::make_unique<PrintState>(NativePrinterService(*platform.messenger));
    relay_ = std::make_unique<RelayStack>(
        RelayStack::Config{platform.messenger, platform.secureStore, platform.extraCertificates,
                           nullptr, platform.pollPeriod});
    update_ =
        std::make_unique<UpdateState>(std::move(updateService), print_.get(), &relay_->relay());
    if (!platform.updatedBySystem) {
        banner_ = std::make_unique<UpdateBannerModel>(update_.get());
    }
    session_ = std::make_unique<Session>(
        Session::Parts{&relay_->relay(), print_.get(), platform.urlOpener, platform.links,
                       update_.get(), banner_.get(), platform.demoNotice, /*startsLater=*/true});

    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_.load(QUrl(QStringLiteral("qrc:/qt/qml/Brivel/screens/RiraziRizezApp.qml")));

    // Nothing of the states' work is needed to draw the window: it starts after the first
    // frame (the screens show the relay as not initialised meanwhile). A window that draws
    // nothing for a while (hidden, minimised) does not hold it back for long.
    QQuickWindow* shown = window();
    if (shown == nullptr) {
        start();
        return;
    }
    firstFrame_ = QObject::connect(
        shown, &QQuickWindow::frameSwapped, shown, [this] { start(); }, Qt::QueuedConnection);
    fallback_ = std::make_unique<QTimer>();
    fallback_->setSingleShot(true);
    QObject::connect(fallback_.get(), &QTimer::timeout, [this] { start(); });
    fallback_->start(kFirstFrameWait);
}

void AppMain::start() {
    if (started_) {
        return;
    }
    started_ = true;
    QObject::disconnect(firstFrame_);
    if (fallback_) {
        fallback_->stop();
    }
    // The relay's loading starts before the release check; the screens build their content
    // while it runs.
    relay_->relay().initialize();
    session_->markStarted();
    // No strip, no release check: the system's package manager updates the program.
    if (banner_) {
        update_->check();
    }
    for (const auto& work : std::exchange(afterStart_, {})) {
        work();
    }
}

void AppMain::whenStarted(std::function<void()> work) {
    if (started_) {
        work();
    } else {
        afterStart_.append(std::move(work));
    }
}

void AppMain::trustInstanceAuthorities(const QList<QSslCertificate>& certificates) {
    relay_->api().addCaCertificates(certificates);
}

AppMain::~AppMain() {
    QObject::disconnect(firstFrame_);
    fallback_.reset();
    // The window goes first, so that no binding reads a state being torn down.
    const auto roots = engine_.rootObjects();
    for (QObject* root : roots) {
        delete root;
    }
    update_->dispose();
    relay_->relay().dispose();
    session_.reset();
    banner_.reset();
    update_.reset();
    relay_.reset();
    print_.reset();
}

QQuickWindow* AppMain::window() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

RelayState& AppMain::relayState() const {
    return relay_->relay();
}
