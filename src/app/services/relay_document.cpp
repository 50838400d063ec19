// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/relay_document.h"

#include "errors.h"

#include <QDateTime>

using json = nlohmann::ordered_json;

namespace {

// Turns the relay's saved state into JSON text and back, and builds the envelopes and time marks
// kept inside it. decode() is strict: it parses the text, checks the kind of the top-level values
// through optionalText() or tests of its own, and throws at the first mismatch, so a caller gets a
// whole document or an exception. A doubt is treated more gently: textAt() turns what it cannot
// read into no value, and RelayDoubt::fromJson() falls back instead of failing. encode() writes
// the same keys that decode() looks up, so a key renamed on one side must be renamed on the other.
std::optional<QString> optionalText(const json& document, const char* key) {
    const auto found = document.find(key);
    if (found == document.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw TypeError(
            QStringLiteral("« %1 » doit être un texte ou null.").arg(QString::fromUtf8(key)));
    }
    return QString::fromStdString(found->get<std::string>());
}

// Unlike optionalText(), a value of the wrong kind reads as absent: {"job_id": 7} gives no value
// here, where optionalText() would throw. The value itself may be of any kind, since decode()
// passes "doubt" on unchecked.
std::optional<QString> textAt(const json& value, const char* key) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

json RelayDoubt::toJson() const {
    json value = json::object();
    value["reason"] = reason == Reason::Repeated ? "repeated" : "uncertain";
    value["connection"] = connection.toStdString();
    value["job_id"] = jobId.toStdString();
    // Wrapping both branches in json gives them one type, so that a missing number is saved as a
    // JSON null.
    value["order_number"] = orderNumber ? json(orderNumber->toStdString()) : json(nullptr);
    value["filename"] = filename.toStdString();
    value["at"] = at.toStdString();
    // Left out rather than written as null, unlike order_number; fromJson() reads either form back
    // as no value.
    if (attemptId) {
        value["attempt_id"] = attemptId->toStdString();
    }
    return value;
}

RelayDoubt RelayDoubt::fromJson(const json& value) {
    RelayDoubt doubt;
    // An empty optional is unequal to any text, so a missing, non-text or unknown reason ends as
    // Uncertain.
    doubt.reason = textAt(value, "reason") == QStringLiteral("repeated") ? Reason::Repeated
                                                                         : Reason::Uncertain;
    doubt.connection = textAt(value, "connection").value_or(QString());
    doubt.jobId = textAt(value, "job_id").value_or(QString());
    doubt.orderNumber = textAt(value, "order_number");
    doubt.filename = textAt(value, "filename").value_or(QString());
    doubt.at = textAt(value, "at").value_or(QString());
    doubt.attemptId = textAt(value, "attempt_id");
    return doubt;
}

QString RelayDocument::encode() const {
    json document = json::object();
    json list = json::array();
    for (const auto& connection : connections) {
        list.push_back(connection.toJson());
    }
    document["connections"] = std::move(list);
    document["active"] = active ? json(active->toStdString()) : json(nullptr);
    document["printer"] = printer ? json(printer->toStdString()) : json(nullptr);
    document["pending"] = pending ? *pending : json(nullptr);
    document["archived_reports"] = archivedReports;
    if (doubt) {
        document["doubt"] = doubt->toJson();
    }
    // The indent of -1 keeps the text on one line; the last argument, false, leaves non-ASCII
    // characters unescaped.
    return QString::fromStdString(document.dump(-1, ' ', false));
}

RelayDocument RelayDocument::decode(const QString& text) {
    json document;
    try {
        // parse_error derives from json::exception, so its handler has to stay first or the
        // position would never be reported.
        document = json::parse(text.toStdString());
    } catch (const json::parse_error& error) {
        // The reader's own message is English and technical; the position is what helps.
        throw Error(QStringLiteral("L’état enregistré n’est pas un JSON lisible (erreur à "
                                   "l’octet %1).")
                        .arg(error.byte));
    } catch (const json::exception&) {
        throw Error(QStringLiteral("L’état enregistré n’est pas un JSON lisible."));
    }
    if (!document.is_object()) {
        throw TypeError(QStringLiteral("Le document enregistré n’est pas un objet JSON."));
    }
    RelayDocument loaded;
    const auto connections = document.find("connections");
    // A missing list is refused like one of the wrong kind, so having no connections must be saved
    // as [], which encode() does.
    if (connections == document.end() || !connections->is_array()) {
        throw TypeError(QStringLiteral("« connections » doit être une liste."));
    }
    for (const auto& entry : *connections) {
        loaded.connections.append(RelayConnection::fromJson(entry));
    }
    loaded.active = optionalText(document, "active");
    loaded.printer = optionalText(document, "printer");
    const auto archived = document.find("archived_reports");
    // Absent and null both leave the empty array the member starts with, and the next encode()
    // writes [].
    if (archived != document.end() && !archived->is_null()) {
        if (!archived->is_array()) {
            throw TypeError(QStringLiteral("« archived_reports » doit être une liste."));
        }
        loaded.archivedReports = *archived;
    }
    const auto pending = document.find("pending");
    if (pending != document.end() && !pending->is_null()) {
        // Only the outer kind is checked; an object without "connection" or "report" is accepted
        // here.
        if (!pending->is_object()) {
            throw TypeError(QStringLiteral("« pending » doit être un objet ou null."));
        }
        loaded.pending = *pending;
    }
    const auto doubt = document.find("doubt");
    // No test of the kind: "doubt": 5 loads as an Uncertain doubt with empty texts, so the fact
    // that a doubt exists is not lost.
    if (doubt != document.end() && !doubt->is_null()) {
        loaded.doubt = RelayDoubt::fromJson(*doubt);
    }
    return loaded;
}

json RelayDocument::envelope(const QString& connectionKey, json report) {
    json envelope = json::object();
    envelope["connection"] = connectionKey.toStdString();
    envelope["report"] = std::move(report);
    return envelope;
}

json RelayDocument::archived(const json& envelope,
                             std::chrono::system_clock::time_point reviewedAt) {
    // Works on a copy, so the caller's envelope stays as it was; a "reviewed_at" already present
    // is replaced. An envelope that is neither an object nor null makes the assignment by key
    // throw.
    json copy = envelope;
    copy["reviewed_at"] = reviewedAtText(reviewedAt).toStdString();
    return copy;
}

QString RelayDocument::reviewedAtText(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(moment.time_since_epoch());
    // floor rounds towards the past where duration_cast rounds towards zero, which keeps micros
    // within 0 to 999 even before 1970: -1 µs becomes -1 ms plus 999 µs.
    auto milliseconds = floor<std::chrono::milliseconds>(sinceEpoch);
    const qint64 micros = (sinceEpoch - milliseconds).count();
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(milliseconds.count(), Qt::UTC);
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0) {
        // Padded to three digits because they extend the milliseconds directly: .123 and 45 µs
        // give .123045, whereas an unpadded 45 would read as .12345.
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    }
    return text + QLatin1Char('Z');
}
