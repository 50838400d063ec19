// SPDX-License-Identifier: GPL-3.0-or-later
#include "print/attempt_journal.h"

#include "label/tspl.h"
#include "logging/categories.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

JournalError failure(const QString& description) {
    return JournalError(QStringLiteral("Écriture du journal d’impression impossible (%1).")
                            .arg(description.trimmed()));
}

std::filesystem::path pathOf(const QString& path) {
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

#if !defined(Q_OS_WIN)
// Opens the path with `flags` and asks the system to put it on stable storage: F_FULLFSYNC
// first where it exists and `full` is asked (macOS; fsync() there only reaches the drive's
// cache), else fsync(). A failure to close is ignored.
void syncOpened(const QString& path, int flags, bool full) {
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        throw failure(qt_error_string(errno));
    }
    int result = -1;
#if defined(F_FULLFSYNC)
    if (full) {
        result = ::fcntl(fd, F_FULLFSYNC);
    }
#else
    Q_UNUSED(full);
#endif
    if (result == -1) {
        do {
            result = ::fsync(fd);
        } while (result == -1 && errno == EINTR);
    }
    const int error = errno;
    ::close(fd);
    if (result == -1) {
        throw failure(qt_error_string(error));
    }
}
#endif

// Opens the written file for writing (without truncating it) and asks the system to put its
// data on stable storage. POSIX: fsync(); on macOS fsync() only reaches the drive's cache, so
// F_FULLFSYNC is asked first and fsync() is the fallback where the file system refuses it.
// Windows: FlushFileBuffers() on a handle opened for writing. A failure to close is ignored.
void flushToStableStorage(const QString& path) {
#if defined(Q_OS_WIN)
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw failure(qt_error_string(int(GetLastError())));
    }
    const bool flushed = FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!flushed) {
        throw failure(qt_error_string(int(error)));
    }
#else
    syncOpened(path, O_WRONLY, true);
#endif
}

// The system's words for the last failure on the file: Qt reports some failed flushes as an
// unknown error while errno holds the cause (EFBIG, ENOSPC).
QString systemDescription(const QFileDevice& file) {
    const int error = errno;
    const QString described = file.errorString();
    if (error != 0 && (described.isEmpty() || described == QLatin1String("Unknown error"))) {
        return qt_error_string(error);
    }
    return described;
}

// Replaces the file with the bytes, atomically. Every step is checked: QSaveFile::commit()
// can report success when its final flush failed (a full disk, a file-size limit), which would
// put a short or empty file in place of the previous record. The bytes are therefore flushed
// and the file's error read before the commit, so that a write that did not fully land cancels
// the replacement and leaves the previous version untouched.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw failure(file.errorString());
    }
    errno = 0;
    const bool written =
        file.write(bytes) == bytes.size() && file.flush() && file.error() == QFileDevice::NoError;
    if (!written) {
        const QString description = systemDescription(file);
        file.cancelWriting();
        throw failure(description);
    }
    if (!file.commit() || file.error() != QFileDevice::NoError) {
        throw failure(systemDescription(file));
    }
}

// Puts the folder's entries on stable storage, so that a file just renamed into it survives a
// power cut. Windows has no such call for folders; NTFS journals its metadata itself.
void flushFolder([[maybe_unused]] const QString& folder) {
#if !defined(Q_OS_WIN)
    syncOpened(folder, O_RDONLY | O_DIRECTORY, false);
#endif
}

// Adds a line at the end of the file, creating it when needed, and flushes it to stable
// storage. A failure may leave part of the line behind, without its line break: readers take a
// last line without its line break for an unfinished one.
void appendLine(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw failure(file.errorString());
    }
    errno = 0;
    const bool written =
        file.write(line) == line.size() && file.flush() && file.error() == QFileDevice::NoError;
    if (!written) {
        throw failure(systemDescription(file));
    }
    file.close();
    flushToStableStorage(path);
}

// A state the journal does not know reads as needing review, the careful reading.
AttemptState stateOf(std::string_view text) {
    return fromText<AttemptState>(QString::fromUtf8(text.data(), qsizetype(text.size())))
        .value_or(AttemptState::NeedsReview);
}

// The five fields of an index line, or of a record of a job, as UTF-8 text. Views into the line
// or into `storage`.
struct Fields {
    std::string_view at;
    std::string_view id;
    std::string_view instance;
    std::string_view job;
    std::string_view state;
};

// A line in the exact form that indexLine() writes when no value needs an escape, read without
// the JSON reader (many times faster with 100,000 lines); nothing for any other form.
std::optional<Fields> plainFields(std::string_view line) {
    if (line.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    static constexpr std::string_view openings[] = {
        "{\"at\":\"", "\",\"id\":\"", "\",\"instance\":\"", "\",\"job\":\"", "\",\"state\":\""};
    Fields fields;
    std::string_view* const values[] = {&fields.at, &fields.id, &fields.instance, &fields.job,
                                        &fields.state};
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(openings); ++i) {
        if (line.substr(at, openings[i].size()) != openings[i]) {
            return std::nullopt;
        }
        at += openings[i].size();
        const std::size_t close = line.find('"', at);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        *values[i] = line.substr(at, close - at);
        at = close;
    }
    if (line.substr(at) != "\"}") {
        return std::nullopt;
    }
    return fields;
}

// The fields of any JSON object that has the five as strings (an index line in another form, a
// record of a job), kept in `storage`; nothing for anything else.
std::optional<Fields> jsonFields(std::string_view text, std::array<std::string, 5>& storage) {
    const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    static constexpr const char* keys[] = {"at", "id", "instance", "job", "state"};
    for (std::size_t i = 0; i < storage.size(); ++i) {
        const auto found = value.find(keys[i]);
        if (found == value.end() || !found->is_string()) {
            return std::nullopt;
        }
        storage[i] = found->get<std::string>();
    }
    return Fields{storage[0], storage[1], storage[2], storage[3], storage[4]};
}

std::optional<Fields> fieldsOf(std::string_view line, std::array<std::string, 5>& storage) {
    std::optional<Fields> fields = plainFields(line);
    return fields ? fields : jsonFields(line, storage);
}

QByteArray indexLine(const Fields& fields) {
    // nlohmann::json keeps object keys sorted.
    nlohmann::json line;
    line["at"] = fields.at;
    line["id"] = fields.id;
    line["instance"] = fields.instance;
    line["job"] = fields.job;
    line["state"] = fields.state;
    try {
        return QByteArray::fromStdString(line.dump()) + '\n';
    } catch (const std::exception& e) {
        throw failure(QString::fromUtf8(e.what()));
    }
}

std::string_view viewOf(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// The job's key in memory: a 64-bit hash of its instance and id (UTF-8). Two jobs that share a
// key are told apart by the lines the key leads to.
quint64 keyOf(std::string_view instance, std::string_view job) {
    const auto first = qHash(QByteArrayView(instance.data(), qsizetype(instance.size())),
                             size_t(0x9e3779b97f4a7c15ull));
    return quint64(qHash(QByteArrayView(job.data(), qsizetype(job.size())), first));
}

// The reading of the index was abandoned: the journal is going away.
struct Abandoned {};

constexpr qint64 kChunk = 1 << 20;

}  // namespace

// What the index holds in memory: per attempt its job's key and where the attempt's latest line
// starts in the file, 16 bytes. The lines of one attempt follow each other (its write-ahead
// line, then its outcome's), so a line of the attempt that wrote the line before it replaces
// that line's entry; an attempt whose lines are apart has an entry for each, which a lookup
// reads as one.
struct AttemptJournal::Index {
    struct Entry {
        quint64 key;
        quint64 offset;
        bool operator<(const Entry& other) const {
            return std::tie(key, offset) < std::tie(other.key, other.offset);
        }
    };
    enum class Phase { Unread, Reading, Read };

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Unread;
    // [0, sorted) in key order; the rest in the order of the lines.
    std::vector<Entry> entries;
    std::size_t sorted = 0;
    // The length of the file that the entries cover: where the next line goes.
    qint64 size = 0;
    // The attempt of the file's last line, and its entry while it is in the unsorted part.
    QByteArray lastAttempt;
    std::size_t lastEntry = 0;

    std::optional<std::chrono::days> keep;
    std::optional<Clock::TimePoint> lastSweep;
    // The thread that reads the index, or removes old records; `working` while it runs.
    std::thread thread;
    bool working = false;
    std::atomic<bool> stopping = false;

    ~Index() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
    }

    void clear() {
        entries = {};
        sorted = 0;
        size = 0;
        lastAttempt.clear();
        phase = Phase::Unread;
    }

    // The line at `offset` of the attempt `id` for the job `key`.
    void add(quint64 key, std::string_view id, quint64 offset) {
        if (!lastAttempt.isEmpty() && viewOf(lastAttempt) == id && lastEntry >= sorted &&
            lastEntry < entries.size() && entries[lastEntry].key == key) {
            entries[lastEntry].offset = offset;
            return;
        }
        // Once read, the unsorted part stays short: lookups read it whole.
        if (phase == Phase::Read &&
            entries.size() - sorted >= std::max<std::size_t>(1024, sorted / 64)) {
            sortAll();
        }
        entries.push_back(Entry{key, offset});
        lastEntry = entries.size() - 1;
        lastAttempt = QByteArray(id.data(), qsizetype(id.size()));
    }

    void sortAll() {
        std::sort(entries.begin() + qsizetype(sorted), entries.end());
        std::inplace_merge(entries.begin(), entries.begin() + qsizetype(sorted), entries.end());
        sorted = entries.size();
    }

    // Where the lines of the job with this key start, in the order they were written.
    std::vector<quint64> offsetsOf(quint64 key) const {
        std::vector<quint64> offsets;
        const auto end = entries.begin() + qsizetype(sorted);
        for (auto it = std::lower_bound(entries.begin(), end, Entry{key, 0});
             it != end && it->key == key; ++it) {
            offsets.push_back(it->offset);
        }
        for (std::size_t i = sorted; i < entries.size(); ++i) {
            if (entries[i].key == key) {
                offsets.push_back(entries[i].offset);
            }
        }
        std::sort(offsets.begin(), offsets.end());
        return offsets;
    }
};

AttemptJournal::AttemptJournal(QString baseDirectory, Clock& clock)
    : AttemptJournal(std::move(baseDirectory), std::nullopt, clock) {}

AttemptJournal::AttemptJournal(QString baseDirectory, std::optional<std::chrono::days> keep,
                               Clock& clock)
    : base_(std::move(baseDirectory)), clock_(&clock), index_(std::make_shared<Index>()) {
    index_->keep = keep;
}

QString AttemptJournal::userDataDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString AttemptJournal::directory() const {
    return base_ + QStringLiteral("/RiraziRizez/attempts");
}

QString AttemptJournal::indexPath() const {
    return base_ + QStringLiteral("/RiraziRizez/attempts.index");
}

void AttemptJournal::recordAttempt(const QString& attemptId, const QString& printer,
                                   AttemptState state, std::uint32_t bytes, const QString& digest,
                                   const std::optional<JobReference>& job) const {
    // The base and every missing directory below it; an existing directory is fine.
    const QString folder = directory();
    std::error_code error;
    std::filesystem::create_directories(pathOf(folder), error);
    if (error) {
        throw failure(QString::fromStdString(error.message()));
    }

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch())
            .count(),
        Qt::UTC);
    const std::string at = now.toString(Qt::ISODate).toStdString();
    const std::string id = attemptId.toStdString();
    const std::string stateText = toText(state).toStdString();
    // nlohmann::json keeps object keys sorted.
    nlohmann::json record;
    record["at"] = at;
    record["bytes"] = bytes;
    record["encoder"] = label::kEncoderName;
    record["id"] = id;
    record["printer"] = printer.toStdString();
    record["state"] = stateText;
    record["streamSHA256"] = digest.toStdString();
    std::string instance;
    std::string jobId;
    if (job) {
        instance = job->instance.toStdString();
        jobId = job->job.toStdString();
        record["instance"] = instance;
        record["job"] = jobId;
    }
    QByteArray text;
    try {
        text = QByteArray::fromStdString(record.dump());
    } catch (const std::exception& e) {
        throw failure(QString::fromUtf8(e.what()));
    }

    if (job) {
        // The index learns of the attempt before the record is written, so that it never knows
        // less than the records do.
        const QByteArray line = indexLine(Fields{at, id, instance, jobId, stateText});
        std::unique_lock lock(index_->mutex);
        _ready(*index_, lock);
        _append(*index_, line);
    }

    const QString path = folder + QLatin1Char('/') + attemptId + QStringLiteral(".json");
    writeWhole(path, text);
    flushToStableStorage(path);
    flushFolder(folder);
    qCDebug(lcJournal) << "attempt" << attemptId << "written:" << toText(state) << bytes << "bytes";
    _sweepWhenDue();
}

QList<AttemptJournal::JournalAttempt> AttemptJournal::attemptsOf(const JobReference& job) const {
    std::unique_lock lock(index_->mutex);
    _ready(*index_, lock);
    return _attemptsOf(*index_, job);
}

namespace {

// The retention's work on a background thread: a failure costs this round only (it is tried
// again at the next), and is said in the journal's log category.
void removeOldRecordsQuietly(const AttemptJournal& view) {
    try {
        view.removeOldRecords();
    } catch (const JournalError& error) {
        qCWarning(lcJournal) << "old records not removed:" << error.message();
    } catch (...) {
    }
}

}  // namespace

void AttemptJournal::startLoading() const {
    const std::lock_guard lock(index_->mutex);
    Index& index = *index_;
    if (index.phase != Index::Phase::Unread || index.working) {
        return;
    }
    if (index.thread.joinable()) {
        index.thread.join();
    }
    index.phase = Index::Phase::Reading;
    index.working = true;
    // The thread's journal does not own the index: the index joins the thread when it goes.
    AttemptJournal view = *this;
    view.index_ = std::shared_ptr<Index>(std::shared_ptr<void>(), index_.get());
    index.thread = std::thread([view] {
        Index& index = *view.index_;
        {
            std::unique_lock lock(index.mutex);
            try {
                view._load(index);
            } catch (const JournalError& error) {
                // The next lookup reads it again, and fails with the reason.
                qCWarning(lcJournal) << "index unreadable:" << error.message();
                index.clear();
            } catch (...) {
                index.clear();
            }
            index.changed.notify_all();
        }
        if (index.keep && !index.stopping) {
            removeOldRecordsQuietly(view);
        }
        const std::lock_guard lock(index.mutex);
        index.working = false;
        index.changed.notify_all();
    });
}

void AttemptJournal::waitForBackgroundWork() const {
    std::unique_lock lock(index_->mutex);
    index_->changed.wait(lock, [&] { return !index_->working; });
}

void AttemptJournal::_ready(Index& index, std::unique_lock<std::mutex>& lock) const {
    index.changed.wait(lock, [&] { return index.phase != Index::Phase::Reading; });
    if (index.phase == Index::Phase::Read) {
        // The file as the entries know it; another program (or a person) may have changed it.
        const QFileInfo file(indexPath());
        if ((file.exists() ? file.size() : 0) != index.size) {
            index.clear();
        }
    }
    if (index.phase == Index::Phase::Unread) {
        _load(index);
    }
}

void AttemptJournal::_append(Index& index, const QByteArray& line) const {
    std::array<std::string, 5> storage;
    const std::optional<Fields> fields =
        fieldsOf(viewOf(line).substr(0, std::size_t(line.size() - 1)), storage);
    Q_ASSERT(fields);
    if (!fields) {
        throw failure(QStringLiteral("ligne d’index illisible"));
    }
    try {
        appendLine(indexPath(), line);
    } catch (...) {
        // Part of the line may have landed: the next use reads the file again.
        index.clear();
        throw;
    }
    index.add(keyOf(fields->instance, fields->job), fields->id, quint64(index.size));
    index.size += line.size();
}

QList<AttemptJournal::JournalAttempt> AttemptJournal::_attemptsOf(Index& index,
                                                                  const JobReference& job) const {
    const QByteArray instance = job.instance.toUtf8();
    const QByteArray jobId = job.job.toUtf8();
    const quint64 key = keyOf(viewOf(instance), viewOf(jobId));
    for (int round = 0;; ++round) {
        const std::vector<quint64> offsets = index.offsetsOf(key);
        if (offsets.empty()) {
            return {};
        }
        QList<JournalAttempt> found;
        QFile file(indexPath());
        bool consistent = file.open(QIODevice::ReadOnly);
        for (const quint64 offset : offsets) {
            if (!consistent) {
                break;
            }
            QByteArray line;
            if (!file.seek(qint64(offset)) || !(line = file.readLine()).endsWith('\n')) {
                consistent = false;
                break;
            }
            line.chop(1);
            std::array<std::string, 5> storage;
            const std::optional<Fields> fields = fieldsOf(viewOf(line), storage);
            if (!fields || keyOf(fields->instance, fields->job) != key) {
                consistent = false;
                break;
            }
            if (fields->instance != viewOf(instance) || fields->job != viewOf(jobId)) {
                // Another job with the same key.
                continue;
            }
            const QString id = QString::fromUtf8(fields->id.data(), qsizetype(fields->id.size()));
            JournalAttempt attempt{
                id, stateOf(fields->state),
                QString::fromUtf8(fields->at.data(), qsizetype(fields->at.size()))};
            // An attempt keeps its first place and takes the state and time of its latest line.
            const auto known =
                std::find_if(found.begin(), found.end(),
                             [&](const JournalAttempt& a) { return a.attemptId == id; });
            if (known != found.end()) {
                *known = std::move(attempt);
            } else {
                found.append(std::move(attempt));
            }
        }
        if (consistent) {
            return found;
        }
        if (round > 0) {
            throw failure(file.error() != QFileDevice::NoError
                              ? file.errorString()
                              : QStringLiteral("index du journal modifié pendant la lecture"));
        }
        // The file is not the one the entries were read from: read it again, once.
        index.clear();
        _load(index);
    }
}

void AttemptJournal::_load(Index& index) const {
    index.clear();
    QFile file(indexPath());
    if (!file.exists()) {
        _rebuild(index);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw failure(file.errorString());
    }
    // One chunk at a time: the file is never held whole.
    QByteArray buffer;
    qint64 bufferStart = 0;
    std::array<std::string, 5> storage;
    bool damaged = false;
    while (!damaged) {
        const QByteArray chunk = file.read(kChunk);
        if (file.error() != QFileDevice::NoError) {
            throw failure(file.errorString());
        }
        if (chunk.isEmpty()) {
            break;
        }
        buffer += chunk;
        qsizetype start = 0;
        qsizetype end;
        while ((end = buffer.indexOf('\n', start)) >= 0) {
            const std::optional<Fields> fields = fieldsOf(
                std::string_view(buffer.constData() + start, std::size_t(end - start)), storage);
            if (!fields) {
                damaged = true;
                break;
            }
            index.add(keyOf(fields->instance, fields->job), fields->id,
                      quint64(bufferStart + start));
            start = end + 1;
        }
        buffer.remove(0, start);
        bufferStart += start;
        if (index.stopping) {
            throw Abandoned{};
        }
    }
    file.close();
    if (damaged) {
        _rebuild(index);
        return;
    }
    if (!buffer.isEmpty()) {
        // A last line without its line break: an append that did not finish, whose record was
        // then never written. A whole line is kept and finished; a cut one costs that line only.
        const std::optional<Fields> fields = fieldsOf(viewOf(buffer), storage);
        if (fields) {
            index.add(keyOf(fields->instance, fields->job), fields->id, quint64(bufferStart));
            appendLine(indexPath(), QByteArray("\n"));
            bufferStart += buffer.size() + 1;
        } else {
            QFile cut(indexPath());
            if (!cut.resize(bufferStart)) {
                throw failure(cut.errorString());
            }
            flushToStableStorage(indexPath());
        }
        qCInfo(lcJournal) << "unfinished last line of the index"
                          << (fields ? "finished" : "removed");
    }
    index.size = bufferStart;
    index.sortAll();
    index.entries.shrink_to_fit();
    index.lastAttempt.clear();
    index.phase = Index::Phase::Read;
}

void AttemptJournal::_rebuild(Index& index) const {
    index.clear();
    // What can be read: the readable lines of the index as it is, then the records, which know
    // an attempt's latest state (their line is written first). One line per attempt.
    struct Line {
        std::string at;
        std::string id;
        QByteArray text;
    };
    std::unordered_map<std::string, Line> lines;
    std::array<std::string, 5> storage;
    const auto keep = [&](const Fields& fields) {
        lines[std::string(fields.id)] =
            Line{std::string(fields.at), std::string(fields.id), indexLine(fields)};
    };
    QFile old(indexPath());
    if (old.open(QIODevice::ReadOnly)) {
        while (!old.atEnd()) {
            QByteArray line = old.readLine();
            if (line.endsWith('\n')) {
                line.chop(1);
            }
            if (const std::optional<Fields> fields = fieldsOf(viewOf(line), storage)) {
                keep(*fields);
            }
        }
        old.close();
    }
    const QString folder = directory();
    if (QFileInfo(folder).isDir()) {
        QDirIterator entries(folder, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
        while (entries.hasNext()) {
            if (index.stopping) {
                throw Abandoned{};
            }
            QFile record(entries.next());
            if (!record.open(QIODevice::ReadOnly)) {
                throw failure(record.errorString());
            }
            const QByteArray text = record.read(kChunk);
            if (const std::optional<Fields> fields = jsonFields(viewOf(text), storage)) {
                keep(*fields);
            }
        }
    }
    std::vector<const Line*> ordered;
    ordered.reserve(lines.size());
    for (const auto& [id, line] : lines) {
        ordered.push_back(&line);
    }
    std::sort(ordered.begin(), ordered.end(), [](const Line* a, const Line* b) {
        return std::tie(a->at, a->id) < std::tie(b->at, b->id);
    });
    QByteArray text;
    for (const Line* line : ordered) {
        const std::optional<Fields> fields =
            plainFields(viewOf(line->text).substr(0, std::size_t(line->text.size() - 1)));
        if (fields) {
            index.add(keyOf(fields->instance, fields->job), fields->id, quint64(text.size()));
        } else {
            const std::optional<Fields> escaped = jsonFields(viewOf(line->text), storage);
            index.add(keyOf(escaped->instance, escaped->job), escaped->id, quint64(text.size()));
        }
        text += line->text;
    }
    lines.clear();
    if (QFileInfo(QFileInfo(indexPath()).path()).isDir()) {
        writeWhole(indexPath(), text);
        flushToStableStorage(indexPath());
        flushFolder(QFileInfo(indexPath()).path());
    }
    if (!ordered.empty()) {
        qCInfo(lcJournal) << "index rebuilt:" << ordered.size() << "attempts";
    }
    index.size = text.size();
    index.sortAll();
    index.entries.shrink_to_fit();
    index.lastAttempt.clear();
    index.phase = Index::Phase::Read;
}

int AttemptJournal::removeOldRecords() const {
    Index& index = *index_;
    std::optional<std::chrono::days> keep;
    {
        const std::lock_guard lock(index.mutex);
        keep = index.keep;
        if (keep) {
            index.lastSweep = clock_->now();
        }
    }
    const QString folder = directory();
    if (!keep || !QFileInfo(folder).isDir()) {
        return 0;
    }
    const qint64 cutoff = std::chrono::duration_cast<std::chrono::milliseconds>(
                              (clock_->now() - *keep).time_since_epoch())
                              .count();
    int removed = 0;
    std::array<std::string, 5> storage;
    QDirIterator entries(folder, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
    while (entries.hasNext()) {
        if (index.stopping) {
            throw Abandoned{};
        }
        const QString path = entries.next();
        if (entries.fileInfo().lastModified().toMSecsSinceEpoch() >= cutoff) {
            continue;
        }
        QFile record(path);
        if (!record.open(QIODevice::ReadOnly)) {
            if (!record.exists()) {
                continue;  // removed meanwhile
            }
            throw failure(record.errorString());
        }
        const QByteArray text = record.read(kChunk);
        record.close();
        if (const std::optional<Fields> fields = jsonFields(viewOf(text), storage)) {
            // Its attempt stays known after the record is gone.
            const JobReference job{
                QString::fromUtf8(fields->instance.data(), qsizetype(fields->instance.size())),
                QString::fromUtf8(fields->job.data(), qsizetype(fields->job.size()))};
            const QString id = QString::fromUtf8(fields->id.data(), qsizetype(fields->id.size()));
            std::unique_lock lock(index.mutex);
            _ready(index, lock);
            const QList<JournalAttempt> known = _attemptsOf(index, job);
            if (std::none_of(known.begin(), known.end(), [&](const JournalAttempt& attempt) {
                    return attempt.attemptId == id;
                })) {
                _append(index, indexLine(*fields));
            }
        }
        if (!record.remove() && record.exists()) {
            throw failure(record.errorString());
        }
        ++removed;
    }
    if (removed > 0) {
        flushFolder(folder);
        qCInfo(lcJournal) << removed << "records older than" << keep->count() << "days removed";
    }
    return removed;
}

void AttemptJournal::_sweepWhenDue() const {
    Index& index = *index_;
    const std::lock_guard lock(index.mutex);
    if (!index.keep || index.working || index.stopping) {
        return;
    }
    const Clock::TimePoint now = clock_->now();
    if (index.lastSweep && now - *index.lastSweep < std::chrono::days(1) &&
        now >= *index.lastSweep) {
        return;
    }
    index.lastSweep = now;
    if (index.thread.joinable()) {
        index.thread.join();
    }
    index.working = true;
    AttemptJournal view = *this;
    view.index_ = std::shared_ptr<Index>(std::shared_ptr<void>(), index_.get());
    index.thread = std::thread([view] {
        Index& index = *view.index_;
        removeOldRecordsQuietly(view);
        const std::lock_guard lock(index.mutex);
        index.working = false;
        index.changed.notify_all();
    });
}
