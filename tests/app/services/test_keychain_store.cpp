#include "services/keychain_store.h"
#include "services/relay_store.h"
#include "support/wait_within.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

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

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "test_keychain_store.moc"
