// SPDX-License-Identifier: GPL-3.0-or-later
#include "french_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace {

// Makes French the default locale and gives the application object up to two Qt translators, which
// it owns. They bear this name so that a later call finds them and stops.
const QString kMarker = QStringLiteral("brivel-french-texts");

}  // namespace

void installFrenchTexts(QCoreApplication& app) {
    const QLocale french(QLocale::French, QLocale::France);
    QLocale::setDefault(french);
    if (app.findChild<QTranslator*>(kMarker, Qt::FindDirectChildrenOnly)) {
        return;
    }
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const auto& name : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}) {
        auto* translator = new QTranslator(&app);
        // A catalogue that does not load leaves no marker: if both fail, the next call tries
        // again.
        if (translator->load(french, name, QStringLiteral("_"), directory)) {
            translator->setObjectName(kMarker);
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
        }
    }
}
