// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/update_release.h"

#include "errors.h"

namespace {

// Decides whether a release server's answer amounts to an offer. parse() gives up early when both
// flags are false; any other object must pass the full check of its fields, for which field()
// supplies pointers that are null when a key is absent. Only then are version and build joined,
// compared with the current version and turned into a release with its download address.
constexpr qsizetype kMaxNotesLength = 20000;

bool isFalse(const nlohmann::ordered_json& answer, const char* key) {
    const auto it = answer.find(key);
    return it != answer.end() && it->is_boolean() && !it->get<bool>();
}

const nlohmann::ordered_json* field(const nlohmann::ordered_json& answer, const char* key) {
    const auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
}

}  // namespace

std::optional<UpdateRelease> UpdateRelease::parse(const nlohmann::ordered_json& answer,
                                                  const AppVersion& current,
                                                  const QString& releaseHost) {
    if (!answer.is_object()) {
        throw FormatError(QStringLiteral("Réponse de mise à jour invalide."));
    }
    // Both flags must be explicitly false, and the other fields may then be missing. With
    // "available" false and "update_available" true the answer goes on and is refused, because the
    // check below requires "available" to be true.
    if (isFalse(answer, "available") && isFalse(answer, "update_available")) {
        return std::nullopt;
    }
    const auto* available = field(answer, "available");
    const auto* updateAvailable = field(answer, "update_available");
    const auto* version = field(answer, "version");
    const auto* buildNumber = field(answer, "build_number");
    const auto* notes = field(answer, "notes");
    // The order matters: && stops at the first failure, so no null pointer is followed and no
    // value is read as another kind. The notes are measured in UTF-16 units, not bytes.
    const bool valid = available && available->is_boolean() && available->get<bool>() &&
                       updateAvailable && updateAvailable->is_boolean() && version &&
                       version->is_string() && buildNumber && buildNumber->is_number_integer() &&
                       notes && notes->is_string() &&
                       QString::fromStdString(notes->get<std::string>()).size() <= kMaxNotesLength;
    if (!valid) {
        throw FormatError(QStringLiteral("Réponse de mise à jour invalide."));
    }
    // The JSON value may hold its integer signed or unsigned; reading an unsigned one above the
    // int64_t range as signed would change it.
    const QString build = buildNumber->is_number_unsigned()
                              ? QString::number(buildNumber->get<uint64_t>())
                              : QString::number(buildNumber->get<int64_t>());
    // Version "1.4.0" with build 12 is parsed as "1.4.0+12".
    const AppVersion offer =
        AppVersion::parse(QString::fromStdString(version->get<std::string>()) + u'+' + build);
    // An equal or older version, or a newer one with "update_available" false, is no error and
    // gives no release.
    if (offer.compareTo(current) > 0 && updateAvailable->get<bool>()) {
        return UpdateRelease{offer, QUrl(QStringLiteral("https://") + releaseHost +
                                         QStringLiteral("/macos/appcast.xml"))};
    }
    return std::nullopt;
}
