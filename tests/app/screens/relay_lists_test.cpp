// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen_fixture.h"
#include "screens/relay_view.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The row signals of a model, in order: "insert 0", "remove 2", "change 1", "reset".
class RowLog : public QObject {
public:
    // One entry per signal, in the order received. The tests compare the whole list, so an extra
    // or reordered signal fails them.
    QStringList events;

    // The log is the context object of its connections, so they end when it is destroyed. It hears
    // only what happens from now on, so a test creates it once the view has filled its rows.
    explicit RowLog(QAbstractItemModel* model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { add(u"insert"_s, first, last); });
        // The numbers refer to the list as it stood just before this removal, after the events
        // already logged: emptying two rows from the end gives “remove 1”, then “remove 0”.
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { add(u"remove"_s, first, last); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) {
                    add(u"change"_s, from.row(), to.row());
                });
        // No expected list in this file holds “reset” or “layout”, so a model that rebuilds or
        // re-sorts itself instead of changing single rows fails the comparison.
        connect(model, &QAbstractItemModel::modelReset, this,
                [this] { events.append(u"reset"_s); });
        connect(model, &QAbstractItemModel::layoutChanged, this,
                [this] { events.append(u"layout"_s); });
    }

private:
    // A single row gives “insert 1” and a run gives “insert 1-2”, so one signal for two rows does
    // not read like two signals for one row each.
    void add(const QString& what, int first, int last) {
        events.append(first == last ? u"%1 %2"_s.arg(what).arg(first)
                                    : u"%1 %2-%3"_s.arg(what).arg(first).arg(last));
    }
};

// Jobs from a short text: "1 2r 3" gives queued jobs 1, 2 and 3, where r marks a reprint and
// d a job that went to the printer.
QList<RelayJob> jobsOf(const QString& text) {
    QList<RelayJob> jobs;
    // Skipping empty parts makes an empty text give no jobs, which the “list empties” row needs,
    // instead of one job with an empty id.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The id is the first character only, so ids in these texts must be one character long:
        // “2r” is job 2, but “12” would be job 1.
        const QString id = word.left(1);
        const bool done = word.contains(u'd');
        jobs.append(makeJob(id, done ? u"submitted_to_device"_s : u"queued"_s, {}, {}, {},
                            word.contains(u'r')));
    }
    return jobs;
}

QStringList idsOf(const KeyedListModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        ids.append(model.data(model.index(row), Qt::UserRole).toString());
    }
    return ids;
}

}  // namespace

// Changes the fields of a FakeRelay, has it notify, and checks what is heard. The first tests
// listen to the row signals of the list models that a RelayView keeps for the relay; the last one
// listens to the relay's own signals. In all of them the starting state must be complete before
// the listeners are attached, or its signals would mix with those of the change under test.
class RelayListsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows of "En cours" follow the relay's jobs by identity, without a reset.
    void jobRowsChangeInPlace_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("events");
        QTest::addRow("nothing changes") << "1 2 3"
                                         << "1 2 3" << QStringList{};
        QTest::addRow("job arrives first") << "1 2"
                                           << "3 1 2" << QStringList{u"insert 0"_s};
        QTest::addRow("job arrives last") << "1 2"
                                          << "1 2 3" << QStringList{u"insert 2"_s};
        // Job 2 is still in the relay's list, but it is no longer in progress, so its row goes.
        QTest::addRow("job prints") << "1 2 3"
                                    << "1 2d 3" << QStringList{u"remove 1"_s};
        QTest::addRow("job changes") << "1 2 3"
                                     << "1 2r 3" << QStringList{u"change 1"_s};
        // The second number counts in the list left by the removal: 1 2 becomes 2, then 3 goes in
        // at row 1.
        QTest::addRow("one goes one comes") << "1 2"
                                            << "2 3" << QStringList{u"remove 0"_s, u"insert 1"_s};
        // A move is expected as a removal and an insertion of the same id: 1 2 3, then 1 2, then 3
        // 1 2.
        QTest::addRow("job moves up") << "1 2 3"
                                      << "3 1 2" << QStringList{u"remove 2"_s, u"insert 0"_s};
        QTest::addRow("list empties") << "1 2"
                                      << "" << QStringList{u"remove 1"_s, u"remove 0"_s};
    }
    void jobRowsChangeInPlace() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        FakeRelay relay;
        makeReady(relay);
        relay.jobsValue = jobsOf(before);
        // The view starts from the old jobs; the tester, the log and the spy attach after it, so
        // they hear only what notify() causes.
        RelayView view(&relay);
        KeyedListModel* rows = view.inProgressJobs();
        QAbstractItemModelTester tester(rows,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowLog log(rows);
        QSignalSpy count(rows, &KeyedListModel::countChanged);

        relay.jobsValue = jobsOf(after);
        relay.notify();

        QTEST(log.events, "events");
        QStringList expected;
        for (const auto& job : relay.jobsValue) {
            if (job.inProgress()) {
                expected.append(job.id());
            }
        }
        QCOMPARE(idsOf(*rows), expected);
        // countChanged is expected once per update, and only if the number of rows ends up
        // different: emptying two rows gives two removals but one signal, while going from 1 2 to
        // 2 3 gives none. The size of the old job list stands for the old row count, which holds
        // as long as no “before” text has a job marked d.
        QCOMPARE(count.count(), rows->count() == int(jobsOf(before).size()) ? 0 : 1);
    }

    // A changed job reports only the roles that changed.
    void changedRowNamesItsRoles() {
        FakeRelay relay;
        makeReady(relay);
        relay.jobsValue = jobsOf(u"1 2"_s);
        RelayView view(&relay);
        KeyedListModel* rows = view.inProgressJobs();
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        relay.jobsValue = jobsOf(u"1 2r"_s);
        relay.notify();
        QCOMPARE(changed.count(), 1);
        QList<QByteArray> names;
        // Argument 2 of dataChanged is the list of roles. In Qt an empty list means that any role
        // may have changed; here it would give no names and fail the comparison.
        for (int role : changed.first().at(2).value<QList<int>>()) {
            names.append(rows->roleNames().value(role));
        }
        QCOMPARE(names, (QList<QByteArray>{"subtitle"}));
    }

    // The notices, connections and printers follow the relay by their kind, key and id.
    void otherListsChangeInPlace_data() {
        // 0 is the notices, 1 the connections and 2 the printers. The expected row numbers rest on
        // the state set up in otherListsChangeInPlace(): two notice rows, the printer issue above
        // the notice, and two connections.
        QTest::addColumn<int>("list");
        // A row must stream exactly the column's type, so the lambdas below are wrapped in Change;
        // a bare lambda has a type of its own.
        QTest::addColumn<std::function<void(FakeRelay&)>>("change");
        QTest::addColumn<QStringList>("events");
        using Change = std::function<void(FakeRelay&)>;
        // The new row lands between the printer issue at row 0 and the notice, which moves down to
        // row 2.
        QTest::addRow("synchronisation error comes")
            << 0 << Change([](FakeRelay& r) { r.syncErrorValue = u"Exception: Hors ligne."_s; })
            << QStringList{u"insert 1"_s};
        // The relay still holds its notice, but the error hides it. The two differ in kind, so the
        // row is replaced and not reported as changed.
        QTest::addRow("error takes the notice's place")
            << 0 << Change([](FakeRelay& r) { r.errorValue = u"Exception: Hors ligne."_s; })
            << QStringList{u"remove 1"_s, u"insert 1"_s};
        QTest::addRow("busy greys the actions")
            << 0 << Change([](FakeRelay& r) { r.busyValue = true; }) << QStringList{u"change 0"_s};
        QTest::addRow("notice hidden") << 0 << Change([](FakeRelay& r) { r.noticeValue.reset(); })
                                       << QStringList{u"remove 1"_s};
        // Both the old and the new active connection change, and they are reported as two signals,
        // not as one “change 0-1”.
        QTest::addRow("other connection made active")
            << 1 << Change([](FakeRelay& r) { r.activeValue = r.connectionsValue[1]; })
            << QStringList{u"change 0"_s, u"change 1"_s};
        QTest::addRow("connection forgotten")
            << 1 << Change([](FakeRelay& r) { r.connectionsValue.removeLast(); })
            << QStringList{u"remove 1"_s};
        QTest::addRow("printer plugged in")
            << 2 << Change([](FakeRelay& r) { r.printersValue.append(makePrinter(u"18"_s)); })
            << QStringList{u"insert 1"_s};
        // The choice of a printer is no part of the printer rows, so the list must stay silent.
        QTest::addRow("printer chosen")
            << 2 << Change([](FakeRelay& r) { r.printerIdValue = u"18"_s; }) << QStringList{};
    }
    void otherListsChangeInPlace() {
        QFETCH(int, list);
        QFETCH(std::function<void(FakeRelay&)>, change);
        FakeRelay relay;
        makeReady(relay);
        relay.printerIssueValue = u"Imprimante déconnectée."_s;
        relay.noticeValue = u"Connexion ajoutée."_s;
        relay.connectionsValue.append(makeConnection(u"Atelier Nord"_s, u"8"_s));
        RelayView view(&relay);
        KeyedListModel* rows = list == 0   ? view.notices()
                               : list == 1 ? view.connections()
                                           : view.printers();
        QAbstractItemModelTester tester(rows,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowLog log(rows);
        change(relay);
        relay.notify();
        QTEST(log.events, "events");
    }

    // A notification names the concerns that changed, and changed() follows every one.
    void notificationNamesWhatChanged_data() {
        QTest::addColumn<int>("what");
        QTest::addColumn<QStringList>("signals");
        QTest::addRow("nothing") << 0 << QStringList{u"changed"_s};
        QTest::addRow("jobs") << 1 << QStringList{u"jobs"_s, u"changed"_s};
        QTest::addRow("printers") << 2 << QStringList{u"printers"_s, u"changed"_s};
        QTest::addRow("busy") << 3 << QStringList{u"flags"_s, u"changed"_s};
        QTest::addRow("error") << 4 << QStringList{u"message Error"_s, u"changed"_s};
        // Pending counts both as a flag and as a message, so one field gives two signals, the flag
        // first.
        QTest::addRow("pending") << 5
                                 << QStringList{u"flags"_s, u"message Pending"_s, u"changed"_s};
        QTest::addRow("active") << 6 << QStringList{u"connections"_s, u"changed"_s};
    }
    void notificationNamesWhatChanged() {
        QFETCH(int, what);
        FakeRelay relay;
        makeReady(relay);
        // Sends out what makeReady() changed before anything is connected, so that the second call
        // reports only the change made in the switch.
        relay.notifyChanges();
        QStringList heard;
        connect(&relay, &RelayModel::jobsChanged, &relay, [&] { heard.append(u"jobs"_s); });
        connect(&relay, &RelayModel::printersChanged, &relay, [&] { heard.append(u"printers"_s); });
        connect(&relay, &RelayModel::flagsChanged, &relay, [&] { heard.append(u"flags"_s); });
        connect(&relay, &RelayModel::connectionsChanged, &relay,
                [&] { heard.append(u"connections"_s); });
        connect(&relay, &RelayModel::messageChanged, &relay, [&](RelayModel::Message message) {
            heard.append(u"message "_s +
                         QString::fromLatin1(
                             QMetaEnum::fromType<RelayModel::Message>().valueToKey(int(message))));
        });
        connect(&relay, &RelayModel::changed, &relay, [&] { heard.append(u"changed"_s); });
        switch (what) {
            case 1:
                relay.jobsValue = jobsOf(u"1"_s);
                break;
            case 2:
                relay.printersValue.append(makePrinter(u"18"_s));
                break;
            case 3:
                relay.busyValue = true;
                break;
            case 4:
                relay.errorValue = u"Exception: Hors ligne."_s;
                break;
            case 5:
                relay.pendingValue = true;
                break;
            case 6:
                relay.activeValue.reset();
                break;
            default:
                break;
        }
        relay.notifyChanges();
        QTEST(heard, "signals");
    }
};

QTEST_MAIN(RelayListsTest)
#include "relay_lists_test.moc"
