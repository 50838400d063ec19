// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/line_output.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif

namespace {

enum class Outcome {
    Written,
    Failed,  // this line is lost (a full disk, an input/output error); the next may pass
    Gone,    // nobody will ever read again: the reader left, or the descriptor is not open
};

#if defined(Q_OS_WIN)
int duplicate(int fd) {
    return fd < 0 ? -1 : ::_dup(fd);
}

void release(int fd) {
    if (fd >= 0) {
        ::_close(fd);
    }
}

Outcome writeAll(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const int written =
            ::_write(fd, next, static_cast<unsigned>(qMin<qsizetype>(left, 1 << 30)));
        if (written > 0) {
            next += written;
            left -= written;
            continue;
        }
        return written < 0 && errno == EBADF ? Outcome::Gone : Outcome::Failed;
    }
    return Outcome::Written;
}
#else
int duplicate(int fd) {
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void release(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Writes all of `data`, however many calls it takes.
Outcome writeAll(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written > 0) {
            next += written;
            left -= written;
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the shared descriptor non-blocking: wait until it takes more. A
            // reader that leaves wakes this up too, and the next write says so.
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR) {
                return Outcome::Failed;
            }
            continue;
        }
        if (written < 0 && (errno == EPIPE || errno == EBADF)) {
            return Outcome::Gone;
        }
        return Outcome::Failed;
    }
    return Outcome::Written;
}
#endif

// The most bytes of queued lines handed to one write, beyond the queue's own bound.
constexpr qsizetype kBatchBytes = 64 * 1024;

QByteArray prefix(LineOutput::Weight weight) {
    switch (weight) {
        case LineOutput::Weight::Error:
            return QByteArrayLiteral("<3>");
        case LineOutput::Weight::Warning:
            return QByteArrayLiteral("<4>");
        case LineOutput::Weight::Info:
            break;
    }
    return QByteArrayLiteral("<6>");
}

QByteArray encode(const QString& line, LineOutput::Weight weight, bool journal) {
    QByteArray encoded = journal ? prefix(weight) : QByteArray();
    encoded += line.toUtf8();
    encoded += '\n';
    return encoded;
}

QString lostNotice(std::uint64_t count) {
    if (count == 1) {
        return QStringLiteral("1 ligne perdue : la sortie n’était pas lue.");
    }
    return QStringLiteral("%1 lignes perdues : la sortie n’était pas lue.").arg(count);
}

}  // namespace

// Shared by the owner and the writer thread, so that a writer left behind by the destructor
// still has it.
struct LineOutput::State {
    State(int fd, bool journal, Limits limits) : fd(fd), journal(journal), limits(limits) {}

    void run();

    const int fd;  // our own duplicate; closed by the writer when it ends
    const bool journal;
    const Limits limits;

    std::mutex mutex;
    std::condition_variable work;  // lines to write, or the owner going
    std::condition_variable idle;  // nothing left to write, or the writer ended
    std::deque<QByteArray> lines;  // encoded, line end (and prefix) included
    std::size_t bytes = 0;
    std::uint64_t lost = 0;  // dropped since the writer last wrote
    bool writing = false;    // the writer holds lines outside the queue
    bool closing = false;    // the owner is going: write what is queued, then end
    bool abandoned = false;  // the owner is gone: end after the write in hand
    bool gone = false;       // nobody reads any more: drop every line
    bool ended = false;
};

void LineOutput::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return abandoned || closing || !lines.empty(); });
        if (abandoned || lines.empty()) {
            break;
        }
        QByteArray chunk;
        if (lost > 0) {
            // Where the lines went missing, said before the first line kept after them.
            chunk = encode(lostNotice(lost), Weight::Warning, journal);
            lost = 0;
        }
        // The lines waiting, up to a batch, in one write.
        do {
            chunk += lines.front();
            bytes -= static_cast<std::size_t>(lines.front().size());
            lines.pop_front();
        } while (!lines.empty() && chunk.size() + lines.front().size() <= kBatchBytes);
        writing = true;
        lock.unlock();
        const Outcome outcome = writeAll(fd, chunk);
        chunk.clear();
        lock.lock();
        writing = false;
        if (outcome == Outcome::Gone) {
            gone = true;
            lines.clear();
            bytes = 0;
            lost = 0;
        }
        if (lines.empty()) {
            idle.notify_all();
        }
    }
    lines.clear();
    release(fd);
    ended = true;
    idle.notify_all();
}

LineOutput::LineOutput(int fd) : LineOutput(fd, Limits{}) {}

LineOutput::LineOutput(int fd, Limits limits) : closeWait_(limits.closeWait) {
    limits.lines = qMax<std::size_t>(limits.lines, 1);
    journal_ = isJournal(qgetenv("JOURNAL_STREAM"), fd);
    const int own = duplicate(fd);
    state_ = std::make_shared<State>(own, journal_, limits);
    if (own < 0) {
        state_->gone = true;
        return;
    }
#if !defined(Q_OS_WIN)
    // The writer starts with every signal blocked: requests to end the program reach the
    // threads that handle them, and the SIGPIPE of a deserted output, aimed at the writer,
    // stays pending there instead of ending the program.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
    try {
        thread_ = std::thread([state = state_] { state->run(); });
    } catch (const std::system_error&) {
        // No thread to write with: the lines are dropped rather than written from the caller's
        // thread, which must never wait.
        state_->gone = true;
        release(own);
    }
#if !defined(Q_OS_WIN)
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}

LineOutput::~LineOutput() {
    if (!thread_.joinable()) {
        return;
    }
    bool ended = false;
    {
        std::unique_lock lock(state_->mutex);
        state_->closing = true;
        state_->work.notify_one();
        ended = state_->idle.wait_for(lock, closeWait_, [this] { return state_->ended; });
        if (!ended) {
            state_->abandoned = true;
        }
    }
    if (ended) {
        thread_.join();
    } else {
        // Stuck in a write nobody reads: it ends, and lets go of the state, when that write
        // returns, or with the process.
        thread_.detach();
    }
}

void LineOutput::write(const QString& line, Weight weight) {
    QByteArray encoded = encode(line, weight, journal_);
    const std::size_t size = static_cast<std::size_t>(encoded.size());
    std::lock_guard lock(state_->mutex);
    if (state_->gone || state_->closing) {
        return;
    }
    state_->lines.push_back(std::move(encoded));
    state_->bytes += size;
    const Limits& limits = state_->limits;
    while (state_->lines.size() > 1 &&
           (state_->lines.size() > limits.lines || state_->bytes > limits.bytes)) {
        state_->bytes -= static_cast<std::size_t>(state_->lines.front().size());
        state_->lines.pop_front();
        ++state_->lost;
    }
    state_->work.notify_one();
}

bool LineOutput::flush(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, bound, [this] {
        return state_->ended || (state_->lines.empty() && !state_->writing);
    });
}

bool LineOutput::isJournal(const QByteArray& journalStream, int fd) {
#if defined(Q_OS_WIN)
    Q_UNUSED(journalStream);
    Q_UNUSED(fd);
    return false;
#else
    const qsizetype colon = journalStream.indexOf(':');
    if (colon < 0 || fd < 0) {
        return false;
    }
    // Decimal digits only: no sign, no space, nothing after.
    const auto number = [](const char* begin, const char* end, std::uint64_t& value) {
        const auto [stop, error] = std::from_chars(begin, end, value);
        return error == std::errc() && stop == end;
    };
    const char* begin = journalStream.constData();
    const char* end = begin + journalStream.size();
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (!number(begin, begin + colon, device) || !number(begin + colon + 1, end, inode)) {
        return false;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    return device == static_cast<std::uint64_t>(status.st_dev) &&
           inode == static_cast<std::uint64_t>(status.st_ino);
#endif
}
