// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/error.h"
#include "channel/print_states.h"
#include "clock/clock.h"

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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
// written for a job:
//   {"at":"…","id":"…","instance":"…","job":"…","state":"…"}) is appended to, and flushed,
// before the record itself, so it never knows less than the records. In memory the journal
// keeps only a fixed-size entry per attempt (a hash of its job and where its latest line
// starts, 16 bytes); a lookup that matches reads the lines it points to, so the details always
// come from the file and two jobs that share a hash are told apart there.
//
// The index is read once, on a thread of its own from startLoading() (or by the first call
// that needs it), without holding the file in memory. A last line cut short (an append that
// did not finish) costs that line only: the file is cut back to the line before. An index that
// is missing, or that holds a line that cannot be read, is rebuilt once from what can still be
// read of it and from the records, then read again. Until the index is read, every lookup and
// every record of a job waits for it: no answer is given that the index might contradict.
//
// Records older than a given number of days may be removed (off by default): their lines stay
// in the index, so a lookup still finds every attempt of a job, with its state and time, after
// its record is gone. An index rebuilt once records have been removed keeps the attempts it
// could read; only those it could not read and whose records are gone are lost.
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
    struct JournalAttempt {
        QString attemptId;
        // Those of the attempt's latest record: its state, and when it was written. A state the
        // journal does not know reads as NeedsReview, the careful reading.
        AttemptState state = AttemptState::NeedsReview;
        QString at;
        bool operator==(const JournalAttempt&) const = default;
    };

    // "at" is the clock's wall time when the record is built; the clock must outlive the journal.
    explicit AttemptJournal(QString baseDirectory, Clock& clock = Clock::system());
    // Also removes the records written more than `keep` days ago (by their file's time), once
    // the index is read and then once a day, on a thread of its own; none: records are kept.
    AttemptJournal(QString baseDirectory, std::optional<std::chrono::days> keep,
                   Clock& clock = Clock::system());

    // The per-user data directory of the platform (the application support directory on macOS).
    static QString userDataDirectory();

    const QString& baseDirectory() const { return base_; }
    // <base>/RiraziRizez/attempts
    QString directory() const;
    // <base>/RiraziRizez/attempts.index
    QString indexPath() const;

    // Writes the record of one attempt, creating the directories it needs, and indexes it when
    // it prints a job. Throws JournalError; a record that did not fully land is a failure.
    void recordAttempt(const QString& attemptId, const QString& printer, AttemptState state,
                       std::uint32_t bytes, const QString& digest,
                       const std::optional<JobReference>& job = std::nullopt) const;

    // Every attempt recorded for the job, in the order they were first indexed. Throws
    // JournalError when neither the index nor the records can be read.
    QList<JournalAttempt> attemptsOf(const JobReference& job) const;

    // Starts reading the index (rebuilding it when it is missing or damaged) on a thread of its
    // own, and returns at once; lookups and records of jobs wait for it. Nothing when it is
    // read or being read already.
    void startLoading() const;

    // Removes the records written more than the retention's days ago, after making sure that
    // the index knows the attempt of each record of a job; gives how many were removed. Nothing
    // without a retention. Throws JournalError when the index cannot be read or written.
    int removeOldRecords() const;

    // Returns once the reading of the index and the removal of old records started in the
    // background, if any, are over.
    void waitForBackgroundWork() const;

private:
    struct Index;

    // Under the index's lock: reads it, or rebuilds it once when it is missing or damaged.
    void _load(Index& index) const;
    // Under the index's lock: writes it again from its readable lines and the records.
    void _rebuild(Index& index) const;
    // Under the index's lock, once it is read: what the index holds for the job.
    QList<JournalAttempt> _attemptsOf(Index& index, const JobReference& job) const;
    // Under the index's lock: waits for the reading in flight, or reads the index.
    void _ready(Index& index, std::unique_lock<std::mutex>& lock) const;
    // Appends one line, under the index's lock, once it is read.
    void _append(Index& index, const QByteArray& line) const;
    // Starts the day's removal of old records when one is due.
    void _sweepWhenDue() const;

    QString base_;
    Clock* clock_;
    // Shared by the copies of this journal.
    std::shared_ptr<Index> index_;
};
