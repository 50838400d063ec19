#include "services/keychain_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QPointer>

#if defined(BRIVEL_SECRET_SERVICE)
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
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

// One call on the session bus, waited for without blocking the event loop.
QCoro::Task<QDBusMessage> callSecretService(QDBusMessage call) {
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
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

#else

// The macOS keychain and the Windows credential manager report a locked store as an error of
// its own, never as a missing item.
QCoro::Task<void> requireUnlockedCollection() {
    co_return;
}

#endif

}  // namespace

KeychainStore::KeychainStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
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
