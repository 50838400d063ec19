// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "models/relay.h"

#include <QList>
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

// A print that only a person can settle, kept in the saved document until they do: its outcome
// is not known (it may be on paper), or the duplicate defence stopped automatic printing at a job
// this station had sent to the printer before. Saved as
//   {"reason":"uncertain"|"repeated","connection":key,"job_id":…,"order_number":…|null,
//    "filename":…,"at":"2024-05-01T08:30:00.000Z"[,"attempt_id":…]}
struct RelayDoubt {
    enum class Reason { Uncertain, Repeated };
    Reason reason = Reason::Uncertain;
    QString connection;  // key of the connection the job belongs to
    QString jobId;
    QString filename;  // empty when not known (a document from an older version)
    std::optional<QString> orderNumber;
    QString at;  // when the doubt arose, UTC, as reviewedAtText
    std::optional<QString> attemptId;

    nlohmann::ordered_json toJson() const;
    // Never fails: a doubt is kept whatever its shape, with what can be read of it ("repeated"
    // only when it says so).
    static RelayDoubt fromJson(const nlohmann::ordered_json& value);
    bool operator==(const RelayDoubt&) const = default;
};

// The relay's saved document: every known connection, the active one, the chosen printer, the
// report that waits, the reports set aside after verification and, while there is one, the doubt
// that a person must settle. Written as compact JSON with UTF-8 characters kept, always with its
// first five keys in a fixed order; "doubt" follows them only while there is one, so a document
// without a doubt is what older versions wrote and read.
struct RelayDocument {
    QList<RelayConnection> connections;
    std::optional<QString> active;  // key of the active connection
    std::optional<QString> printer;
    // {"connection": key, "report": {...}}
    std::optional<nlohmann::ordered_json> pending;
    // Copies of pending envelopes with "reviewed_at"; carried forward unread.
    nlohmann::ordered_json archivedReports = nlohmann::ordered_json::array();
    std::optional<RelayDoubt> doubt;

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
