#include "services/keychain_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QPointer>

namespace {

// Starts the job and waits for its end. The job deletes itself later, after finished().
QCoro::Task<void> run(QKeychain::Job* job) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    // start() only schedules the job, so the wait below is in place before it can finish.
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

}  // namespace

KeychainStore::KeychainStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    co_await run(job);
    // Still alive: the job deletes itself on a later turn of the event loop.
    if (job->error() == QKeychain::EntryNotFound) {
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
