#pragma once

#include "models/relay.h"

#include <QList>
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

// The relay's saved document: every known connection, the active one, the chosen printer, the
// report that waits and the reports set aside after verification. Written as compact JSON with
// UTF-8 characters kept, always with its five keys in a fixed order.
struct RelayDocument {
    QList<RelayConnection> connections;
    std::optional<QString> active;  // key of the active connection
    std::optional<QString> printer;
    // {"connection": key, "report": {...}}
    std::optional<nlohmann::ordered_json> pending;
    // Copies of pending envelopes with "reviewed_at"; carried forward unread.
    nlohmann::ordered_json archivedReports = nlohmann::ordered_json::array();

    QString encode() const;
    // Reads a saved text. Anything out of shape (not JSON, no "connections", a connection that
    // cannot be read, a value of the wrong kind) throws, failing the whole load.
    static RelayDocument decode(const QString& text);

    // A pending envelope for the connection with that key.
    static nlohmann::ordered_json envelope(const QString& connectionKey,
                                           nlohmann::ordered_json report);
    // A copy of the envelope marked with the moment of its verification.
    static nlohmann::ordered_json archived(const nlohmann::ordered_json& envelope,
                                           std::chrono::system_clock::time_point reviewedAt);
    // UTC, ISO 8601: milliseconds always, microseconds only when not zero, "Z".
    static QString reviewedAtText(std::chrono::system_clock::time_point moment);
};
