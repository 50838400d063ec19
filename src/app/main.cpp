#include "main.h"

#include "providers/print_state.h"
#include "providers/relay_state.h"
#include "screens/relay_state_model.h"
#include "screens/session.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/relay_store.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTranslator>

AppMain::AppMain(const AppPlatform& platform, QQmlApplicationEngine& engine) : engine_(engine) {
    Q_ASSERT(platform.messenger && platform.secureStore);
    installFrenchTexts();

    // The first frame creates the states in this order; the relay starts loading its saved
    // state before the release check starts.
    print_ = std::make_unique<PrintState>(NativePrinterService(*platform.messenger));
    api_ = std::make_unique<RelayApi>(platform.extraCertificates);
    store_ = std::make_unique<SecureRelayStore>(*platform.secureStore);
    relay_ = std::make_unique<RelayState>(api_.get(), store_.get(),
                                          NativePrinterService(*platform.messenger));
    relay_->initialize();
    auto* relayModel = new RelayStateModel(relay_.get());
    relayModel_.reset(relayModel);
    // UpdateState is not part of the library yet: once it is, it is created here from a new
    // UpdateService (its own HTTP client and a NativeUpdateInstaller whose handler is
    // installed first), the PrintState and the RelayState, its check() started, and handed to
    // the Session with the update banner's model.
    session_ = std::make_unique<Session>(
        Session::Parts{relayModel, print_.get(), platform.urlOpener, platform.links,
                       /*update=*/nullptr, /*banner=*/nullptr, platform.demoNotice});

    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_.load(QUrl(QStringLiteral("qrc:/qt/qml/Brivel/screens/RiraziRizezApp.qml")));
}

AppMain::~AppMain() {
    // The window goes first, so that no binding reads a state being torn down.
    const auto roots = engine_.rootObjects();
    for (QObject* root : roots) {
        delete root;
    }
    relay_->dispose();
    session_.reset();
    relayModel_.reset();
    relay_.reset();
    store_.reset();
    api_.reset();
    print_.reset();
    for (QTranslator* translator : translators_) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

QQuickWindow* AppMain::window() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

void AppMain::installFrenchTexts() {
    const QLocale french(QLocale::French, QLocale::France);
    QLocale::setDefault(french);
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const auto& name : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}) {
        auto* translator = new QTranslator;
        if (translator->load(french, name, QStringLiteral("_"), directory)) {
            QCoreApplication::installTranslator(translator);
            translators_.append(translator);
        } else {
            delete translator;
        }
    }
}
