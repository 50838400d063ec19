// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "services/app_version.h"

#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

// An offer of the release server that passed every check.
struct UpdateRelease {
    AppVersion version;
    QUrl downloadUrl;

    // Reads the release feed's answer. None when no newer release is offered; throws
    // FormatError "Réponse de mise à jour invalide." (or a version error) on a malformed answer.
    static std::optional<UpdateRelease> parse(const nlohmann::ordered_json& answer,
                                              const AppVersion& current,
                                              const QString& releaseHost);
};
