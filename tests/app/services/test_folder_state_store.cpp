// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/bridge/file_size_limit.h"
#include "services/folder_state_store.h"
#include "services/secure_relay_store.h"
#include "support/wait_within.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Two distinct pieces of key material, both within the 16 to 4096 bytes that the store accepts, so
// a failure between them comes from the wrong key and not from a refused length. The accented
// letters make them longer in bytes than in characters.
const QByteArray keyA = "clé d’essai numéro un, trente-deux"_ba;
const QByteArray keyB = "clé d’essai numéro deux, trente-deux"_ba;
const QString item = SecureRelayStore::itemKey;
// Twelve letters and signs plus the newline make 13 bytes, and the format version is the last one,
// at offset 13. A sealed file is laid out as this header, the nonce, the ciphertext, then the tag.
// A change of layout has to be carried into the three sizes below, which the tests use to cut and
// alter files.
const QByteArray header = "BRIVEL-STATE\n\x01"_ba;
constexpr int headerSize = 14;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

// Holds a token and a non-ASCII character on purpose: the token must not show in a sealed file,
// and the middle dot takes two bytes in UTF-8, so sizes on disk have to be compared in bytes and
// not in characters.
const QString stateText =
    uR"({"connections":[{"url":"https://atelier.example","token":"jeton·secret"}],)"
    uR"("active":"atelier","printer":"1","pending":null,"archived_reports":[]})"_s;

// A test row can't hold an optional key, so an empty column stands for a store without encryption.
// An empty key really handed to the store is another case, tried in
// keyMaterialOutsideItsBoundsIsRefused.
std::optional<QByteArray> keyOf(const QByteArray& column) {
    return column.isEmpty() ? std::nullopt : std::optional(column);
}

// Uses lstat so that a symbolic link is described itself and not through its target. The mask
// drops the file type and keeps the permission bits: 0100600 becomes 0600. On failure the result
// is a value that no masked mode can equal, so a comparison with an expected mode fails.
mode_t modeOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) == -1) {
        return mode_t(-1);
    }
    return status.st_mode & 07777;
}

// Gives a marker instead of failing, because a snapshot may cover a file with no read permission.
// Two snapshots of such a file then agree on the marker, and its mode is what can still tell them
// apart.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<illisible>"_ba;
    }
    return file.readAll();
}

// Truncates first, so a shorter content leaves no tail of the old one. An existing file keeps its
// mode, which lets a test alter the bytes without also changing the permissions.
bool setContent(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Every entry under the root with its kind, mode and bytes: equal snapshots mean that nothing
// was created, removed or changed. Only regular files are opened (a named pipe would block).
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> entries;
    // System is needed for named pipes to be listed, and Hidden for temporary files whose name
    // starts with a dot. Subdirectories are entered but links to folders are not followed. The
    // root itself is not an entry, so a change of its own mode goes unseen.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        QByteArray description;
        if (::lstat(QFile::encodeName(path).constData(), &status) == -1) {
            description = "disparu";
        } else {
            // The full mode in octal carries the kind as well as the permissions: a private
            // regular file starts with "100600 ". Replacing a file by a folder or a link therefore
            // changes the entry even when the name stays.
            description = QByteArray::number(status.st_mode, 8) + ' ';
            if (S_ISREG(status.st_mode)) {
                description += contentOf(path);
            } else if (S_ISLNK(status.st_mode)) {
                description += QFile::encodeName(it.fileInfo().symLinkTarget());
            }
        }
        // Paths are kept relative to the root and the map sorts them, so the order in which the
        // folder is listed has no effect on the comparison.
        entries.insert(QDir(root).relativeFilePath(path), description);
    }
    return entries;
}

// The store's error message, or nothing when the operation succeeded.
template <typename T>
std::optional<QString> failureOf(QCoro::Task<T> task) {
    // The value of a read is dropped, so a missing entry and a present one both count as success
    // here. Another type of exception is let through and fails the test.
    try {
        waitWithin(std::move(task));
    } catch (const SecureStoreError& error) {
        return error.message();
    }
    return std::nullopt;
}

// The process's file-creation mask, set for a scope.
class Umask {
public:
    // umask returns the mask it replaces, which is the one way to learn it, and the destructor
    // puts it back. The mask belongs to the whole process, so the object has to be confined to the
    // block that needs it. Copies are forbidden because each would restore the mask at a moment of
    // its own.
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

// $CREDENTIALS_DIRECTORY for a scope.
class CredentialsDirectory {
public:
    // No folder means that the variable is removed, not left alone: a value inherited from the
    // service manager would otherwise reach the test. The destructor removes it too, without
    // putting back what was there on entry.
    explicit CredentialsDirectory(const std::optional<QString>& folder) {
        if (folder) {
            qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(*folder));
        } else {
            qunsetenv("CREDENTIALS_DIRECTORY");
        }
    }
    ~CredentialsDirectory() { qunsetenv("CREDENTIALS_DIRECTORY"); }
    CredentialsDirectory(const CredentialsDirectory&) = delete;
    CredentialsDirectory& operator=(const CredentialsDirectory&) = delete;
};

// Obstacles to a write. Some are in place before the reference snapshot (a file where the folder
// goes, a folder where the file goes), others are applied just around the write (the size limit,
// the read-only folder), and LooksSealed lies in the text itself.
enum class Fault { SizeLimit, ReadOnlyFolder, FolderIsAFile, FileIsAFolder, LooksSealed };
// What happens to a well-written file before another store reads it. Flip and Truncate use the
// row's offset; the others ignore it.
enum class Damage { None, Flip, Truncate, Rename, Replace, Folder, Pipe, Link, NoAccess };

// The effective user is the one whose rights count. Root passes over permission bits, so tests
// that rely on a refusal skip, while the change of owner needs root and skips without it.
bool isRoot() {
    return ::geteuid() == 0;
}

}  // namespace

// Lets the two enums travel as columns of test data. The macro specialises a Qt template and so
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Damage)

class TestFolderStateStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row added there; QFETCH then picks the row's columns by name and type. A renamed slot needs
    // its partner renamed with it.
    void storeContract_data();
    void storeContract();
    void relayStoreWritesAndReadsBack_data();
    void relayStoreWritesAndReadsBack();
    void createsMissingFoldersPrivateWhateverTheMask();
    void failedWriteChangesNothing_data();
    void failedWriteChangesNothing();
    void unreadableFileIsAnError_data();
    void unreadableFileIsAnError();
    void sealedFileTakesAFreshNonceAtEachWrite();
    void keysThatCannotNameAFile_data();
    void keysThatCannotNameAFile();
    void checkPrivate_data();
    void checkPrivate();
    void checkPrivateOfOtherPlaces();
    void credentialKey_data();
    void credentialKey();
    void keyMaterialOutsideItsBoundsIsRefused();
};

void TestFolderStateStore::storeContract_data() {
    // Runs the same contract with and without encryption. The relay test takes its rows from here
    // as well, so a row added here runs in both.
    QTest::addColumn<QByteArray>("key");
    // clang-format off
    QTest::addRow("clear")  << QByteArray();
    QTest::addRow("sealed") << keyA;
    // clang-format on
}

void TestFolderStateStore::storeContract() {
    QFETCH(QByteArray, key);
    QTemporaryDir base;
    const QString folder = base.filePath(u"etat"_s);
    FolderStateStore store(folder, keyOf(key));
    QCOMPARE(store.encrypted(), !key.isEmpty());

    // Before a first write, a missing folder is the ordinary state of a new installation: the read
    // answers with no value, raises no error and leaves the disk as it was.
    QCOMPARE(waitWithin(store.read(item)), std::nullopt);
    QVERIFY2(!QFileInfo::exists(folder), "a read created the folder");

    waitWithin(store.write(item, u"{\"premier\":true}"_s));
    QCOMPARE(waitWithin(store.read(item)), std::optional(u"{\"premier\":true}"_s));
    // A second write to the same key replaces the whole text. The longer text comes second here;
    // the failed-write test looks after the case where the old one must survive.
    waitWithin(store.write(item, stateText));
    QCOMPARE(waitWithin(store.read(item)), std::optional(stateText));
    // An empty text is a value; a byte-order mark at the start is part of the text.
    waitWithin(store.write(u"vide"_s, QString()));
    waitWithin(store.write(u"marque"_s, u"\uFEFF« texte »"_s));
    // The optional is what separates an empty text from a missing entry. QString compares null and
    // empty as equal, so either one satisfies this line.
    QCOMPARE(waitWithin(store.read(u"vide"_s)), std::optional(QString()));
    QCOMPARE(waitWithin(store.read(u"marque"_s)), std::optional(u"\uFEFF« texte »"_s));
    QCOMPARE(waitWithin(store.read(item)), std::optional(stateText));

    // One file per key, nothing else left behind, all private.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{item, u"marque"_s, u"vide"_s}));
    // Modes are compared exactly, so a folder tighter than 0700 would fail as well as a more open
    // one. checkPrivate then has to agree with what the store itself creates.
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(store.pathOf(item)), mode_t(0600));
    QCOMPARE(FolderStateStore::checkPrivate(folder), std::nullopt);

    // Reads the raw bytes past the store, since a round trip alone would also succeed if the key
    // were ignored and the text written in clear.
    const QByteArray onDisk = contentOf(store.pathOf(item));
    if (key.isEmpty()) {
        QCOMPARE(onDisk, stateText.toUtf8());
    } else {
        QVERIFY(onDisk.startsWith(header));
        // Sealing adds 14 + 12 + 16 = 42 bytes to the UTF-8 text, and the ciphertext is as long as
        // the text. Padding or an extra field in the format would show up here.
        QCOMPARE(onDisk.size(), headerSize + nonceSize + stateText.toUtf8().size() + tagSize);
        QVERIFY(!onDisk.contains("jeton"));
        QVERIFY(!onDisk.contains("connections"));
    }

    // Another store on the same folder with the same key material reads the same state.
    FolderStateStore again(folder, keyOf(key));
    QCOMPARE(waitWithin(again.read(item)), std::optional(stateText));
}

void TestFolderStateStore::relayStoreWritesAndReadsBack_data() {
    // The relay store is given the same two storages, clear and sealed, so that its behaviour
    // can't depend on the encryption.
    storeContract_data();
}

void TestFolderStateStore::relayStoreWritesAndReadsBack() {
    QFETCH(QByteArray, key);
    QTemporaryDir base;
    FolderStateStore storage(base.filePath(u"etat"_s), keyOf(key));
    // The relay works on the storage passed to it, which is declared first and so is destroyed
    // after it.
    SecureRelayStore relay(storage);

    QCOMPARE(waitWithin(relay.read()), std::nullopt);
    waitWithin(relay.write(stateText));
    QCOMPARE(waitWithin(relay.read()), std::optional(stateText));

    // Two saves in a row: the last one is what stays.
    auto first = relay.save(u"{\"connections\":[]}"_s);
    // Called before the first save has been waited for, so the two may overlap. Waiting for them
    // in order afterwards does not by itself decide which text ends up on disk.
    auto second = relay.save(u"{\"connections\":[],\"active\":null}"_s);
    waitWithin(std::move(first));
    waitWithin(std::move(second));
    QCOMPARE(waitWithin(relay.read()), std::optional(u"{\"connections\":[],\"active\":null}"_s));
}

void TestFolderStateStore::createsMissingFoldersPrivateWhateverTheMask() {
    QTemporaryDir base;
    // Three levels are missing, var, lib and etat, so the modes of the parents are tested and not
    // just that of the last folder.
    const QString folder = base.filePath(u"var/lib/etat"_s);
    FolderStateStore store(folder);
    {
        // With a zero mask nothing is taken off a creation mode: a folder asked for as 0777 would
        // stay 0777. The private modes checked below thus come from the store and not from the
        // environment.
        const Umask open(0);
        waitWithin(store.write(item, stateText));
    }
    QCOMPARE(modeOf(base.filePath(u"var"_s)), mode_t(0700));
    QCOMPARE(modeOf(base.filePath(u"var/lib"_s)), mode_t(0700));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(store.pathOf(item)), mode_t(0600));
    {
        // A mask that takes the owner's rights away does not leave an unusable folder.
        const Umask closed(0277);
        FolderStateStore other(base.filePath(u"autre"_s));
        waitWithin(other.write(item, stateText));
        // Mask 0277 takes the owner's write bit away, so a folder created with mode 0700 would
        // come out as 0700 & ~0277 = 0500 and no file could be created in it. Finding 0700 shows
        // that the mask did not have the last word.
        QCOMPARE(modeOf(other.folder()), mode_t(0700));
        QCOMPARE(waitWithin(other.read(item)), std::optional(stateText));
    }
}

void TestFolderStateStore::failedWriteChangesNothing_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("cause");

    // Forty copies run to several thousand bytes, far above the 256 allowed in the size-limit
    // rows, whether or not the 42 bytes of sealing are added.
    const QString large = stateText.repeated(40);
    // Repeats the first 13 bytes of the header, with a brace where the version would be. A clear
    // store has to refuse such a text, because the file would be taken for a sealed one at the
    // next read.
    const QString looksSealed = u"BRIVEL-STATE\n{}"_s;
    // The words in brackets name the step that failed, so these texts also pin down how far the
    // write got: creating the folder, creating the temporary file, writing it, or putting it in
    // place of the old one.
    const QString tooLarge =
        u"fichier trop grand pour les limites du système (écriture du fichier temporaire)"_s;
    const QString refused = u"accès refusé (création du fichier temporaire)"_s;
    const QString notAFolder = u"un élément du chemin n’est pas un dossier (création du dossier)"_s;
    const QString aFolder = u"un dossier occupe la place du fichier (remplacement du fichier)"_s;
    const QString sealedLook = u"le texte commence comme un fichier chiffré"_s;
    // clang-format off
    QTest::addRow("size limit · clear")  << QByteArray() << Fault::SizeLimit      << large       << tooLarge;
    QTest::addRow("size limit · sealed") << keyA         << Fault::SizeLimit      << large       << tooLarge;
    QTest::addRow("read-only folder")    << QByteArray() << Fault::ReadOnlyFolder << stateText   << refused;
    QTest::addRow("folder is a file")    << keyA         << Fault::FolderIsAFile  << stateText   << notAFolder;
    QTest::addRow("file is a folder")    << QByteArray() << Fault::FileIsAFolder  << stateText   << aFolder;
    QTest::addRow("text looks sealed")   << QByteArray() << Fault::LooksSealed    << looksSealed << sealedLook;
    // clang-format on
}

// Sets up an obstacle, takes a snapshot, tries one write, then compares. The new text goes to a
// temporary file that replaces the old one at the end, so a failure at any of the tested steps
// must leave the earlier state readable and no temporary file behind.
void TestFolderStateStore::failedWriteChangesNothing() {
    QFETCH(QByteArray, key);
    QFETCH(Fault, fault);
    QFETCH(QString, value);
    QFETCH(QString, cause);
    QTemporaryDir base;
    const QString folder = base.filePath(u"etat"_s);
    FolderStateStore store(folder, keyOf(key));
    const QString previous = u"{\"connections\":[]}"_s;

    switch (fault) {
        case Fault::FolderIsAFile:
            QVERIFY(setContent(folder, "ceci n’est pas un dossier"_ba));
            break;
        case Fault::FileIsAFolder:
            // Writing under another key first makes the store create its folder. The item's place
            // is then taken by a folder that is not empty, so the obstacle appears at the
            // replacement, after the temporary file has been written.
            waitWithin(store.write(u"autre"_s, previous));
            QVERIFY(QDir(folder).mkpath(item + u"/dedans"_s));
            break;
        case Fault::ReadOnlyFolder:
            if (isRoot()) {
                QSKIP("root writes in a read-only folder; the size limit covers this as root");
            }
            // The read-only row needs an earlier state as well. It has to be written now, because
            // the folder loses its write permission later on.
            [[fallthrough]];
        case Fault::SizeLimit:
        case Fault::LooksSealed:
            waitWithin(store.write(item, previous));
            break;
    }
    const QMap<QString, QByteArray> before = snapshot(base.path());

    std::optional<QString> failure;
    {
        // The optional creates the limit for its own rows alone and destroys it at the end of this
        // block, before the results are compared. Making sure that it is active keeps the row from
        // testing an ordinary write.
        std::optional<FileSizeLimit> limit;
        if (fault == Fault::SizeLimit) {
            limit.emplace(rlim_t(256));
            QVERIFY(limit->active());
        } else if (fault == Fault::ReadOnlyFolder) {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        failure = failureOf(store.write(item, value));
        // Restored before any check, since a failing Qt Test macro returns from the function at
        // once and would leave a folder that the temporary directory can't empty.
        if (fault == Fault::ReadOnlyFolder) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // Has to come before the message is compared: it returns when there is no failure, and the
    // optional would otherwise be dereferenced empty.
    QVERIFY2(failure, "the write reported success");
    QCOMPARE(*failure,
             u"L’état n’a pas pu être enregistré dans %1 : %2."_s.arg(store.pathOf(item), cause));
    // Covers names, modes and bytes together, so a leftover temporary file fails the test as
    // surely as a damaged state. The read-only row is judged by the read that follows.
    if (fault != Fault::ReadOnlyFolder) {
        QCOMPARE(snapshot(base.path()), before);
    }
    // In the two excluded rows there is no earlier state to read, since a file or a folder stands
    // in the way.
    if (fault != Fault::FolderIsAFile && fault != Fault::FileIsAFolder) {
        QCOMPARE(waitWithin(store.read(item)), std::optional(previous));
    }
}

void TestFolderStateStore::unreadableFileIsAnError_data() {
    QTest::addColumn<QByteArray>("writtenWith");
    QTest::addColumn<Damage>("damage");
    // A byte offset for Flip and Truncate. A negative one counts from the end, which reaches the
    // tag without knowing the length of the text.
    QTest::addColumn<int>("at");
    QTest::addColumn<QByteArray>("readWith");
    QTest::addColumn<QString>("cause");

    const QByteArray clear;
    // Offset 14 + 12 + 3 = 29, the fourth byte of the ciphertext. The text is much longer than
    // that, so the altered byte is not in the tag.
    const int cipher = headerSize + nonceSize + 3;
    const int nonceEnd = headerSize + nonceSize;
    // One message for a wrong key, altered bytes and a moved file: all of them show up as a failed
    // authentication, which can't tell them apart.
    const QString forged =
        u"il a été chiffré avec une autre clé, ou modifié depuis son enregistrement"_s;
    const QString notSealed = u"il n’est pas chiffré alors qu’une clé de chiffrement est fournie"_s;
    const QString noKey =
        u"il est chiffré, et la clé de chiffrement (identifiant "
        u"brivel-print-state-key) n’a pas été fournie"_s;
    const QString version = u"sa version de format (0) est inconnue de ce programme"_s;
    const QString cut = u"le fichier est tronqué"_s;
    const QString notUtf8 = u"son texte n’est pas de l’UTF-8 valide"_s;
    const QString notOrdinary = u"ce n’est pas un fichier ordinaire"_s;
    // clang-format off
    QTest::addRow("wrong key")              << keyA  << Damage::None     << 0          << keyB  << forged;
    // One altered letter and the file no longer looks sealed, so it is reported as clear. With a
    // key given, a clear file is refused and not read as it stands; otherwise anyone able to
    // replace the file could do without the key.
    QTest::addRow("magic altered")          << keyA  << Damage::Flip     << 0          << keyA  << notSealed;
    // Flipping the lowest bit of version 1 gives 0, hence the number in the message. The version
    // is looked at before the decryption, or the cause would be a forged file.
    QTest::addRow("version altered")        << keyA  << Damage::Flip     << 13         << keyA  << version;
    QTest::addRow("nonce altered")          << keyA  << Damage::Flip     << headerSize << keyA  << forged;
    QTest::addRow("ciphertext altered")     << keyA  << Damage::Flip     << cipher     << keyA  << forged;
    QTest::addRow("tag altered")            << keyA  << Damage::Flip     << -1         << keyA  << forged;
    // 26 bytes remain, fewer than the 42 that even an empty text takes, so the length alone shows
    // the cut.
    QTest::addRow("cut after its nonce")    << keyA  << Damage::Truncate << nonceEnd   << keyA  << cut;
    // One byte short, the file is still longer than 42 bytes and its length proves nothing; the
    // last 16 bytes are taken as the tag and the authentication fails.
    QTest::addRow("cut inside its tag")     << keyA  << Damage::Truncate << -1         << keyA  << forged;
    QTest::addRow("header only")            << keyA  << Damage::Truncate << headerSize << keyA  << cut;
    // Same key material, intact bytes, another name: the refusal means that the name of the entry
    // is part of what is authenticated, so one sealed entry can't be passed off as another.
    QTest::addRow("moved from another key") << keyA  << Damage::Rename   << 0          << keyA  << forged;
    QTest::addRow("sealed, no key")         << keyA  << Damage::None     << 0          << clear << noKey;
    QTest::addRow("clear, key given")       << clear << Damage::None     << 0          << keyA  << notSealed;
    QTest::addRow("clear, not UTF-8")       << clear << Damage::Replace  << 0          << clear << notUtf8;
    QTest::addRow("a folder in its place")  << clear << Damage::Folder   << 0          << clear << notOrdinary;
    QTest::addRow("a pipe in its place")    << clear << Damage::Pipe     << 0          << clear << notOrdinary;
    QTest::addRow("a symbolic link")        << clear << Damage::Link     << 0          << clear << u"lien symbolique refusé"_s;
    QTest::addRow("no read permission")     << clear << Damage::NoAccess << 0          << clear << u"accès refusé"_s;
    // clang-format on
}

// One store writes a good file, the file is damaged behind its back, and a second store reads it.
// The answer has to be an error with its cause: to report no value would let the caller start from
// an empty state and overwrite the one on disk.
void TestFolderStateStore::unreadableFileIsAnError() {
    QFETCH(QByteArray, writtenWith);
    QFETCH(Damage, damage);
    QFETCH(int, at);
    QFETCH(QByteArray, readWith);
    QFETCH(QString, cause);
    if (damage == Damage::NoAccess && isRoot()) {
        QSKIP("root reads a file whatever its mode");
    }
    QTemporaryDir base;
    const QString folder = base.filePath(u"etat"_s);
    FolderStateStore writer(folder, keyOf(writtenWith));
    const QString path = writer.pathOf(item);
    waitWithin(writer.write(item, stateText));

    const QByteArray written = contentOf(path);
    // Turns a negative position into one from the start: for a file of 200 bytes, -1 becomes 199.
    const qsizetype offset = at < 0 ? written.size() + at : at;
    switch (damage) {
        case Damage::None:
            break;
        case Damage::Flip: {
            QByteArray changed = written;
            // A single bit is the smallest change there is, and flipping it can't give back the
            // same byte.
            changed[offset] = char(changed.at(offset) ^ 0x01);
            QVERIFY(setContent(path, changed));
            break;
        }
        case Damage::Truncate:
            QVERIFY(setContent(path, written.left(offset)));
            break;
        case Damage::Rename:
            // The entry that takes the item's place is sealed properly by the same store, so
            // nothing but its name is wrong.
            waitWithin(writer.write(u"autre"_s, u"{\"connections\":[]}"_s));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(writer.pathOf(u"autre"_s), path));
            break;
        case Damage::Replace:
            // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a sequence of three
            // bytes, and the quotation mark after it can't continue one.
            QVERIFY(setContent(path, "{\"nom\":\"caf\xe9\"}"_ba));
            break;
        case Damage::Folder:
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir(folder).mkdir(item));
            break;
        case Damage::Pipe:
            QVERIFY(QFile::remove(path));
            // The pipe has no writer, so a plain blocking open for reading would hang. The store
            // must find out what kind of file it is without waiting on it.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Damage::Link:
            // The file moved away is a valid state that the store would accept in its own place,
            // so the refusal is due to the link and not to the content.
            QVERIFY(QFile::rename(path, base.filePath(u"ailleurs"_s)));
            QVERIFY(QFile::link(base.filePath(u"ailleurs"_s), path));
            break;
        case Damage::NoAccess:
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
            break;
    }
    // Taken after the damage: a failed read must not repair, delete or rename the file, which may
    // be all that is left to recover the state from.
    const QMap<QString, QByteArray> before = snapshot(base.path());

    FolderStateStore reader(folder, keyOf(readWith));
    const std::optional<QString> failure = failureOf(reader.read(item));
    QVERIFY2(failure, "the read gave a value");
    QCOMPARE(*failure, u"L’état enregistré dans %1 est illisible : %2."_s.arg(path, cause));
    QCOMPARE(snapshot(base.path()), before);
}

// Writes the same text twice under the same key and name, so the nonce is what is left to set the
// two files apart.
void TestFolderStateStore::sealedFileTakesAFreshNonceAtEachWrite() {
    QTemporaryDir base;
    FolderStateStore store(base.filePath(u"etat"_s), keyA);
    waitWithin(store.write(item, stateText));
    const QByteArray first = contentOf(store.pathOf(item));
    waitWithin(store.write(item, stateText));
    const QByteArray second = contentOf(store.pathOf(item));

    QCOMPARE(first.size(), second.size());
    QCOMPARE(first.left(headerSize), header);
    // A nonce that is used twice with one key breaks the secrecy of this kind of encryption. The
    // next line checks that the fresh nonce really changes the ciphertext and the tag, and is not
    // just stored beside them.
    QVERIFY(first.mid(headerSize, nonceSize) != second.mid(headerSize, nonceSize));
    QVERIFY(first.mid(headerSize + nonceSize) != second.mid(headerSize + nonceSize));
    QCOMPARE(waitWithin(store.read(item)), std::optional(stateText));
    // The earlier file still reads: each file carries its own nonce.
    QVERIFY(setContent(store.pathOf(item), first));
    QCOMPARE(waitWithin(store.read(item)), std::optional(stateText));
}

void TestFolderStateStore::keysThatCannotNameAFile_data() {
    // The rows mark out the names allowed: lower-case letters, digits and underscores, from 1 to
    // 64 characters. With no dot or slash, a key can't leave the folder or clash with the hidden
    // temporary files.
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("accepted");
    // clang-format off
    QTest::addRow("empty")          << QString()         << false;
    QTest::addRow("parent")         << u".."_s           << false;
    QTest::addRow("climbing path")  << u"../etat"_s      << false;
    QTest::addRow("absolute path")  << u"/etc/passwd"_s  << false;
    QTest::addRow("sub-path")       << u"a/b"_s          << false;
    QTest::addRow("hidden name")    << u".brivel"_s      << false;
    QTest::addRow("capital letter") << u"Brivel"_s       << false;
    QTest::addRow("space")          << u"a b"_s          << false;
    QTest::addRow("hyphen")         << u"a-b"_s          << false;
    QTest::addRow("accent")         << u"clé"_s          << false;
    // The literal keeps its length, so the nul character is really in the key. A path handed to
    // the system as a C string would end at it and name the file "a".
    QTest::addRow("nul character")  << u"a\0b"_s         << false;
    QTest::addRow("65 characters")  << QString(65, u'a') << false;
    QTest::addRow("64 characters")  << QString(64, u'a') << true;
    QTest::addRow("digits and _")   << u"v1_2"_s         << true;
    QTest::addRow("relay item")     << item              << true;
    // clang-format on
}

void TestFolderStateStore::keysThatCannotNameAFile() {
    QFETCH(QString, key);
    QFETCH(bool, accepted);
    QTemporaryDir base;
    const QString folder = base.filePath(u"etat"_s);
    FolderStateStore store(folder, keyA);

    // Both operations are tried before the answers are examined. The write goes first, so that for
    // an accepted key the read finds a value.
    const std::optional<QString> written = failureOf(store.write(key, stateText));
    const std::optional<QString> read = failureOf(store.read(key));
    if (accepted) {
        QCOMPARE(written, std::nullopt);
        QCOMPARE(read, std::nullopt);
        QCOMPARE(waitWithin(store.read(key)), std::optional(stateText));
        // The file is named exactly like the key, without suffix or encoding, which is why the
        // rule on names has to be so strict.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{key});
        return;
    }
    QVERIFY2(written, "the write was accepted");
    QVERIFY2(read, "the read was accepted");
    QVERIFY2(written->contains(u"ne peut pas nommer un fichier d’état"_s), qPrintable(*written));
    QCOMPARE(*read, *written);
    // Not even the folder was created, so the key is refused before the disk is touched.
    QCOMPARE(snapshot(base.path()), (QMap<QString, QByteArray>()));
}

void TestFolderStateStore::checkPrivate_data() {
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("entry");
    // Zero goes with an empty entry name and means that the folder holds nothing; the test also
    // relies on it to choose the mode quoted in the message.
    QTest::addColumn<int>("entryMode");
    QTest::addColumn<bool>("foreignOwner");
    QTest::addColumn<QString>("refusal");

    const QString none;
    // Named like a temporary file left by an interrupted write. The leading dot hides it from an
    // ordinary listing, yet it may hold the whole state and has to be examined too.
    const QString temporary = u".brivel_print_connections_v1.Ab12Cd"_s;
    const QString sub = u"sous"_s;
    // The words in braces are filled in by the test, as the temporary path, the mode and the user
    // are not known when the rows are built.
    const QString folderOpen =
        u"Le dossier d’état {folder} est ouvert à d’autres utilisateurs "
        u"(droits {mode}) : réservez-le à l’utilisateur du service "
        u"(chmod 700)."_s;
    const QString fileOpen =
        u"Le fichier {entry} du dossier d’état est ouvert à d’autres "
        u"utilisateurs (droits {mode}) : réservez-le à l’utilisateur du "
        u"service (chmod 600)."_s;
    const QString subOpen =
        u"Le dossier d’état {entry} est ouvert à d’autres utilisateurs "
        u"(droits {mode}) : réservez-le à l’utilisateur du service "
        u"(chmod 700)."_s;
    const QString foreign =
        u"Le fichier {entry} du dossier d’état appartient à l’utilisateur "
        u"n° 4242 et non à celui du service (n° {uid}) : donnez-le à "
        u"l’utilisateur du service (chown)."_s;
    // clang-format off
    QTest::addRow("private")              << 0700 << item      << 0600 << false << none;
    QTest::addRow("empty private folder") << 0700 << none      << 0    << false << none;
    // Being private means granting nothing to group and others, not having the mode 0600: 0400 &
    // 077 is 0, so the file passes.
    QTest::addRow("owner-only file 0400") << 0700 << item      << 0400 << false << none;
    QTest::addRow("folder 0755")          << 0755 << item      << 0600 << false << folderOpen;
    QTest::addRow("folder 0770")          << 0770 << item      << 0600 << false << folderOpen;
    // A single bit is enough to refuse: 0701 & 077 leaves 01, the right to pass through the
    // folder, even with nothing in it yet.
    QTest::addRow("folder 0701")          << 0701 << none      << 0    << false << folderOpen;
    QTest::addRow("file 0644")            << 0700 << item      << 0644 << false << fileOpen;
    QTest::addRow("file 0660")            << 0700 << item      << 0660 << false << fileOpen;
    QTest::addRow("file 0620")            << 0700 << item      << 0620 << false << fileOpen;
    QTest::addRow("file 0602")            << 0700 << item      << 0602 << false << fileOpen;
    QTest::addRow("left temporary 0644")  << 0700 << temporary << 0644 << false << fileOpen;
    QTest::addRow("subfolder 0755")       << 0700 << sub       << 0755 << false << subOpen;
    QTest::addRow("file of another user") << 0700 << item      << 0600 << true  << foreign;
    // clang-format on
}

void TestFolderStateStore::checkPrivate() {
    QFETCH(int, folderMode);
    QFETCH(QString, entry);
    QFETCH(int, entryMode);
    QFETCH(bool, foreignOwner);
    QFETCH(QString, refusal);
    if (foreignOwner && !isRoot()) {
        QSKIP("giving a file to another user takes root");
    }
    QTemporaryDir base;
    const QString folder = base.filePath(u"etat"_s);
    const QString entryPath = folder + u'/' + entry;
    QVERIFY(QDir().mkdir(folder));
    if (entry == u"sous"_s) {
        QVERIFY(QDir().mkdir(entryPath));
    } else if (!entry.isEmpty()) {
        QVERIFY(setContent(entryPath, stateText.toUtf8()));
    }
    if (!entry.isEmpty()) {
        // Set by chmod because a mode given at creation is reduced by the process's mask, and a
        // row such as 0660 could then quietly become 0640.
        QCOMPARE(::chmod(QFile::encodeName(entryPath).constData(), mode_t(entryMode)), 0);
    }
    if (foreignOwner) {
        QCOMPARE(::chown(QFile::encodeName(entryPath).constData(), 4242, 4242), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);

    const std::optional<QString> answer = FolderStateStore::checkPrivate(folder);
    if (refusal.isEmpty()) {
        QCOMPARE(answer, std::nullopt);
        return;
    }
    // The mode quoted is that of whatever is at fault. With 0755 and a file at 0600 it is the
    // folder's 0755; with 0700 and a file at 0644 it is the file's 0644.
    const int mode = entryMode == 0 || folderMode != 0700 ? folderMode : entryMode;
    // The mode is written in base 8, four digits wide and filled with zeros, so 0644 reads as
    // "0644" and not as its decimal value 420.
    refusal.replace(u"{folder}"_s, folder)
        .replace(u"{entry}"_s, entryPath)
        .replace(u"{mode}"_s, u"%1"_s.arg(mode, 4, 8, QLatin1Char('0')))
        .replace(u"{uid}"_s, QString::number(::geteuid()));
    QCOMPARE(answer, std::optional(refusal));
}

void TestFolderStateStore::checkPrivateOfOtherPlaces() {
    QTemporaryDir base;
    // A folder that does not exist yet: the store creates it private.
    QCOMPARE(FolderStateStore::checkPrivate(base.filePath(u"absent"_s)), std::nullopt);

    const QString file = base.filePath(u"fichier"_s);
    QVERIFY(setContent(file, "x"_ba));
    // The check works on any path it is given, so it must tell a file from a folder before it
    // speaks of permissions.
    QCOMPARE(FolderStateStore::checkPrivate(file),
             std::optional(u"Le dossier d’état %1 n’est pas un dossier."_s.arg(file)));

    // A folder reached through a symbolic link (a dynamic user's state folder) is examined.
    const QString real = base.filePath(u"private/etat"_s);
    const QString linked = base.filePath(u"etat"_s);
    FolderStateStore store(real);
    waitWithin(store.write(item, stateText));
    QVERIFY(QFile::link(real, linked));
    // The link that leads to the folder is followed, and what gets judged is the real folder with
    // its private mode. Links are refused inside the folder, not on the way to it.
    QCOMPARE(FolderStateStore::checkPrivate(linked), std::nullopt);

    // A symbolic link inside the folder is refused whatever it points at.
    QVERIFY(QFile::link(store.pathOf(item), real + u"/lien"_s));
    // The message names the link by the path that was passed in, not by the real folder behind it,
    // so the user recognises the place that was configured.
    QCOMPARE(FolderStateStore::checkPrivate(linked),
             std::optional(u"Le dossier d’état contient un lien symbolique, %1 : il ne doit "
                           u"contenir que ses propres fichiers."_s.arg(linked + u"/lien"_s)));
}

void TestFolderStateStore::credentialKey_data() {
    QTest::addColumn<bool>("directorySet");
    // A null array means that no credential file is written, while an empty one that is not null
    // gives an empty file. The first is an absent key, the second a refused one.
    QTest::addColumn<QByteArray>("credential");
    QTest::addColumn<bool>("refused");

    QByteArray random(32, '\0');
    for (int i = 0; i < random.size(); ++i) {
        // Fixed bytes spread over the whole range, the same at each run: 7, 96, 185, 18 and so on.
        // The nul inside and the newline at the end are then set by hand, as reading the key like
        // text would cut at the one or trim the other.
        random[i] = char((i * 89 + 7) % 256);
    }
    random[5] = '\0';
    random[31] = '\n';
    const QByteArray passphrase = "une phrase secrète assez longue\n"_ba;
    // clang-format off
    QTest::addRow("no credentials directory") << false << QByteArray()          << false;
    QTest::addRow("no such credential")       << true  << QByteArray()          << false;
    QTest::addRow("32 bytes, kept as given")  << true  << random                << false;
    QTest::addRow("passphrase with newline")  << true  << passphrase            << false;
    QTest::addRow("empty")                    << true  << ""_ba                 << true;
    // One byte under the minimum of 16; the next row is one byte over the maximum of 4096.
    QTest::addRow("15 bytes")                 << true  << QByteArray(15, 'k')   << true;
    QTest::addRow("4097 bytes")               << true  << QByteArray(4097, 'k') << true;
    // clang-format on
}

void TestFolderStateStore::credentialKey() {
    QFETCH(bool, directorySet);
    QFETCH(QByteArray, credential);
    QFETCH(bool, refused);
    QTemporaryDir credentials;
    const QString path = credentials.filePath(FolderStateStore::credentialName);
    if (!credential.isNull()) {
        QVERIFY(setContent(path, credential));
    }
    // Has to outlive the calls to credentialKey below. It is declared after the temporary folder
    // and so goes first, which leaves no moment when the variable names a deleted folder.
    const CredentialsDirectory environment(directorySet ? std::optional(credentials.path())
                                                        : std::nullopt);
    if (refused) {
        // credentialKey answers directly and not through a task, so failureOf can't be used. QFAIL
        // returns from the test when nothing is thrown.
        try {
            FolderStateStore::credentialKey();
            QFAIL("the credential was accepted");
        } catch (const SecureStoreError& error) {
            QCOMPARE(
                error.message(),
                u"La clé de chiffrement de l’état (%1) doit compter entre 16 et 4096 octets."_s.arg(
                    path));
        }
        return;
    }
    const std::optional<QByteArray> key = FolderStateStore::credentialKey();
    // No directory and no such file both mean that encryption was not asked for, which is not an
    // error. A file that is there but has a bad length is one, so a faulty key never turns into a
    // store in clear.
    if (!directorySet || credential.isNull()) {
        QCOMPARE(key, std::nullopt);
        return;
    }
    // Byte for byte, the final newline of the passphrase included: trimming it in a later version
    // would make existing states unreadable.
    QCOMPARE(key, std::optional(credential));

    // The credential seals the state: the same bytes read it back, other bytes do not.
    QTemporaryDir base;
    FolderStateStore store(base.filePath(u"etat"_s), key);
    waitWithin(store.write(item, stateText));
    // The temporary store lives until the end of the whole expression, and so until waitWithin has
    // finished with its task.
    QCOMPARE(waitWithin(FolderStateStore(store.folder(), credential).read(item)),
             std::optional(stateText));
    // One byte more still makes a key of acceptable length, so the failure comes from the
    // decryption and not from the bounds.
    QVERIFY(failureOf(FolderStateStore(store.folder(), credential + 'x').read(item)));
}

// The same bounds as for a credential, applied by the constructor when the key comes from
// elsewhere. The message gives the length instead of a path.
void TestFolderStateStore::keyMaterialOutsideItsBoundsIsRefused() {
    QTemporaryDir base;
    // The empty array is passed as a key here, not as the absence of one, and must be refused:
    // taking it for no key would write the state in clear.
    for (const QByteArray& material : {QByteArray(), QByteArray(15, 'k'), QByteArray(4097, 'k')}) {
        try {
            FolderStateStore store(base.path(), material);
            QFAIL("the key material was accepted");
        } catch (const SecureStoreError& error) {
            QCOMPARE(error.message(),
                     u"La clé de chiffrement de l’état doit compter entre 16 et 4096 octets ; "
                     u"elle en compte %1."_s.arg(material.size()));
        }
    }
    // Exactly the minimum, which fixes the bound as inclusive.
    FolderStateStore store(base.path(), QByteArray(16, 'k'));
    QVERIFY(store.encrypted());
}

// Gives the tests an application object without a graphical part, so they run with no display. The
// file included below is generated by moc and is needed because the class with Q_OBJECT is
// declared in a source file.
QTEST_GUILESS_MAIN(TestFolderStateStore)
#include "test_folder_state_store.moc"
