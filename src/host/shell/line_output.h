// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

// Writes lines of text to a descriptor (the standard output) without ever making the caller
// wait for whoever reads it. Each line goes into a bounded queue that one thread of this object
// writes out with blocking, complete writes. When the reader falls behind (a stalled log reader,
// a terminal paused with Ctrl-S) and the queue is full, the oldest waiting lines are dropped and
// counted; the newest are always kept. As soon as the writer can write again it first says how
// many lines were lost, then writes the lines that were kept, in order.
//
// When the descriptor is the system journal's stream (JOURNAL_STREAM names its device and
// inode), each line starts with the journal's priority prefix: <3> error, <4> warning, <6> info.
//
// The writer owns a duplicate of the descriptor: closing the original does not disturb it. A
// reader that goes away (EPIPE) or a descriptor that is not open (EBADF) make every later line
// disappear silently. The writer thread blocks every signal, so the SIGPIPE that a write to a
// deserted pipe or socket raises stays pending on that thread and never ends the program; the
// process's signal dispositions are left untouched.
class LineOutput {
public:
    enum class Weight { Error, Warning, Info };

    struct Limits {
        // The queue keeps at most this many lines and this many bytes (prefixes and line ends
        // included); one line longer than `bytes` is still kept, alone.
        std::size_t lines = 1000;
        std::size_t bytes = 256 * 1024;
        // The longest the destructor waits for the queue to drain and the writer to end.
        std::chrono::milliseconds closeWait{200};
    };

    explicit LineOutput(int fd = 1);
    LineOutput(int fd, Limits limits);
    // Waits at most closeWait for the waiting lines to be written; a writer still stuck after
    // that is left behind, detached, and ends as soon as its write returns.
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Queues one line (UTF-8, without its line end: one is added) and returns at once. Safe to
    // call from any thread.
    void write(const QString& line, Weight weight = Weight::Info);

    // Waits at most `bound` until every queued line has been written (or dropped because the
    // output is gone). False when lines were still waiting at the end of the bound.
    bool flush(std::chrono::milliseconds bound);

    // Whether lines carry the journal's priority prefixes.
    bool journal() const { return journal_; }

    // Whether `journalStream` (the value of JOURNAL_STREAM, "DEVICE:INODE" in decimal) names
    // the file that `fd` refers to. False for an empty or malformed value or a closed
    // descriptor.
    static bool isJournal(const QByteArray& journalStream, int fd);

private:
    struct State;

    std::shared_ptr<State> state_;
    std::thread thread_;
    bool journal_ = false;
    std::chrono::milliseconds closeWait_;
};
