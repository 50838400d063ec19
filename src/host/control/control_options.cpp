// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/control_options.h"

// Builds the two command-line options of a control command with their French help; the command's
// name is not checked here but in ControlRequest::fromOptions.
QCommandLineOption controlOption() {
    return QCommandLineOption(
        QStringLiteral("control"),
        QStringLiteral(
            "Commander le poste d’impression en marche de cet utilisateur (avec --state-dir : "
            "celui de ce dossier) : status (son état), checked (papier vérifié après un doute), "
            "archive (classer le résultat que l’instance refuse), pause et resume (impression "
            "automatique arrêtée, reprise), retry (réessayer tout de suite). Sortie 0 : fait ; "
            "1 : refusé ; 69 : aucun poste ne répond."),
        QStringLiteral("commande"));
}

// Without a value name the parser takes this as a plain flag, so it is either present or absent.
QCommandLineOption jsonOption() {
    return QCommandLineOption(
        QStringLiteral("json"),
        QStringLiteral("Avec --control status : l’état en JSON, pour la surveillance."));
}
