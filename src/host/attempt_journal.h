#pragma once

#include "channel/error.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>

// A file-system step of the journal failed; the message carries the platform's description.
class JournalError : public Error {
public:
    using Error::Error;
};

// The attempt journal: one small JSON file per print attempt, written for a person to read
// afterwards and never read back by the program. Records go to
// <base>/RiraziRizez/attempts/<attempt ID>.json; the program passes the per-user data directory
// as the base (userDataDirectory()).
//
// A record is one compact JSON object with its keys in sorted order:
//   {"at":"2024-05-01T12:34:56Z","bytes":0,"encoder":"130B-white1-v2","id":"…","printer":"+7",
//    "state":"needs_review","streamSHA256":"…"}
// Writing it again under the same attempt ID replaces the file atomically, so a reader sees the
// old or the new version, never a partial one; every written record is flushed to stable storage.
//
// Thread-safe as long as the clock is; two writers must not use one attempt ID at once.
class AttemptJournal {
public:
    using Clock = std::function<QDateTime()>;

    explicit AttemptJournal(QString baseDirectory, Clock clock = &QDateTime::currentDateTimeUtc);

    // The per-user data directory of the platform (the application support directory on macOS).
    static QString userDataDirectory();

    const QString& baseDirectory() const { return base_; }
    // <base>/RiraziRizez/attempts
    QString directory() const;

    // Writes the record of one attempt, creating the directories it needs. Throws JournalError.
    void recordAttempt(const QString& attemptID, const QString& printer, const QString& state,
                       std::uint32_t bytes, const QString& digest) const;

private:
    QString base_;
    Clock clock_;
};
