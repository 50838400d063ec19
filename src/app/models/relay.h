// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/print_states.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

// One pairing of this print station with one Brivel instance (one firm). An immutable value:
// a changed connection is a new record.
class RelayConnection {
public:
    RelayConnection(QString url, QString token, QString deviceId, QString deviceName,
                    QString firmName, std::optional<QString> firmToken = std::nullopt);

    // Reads the keys of a JSON object; a missing or mistyped key throws TypeError.
    static RelayConnection fromJson(const nlohmann::ordered_json& map);
    // The six keys in their fixed order, "firm_token" null when absent.
    nlohmann::ordered_json toJson() const;

    const QString& url() const { return url_; }
    const QString& token() const { return token_; }
    const QString& deviceId() const { return deviceId_; }
    const QString& deviceName() const { return deviceName_; }
    const QString& firmName() const { return firmName_; }
    const std::optional<QString>& firmToken() const { return firmToken_; }

    // The identity of the connection: url + "/" + deviceId.
    QString key() const;
    // The instance's print-job administration page.
    QUrl brivelUri() const;

    // The same connection with another firm token.
    RelayConnection withFirmToken(std::optional<QString> firmToken) const;

    bool operator==(const RelayConnection&) const = default;

private:
    QString url_;
    QString token_;
    QString deviceId_;
    QString deviceName_;
    QString firmName_;
    std::optional<QString> firmToken_;
};

// One label print job as the instance lists it. An immutable value.
class RelayJob {
public:
    // status: the instance's word for it, any text.
    RelayJob(QString id, QString filename, QString status, QString sha256, bool reprint = false,
             std::optional<QString> orderNumber = std::nullopt,
             std::optional<QString> carrier = std::nullopt,
             std::optional<QString> error = std::nullopt,
             std::optional<QDateTime> createdAt = std::nullopt);

    // Reads the keys of a JSON object; a missing or mistyped key throws TypeError.
    static RelayJob fromJson(const nlohmann::ordered_json& map);

    const QString& id() const { return id_; }
    const QString& filename() const { return filename_; }
    // None for a word that names no status.
    const std::optional<JobStatus>& status() const { return status_; }
    // The instance's word, as it came.
    const QString& statusText() const { return statusText_; }
    const QString& sha256() const { return sha256_; }
    bool reprint() const { return reprint_; }
    const std::optional<QString>& orderNumber() const { return orderNumber_; }
    const std::optional<QString>& carrier() const { return carrier_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QDateTime>& createdAt() const { return createdAt_; }

    // The French label of the status; an unknown status shows as itself.
    QString statusLabel() const;
    // NeedsReview and FailedBeforeSend.
    bool needsAttention() const;
    // Queued, Claimed and Printing.
    bool inProgress() const;

    // ISO 8601 date or date-time, "T" or space between date and time, optional seconds
    // fraction, optional "Z" or ±hh:mm zone; without a zone the time is local. Anything else
    // (the empty text included) gives no timestamp.
    static std::optional<QDateTime> parseTimestamp(const QString& text);

    bool operator==(const RelayJob&) const = default;

private:
    QString id_;
    QString filename_;
    QString statusText_;
    std::optional<JobStatus> status_;
    QString sha256_;
    bool reprint_;
    std::optional<QString> orderNumber_;
    std::optional<QString> carrier_;
    std::optional<QString> error_;
    std::optional<QDateTime> createdAt_;
};
