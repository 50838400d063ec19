// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/keychain_store.h"
#include "services/secure_relay_store.h"
#include "support/wait_within.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs a QtKeychain job to its end.
void runJob(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

// What QtKeychain itself reads under the key of the relay's service.
std::optional<QString> readByQtKeychain(const QString& key) {
    QKeychain::ReadPasswordJob job(KeychainStore::relayService);
    job.setKey(key);
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound) {
        return std::nullopt;
    }
    if (job.error() != QKeychain::NoError) {
        qWarning() << job.errorString();
        return u"(erreur)"_s;
    }
    return job.textData();
}

}  // namespace

// Runs against a real gnome-keyring in a private D-Bus session that the test command starts
// (with_private_keyring.sh); it never touches the user's own keyring.
class TestKeychainStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nothingStoredReadsNoValue();
    void writesAndReadsBackUtf8Json();
    void overwriteReplacesTheValue();
    void servicesAreSeparate();
    void relayStoreSavesThroughTheKeyring();
    void readsWhatQtKeychainReads_data();
    void readsWhatQtKeychainReads();
    void readsAnItemQtKeychainStoredAsBinary();
};

void TestKeychainStore::initTestCase() {
    if (!qEnvironmentVariableIsSet("BRIVEL_PRIVATE_KEYRING")) {
        QFAIL("Run through with_private_keyring.sh: the test needs its own keyring session.");
    }
}

void TestKeychainStore::nothingStoredReadsNoValue() {
    KeychainStore store;
    QCOMPARE(store.service(), u"fr.brivel.rirazirizez"_s);
    QCOMPARE(waitWithin(store.read(u"absent"_s)), std::nullopt);
}

void TestKeychainStore::writesAndReadsBackUtf8Json() {
    KeychainStore store;
    const QString text =
        uR"({"connections":[{"firm_name":"Brivel · Lyon","token":"tok’×«»…→🏷"}],"active":null})"_s;
    waitWithin(store.write(u"document"_s, text));
    QCOMPARE(waitWithin(store.read(u"document"_s)), std::optional(text));
}

void TestKeychainStore::overwriteReplacesTheValue() {
    KeychainStore store;
    waitWithin(store.write(u"twice"_s, u"premier"_s));
    waitWithin(store.write(u"twice"_s, u"second"_s));
    QCOMPARE(waitWithin(store.read(u"twice"_s)), std::optional(u"second"_s));
}

void TestKeychainStore::servicesAreSeparate() {
    KeychainStore relay;
    KeychainStore other(u"fr.brivel.autre"_s);
    waitWithin(relay.write(u"shared key"_s, u"relais"_s));
    QCOMPARE(waitWithin(other.read(u"shared key"_s)), std::nullopt);
}

void TestKeychainStore::relayStoreSavesThroughTheKeyring() {
    KeychainStore storage;
    SecureRelayStore store(storage);
    auto first = store.save(u"{\"n\":1}"_s);
    auto second = store.save(u"{\"n\":2}"_s);
    waitWithin(std::move(first));
    waitWithin(std::move(second));
    QCOMPARE(waitWithin(KeychainStore().read(u"brivel_print_connections_v1"_s)),
             std::optional(u"{\"n\":2}"_s));
}

void TestKeychainStore::readsWhatQtKeychainReads_data() {
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::addRow("json")       << uR"({"connections":[],"active":null,"printer":"16842752"})"_s;
    QTest::addRow("typography") << u"Étiquette « Brivel » · 100 × 150 mm… 🏷"_s;
    QTest::addRow("empty")      << QString();
    QTest::addRow("large")      << QString(40000, u'é');
    // clang-format on
}

// The store reads an unlocked text item on its own: what it reads, read after read with one
// store and at the first read of another, is what QtKeychain reads.
void TestKeychainStore::readsWhatQtKeychainReads() {
    QFETCH(QString, text);
    const QString key = u"equal reads"_s;
    KeychainStore writer;
    waitWithin(writer.write(key, text));
    KeychainStore reader;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(waitWithin(writer.read(key)), std::optional(text));
        QCOMPARE(waitWithin(reader.read(key)), std::optional(text));
    }
    QCOMPARE(readByQtKeychain(key), std::optional(text));
}

// An item of another form than text is read by QtKeychain, as it always was.
void TestKeychainStore::readsAnItemQtKeychainStoredAsBinary() {
    const QString key = u"binary"_s;
    QKeychain::WritePasswordJob job(KeychainStore::relayService);
    job.setKey(key);
    job.setBinaryData(QByteArrayLiteral("{\"n\":3}"));
    runJob(job);
    QCOMPARE(job.error(), QKeychain::NoError);
    QCOMPARE(waitWithin(KeychainStore().read(key)), std::optional(u"{\"n\":3}"_s));
    QCOMPARE(readByQtKeychain(key), std::optional(u"{\"n\":3}"_s));
}

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "test_keychain_store.moc"
