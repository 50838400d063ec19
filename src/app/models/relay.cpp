// SPDX-License-Identifier: GPL-3.0-or-later
#include "models/relay.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "errors.h"

using json = nlohmann::ordered_json;

namespace {

// Turns the JSON of connections and print jobs into typed values, writes connections back to JSON,
// and derives from them what is shown or opened. Both fromJson() functions first demand an object,
// then read text keys through shared helpers that throw TypeError with a French message naming the
// key and the kind of value found. Optional texts treat a missing key and null alike. Timestamps
// are handled more softly: text that cannot be read as a date gives none instead of an error.
QString describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return QStringLiteral("null");
        case json::value_t::boolean:
            return QStringLiteral("un booléen");
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return QStringLiteral("un nombre");
        case json::value_t::array:
            return QStringLiteral("une liste");
        case json::value_t::object:
            return QStringLiteral("un objet");
        default:
            return QStringLiteral("une valeur d’un autre type");
    }
}

// Runs before any key is read: find() on an array or a number yields end(), so the reader would
// otherwise blame a missing key instead of the wrong kind of value.
void requireObject(const json& map, const QString& what) {
    if (!map.is_object()) {
        throw TypeError(
            QStringLiteral("%1 : objet JSON attendu, reçu %2.").arg(what, describe(map)));
    }
}

QString requiredText(const json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) {
        throw TypeError(QStringLiteral("Clé « %1 » manquante.").arg(QLatin1String(key)));
    }
    if (!it->is_string()) {
        throw TypeError(QStringLiteral("Clé « %1 » : texte attendu, reçu %2.")
                            .arg(QLatin1String(key), describe(*it)));
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalText(const json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw TypeError(QStringLiteral("Clé « %1 » : texte ou null attendu, reçu %2.")
                            .arg(QLatin1String(key), describe(*it)));
    }
    return QString::fromStdString(it->get<std::string>());
}

json textOrNull(const std::optional<QString>& text) {
    return text ? json(text->toStdString()) : json(nullptr);
}

// encodeURIComponent: letters, digits and - _ . ! ~ * ' ( ) stay, every other UTF-8 byte is
// percent-encoded.
QString encodeUriComponent(const QString& text) {
    // Qt already leaves letters, digits and - . _ ~ alone, so only the other five are listed. A
    // slash becomes %2F, which keeps the text within one path segment.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArrayLiteral("!*'()")));
}

}  // namespace

RelayConnection::RelayConnection(QString url, QString token, QString deviceId, QString deviceName,
                                 QString firmName, std::optional<QString> firmToken)
    : url_(std::move(url)),
      token_(std::move(token)),
      deviceId_(std::move(deviceId)),
      deviceName_(std::move(deviceName)),
      firmName_(std::move(firmName)),
      firmToken_(std::move(firmToken)) {}

RelayConnection RelayConnection::fromJson(const json& map) {
    requireObject(map, QStringLiteral("Connexion"));
    return RelayConnection(requiredText(map, "url"), requiredText(map, "token"),
                           requiredText(map, "device_id"), requiredText(map, "device_name"),
                           requiredText(map, "firm_name"), optionalText(map, "firm_token"));
}

json RelayConnection::toJson() const {
    json out = json::object();
    out["url"] = url_.toStdString();
    out["token"] = token_.toStdString();
    out["device_id"] = deviceId_.toStdString();
    out["device_name"] = deviceName_.toStdString();
    out["firm_name"] = firmName_.toStdString();
    out["firm_token"] = textOrNull(firmToken_);
    return out;
}

QString RelayConnection::key() const {
    return url_ + u'/' + deviceId_;
}

QUrl RelayConnection::brivelUri() const {
    // The firm token, when present, is an extra path segment: "a b" gives
    // url/a%20b/admin/print_jobs, no token gives url/admin/print_jobs.
    const QString firm = firmToken_ ? encodeUriComponent(*firmToken_) + u'/' : QString();
    return QUrl(url_ + u'/' + firm + QStringLiteral("admin/print_jobs"));
}

RelayConnection RelayConnection::withFirmToken(std::optional<QString> firmToken) const {
    RelayConnection copy = *this;
    copy.firmToken_ = std::move(firmToken);
    return copy;
}

// status_ is worked out from statusText_, since the status parameter has been moved from by then.
// This relies on statusText_ being declared before status_ in the class, as members are
// initialised in declaration order.
RelayJob::RelayJob(QString id, QString filename, QString status, QString sha256, bool reprint,
                   std::optional<QString> orderNumber, std::optional<QString> carrier,
                   std::optional<QString> error, std::optional<QDateTime> createdAt)
    : id_(std::move(id)),
      filename_(std::move(filename)),
      statusText_(std::move(status)),
      status_(fromText<JobStatus>(statusText_)),
      sha256_(std::move(sha256)),
      reprint_(reprint),
      orderNumber_(std::move(orderNumber)),
      carrier_(std::move(carrier)),
      error_(std::move(error)),
      createdAt_(std::move(createdAt)) {}

RelayJob RelayJob::fromJson(const json& map) {
    requireObject(map, QStringLiteral("Travail d’impression"));
    QString id = requiredText(map, "id");
    QString filename = requiredText(map, "filename");
    QString status = requiredText(map, "status");
    QString sha256 = requiredText(map, "sha256");
    // Unlike the text keys, this one does not throw on a bad value: missing, null or a non-boolean
    // such as the text "true" reads as false.
    auto reprintValue = map.find("reprint");
    const bool reprint =
        reprintValue != map.end() && reprintValue->is_boolean() && reprintValue->get<bool>();
    auto orderNumber = optionalText(map, "order_number");
    auto carrier = optionalText(map, "carrier");
    auto error = optionalText(map, "error");
    // A missing or null date becomes empty text, which parses to no timestamp, as does malformed
    // text; a number still throws in optionalText().
    auto createdAt = parseTimestamp(optionalText(map, "created_at").value_or(QString()));
    return RelayJob(std::move(id), std::move(filename), std::move(status), std::move(sha256),
                    reprint, std::move(orderNumber), std::move(carrier), std::move(error),
                    std::move(createdAt));
}

QString RelayJob::statusLabel() const {
    if (!status_) {
        return statusText_;
    }
    // Resolved leaves the switch for the final return, so a status without a case of its own would
    // also read as « Vérifié ».
    switch (*status_) {
        case JobStatus::Queued:
            return QStringLiteral("En attente");
        case JobStatus::Claimed:
            return QStringLiteral("Préparation");
        case JobStatus::Printing:
            return QStringLiteral("Transmission en cours");
        case JobStatus::SubmittedToDevice:
            return QStringLiteral("Transmis à l’imprimante");
        case JobStatus::NeedsReview:
            return QStringLiteral("À vérifier");
        case JobStatus::FailedBeforeSend:
            return QStringLiteral("Échec avant envoi");
        case JobStatus::Cancelled:
            return QStringLiteral("Annulé");
        case JobStatus::Resolved:
            break;
    }
    return QStringLiteral("Vérifié");
}

// An empty status_ equals no enumerator, so a job with an unknown status is neither in need of
// attention nor in progress.
bool RelayJob::needsAttention() const {
    return status_ == JobStatus::NeedsReview || status_ == JobStatus::FailedBeforeSend;
}

bool RelayJob::inProgress() const {
    return status_ == JobStatus::Queued || status_ == JobStatus::Claimed ||
           status_ == JobStatus::Printing;
}

std::optional<QDateTime> RelayJob::parseTimestamp(const QString& text) {
    // Groups 1 to 3 hold the date, 4 to 7 the time with its fraction, 8 the zone. The zone sits
    // inside the time part, so a date followed directly by a zone does not match.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}:\d{2})?)?$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QString fraction = match.captured(7);
    // Padded on the right and cut to three digits: "5" becomes "500" and gives 500 ms, "05" gives
    // 50, "123456" gives 123 without rounding.
    const int milliseconds =
        fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    // Groups that took no part are empty and convert to 0, so a date alone means midnight.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt(), milliseconds);
    // The pattern checks only digit counts; 2024-02-30 or 25:00 is rejected here.
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    const QString zone = match.captured(8);
    QDateTime result;
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == u"Z") {
        result = QDateTime(date, time, QTimeZone::utc());
    } else {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
        // Local time is UTC plus the offset, hence the minus: 12:00+02:30 has an offset of 9000 s
        // and becomes 09:30 UTC. The sender's zone is not kept.
        result = QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
    }
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result;
}
