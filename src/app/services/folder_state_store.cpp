// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/folder_state_store.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Keeps each state text in a file named after its key, plain, or sealed with AES-256-GCM when the
// store was given a key. The constructor derives the AES key and sets sealed_, which then rules
// both ways: writeNow() seals and passes the bytes to writeFile(), readNow() gets them from
// readFile() and unseals them. A sealed file is magic, version byte, nonce, cipher text and tag,
// so 5 bytes of text take 14 + 12 + 5 + 16 = 47. On systems other than Unix, reads and writes
// throw.
const QByteArray magic = QByteArrayLiteral("BRIVEL-STATE\n");
constexpr char formatVersion = 1;
constexpr qsizetype headerSize = 14;  // the magic and the version byte
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr qsizetype maximumKeyLength = 64;

// With no slash or dot admitted, a key cannot lead out of the folder or equal a temporary file's
// name, and with no capitals two keys cannot differ by case alone. Accepted keys are pure ASCII,
// so toLatin1() in associatedData() loses nothing.
bool acceptedKey(const QString& key) {
    if (key.isEmpty() || key.size() > maximumKeyLength) {
        return false;
    }
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_')) {
            return false;
        }
    }
    return true;
}

// The system's error, in French for the ones a state folder meets.
QString systemCause(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return QStringLiteral("accès refusé");
        case ENOENT:
            return QStringLiteral("fichier ou dossier introuvable");
        case ENOTDIR:
            return QStringLiteral("un élément du chemin n’est pas un dossier");
        case EISDIR:
            return QStringLiteral("un dossier occupe la place du fichier");
        case ENOTEMPTY:
            return QStringLiteral("un dossier non vide occupe la place du fichier");
        case ENOSPC:
            return QStringLiteral("plus d’espace libre sur le disque");
#if defined(EDQUOT)
        case EDQUOT:
            return QStringLiteral("quota de disque dépassé");
#endif
        case EFBIG:
            return QStringLiteral("fichier trop grand pour les limites du système");
        case EROFS:
            return QStringLiteral("système de fichiers en lecture seule");
        case EIO:
            return QStringLiteral("erreur d’entrée-sortie du disque");
        case ELOOP:
            return QStringLiteral("lien symbolique refusé");
        case ENAMETOOLONG:
            return QStringLiteral("chemin trop long");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("trop de fichiers ouverts");
        case ENOMEM:
            return QStringLiteral("mémoire insuffisante");
        default:
            return QStringLiteral("erreur système %1 · %2").arg(error).arg(qt_error_string(error));
    }
}

SecureStoreError unwritable(const QString& path, const QString& cause) {
    return SecureStoreError(
        QStringLiteral("L’état n’a pas pu être enregistré dans %1 : %2.").arg(path, cause));
}

SecureStoreError unwritable(const QString& path, int error, const QString& step) {
    return unwritable(path, QStringLiteral("%1 (%2)").arg(systemCause(error), step));
}

SecureStoreError unreadable(const QString& path, const QString& cause) {
    return SecureStoreError(
        QStringLiteral("L’état enregistré dans %1 est illisible : %2.").arg(path, cause));
}

// Frees the context on every way out, including the throws in unseal(). unique_ptr does not call
// it for a null pointer.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

const unsigned char* bytesOf(const QByteArray& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// data() detaches a shared array first, so what OpenSSL writes through this pointer does not reach
// other copies; the const overload never detaches.
unsigned char* bytesOf(QByteArray& bytes) {
    return reinterpret_cast<unsigned char*>(bytes.data());
}

// What the tag authenticates besides the text: the file's header and the key it is under.
QByteArray associatedData(const QByteArray& header, const QString& key) {
    // Because the key is included, a sealed file renamed to another key's name no longer opens,
    // even under the right AES key.
    return header + key.toLatin1();
}

// The file's bytes for the text, sealed under the AES key. Nothing on failure.
std::optional<QByteArray> seal(const std::array<unsigned char, 32>& aesKey, const QString& key,
                               const QByteArray& plain) {
    QByteArray header = magic;
    header.append(formatVersion);
    QByteArray nonce(nonceSize, '\0');
    // GCM must not meet the same nonce twice under one AES key, so each write draws a new random
    // one. It travels in the file because decryption needs the same value.
    if (RAND_bytes(bytesOf(nonce), nonceSize) != 1) {
        return std::nullopt;
    }
    const CipherContext context(EVP_CIPHER_CTX_new());
    const QByteArray aad = associatedData(header, key);
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(tagSize, '\0');
    int length = 0;
    int finalLength = 0;
    // The order is part of the GCM interface: choose the cipher, set the nonce length, then give
    // key and nonce; feed the associated data (null output) before the text; read the tag only
    // after the final call. The second update overwrites length, so the sum checked at the end
    // counts cipher text alone, which in GCM is as long as the plain text.
    const bool sealed =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, aesKey.data(), bytesOf(nonce)) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(aad), int(aad.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), bytesOf(cipher), &length, bytesOf(plain),
                          int(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), bytesOf(cipher) + length, &finalLength) == 1 &&
        length + finalLength == plain.size() &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, bytesOf(tag)) == 1;
    if (!sealed) {
        return std::nullopt;
    }
    return header + nonce + cipher + tag;
}

// The text of a sealed file (which starts with the magic), or SecureStoreError naming the file.
QByteArray unseal(const std::array<unsigned char, 32>& aesKey, const QString& key,
                  const QByteArray& file, const QString& path) {
    // This first check only makes the version byte readable. A 20-byte file of an unknown version
    // is thus reported for its version, while one of the known version fails the second check,
    // which needs 14 + 12 + 16 = 42 bytes.
    if (file.size() < headerSize) {
        throw unreadable(path, QStringLiteral("le fichier est tronqué"));
    }
    // Unsigned, so that a byte of 200 is reported as 200 where char is signed.
    const auto version = static_cast<unsigned char>(file.at(magic.size()));
    if (version != formatVersion) {
        throw unreadable(path, QStringLiteral("sa version de format (%1) est inconnue de ce "
                                              "programme")
                                   .arg(version));
    }
    if (file.size() < headerSize + nonceSize + tagSize) {
        throw unreadable(path, QStringLiteral("le fichier est tronqué"));
    }
    const QByteArray aad = associatedData(file.left(headerSize), key);
    const QByteArray nonce = file.mid(headerSize, nonceSize);
    // What remains between nonce and tag. A file of exactly 42 bytes gives an empty cipher text,
    // the sealed form of an empty string.
    const QByteArray cipher =
        file.mid(headerSize + nonceSize, file.size() - headerSize - nonceSize - tagSize);
    QByteArray tag = file.right(tagSize);
    QByteArray plain(cipher.size(), '\0');
    const CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool ready =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, aesKey.data(), bytesOf(nonce)) == 1;
    if (!ready) {
        throw unreadable(path, QStringLiteral("le déchiffrement n’a pas pu commencer"));
    }
    // Only the final call checks the tag, so it must be set before it, and what the update has put
    // in plain is unverified until then. On failure these bytes are wiped and never returned. GCM
    // cannot tell a wrong key from altered data, hence one message for both.
    const bool authentic =
        EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(aad), int(aad.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), bytesOf(plain), &length, bytesOf(cipher),
                          int(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytesOf(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), bytesOf(plain) + length, &finalLength) == 1 &&
        length + finalLength == cipher.size();
    if (!authentic) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        throw unreadable(path, QStringLiteral("il a été chiffré avec une autre clé, ou modifié "
                                              "depuis son enregistrement"));
    }
    return plain;
}

#if defined(Q_OS_UNIX)

// Repeats a call that a signal interrupted; any other failure comes back with errno untouched for
// the caller to report. The result type follows the call, int for open() and ssize_t for read().
// close() is not passed through here, since a repeat could close a descriptor number already
// reused elsewhere.
template <typename Call>
auto retried(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Asks the system to put the open file on stable storage: F_FULLFSYNC first where it exists
// (macOS, where fsync() only reaches the drive's cache), else fsync(). The error, or 0.
int syncDescriptor(int fd) {
#if defined(F_FULLFSYNC)
    // A failure here is not reported: some file systems do not support the request, and fsync()
    // then decides the result.
    if (::fcntl(fd, F_FULLFSYNC) != -1) {
        return 0;
    }
#endif
    return retried([&] { return ::fsync(fd); }) == -1 ? errno : 0;
}

// Creates the folder and its missing parents with mode 0700; never loosens an existing one.
// The error, or 0.
int makeFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat status {};
    // stat() follows links, so a link to a folder counts as a folder. An existing folder is
    // accepted with its present mode; judging that mode is the work of checkPrivate().
    if (::stat(name.constData(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    }
    if (errno != ENOENT) {
        return errno;
    }
    // mkdir() makes one level only, so the parents come first: for a missing /a/b/c the recursion
    // reaches /a, where the slash is at 0 and it stops, then creates /a, /a/b and /a/b/c in turn.
    const qsizetype slash = folder.lastIndexOf(u'/');
    if (slash > 0) {
        if (const int error = makeFolder(folder.left(slash))) {
            return error;
        }
    }
    if (::mkdir(name.constData(), 0700) == -1) {
        return errno == EEXIST ? makeFolder(folder) : errno;
    }
    // The mask may have taken the owner's own rights away; it can never have added any.
    return ::chmod(name.constData(), 0700) == -1 ? errno : 0;
}

// A temporary file that is closed and removed unless it was renamed into place.
struct TemporaryFile {
    QByteArray name;
    // -1 when there is nothing to close; writeFile() resets it before closing the file itself.
    int fd = -1;
    // While false, leaving writeFile() by a throw removes the temporary file. Once renamed, its
    // old name is no longer this object's to unlink.
    bool placed = false;

    ~TemporaryFile() {
        if (fd != -1) {
            ::close(fd);
        }
        if (!placed && !name.isEmpty()) {
            ::unlink(name.constData());
        }
    }
};

// Replaces the state file in one step: the bytes go to a temporary file, which is synced and
// renamed over the old one, then the folder is synced. A reader finds either the old content or
// the whole new one. An error before the rename leaves the old file as it was; one raised while
// opening or syncing the folder comes when the new file is already in place.
void writeFile(const QString& folder, const QString& key, const QString& path,
               const QByteArray& bytes) {
    if (const int error = makeFolder(folder)) {
        throw unwritable(path, error, QStringLiteral("création du dossier"));
    }
    TemporaryFile temporary;
    // The temporary file sits in the same folder because rename() cannot cross file systems.
    // mkostemp() replaces the X characters in this buffer, so afterwards pattern holds the real
    // name, used for the cleanup and the rename.
    QByteArray pattern =
        QFile::encodeName(folder + QStringLiteral("/.") + key + QStringLiteral(".XXXXXX"));
    // mkostemp() creates the file with mode 0600.
    const int fd = retried([&] { return ::mkostemp(pattern.data(), O_CLOEXEC); });
    if (fd == -1) {
        throw unwritable(path, errno, QStringLiteral("création du fichier temporaire"));
    }
    temporary.fd = fd;
    temporary.name = pattern;

    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take less than it was offered: if 60 of 100 bytes go through, the next turn
    // offers the other 40. A result of 0 sets no errno, so EIO is reported for it.
    while (left > 0) {
        const ssize_t written = retried([&] { return ::write(fd, next, size_t(left)); });
        if (written <= 0) {
            throw unwritable(path, written == 0 ? EIO : errno,
                             QStringLiteral("écriture du fichier temporaire"));
        }
        next += written;
        left -= written;
    }
    // This must come before the rename, or a power cut could leave the final name on a file whose
    // content never reached the disk.
    if (const int error = syncDescriptor(fd)) {
        throw unwritable(path, error, QStringLiteral("synchronisation du fichier temporaire"));
    }
    // Reset before close(), whatever it returns, so that the destructor does not close the same
    // number a second time.
    temporary.fd = -1;
    // Linux closes the descriptor even when close() is interrupted; the data is synced already.
    if (::close(fd) == -1 && errno != EINTR) {
        throw unwritable(path, errno, QStringLiteral("fermeture du fichier temporaire"));
    }
    // rename() acts on the name itself: a symbolic link at the path is replaced, not followed, and
    // a folder there makes the call fail.
    if (::rename(pattern.constData(), QFile::encodeName(path).constData()) == -1) {
        throw unwritable(path, errno, QStringLiteral("remplacement du fichier"));
    }
    temporary.placed = true;

    // The rename itself must reach stable storage, or a power cut could bring the old file back.
    const int folderFd = retried([&] {
        return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (folderFd == -1) {
        throw unwritable(path, errno, QStringLiteral("ouverture du dossier"));
    }
    const int folderError = syncDescriptor(folderFd);
    ::close(folderFd);
    if (folderError != 0) {
        throw unwritable(path, folderError, QStringLiteral("synchronisation du dossier"));
    }
}

// Callers look at error, ordinary and oversized before using bytes, which holds the complete file
// only when these three keep their defaults. When the limit is passed during the read, bytes holds
// just a part.
struct FileRead {
    int error = 0;  // the system's error; ENOENT for a file that does not exist
    bool ordinary = true;
    bool oversized = false;
    QByteArray bytes;
};

// Reads a regular file of at most `limit` bytes, following no symbolic link at its last
// component. A named pipe in its place does not block the read.
FileRead readFile(const QString& path, qsizetype limit) {
    FileRead result;
    // O_NOFOLLOW makes open() fail with ELOOP on a link, which systemCause() words as a refused
    // link. Links among the parent folders are still followed.
    const int fd = retried([&] {
        return ::open(QFile::encodeName(path).constData(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    });
    if (fd == -1) {
        result.error = errno;
        return result;
    }
    struct stat status {};
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the name is given to another one meanwhile.
    if (::fstat(fd, &status) == -1) {
        result.error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        result.ordinary = false;
    } else if (status.st_size > limit) {
        result.oversized = true;
    } else {
        // The room for one byte more than the limit reveals a file that grew after fstat(). With a
        // limit of 100 the buffer has 101 bytes: 100 bytes read are accepted, 101 are oversized.
        // Larger limits are read in blocks of at most 65,536 bytes, with the total checked after
        // each.
        QByteArray buffer(limit + 1 < 65536 ? limit + 1 : 65536, '\0');
        for (;;) {
            const ssize_t got =
                retried([&] { return ::read(fd, buffer.data(), size_t(buffer.size())); });
            if (got == -1) {
                result.error = errno;
                break;
            }
            if (got == 0) {
                break;
            }
            result.bytes.append(buffer.constData(), got);
            if (result.bytes.size() > limit) {
                result.oversized = true;
                break;
            }
        }
        // Key material and unencrypted states pass through this buffer, so it is wiped before its
        // memory is given back.
        OPENSSL_cleanse(buffer.data(), size_t(buffer.size()));
    }
    ::close(fd);
    return result;
}

// Keeps the permission bits and drops the file type: a folder of mode 0755 gives "0755", always
// with at least four octal digits.
QString modeText(mode_t mode) {
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// A refusal for one entry of the folder (or the folder itself); nothing when it is private.
std::optional<QString> refusalOf(const QString& path, const struct stat& status, bool isFolder) {
    const QString what = isFolder ? QStringLiteral("Le dossier d’état %1").arg(path)
                                  : QStringLiteral("Le fichier %1 du dossier d’état").arg(path);
    // The effective user is the one whose rights apply when files are opened. Ownership is tested
    // first because the chmod advised below is open only to the owner or root.
    if (status.st_uid != ::geteuid()) {
        return QStringLiteral(
                   "%1 appartient à l’utilisateur n° %2 et non à celui du service "
                   "(n° %3) : donnez-le à l’utilisateur du service (chown).")
            .arg(what, QString::number(status.st_uid), QString::number(::geteuid()));
    }
    // 077 covers the rights of the group and of others: 0755 & 077 leaves 055 and is refused,
    // while 0700 and 0600 leave 0. The owner's own bits are not judged.
    if ((status.st_mode & 077) != 0) {
        return QStringLiteral(
                   "%1 est ouvert à d’autres utilisateurs (droits %2) : réservez-le à "
                   "l’utilisateur du service (chmod %3).")
            .arg(what, modeText(status.st_mode),
                 isFolder ? QStringLiteral("700") : QStringLiteral("600"));
    }
    return std::nullopt;
}

#endif

}  // namespace

// The path is made absolute here, so a later change of working directory does not move the store.
// The folder is not created yet; the first write does that. Without a key the constructor ends
// early, sealed_ stays false and the files are plain.
FolderStateStore::FolderStateStore(QString folder, std::optional<QByteArray> key)
    : folder_(QDir::cleanPath(QDir(folder).absolutePath())) {
    if (!key) {
        return;
    }
    if (key->size() < minimumKeySize || key->size() > maximumKeySize) {
        throw SecureStoreError(
            QStringLiteral("La clé de chiffrement de l’état doit compter entre %1 et "
                           "%2 octets ; elle en compte %3.")
                .arg(minimumKeySize)
                .arg(maximumKeySize)
                .arg(key->size()));
    }
    // HKDF-SHA-256, no salt, an info that names this use: the AES key depends on the material
    // alone, so the same credential opens the same files on every start.
    static const QByteArray info = QByteArrayLiteral("brivel-print state v1");
    const std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // Gives the room available and receives the size written, which is why it is compared again
    // after the derivation.
    size_t length = aesKey_.size();
    const bool derived =
        context && EVP_PKEY_derive_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytesOf(*key), int(key->size())) == 1 &&
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytesOf(info), int(info.size())) == 1 &&
        EVP_PKEY_derive(context.get(), aesKey_.data(), &length) == 1 && length == aesKey_.size();
    if (!derived) {
        throw SecureStoreError(
            QStringLiteral("La clé de chiffrement de l’état n’a pas pu être préparée."));
    }
    // Reached only with a complete AES key: a failed derivation throws instead of leaving a store
    // that would write plain files.
    sealed_ = true;
}

FolderStateStore::~FolderStateStore() {
    // Unlike a plain memset() before the end of an object's life, this call is not optimised away.
    OPENSSL_cleanse(aesKey_.data(), aesKey_.size());
}

// readNow() and writeNow() both start here, so a bad key is refused before the disk is touched.
// The message quotes at most 65 characters, enough to show that the limit of 64 was passed.
QString FolderStateStore::pathOf(const QString& key) const {
    if (!acceptedKey(key)) {
        throw SecureStoreError(
            QStringLiteral("« %1 » ne peut pas nommer un fichier d’état : seuls les lettres "
                           "minuscules sans accent, les chiffres et « _ » sont admis, 64 au plus.")
                .arg(key.left(maximumKeyLength + 1)));
    }
    return folder_ + u'/' + key;
}

QCoro::Task<std::optional<QString>> FolderStateStore::read(QString key) {
    // Nothing here suspends: the file is read synchronously on the calling thread, and a
    // SecureStoreError reaches whoever awaits the task. write() works the same way.
    co_return readNow(key);
}

QCoro::Task<void> FolderStateStore::write(QString key, QString value) {
    writeNow(key, value);
    co_return;
}

#if defined(Q_OS_UNIX)

std::optional<QString> FolderStateStore::readNow(const QString& key) const {
    const QString path = pathOf(key);
    const FileRead file = readFile(path, maximumFileSize);
    // A missing file, or a missing folder, means that nothing was saved under this key. Other
    // failures throw, so that an unreadable state is not mistaken for an absent one.
    if (file.error == ENOENT) {
        return std::nullopt;
    }
    if (file.error != 0) {
        throw unreadable(path, systemCause(file.error));
    }
    if (!file.ordinary) {
        throw unreadable(path, QStringLiteral("ce n’est pas un fichier ordinaire"));
    }
    if (file.oversized) {
        throw unreadable(path, QStringLiteral("il dépasse %1 Mio").arg(maximumFileSize >> 20));
    }
    QByteArray plain;
    // The file's start and sealed_ must agree. A store with a key refuses plain files, so content
    // that bears no tag is not accepted in place of a sealed state; plain files saved before a key
    // was introduced therefore fail to read until they are written again.
    if (file.bytes.startsWith(magic)) {
        if (!sealed_) {
            throw unreadable(path, QStringLiteral("il est chiffré, et la clé de chiffrement "
                                                  "(identifiant %1) n’a pas été fournie")
                                       .arg(credentialName));
        }
        plain = unseal(aesKey_, key, file.bytes, path);
    } else if (sealed_) {
        throw unreadable(path, QStringLiteral("il n’est pas chiffré alors qu’une clé de "
                                              "chiffrement est fournie"));
    } else {
        plain = file.bytes;
    }
    // A byte-order mark at the start is part of the text as written.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(plain);
    // Done before the validity check, whose throw would otherwise skip the wipe.
    if (sealed_) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    }
    // The decoder puts replacement characters in place of invalid bytes, so without this check a
    // damaged text would be returned as if it were the saved one.
    if (decoder.hasError()) {
        throw unreadable(path, QStringLiteral("son texte n’est pas de l’UTF-8 valide"));
    }
    return text;
}

void FolderStateStore::writeNow(const QString& key, const QString& value) const {
    const QString path = pathOf(key);
    const QByteArray plain = value.toUtf8();
    // The limit applies to UTF-8 bytes, where "é" counts for two. The 42 bytes of a sealed file's
    // frame are deducted in plain stores too, so both kinds accept the same texts and a sealed
    // file stays within the size readNow() allows.
    if (plain.size() > maximumFileSize - headerSize - nonceSize - tagSize) {
        throw unwritable(path,
                         QStringLiteral("le texte dépasse %1 Mio").arg(maximumFileSize >> 20));
    }
    QByteArray bytes;
    if (sealed_) {
        std::optional<QByteArray> sealed = seal(aesKey_, key, plain);
        if (!sealed) {
            throw unwritable(path, QStringLiteral("le chiffrement a échoué"));
        }
        bytes = std::move(*sealed);
    } else if (plain.startsWith(magic)) {
        // It would read back as a sealed file.
        throw unwritable(path, QStringLiteral("le texte commence comme un fichier chiffré"));
    } else {
        bytes = plain;
    }
    writeFile(folder_, key, path, bytes);
}

// Gives the first reason for refusing the folder, as a sentence to show, or nothing when it is
// acceptable. Only direct entries are examined: a subfolder is judged by its own owner and mode,
// not by its content.
std::optional<QString> FolderStateStore::checkPrivate(const QString& folder) {
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == -1) {
        // A folder that does not exist yet is acceptable, since makeFolder() will create it with
        // mode 0700.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return QStringLiteral("Le dossier d’état %1 ne peut pas être examiné : %2.")
            .arg(path, systemCause(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return QStringLiteral("Le dossier d’état %1 n’est pas un dossier.").arg(path);
    }
    if (auto refusal = refusalOf(path, status, true)) {
        return refusal;
    }
    DIR* folderStream = ::opendir(name.constData());
    if (folderStream == nullptr) {
        return QStringLiteral("Le dossier d’état %1 ne peut pas être parcouru : %2.")
            .arg(path, systemCause(errno));
    }
    // From here on, refusals are stored and the loop is left with break, so that the folder stream
    // is closed on every way out.
    std::optional<QString> refusal;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart,
        // so it must be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(folderStream);
        if (entry == nullptr) {
            if (errno != 0) {
                refusal = QStringLiteral("Le dossier d’état %1 ne peut pas être parcouru : %2.")
                              .arg(path, systemCause(errno));
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const QString entryPath = path + u'/' + QFile::decodeName(entry->d_name);
        struct stat entryStatus {};
        // Looks the name up in the folder already open, and describes a link itself rather than
        // its target.
        if (::fstatat(::dirfd(folderStream), entry->d_name, &entryStatus, AT_SYMLINK_NOFOLLOW) ==
            -1) {
            if (errno == ENOENT) {
                continue;  // removed meanwhile
            }
            refusal = QStringLiteral(
                          "Le fichier %1 du dossier d’état ne peut pas être examiné : "
                          "%2.")
                          .arg(entryPath, systemCause(errno));
            break;
        }
        // Tested before refusalOf(): Linux gives links the mode 0777, so they would be reported as
        // too widely open, with a chmod that does not apply to them.
        if (S_ISLNK(entryStatus.st_mode)) {
            refusal = QStringLiteral(
                          "Le dossier d’état contient un lien symbolique, %1 : il ne "
                          "doit contenir que ses propres fichiers.")
                          .arg(entryPath);
            break;
        }
        refusal = refusalOf(entryPath, entryStatus, S_ISDIR(entryStatus.st_mode));
        if (refusal) {
            break;
        }
    }
    ::closedir(folderStream);
    return refusal;
}

std::optional<QByteArray> FolderStateStore::credentialKey() {
    // systemd sets this variable for a service that is given credentials. When it is missing, or
    // the folder lacks this credential, the result is nothing, which the constructor takes as a
    // request for plain files.
    const QByteArray folder = qgetenv("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    const QString path = QFile::decodeName(folder) + u'/' + credentialName;
    FileRead file = readFile(path, maximumKeySize);
    if (file.error == ENOENT) {
        return std::nullopt;
    }
    if (file.error != 0 || !file.ordinary) {
        throw SecureStoreError(
            QStringLiteral("La clé de chiffrement de l’état (%1) ne peut pas être "
                           "lue : %2.")
                .arg(path, file.ordinary ? systemCause(file.error)
                                         : QStringLiteral("ce n’est pas un fichier ordinaire")));
    }
    // The read was limited to maximumKeySize, so oversized stands for the upper bound and only the
    // lower one needs a comparison. The bytes are taken as they are: a line break at the end of
    // the file counts as part of the key.
    if (file.oversized || file.bytes.size() < minimumKeySize) {
        throw SecureStoreError(
            QStringLiteral("La clé de chiffrement de l’état (%1) doit compter entre %2 "
                           "et %3 octets.")
                .arg(path)
                .arg(minimumKeySize)
                .arg(maximumKeySize));
    }
    return std::move(file.bytes);
}

#else

// The service folder relies on the system calls of Unix systems (mkostemp, fsync of a folder,
// owner and mode bits); elsewhere the secure store is the platform's keychain.

namespace {

SecureStoreError unsupported() {
    return SecureStoreError(
        QStringLiteral("Le dossier d’état n’est pris en charge que sur Linux et macOS."));
}

}  // namespace

std::optional<QString> FolderStateStore::readNow(const QString& key) const {
    // Called only for its check, so an invalid key gives the same error as on Unix systems.
    pathOf(key);
    throw unsupported();
}

void FolderStateStore::writeNow(const QString& key, const QString&) const {
    pathOf(key);
    throw unsupported();
}

// Refuses any folder, so a caller that checks first learns that the store is unavailable before it
// tries to write.
std::optional<QString> FolderStateStore::checkPrivate(const QString&) {
    return unsupported().message();
}

std::optional<QByteArray> FolderStateStore::credentialKey() {
    return std::nullopt;
}

#endif
