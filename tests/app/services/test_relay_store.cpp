// SPDX-License-Identifier: GPL-3.0-or-later
#include "errors.h"
#include "services/memory_secure_store.h"
#include "services/secure_relay_store.h"
#include "support/wait_within.h"

#include <QSet>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Wraps the memory store: records each operation as it starts, fails the test if two
// operations ever overlap, and can make the read-back after chosen texts differ.
class RecordingStore : public SecureKeyValueStore {
public:
    QStringList log;
    // Texts whose read-back is altered. The stored item itself stays as written: the change is
    // made to the value handed to the caller.
    QSet<QString> garbleReadAfterWriting;

    // The key is taken by value, so the coroutine keeps its own copy while suspended. leave() runs
    // on both ways out: a failure that skipped it would leave the count at 1 and make the next
    // operation look like an overlap.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        enter(u"read "_s + key);
        std::optional<QString> value;
        try {
            value = co_await memory.read(key);
        } catch (...) {
            leave();
            throw;
        }
        leave();
        if (value && garbleReadAfterWriting.contains(*value)) {
            value = *value + u" (modifié)"_s;
        }
        co_return value;
    }

    QCoro::Task<void> write(QString key, QString value) override {
        enter(u"write "_s + key + u" = "_s + value);
        try {
            co_await memory.write(key, value);
        } catch (...) {
            leave();
            throw;
        }
        leave();
    }

    // Public so that tests can script failures and look at the stored value without adding to the
    // log.
    MemorySecureStore memory;

private:
    // Logs before the wrapped store is reached, so an operation that then fails is logged as well.
    // The count is 1 while one operation runs; a second one starting before leave() makes it 2.
    // qFail records the failure and returns, so the operation still goes on.
    void enter(const QString& operation) {
        log.append(operation);
        if (++inFlight_ > 1) {
            QTest::qFail("two store operations overlap", __FILE__, __LINE__);
        }
    }
    void leave() { --inFlight_; }

    int inFlight_ = 0;
};

const QString key = SecureRelayStore::itemKey;

// Must match the text that RecordingStore::write passes to enter(); the two formats change
// together.
QString written(const QString& text) {
    return u"write "_s + key + u" = "_s + text;
}

const QString readBack = u"read "_s + key;

}  // namespace

class TestRelayStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writeStoresUnderTheItemKeyAndReadsBack();
    void readBackMismatchIsAStateError();
    void storeErrorsPassThrough();
    void readsNothingBeforeTheFirstSave();
    void savesRunOneAfterAnotherInRequestOrder();
    void failedFirstSaveDoesNotFailTheNext();
    void eachCompletionReportsItsOwnWrite();
};

void TestRelayStore::writeStoresUnderTheItemKeyAndReadsBack() {
    RecordingStore storage;
    SecureRelayStore store(storage);
    const QString text =
        uR"({"connections":[],"active":null,"printer":"1","pending":null,"archived_reports":[]})"_s;
    waitWithin(store.write(text));
    QCOMPARE(storage.memory.value(u"brivel_print_connections_v1"_s), std::optional(text));
    // One write makes two store operations, the second reading back what the first stored.
    QCOMPARE(storage.log, (QStringList{written(text), readBack}));
}

void TestRelayStore::readBackMismatchIsAStateError() {
    MemorySecureStore storage;
    SecureRelayStore store(storage);
    // This answer differs from the text written below, so the check after the write must fail
    // although the item was stored correctly.
    storage.answerNextRead(u"{}"_s);
    try {
        waitWithin(store.write(u"{\"connections\":[]}"_s));
        QFAIL("the write was not checked");
    } catch (const StateError& error) {
        QCOMPARE(error.message(), u"L’enregistrement sécurisé n’a pas pu être vérifié."_s);
        QCOMPARE(error.textForm(),
                 u"Bad state: L’enregistrement sécurisé n’a pas pu être vérifié."_s);
    }
    // The item stays as the write left it.
    QCOMPARE(storage.value(key), std::optional(u"{\"connections\":[]}"_s));
}

// Both halves of a write can fail. The first failure hits the write itself, so nothing is stored.
// The second hits the read-back, and its SecureStoreError must reach the caller as it is, not as
// the StateError of a mismatch.
void TestRelayStore::storeErrorsPassThrough() {
    MemorySecureStore storage;
    SecureRelayStore store(storage);

    storage.failNextWrite(u"Trousseau verrouillé."_s);
    try {
        waitWithin(store.write(u"a"_s));
        QFAIL("the write succeeded");
    } catch (const SecureStoreError& error) {
        QCOMPARE(error.message(), u"Trousseau verrouillé."_s);
    }
    QCOMPARE(storage.value(key), std::nullopt);

    storage.failNextRead(u"Accès refusé."_s);
    try {
        waitWithin(store.write(u"b"_s));
        QFAIL("the write succeeded");
    } catch (const SecureStoreError& error) {
        QCOMPARE(error.message(), u"Accès refusé."_s);
    }
}

void TestRelayStore::readsNothingBeforeTheFirstSave() {
    MemorySecureStore storage;
    SecureRelayStore store(storage);
    QCOMPARE(waitWithin(store.read()), std::nullopt);
    waitWithin(store.save(u"premier"_s));
    QCOMPARE(waitWithin(store.read()), std::optional(u"premier"_s));
}

void TestRelayStore::savesRunOneAfterAnotherInRequestOrder() {
    RecordingStore storage;
    SecureRelayStore store(storage);

    auto first = store.save(u"A"_s);
    // The chain starts completed: the first write has begun before any event is processed,
    // and the others wait for it.
    QCOMPARE(storage.log, QStringList{written(u"A"_s)});
    auto second = store.save(u"B"_s);
    auto third = store.save(u"C"_s);
    QCOMPARE(storage.log, QStringList{written(u"A"_s)});

    // Waiting for the last save alone is enough: it starts after the two before it have ended, so
    // both must be ready by then.
    waitWithin(std::move(third));
    QVERIFY(first.isReady());
    QVERIFY(second.isReady());
    QCOMPARE(storage.log, (QStringList{written(u"A"_s), readBack, written(u"B"_s), readBack,
                                       written(u"C"_s), readBack}));
    QCOMPARE(storage.memory.value(key), std::optional(u"C"_s));
}

void TestRelayStore::failedFirstSaveDoesNotFailTheNext() {
    RecordingStore storage;
    SecureRelayStore store(storage);
    storage.memory.failNextWrite(u"Trousseau verrouillé."_s);

    auto first = store.save(u"premier document"_s);
    auto second = store.save(u"second document"_s);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitWithin(std::move(first)));
    waitWithin(std::move(second));

    QCOMPARE(storage.memory.value(key), std::optional(u"second document"_s));
    // The refused write gets no read-back; the second save then writes and reads back as usual.
    QCOMPARE(storage.log, (QStringList{written(u"premier document"_s),
                                       written(u"second document"_s), readBack}));
}

// Two of the four saves fail, in different ways: A is refused by the store, B is written but read
// back as "B (modifié)" and gives a StateError, while C and D succeed. An outcome passed along the
// chain would surface at the wrong await.
void TestRelayStore::eachCompletionReportsItsOwnWrite() {
    RecordingStore storage;
    SecureRelayStore store(storage);
    storage.garbleReadAfterWriting = {u"B"_s};
    // Hits A, whose write is the first to reach the store.
    storage.memory.failNextWrite(u"Refusé."_s);

    auto first = store.save(u"A"_s);
    auto second = store.save(u"B"_s);
    auto third = store.save(u"C"_s);
    auto fourth = store.save(u"D"_s);

    // Awaited last to first: each completion still carries its own outcome.
    waitWithin(std::move(fourth));
    waitWithin(std::move(third));
    QVERIFY_THROWS_EXCEPTION(StateError, waitWithin(std::move(second)));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitWithin(std::move(first)));
    QCOMPARE(storage.memory.value(key), std::optional(u"D"_s));
}

QTEST_GUILESS_MAIN(TestRelayStore)
#include "test_relay_store.moc"
