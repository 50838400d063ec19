// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/keychain_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QPointer>
#include <QStringDecoder>

#if defined(BRIVEL_SECRET_SERVICE)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#endif

namespace {

// Starts the job and waits for its end. The job deletes itself later, after finished().
QCoro::Task<void> run(QKeychain::Job* job) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    // start() only schedules the job, so the wait below is in place before it can finish.
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

SecureStoreError lockedKeyring() {
    return SecureStoreError(
        QStringLiteral("Le trousseau de la session est verrouillé : l’état enregistré ne peut pas "
                       "être lu. Déverrouiller le trousseau, puis réessayer."));
}

SecureStoreError uncheckedKeyring(const QString& description) {
    return SecureStoreError(
        QStringLiteral("Le trousseau sécurisé n’a pas pu être interrogé (%1).").arg(description));
}

#if defined(BRIVEL_SECRET_SERVICE)

const QString secretsService = QStringLiteral("org.freedesktop.secrets");

// The session bus. Qt keeps its default connection once made, even one that failed (no bus
// yet when the program started, as for a service started before the session): while that one
// is not connected, a connection of our own is made again at each call, so that a bus that
// comes later is found without a restart.
QDBusConnection sessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        return bus;
    }
    const QString name = QStringLiteral("brivel-print-keyring");
    QDBusConnection own(name);
    if (!own.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        own = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    }
    return own;
}

// One call on the session bus, waited for without blocking the event loop.
QCoro::Task<QDBusMessage> callSecretService(QDBusMessage call) {
    QDBusPendingCallWatcher watcher(sessionBus().asyncCall(call));
    if (!watcher.isFinished()) {
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    co_return watcher.reply();
}

// The Secret Service answers a read from a locked collection as if the item did not exist, and
// QtKeychain passes that on. When an item reads as absent, this asks the service whether the
// default collection, where the item would be, is locked. Throws SecureStoreError when it is
// locked or the service refuses to answer; returns when "nothing saved" stands: no Secret
// Service on the bus (another backend answered), no default collection, or an unlocked one.
QCoro::Task<void> requireUnlockedCollection() {
    QDBusMessage alias = QDBusMessage::createMethodCall(
        secretsService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    // Named tasks: g++ 12 mishandles temporaries with destructors in co_await.
    auto askingAlias = callSecretService(alias);
    const QDBusMessage aliasReply = co_await askingAlias;
    if (aliasReply.type() == QDBusMessage::ErrorMessage) {
        const QString name = aliasReply.errorName();
        if (name == QDBusError::errorString(QDBusError::ServiceUnknown) ||
            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            co_return;
        }
        throw uncheckedKeyring(aliasReply.errorMessage());
    }
    const QList<QVariant> aliasArguments = aliasReply.arguments();
    if (aliasArguments.isEmpty() || !aliasArguments.first().canConvert<QDBusObjectPath>()) {
        throw uncheckedKeyring(QStringLiteral("réponse inattendue"));
    }
    const QString path = aliasArguments.first().value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/")) {
        co_return;
    }

    QDBusMessage property = QDBusMessage::createMethodCall(
        secretsService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    property << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    auto askingLocked = callSecretService(property);
    const QDBusMessage propertyReply = co_await askingLocked;
    if (propertyReply.type() == QDBusMessage::ErrorMessage) {
        throw uncheckedKeyring(propertyReply.errorMessage());
    }
    const QList<QVariant> propertyArguments = propertyReply.arguments();
    const QVariant locked = propertyArguments.isEmpty()
                                ? QVariant()
                                : propertyArguments.first().value<QDBusVariant>().variant();
    if (locked.typeId() != QMetaType::Bool) {
        throw uncheckedKeyring(QStringLiteral("réponse inattendue"));
    }
    if (locked.toBool()) {
        throw lockedKeyring();
    }
}

// ---- Reading an item straight from the Secret Service ------------------------------------------
//
// QtKeychain reads through libsecret, which keeps part of every answer it reads (the D-Bus reply
// with the secret, about 1.5 KB and the item's size per read, with Debian 12's libsecret): the
// relay reads its state back after each save, three times per label, so a station that prints
// all day grew by kilobytes per label. The common read, an unlocked item written by QtKeychain
// as text, is therefore asked of the service here over Qt's own D-Bus connection, with the
// attributes and choice of item of QtKeychain's lookup (the first unlocked item whose "user",
// "server" and "type" match). Anything else (no such item, a locked one, another form of item,
// any failure) is left to QtKeychain, so that every answer and error stays QtKeychain's.
//
// The secret travels in a "plain" session: unencrypted on the session bus, which only this
// user's processes reach, and those may ask the unlocked service for it anyway.

const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// The Secret structure of the Secret Service: (oayays).
struct SecretAnswer {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const SecretAnswer& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretAnswer& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(SecretAnswer)

namespace {

using Attributes = QMap<QString, QString>;

void registerSecretTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<SecretAnswer>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    Q_UNUSED(registered);
}

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(secretsService, secretsPath, serviceInterface, method);
}

// The first argument of a reply as T; nothing when the reply is an error or of another form.
template <typename T>
std::optional<T> firstArgument(const QDBusMessage& reply, int index = 0) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() <= index) {
        return std::nullopt;
    }
    const QVariant argument = reply.arguments().at(index);
    if (argument.canConvert<QDBusArgument>()) {
        return qdbus_cast<T>(argument.value<QDBusArgument>());
    }
    if (argument.canConvert<T>()) {
        return argument.value<T>();
    }
    return std::nullopt;
}

// The calls and answers of the direct read, built and read outside the coroutine below (g++ 12
// mishandles string temporaries in coroutine bodies).
QDBusMessage openSessionCall() {
    QDBusMessage call = serviceCall(QStringLiteral("OpenSession"));
    call << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    return call;
}

std::optional<QString> openedSession(const QDBusMessage& reply) {
    const std::optional<QDBusObjectPath> path = firstArgument<QDBusObjectPath>(reply, 1);
    if (!path || path->path().isEmpty() || path->path() == QLatin1String("/")) {
        return std::nullopt;
    }
    return path->path();
}

QDBusMessage searchCall(const QString& service, const QString& key) {
    QDBusMessage call = serviceCall(QStringLiteral("SearchItems"));
    const Attributes attributes{{QStringLiteral("user"), key},
                                {QStringLiteral("server"), service},
                                {QStringLiteral("type"), QStringLiteral("plaintext")}};
    call << QVariant::fromValue(attributes);
    return call;
}

// The first unlocked item that the search found.
std::optional<QString> firstUnlocked(const QDBusMessage& reply) {
    const std::optional<QList<QDBusObjectPath>> unlocked =
        firstArgument<QList<QDBusObjectPath>>(reply);
    if (!unlocked || unlocked->isEmpty()) {
        return std::nullopt;
    }
    return unlocked->first().path();
}

QDBusMessage getSecretCall(const QString& item, const QString& session) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        secretsService, item, QStringLiteral("org.freedesktop.Secret.Item"),
        QStringLiteral("GetSecret"));
    call << QVariant::fromValue(QDBusObjectPath(session));
    return call;
}

// The secret as text. QtKeychain takes text up to its first zero byte, and libsecret hands out
// text only when the item says it is text: anything else is left to them.
std::optional<QString> secretText(const QDBusMessage& reply) {
    const std::optional<SecretAnswer> secret = firstArgument<SecretAnswer>(reply);
    if (!secret || secret->contentType != QLatin1String("text/plain") ||
        secret->value.contains('\0')) {
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(secret->value);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The text of the item under (service, key) when the service holds it unlocked as text, read
// in the session given (opened here when empty; emptied when it no longer serves). Nothing when
// QtKeychain is to answer.
QCoro::Task<std::optional<QString>> readUnlockedText(QString service, QString key,
                                                     std::shared_ptr<QString> session) {
    registerSecretTypes();
    if (session->isEmpty()) {
        auto opening = callSecretService(openSessionCall());
        const QDBusMessage opened = co_await opening;
        const std::optional<QString> path = openedSession(opened);
        if (!path) {
            co_return std::nullopt;
        }
        *session = *path;
    }
    auto searching = callSecretService(searchCall(service, key));
    const QDBusMessage found = co_await searching;
    const std::optional<QString> item = firstUnlocked(found);
    if (!item) {
        co_return std::nullopt;
    }
    auto getting = callSecretService(getSecretCall(*item, *session));
    const QDBusMessage got = co_await getting;
    if (got.type() != QDBusMessage::ReplyMessage) {
        // A session the service no longer knows (restarted, closed): the next read opens one.
        session->clear();
        co_return std::nullopt;
    }
    co_return secretText(got);
}

// Ends the session of the direct reads, without waiting for an answer.
void closeSession(const QString& session) {
    if (session.isEmpty()) {
        return;
    }
    sessionBus().call(QDBusMessage::createMethodCall(
                          secretsService, session, QStringLiteral("org.freedesktop.Secret.Session"),
                          QStringLiteral("Close")),
                      QDBus::NoBlock);
}

#else

// The macOS keychain and the Windows credential manager report a locked store as an error of
// its own, never as a missing item.
QCoro::Task<void> requireUnlockedCollection() {
    co_return;
}

#endif

}  // namespace

KeychainStore::KeychainStore(QString service) : service_(std::move(service)) {}

KeychainStore::~KeychainStore() {
#if defined(BRIVEL_SECRET_SERVICE)
    closeSession(*session_);
#endif
}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
#if defined(BRIVEL_SECRET_SERVICE)
    {
        auto reading = readUnlockedText(service_, key, session_);
        std::optional<QString> text = co_await reading;
        if (text) {
            co_return text;
        }
    }
#endif
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    co_await run(job);
    // Still alive: the job deletes itself on a later turn of the event loop.
    if (job->error() == QKeychain::EntryNotFound) {
        // "Not found" may also be a locked keyring hiding the item: that is no answer.
        auto checking = requireUnlockedCollection();
        co_await checking;
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throw SecureStoreError(QStringLiteral("Le trousseau sécurisé n’a pas pu être lu (%1).")
                                   .arg(job->errorString()));
    }
    co_return job->textData();
}

QCoro::Task<void> KeychainStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    co_await run(job);
    if (job->error() != QKeychain::NoError) {
        throw SecureStoreError(
            QStringLiteral("Le trousseau sécurisé a refusé l’enregistrement (%1).")
                .arg(job->errorString()));
    }
}
