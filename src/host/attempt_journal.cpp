#include "attempt_journal.h"

#include "label/tspl.h"
#include "logging/categories.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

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
AttemptState stateOf(const QString& text) {
    return fromText<AttemptState>(text).value_or(AttemptState::NeedsReview);
}

// What one record (or index line) says about the job it printed; none for a record of no job.
struct Indexed {
    AttemptJournal::JobReference job;
    QString attemptID;
    AttemptState state = AttemptState::NeedsReview;
    QString at;
};

std::optional<Indexed> indexedOf(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    Indexed indexed;
    QString state;
    const std::pair<const char*, QString*> fields[] = {{"instance", &indexed.job.instance},
                                                       {"job", &indexed.job.job},
                                                       {"id", &indexed.attemptID},
                                                       {"state", &state},
                                                       {"at", &indexed.at}};
    for (const auto& [key, field] : fields) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) {
            return std::nullopt;
        }
        *field = QString::fromStdString(found->get<std::string>());
    }
    indexed.state = stateOf(state);
    return indexed;
}

// A line of the index in the exact form that indexLine() writes when no value needs an
// escape, read without the JSON reader (several times faster with 100,000 lines); nothing for
// any other form, which the JSON reader then reads.
std::optional<Indexed> plainIndexed(std::string_view line) {
    if (line.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    static constexpr std::string_view openings[] = {
        "{\"at\":\"", "\",\"id\":\"", "\",\"instance\":\"", "\",\"job\":\"", "\",\"state\":\""};
    Indexed indexed;
    QString state;
    QString* const fields[] = {&indexed.at, &indexed.attemptID, &indexed.job.instance,
                               &indexed.job.job, &state};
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
        *fields[i] = QString::fromUtf8(line.data() + at, qsizetype(close - at));
        at = close;
    }
    if (line.substr(at) != "\"}") {
        return std::nullopt;
    }
    indexed.state = stateOf(state);
    return indexed;
}

QByteArray indexLine(const Indexed& indexed) {
    // nlohmann::json keeps object keys sorted.
    nlohmann::json line;
    line["at"] = indexed.at.toStdString();
    line["instance"] = indexed.job.instance.toStdString();
    line["id"] = indexed.attemptID.toStdString();
    line["job"] = indexed.job.job.toStdString();
    line["state"] = toText(indexed.state).toStdString();
    try {
        return QByteArray::fromStdString(line.dump()) + '\n';
    } catch (const std::exception& e) {
        throw failure(QString::fromUtf8(e.what()));
    }
}

// The job's key in memory: a 64-bit hash of its instance and id. Two jobs that share a hash
// would read as one, which can only make the journal more careful, never less.
quint64 keyOf(const AttemptJournal::JobReference& job) {
    const QByteArray instance = job.instance.toUtf8();
    const QByteArray bytes =
        QByteArray::number(instance.size()) + ':' + instance + job.job.toUtf8();
    return quint64(qHash(bytes, 0x9e3779b97f4a7c15ull));
}

}  // namespace

// What the index holds in memory: per attempt its ID and the time and state of its latest
// record; per job the positions of its attempts. About 100 bytes per attempt.
struct AttemptJournal::Index {
    struct Attempt {
        QByteArray id;
        QByteArray at;
        AttemptState state;
    };

    std::mutex mutex;
    bool loaded = false;
    std::vector<Attempt> attempts;
    QHash<QByteArray, qint32> byAttempt;
    QHash<quint64, QList<qint32>> byJob;

    void clear() {
        attempts.clear();
        byAttempt.clear();
        byJob.clear();
        loaded = false;
    }

    void add(const Indexed& indexed) {
        const QByteArray id = indexed.attemptID.toUtf8();
        const auto known = byAttempt.constFind(id);
        if (known != byAttempt.constEnd()) {
            Attempt& attempt = attempts[std::size_t(*known)];
            attempt.state = indexed.state;
            attempt.at = indexed.at.toUtf8();
            return;
        }
        const auto position = qint32(attempts.size());
        attempts.push_back(Attempt{id, indexed.at.toUtf8(), indexed.state});
        byAttempt.insert(id, position);
        byJob[keyOf(indexed.job)].append(position);
    }
};

AttemptJournal::AttemptJournal(QString baseDirectory, Clock& clock)
    : base_(std::move(baseDirectory)), clock_(&clock), index_(std::make_shared<Index>()) {}

QString AttemptJournal::userDataDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString AttemptJournal::directory() const {
    return base_ + QStringLiteral("/RiraziRizez/attempts");
}

QString AttemptJournal::indexPath() const {
    return base_ + QStringLiteral("/RiraziRizez/attempts.index");
}

void AttemptJournal::recordAttempt(const QString& attemptID, const QString& printer,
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
    // nlohmann::json keeps object keys sorted.
    nlohmann::json record;
    record["at"] = now.toString(Qt::ISODate).toStdString();
    record["bytes"] = bytes;
    record["encoder"] = label::kEncoderName;
    record["id"] = attemptID.toStdString();
    record["printer"] = printer.toStdString();
    record["state"] = toText(state).toStdString();
    record["streamSHA256"] = digest.toStdString();
    if (job) {
        record["instance"] = job->instance.toStdString();
        record["job"] = job->job.toStdString();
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
        const Indexed indexed{*job, attemptID, state, now.toString(Qt::ISODate)};
        const QByteArray line = indexLine(indexed);
        const std::lock_guard lock(index_->mutex);
        if (!index_->loaded || !QFileInfo::exists(indexPath())) {
            _load(*index_);
        }
        appendLine(indexPath(), line);
        index_->add(indexed);
    }

    const QString path = folder + QLatin1Char('/') + attemptID + QStringLiteral(".json");
    writeWhole(path, text);
    flushToStableStorage(path);
    flushFolder(folder);
    qCDebug(lcJournal) << "attempt" << attemptID << "written:" << toText(state) << bytes << "bytes";
}

QList<AttemptJournal::JobAttempt> AttemptJournal::attemptsOf(const JobReference& job) const {
    const std::lock_guard lock(index_->mutex);
    if (!index_->loaded) {
        _load(*index_);
    }
    QList<JobAttempt> found;
    for (const qint32 position : index_->byJob.value(keyOf(job))) {
        const Index::Attempt& attempt = index_->attempts[std::size_t(position)];
        found.append(JobAttempt{QString::fromUtf8(attempt.id), attempt.state,
                                QString::fromUtf8(attempt.at)});
    }
    return found;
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
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw failure(file.errorString());
    }
    file.close();

    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            // A line without its line break: an append that failed before its record was
            // written. The index is written again without it.
            _rebuild(index);
            return;
        }
        std::optional<Indexed> indexed =
            plainIndexed(std::string_view(text.constData() + start, std::size_t(end - start)));
        if (!indexed) {
            indexed = indexedOf(nlohmann::json::parse(text.constData() + start,
                                                      text.constData() + end, nullptr, false));
        }
        if (!indexed) {
            _rebuild(index);
            return;
        }
        index.add(*indexed);
        start = end + 1;
    }
    index.loaded = true;
}

void AttemptJournal::_rebuild(Index& index) const {
    index.clear();
    // Records in the order they were last written; one per attempt.
    std::vector<Indexed> records;
    const QString folder = directory();
    if (QFileInfo(folder).isDir()) {
        QDirIterator entries(folder, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
        while (entries.hasNext()) {
            QFile record(entries.next());
            if (!record.open(QIODevice::ReadOnly)) {
                throw failure(record.errorString());
            }
            const QByteArray text = record.readAll();
            std::optional<Indexed> indexed =
                indexedOf(nlohmann::json::parse(text.toStdString(), nullptr, false));
            if (indexed) {
                records.push_back(std::move(*indexed));
            }
        }
    }
    std::sort(records.begin(), records.end(), [](const Indexed& a, const Indexed& b) {
        return std::tie(a.at, a.attemptID) < std::tie(b.at, b.attemptID);
    });
    QByteArray text;
    for (const Indexed& indexed : records) {
        text += indexLine(indexed);
        index.add(indexed);
    }
    if (QFileInfo(folder).isDir()) {
        writeWhole(indexPath(), text);
        flushToStableStorage(indexPath());
        flushFolder(QFileInfo(indexPath()).path());
    }
    index.loaded = true;
}
