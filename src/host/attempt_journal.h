#pragma once

#include "channel/error.h"
#include "channel/print_states.h"
#include "clock/clock.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// A file-system step of the journal failed; the message carries the platform's description.
class JournalError : public Error {
public:
    using Error::Error;
};

// The attempt journal: one small JSON file per print attempt, written for a person to read
// afterwards. Records go to <base>/RiraziRizez/attempts/<attempt ID>.json; the program passes
// the per-user data directory as the base (userDataDirectory()).
//
// A record is one compact JSON object with its keys in sorted order:
//   {"at":"2024-05-01T12:34:56Z","bytes":0,"encoder":"130B-white1-v2","id":"…","printer":"+7",
//    "state":"needs_review","streamSHA256":"…"}
// and, for the print of a job of an instance, "instance" (the address of the instance) and
// "job" (the job's id there). Writing it again under the same attempt ID replaces the file
// atomically, so a reader sees the old or the new version, never a partial one; every written
// record is flushed to stable storage, and so is the folder that holds it.
//
// The journal answers one question: which attempts did this station make for a given job?
// An index beside the attempts (<base>/RiraziRizez/attempts.index, one JSON line per record
// written for a job) is appended to, and flushed, before the record itself, so it never knows
// less than the records; it is read once and then kept in memory, and rebuilt from the records
// when it is missing or damaged.
//
// Thread-safe (the clock's now() is read from any thread); two writers must not use one attempt
// ID at once.
class AttemptJournal {
public:
    // The job of an instance that an attempt printed.
    struct JobReference {
        QString instance;  // the address of the instance
        QString job;       // the job's id at the instance
    };

    // One attempt for a job, as the journal knows it now.
    struct JobAttempt {
        QString attemptID;
        // Those of the attempt's latest record: its state, and when it was written. A state the
        // journal does not know reads as NeedsReview, the careful reading.
        AttemptState state = AttemptState::NeedsReview;
        QString at;
        bool operator==(const JobAttempt&) const = default;
    };

    // "at" is the clock's wall time when the record is built; the clock must outlive the journal.
    explicit AttemptJournal(QString baseDirectory, Clock& clock = Clock::system());

    // The per-user data directory of the platform (the application support directory on macOS).
    static QString userDataDirectory();

    const QString& baseDirectory() const { return base_; }
    // <base>/RiraziRizez/attempts
    QString directory() const;
    // <base>/RiraziRizez/attempts.index
    QString indexPath() const;

    // Writes the record of one attempt, creating the directories it needs, and indexes it when
    // it prints a job. Throws JournalError; a record that did not fully land is a failure.
    void recordAttempt(const QString& attemptID, const QString& printer, AttemptState state,
                       std::uint32_t bytes, const QString& digest,
                       const std::optional<JobReference>& job = std::nullopt) const;

    // Every attempt recorded for the job, in the order they were first indexed. Throws
    // JournalError when neither the index nor the records can be read.
    QList<JobAttempt> attemptsOf(const JobReference& job) const;

private:
    struct Index;

    // Under the index's lock: reads it, or rebuilds it from the records.
    void _load(Index& index) const;
    void _rebuild(Index& index) const;

    QString base_;
    Clock* clock_;
    // Shared by the copies of this journal.
    std::shared_ptr<Index> index_;
};
