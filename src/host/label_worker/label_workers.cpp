// SPDX-License-Identifier: GPL-3.0-or-later
#include "label_worker/label_workers.h"
#include "logging/categories.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#ifdef __linux__
#include "label_worker/confine.h"
#endif

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

// Has labels drawn in separate worker processes, one process per request, and turns what comes
// back into results or exceptions. _run() takes a worker, lets exchange() send the framed request
// and wait for the answer, then discards the worker whatever the outcome. A spare is started ahead
// so that the next request need not wait for a start. mutex_ guards the spare, the stopped flag
// and the pids of drawing workers, while the stop pipe wakes callers blocked in poll(). Processes
// are created on the Spawner's long-lived thread.
extern char** environ;

using namespace worker_protocol;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef MSG_NOSIGNAL
// A worker may close its end while the request is being sent; send() then fails with EPIPE instead
// of raising SIGPIPE in the program.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Where the flag is missing, _spawn() sets SO_NOSIGPIPE on the socket if the platform has it.
constexpr int kSendFlags = 0;
#endif

// Errors a worker writes while it draws are kept up to this size; one byte is already enough
// to refuse the label.
constexpr qsizetype kMaxComplaint = 4096;

void closeOnExec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// readErrors() and readChannel() read until nothing is left, which would block for good on a
// descriptor without this flag.
void nonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The time left as a poll() timeout, between 0 and one hour. Fractions are cut off, so 0.4 ms
// becomes 0 and poll() may return before the deadline; exchange() therefore looks at the clock
// again.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

}  // namespace

// One worker process: its socket (standard input and output) and the pipe of its standard error.
struct LabelWorkers::Process {
    // Positive while the process is ours to signal and reap, -1 before the start and after the
    // reaping.
    pid_t pid = -1;
    int channel = -1;
    int errors = -1;
    // Raw bytes from the socket: part of a frame, or several, until takeFrame() cuts them.
    QByteArray received;
    QByteArray complaints;
    bool ready = false;  // its ready frame has come
    int status = 0;      // once reaped

    ~Process() {
        // The test also keeps -1 away from kill(), where it would address every process the user
        // may signal.
        if (pid > 0) {
            // The worker leads a process group of its own: whatever it left behind goes too.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            reap();
        }
        closeFd(channel);
        closeFd(errors);
    }

    void reap() {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the number may go to an unrelated process, so it is forgotten at once.
        pid = -1;
    }

    // After the worker closed its end: gives it a moment to end by itself, so that its status
    // tells how it ended, then ends it.
    void reapEnded() {
        const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < limit) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            // Either reaped now, or waitpid() failed for good, as when there is no such child
            // left. A result of 0 means that it is still running.
            if (done == pid || (done < 0 && errno != EINTR)) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap();
    }

    // Reads what the standard error holds now; keeps it when `keep`. False at its end.
    bool readErrors(bool keep) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(errors, buffer, sizeof buffer);
            if (got > 0) {
                // The pipe is emptied even when nothing is kept, so that a talkative worker does
                // not block on it. The size is tested before appending, so the last read may go
                // beyond the limit: 4095 bytes held and a full buffer give 8191.
                if (keep && complaints.size() < kMaxComplaint) {
                    complaints.append(buffer, qsizetype(got));
                }
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return got < 0;  // EAGAIN: open and empty; 0: closed
        }
    }

    // Reads what the socket holds now. False at its end.
    bool readChannel() {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(channel, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, qsizetype(got));
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // An end of file or an error such as a reset connection both count as the end.
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // The first complete frame received, taken out of `received`; nothing while incomplete;
    // sets `bad` when the length announced is beyond any answer.
    std::optional<QByteArray> takeFrame(bool& bad) {
        if (received.size() < kLengthBytes) {
            return std::nullopt;
        }
        const std::uint64_t length = lengthOf(received.constData());
        // Tested before the length is used as a size, and without waiting for the body: a worker
        // announcing too much is given up at once.
        if (length > kMaxFrame) {
            bad = true;
            return std::nullopt;
        }
        // The first test made sure that the subtraction is not negative before it becomes
        // unsigned. With a length of 100 and 60 bytes of body, nothing is taken and `received`
        // stays as it is for the next read.
        if (std::uint64_t(received.size() - kLengthBytes) < length) {
            return std::nullopt;
        }
        QByteArray body = received.mid(kLengthBytes, qsizetype(length));
        received.remove(0, kLengthBytes + qsizetype(length));
        return body;
    }

    // Takes the ready frame when it is there. False when the worker said something else.
    bool takeReady() {
        // True does not mean ready: an incomplete frame also gives true, with `ready` still false,
        // and the caller keeps waiting.
        bool bad = false;
        const std::optional<QByteArray> body = takeFrame(bad);
        if (!body) {
            return !bad;
        }
        if (*body != readyBody()) {
            return false;
        }
        ready = true;
        // What the worker wrote while it prepared itself is of no concern.
        readErrors(false);
        return true;
    }
};

// A thread that runs the tasks given to it, one at a time, until it is destroyed.
struct LabelWorkers::Spawner {
    Spawner() : thread([this] { loop(); }) {}
    ~Spawner() {
        {
            std::lock_guard lock(mutex);
            // Set under the lock, so that the loop cannot miss it between testing its condition
            // and going to sleep.
            done = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Runs `task` on the thread and waits for its end.
    void run(std::function<void()> task) {
        // An exception thrown by the task is carried by the future and thrown again in the caller.
        // Since the caller waits, the task may refer to its local variables.
        std::packaged_task<void()> job(std::move(task));
        std::future<void> finished = job.get_future();
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(job));
        }
        wake.notify_all();
        finished.get();
    }

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return done || !tasks.empty(); });
            // The wait ended without a task, so `done` is set. Tasks queued before that are still
            // run, and no caller of run() is left waiting.
            if (tasks.empty()) {
                return;
            }
            std::packaged_task<void()> job = std::move(tasks.front());
            tasks.pop_front();
            // The task runs without the lock, so other threads can queue theirs meanwhile.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<void()>> tasks;
    bool done = false;
    // Declared last, hence started last: loop() uses the members above as soon as the thread runs.
    std::thread thread;
};

namespace {

// How an exchange finished: with a complete answer, with a worker that closed its end or broke the
// protocol, at the deadline, or by shutdown(). _run() chooses the exception from it.
enum class Ending { answered, ended, timedOut, stopped };

}  // namespace

LabelWorkers::LabelWorkers() : LabelWorkers(Settings()) {}

LabelWorkers::LabelWorkers(Settings settings)
    : settings_(std::move(settings)), spawner_(std::make_unique<Spawner>()) {
    if (settings_.program.isEmpty()) {
        settings_.program = defaultProgram();
    }
    // posix_spawn() takes the path as bytes in the file system's encoding.
    program_ = QFile::encodeName(settings_.program);
    if (::pipe(stopPipe_) == 0) {
        closeOnExec(stopPipe_[0]);
        closeOnExec(stopPipe_[1]);
    }
    if (settings_.startAtOnce) {
        startAhead();
    }
}

void LabelWorkers::startAhead() {
    std::lock_guard lock(mutex_);
    _startSpare();
}

LabelWorkers::~LabelWorkers() {
    // Must come before the pipe is closed, since shutdown() writes to it.
    shutdown();
    closeFd(stopPipe_[0]);
    closeFd(stopPipe_[1]);
}

QString LabelWorkers::defaultProgram() {
    const QString name = QStringLiteral("brivel-label-worker");
    QString beside;
    // applicationDirPath() needs an application object; without one, only the build path and the
    // bare name are left.
    if (QCoreApplication::instance() != nullptr) {
        // Beside the program in its build tree; in an installation, in the package's own
        // folder of helper programs.
        const QString folder = QCoreApplication::applicationDirPath();
        beside = folder + u'/' + name;
        if (QFileInfo(beside).isExecutable()) {
            return beside;
        }
        const QString installed = folder + QStringLiteral("/../libexec/brivel-print/") + name;
        if (QFileInfo(installed).isExecutable()) {
            return QFileInfo(installed).canonicalFilePath();
        }
    }
#ifdef BRIVEL_LABEL_WORKER_BUILD_PATH
    if (QFileInfo(QStringLiteral(BRIVEL_LABEL_WORKER_BUILD_PATH)).isExecutable()) {
        return QStringLiteral(BRIVEL_LABEL_WORKER_BUILD_PATH);
    }
#endif
    // Nothing executable was found, yet a path is returned: the failure then shows when a worker
    // is started.
    return beside.isEmpty() ? name : beside;
}

std::unique_ptr<LabelWorkers::Process> LabelWorkers::_start() const {
    std::unique_ptr<Process> process;
    // The parent-death signal armed by confineWorker() follows the thread that created the
    // process, not the whole program. Started from a caller's short-lived thread, a spare would be
    // killed when that thread ends. Callers hold mutex_ while they wait here, so _spawn() must not
    // lock it.
    spawner_->run([&] { process = _spawn(); });
    return process;
}

std::unique_ptr<LabelWorkers::Process> LabelWorkers::_spawn() const {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
        return nullptr;
    }
    int errors[2];
    if (::pipe(errors) != 0) {
        ::close(sockets[0]);
        ::close(sockets[1]);
        return nullptr;
    }
    for (int fd : {sockets[0], sockets[1], errors[0], errors[1]}) {
        // The copies made by dup2 below do not inherit this flag, so the worker keeps its three
        // standard descriptors and not the originals.
        closeOnExec(fd);
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(sockets[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One socket serves both directions, so the worker reads requests and writes answers on the
    // same connection.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    // Descriptors of the program opened without close-on-exec stay with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A signal mask and ignored signals survive the start of a program. The worker begins with
    // nothing blocked and with the default action for these signals, whatever the calling program
    // has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGXCPU, SIGTERM, SIGINT, SIGALRM, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group of its own, which the program ends as a whole.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The mask, defaults and group set above take effect only through these flags.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // The locale and what the fonts need, nothing else of the program's environment.
    std::vector<char*> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
#ifdef __linux__
        if (!passedToWorker(*entry)) {
            continue;
        }
#endif
        // The entries are borrowed from `environ`, not copied; they are needed until posix_spawn()
        // returns.
        environment.push_back(*entry);
    }
    environment.push_back(nullptr);

    QByteArray memory = QByteArray::number(qint64(settings_.limits.memoryBytes));
    QByteArray cpu = QByteArray::number(settings_.limits.cpuSeconds);
    // The worker can compare this with getppid() to notice that its parent has already gone.
    QByteArray parent = QByteArray::number(qint64(::getpid()));
    QByteArray program = program_;
    char memoryOption[] = "--memory";
    char cpuOption[] = "--cpu";
    char parentOption[] = "--parent";
    char* arguments[] = {program.data(), memoryOption, memory.data(), cpuOption,
                         cpu.data(),     parentOption, parent.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, arguments,
                                      environment.data());
    // The worker's ends are closed here too, whether or not the start succeeded. Kept open in this
    // process, they would hide the worker's end from readChannel() and readErrors().
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    ::close(errors[1]);

    // Owns the two descriptors from here on, so the failure below closes them; its pid is still -1
    // then and nothing is signalled.
    auto process = std::make_unique<Process>();
    process->channel = sockets[0];
    process->errors = errors[0];
    if (spawned != 0) {
        return nullptr;
    }
    process->pid = pid;
    // Affects this end alone: the worker's end of the socket pair remains blocking.
    nonBlocking(process->channel);
    nonBlocking(process->errors);
    return process;
}

// Expects mutex_ to be held. After a failed start the spare stays empty, and the next call tries
// again.
void LabelWorkers::_startSpare() {
    if (!stopped_ && !spare_) {
        spare_ = _start();
    }
}

std::unique_ptr<LabelWorkers::Process> LabelWorkers::_take() {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        throw RenderFailure(render_refusal::stopped());
    }
    std::unique_ptr<Process> process = std::move(spare_);
    // The spare may not be ready yet; exchange() waits for that. Without a spare, one is started
    // here.
    if (!process) {
        process = _start();
    }
    _startSpare();
    if (!process) {
        throw RenderFailure(render_refusal::unavailable());
    }
    // Done under the same lock as the test of stopped_: either shutdown() came first and this call
    // has thrown, or it finds the pid here and ends the worker.
    drawing_.insert(process->pid);
    return process;
}

namespace {

// Waits for the worker's ready frame, then sends `request` and waits for the answer.
Ending exchange(auto& process, const QByteArray& request, const RenderLimits& limits, int stopFd,
                QByteArray& answer) {
    // The deadline has two stages: startTime until the ready frame, then a fresh wallTime for the
    // drawing. A slow start thus takes nothing from the time for the label.
    bool bad = false;
    Clock::time_point deadline =
        Clock::now() + (process.ready ? limits.wallTime : limits.startTime);
    qsizetype sent = 0;
    bool errorsOpen = true;
    // The answer when it has fully come; what the drawing wrote before it is in the pipe by now.
    const auto takeAnswer = [&] {
        std::optional<QByteArray> body = process.takeFrame(bad);
        if (body) {
            answer = std::move(*body);
            process.readErrors(true);
        }
        return body.has_value();
    };
    for (;;) {
        if (!process.ready) {
            if (!process.takeReady()) {
                return Ending::ended;
            }
            if (process.ready) {
                deadline = Clock::now() + limits.wallTime;
            }
        }
        if (process.ready) {
            if (takeAnswer()) {
                return Ending::answered;
            }
            if (bad) {
                return Ending::ended;
            }
        }
        // Taken before poll() so that one round keeps to one state: the request is sent, and
        // errors are kept, only once the worker was ready at this point.
        const bool ready = process.ready;
        // POLLOUT is asked for only while bytes remain to be sent; an idle socket is nearly always
        // writable and the loop would spin. In the same way a closed error pipe becomes -1, which
        // poll() ignores, instead of reporting its hang-up again and again.
        pollfd waits[3] = {
            {process.channel, short(POLLIN | (ready && sent < request.size() ? POLLOUT : 0)), 0},
            {errorsOpen ? process.errors : -1, POLLIN, 0},
            {stopFd, POLLIN, 0},
        };
        const int count = ::poll(waits, 3, millisecondsUntil(deadline));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (waits[2].revents != 0) {
            return Ending::stopped;
        }
        // A timeout of poll() before the deadline just starts another round.
        if (count == 0 && Clock::now() >= deadline) {
            return Ending::timedOut;
        }
        if (waits[1].revents != 0) {
            errorsOpen = process.readErrors(ready);
        }
        if ((waits[0].revents & POLLOUT) != 0) {
            const ssize_t written = ::send(process.channel, request.constData() + sent,
                                           size_t(request.size() - sent), kSendFlags);
            if (written > 0) {
                // send() may take a part only: if 200 of 300 bytes went through, the next round
                // starts at offset 200. A full buffer or an interruption is no error and is tried
                // again.
                sent += written;
            } else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return Ending::ended;
            }
        }
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !process.readChannel()) {
            // The worker's end is closed; a complete answer may still be in what was read.
            if (!process.ready) {
                process.takeReady();
            }
            return process.ready && takeAnswer() ? Ending::answered : Ending::ended;
        }
    }
}

// The view refers to the array's own bytes, which must outlive it.
std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

}  // namespace

Reply LabelWorkers::_run(const Request& request) {
    const QByteArray message = frame(encodeRequest(request));
    // A worker that ends before it is ready has not seen the label: the one started ahead may
    // have been ended meanwhile. A fresh one gets a second chance.
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<Process> process = _take();
        QByteArray answer;
        const Ending ending = exchange(*process, message, settings_.limits, stopPipe_[0], answer);
        const bool ready = process->ready;
        {
            // Has to precede any reaping: shutdown() signals the pids in this set, and a reaped
            // pid may already belong to another process.
            std::lock_guard lock(mutex_);
            drawing_.erase(process->pid);
        }
        if (ending == Ending::ended) {
            process->reapEnded();
        }
        // Copied out before reset(), which destroys the worker and kills it if it has not been
        // reaped. That is also how a worker that answered, timed out or was stopped is ended.
        const QByteArray complaints = process->complaints;
        const int status = process->status;
        process.reset();
        qCDebug(lcLabel) << "worker came back with"
                         << (ending == Ending::answered   ? "an answer"
                             : ending == Ending::ended    ? "its end, status"
                             : ending == Ending::timedOut ? "a time-out, status"
                                                          : "a stop, status")
                         << status << (ready ? "after" : "before") << "it was ready";

        switch (ending) {
            case Ending::stopped:
                throw RenderFailure(render_refusal::stopped());
            case Ending::timedOut:
                throw RenderFailure(ready ? render_refusal::tooLong()
                                          : render_refusal::unavailable());
            case Ending::ended:
                if (!ready) {
                    // Goes back to the outer loop for a new worker. The first such end is
                    // forgiven, the second is reported as unavailable.
                    if (attempt == 0) {
                        continue;
                    }
                    throw RenderFailure(render_refusal::unavailable());
                }
                throw RenderFailure(render_refusal::ended(status, viewOf(complaints)));
            case Ending::answered:
                break;
        }
        std::optional<Reply> reply = decodeReply(answer);
        if (!reply) {
            throw RenderFailure(render_refusal::interrupted());
        }
        if (!reply->accepted) {
            qCDebug(lcLabel) << "label refused by the worker:" << reply->refusal;
            // Tells a drawing that failed from a label that was refused; the latter also carries
            // what was found.
            if (reply->renderFailed) {
                throw RenderFailure(reply->refusal);
            }
            throw label::LabelError(reply->refusal, reply->found);
        }
        // An accepted answer is thrown away if the worker wrote anything to its standard error
        // after it was ready.
        if (!complaints.isEmpty()) {
            throw RenderFailure(render_refusal::complained(viewOf(complaints)));
        }
        return *reply;
    }
}

label::LabelDocument LabelWorkers::check(QByteArray pdf) {
    // The array is handed over here and moved into the result only after the reply has come; a
    // refusal leaves by exception before that.
    const Reply reply = _run(Request{Command::check, pdf, {}});
    return label::LabelDocument{std::move(pdf), reply.widthMM, reply.heightMM};
}

LabelRender LabelWorkers::prepare(QByteArray pdf) {
    Reply reply = _run(Request{Command::preview, pdf, {}});
    return LabelRender{label::LabelDocument{std::move(pdf), reply.widthMM, reply.heightMM},
                       std::move(reply.output)};
}

LabelRender LabelWorkers::prepareCalibration(bool inches) {
    Reply reply =
        _run(Request{Command::calibration, {}, inches ? QStringLiteral("4x6") : QString()});
    // The request carries no PDF, so the document is built from the one in the reply.
    return LabelRender{label::LabelDocument{std::move(reply.pdf), reply.widthMM, reply.heightMM},
                       std::move(reply.output)};
}

QByteArray LabelWorkers::encode(const label::LabelDocument& document) {
    // Only the PDF travels; the size held in `document` is not sent to the worker.
    return _run(Request{Command::encode, document.pdf, {}}).output;
}

void LabelWorkers::shutdown() {
    // Declared outside the locked block, so the spare is killed and reaped after mutex_ is
    // released and no other caller waits for that.
    std::unique_ptr<Process> spare;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        spare = std::move(spare_);
        // Still children of ours: their callers reap them once they have woken.
        for (const qint64 pid : drawing_) {
            ::kill(-pid_t(pid), SIGKILL);
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    // The byte is not read by anyone, so the pipe stays readable: one write wakes every exchange
    // in progress, and any later poll() on it returns at once.
    if (stopPipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(stopPipe_[1], &byte, 1);
    }
}

QList<qint64> LabelWorkers::drawingWorkers() const {
    std::lock_guard lock(mutex_);
    return QList<qint64>(drawing_.begin(), drawing_.end());
}

qint64 LabelWorkers::spareWorker() const {
    std::lock_guard lock(mutex_);
    return spare_ ? spare_->pid : 0;
}

bool LabelWorkers::spareReady() {
    std::lock_guard lock(mutex_);
    if (!spare_) {
        return false;
    }
    // Reads without blocking, so the answer may be false now and true a moment later. The ready
    // frame is consumed here and remembered in `ready`, and exchange() then starts directly with
    // wallTime.
    if (!spare_->ready) {
        spare_->readChannel();
        spare_->takeReady();
    }
    return spare_->ready;
}
