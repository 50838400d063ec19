#include "attempt_journal.h"

#include "label/tspl.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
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
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        throw failure(qt_error_string(errno));
    }
    int result = -1;
#if defined(F_FULLFSYNC)
    result = ::fcntl(fd, F_FULLFSYNC);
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
#endif
}

}  // namespace

AttemptJournal::AttemptJournal(QString baseDirectory, Clock clock)
    : base_(std::move(baseDirectory)), clock_(std::move(clock)) {}

QString AttemptJournal::userDataDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString AttemptJournal::directory() const {
    return base_ + QStringLiteral("/RiraziRizez/attempts");
}

void AttemptJournal::recordAttempt(const QString& attemptID, const QString& printer,
                                   const QString& state, std::uint32_t bytes,
                                   const QString& digest) const {
    // The base and every missing directory below it; an existing directory is fine.
    const QString folder = directory();
    std::error_code error;
    std::filesystem::create_directories(pathOf(folder), error);
    if (error) {
        throw failure(QString::fromStdString(error.message()));
    }

    const QDateTime now = clock_().toUTC();
    // nlohmann::json keeps object keys sorted.
    nlohmann::json record;
    record["at"] = now.toString(Qt::ISODate).toStdString();
    record["bytes"] = bytes;
    record["encoder"] = label::kEncoderName;
    record["id"] = attemptID.toStdString();
    record["printer"] = printer.toStdString();
    record["state"] = state.toStdString();
    record["streamSHA256"] = digest.toStdString();
    QByteArray text;
    try {
        text = QByteArray::fromStdString(record.dump());
    } catch (const std::exception& e) {
        throw failure(QString::fromUtf8(e.what()));
    }

    const QString path = folder + QLatin1Char('/') + attemptID + QStringLiteral(".json");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw failure(file.errorString());
    }
    if (file.write(text) != text.size()) {
        const QString description = file.errorString();
        file.cancelWriting();
        throw failure(description);
    }
    if (!file.commit()) {
        throw failure(file.errorString());
    }
    flushToStableStorage(path);
}
