// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/link_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QFile>
#include <QFileOpenEvent>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstring>
#include <thread>

// The single running program per user, its lock and the links handed to it, through real lock
// files and local sockets.
class TestLinkSocket : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString name(const char* suffix) const { return dir_.filePath(QString::fromLatin1(suffix)); }

private Q_SLOTS:
    void aSecondStartHandsItsLinksOver() {
        RunLock lock(name("links.lock"));
        QVERIFY(lock.tryLock());
        LinkSocket first(name("links"));
        QVERIFY(first.listen(lock));
        QSignalSpy received(&first, &LinkSocket::linkReceived);

        const QStringList links{
            QStringLiteral("brivelprint://connect?instance=https://a.example&pairing_token=T1"),
            QStringLiteral("rirazirizez://connect?instance=https://b.example&pairing_token=é"),
        };
        // The second start runs in this thread too: it must not need the first one's loop
        // to have turned before it returns.
        RunLock secondLock(name("links.lock"));
        QVERIFY(!secondLock.tryLock());
        QVERIFY(secondLock.heldElsewhere());
        LinkSocket second(name("links"));
        QVERIFY(second.handOver(links));
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 5000);
        QCOMPARE(received.at(0).at(0).toString(), links.at(0));
        QCOMPARE(received.at(1).at(0).toString(), links.at(1));
    }

    void nobodyListening() {
        LinkSocket lone(name("nobody"));
        QVERIFY(!lone.handOver({QStringLiteral("brivelprint://connect")}, 200));
    }

    void onlyTheHolderListens() {
        RunLock held(name("live.lock"));
        QVERIFY(held.tryLock());
        LinkSocket first(name("live"));
        QVERIFY(first.listen(held));

        RunLock other(name("live.lock"));
        QVERIFY(!other.tryLock());
        LinkSocket second(name("live"));
        QVERIFY(!second.listen(other));
        QVERIFY(!second.errorString().isEmpty());
        QVERIFY(first.isListening());
    }

    void theLockIsFreedWithItsHolder() {
        {
            RunLock first(name("freed.lock"));
            QVERIFY(first.tryLock());
        }
        RunLock next(name("freed.lock"));
        QVERIFY(next.tryLock());
    }

    void aLockLeftByAnEndedProcessIsTakenOver() {
        // The lock file of a process that was killed: its process number names nobody now.
        QProcess ended;
        ended.start(QStringLiteral("true"));
        QVERIFY(ended.waitForFinished(5000));
        const qint64 gone = ended.processId();
        QFile file(name("stale.lock"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(gone == 0 ? 999999 : gone) + "\nbrivel-print\n" +
                   QSysInfo::machineHostName().toUtf8() + '\n');
        file.close();
        RunLock next(name("stale.lock"));
        QVERIFY(next.tryLock());
    }

    void aSocketLeftBehindIsReplaced() {
        // A program killed without closing leaves its socket file: the next holder takes it.
        const QString path = name("stale");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        RunLock lock(name("stale.socket.lock"));
        QVERIFY(lock.tryLock());
        LinkSocket next(path);
        QVERIFY(next.listen(lock));
        QSignalSpy received(&next, &LinkSocket::linkReceived);
        LinkSocket other(path);
        QVERIFY(other.handOver({QStringLiteral("brivelprint://x")}));
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    }

    void aSocketThatCannotBeMadeIsAnError() {
        // Something that is not a socket and cannot be removed sits under the name.
        const QString path = name("blocked");
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        RunLock lock(name("blocked.lock"));
        QVERIFY(lock.tryLock());
        LinkSocket socket(path);
        QVERIFY(!socket.listen(lock));
        QVERIFY2(socket.errorString().contains(path), qPrintable(socket.errorString()));
    }

    void handOverWaitsForAHolderStillStarting() {
        // The holder has its lock but listens only a moment later, in another thread here.
        const QString path = name("late");
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        QVERIFY(size_t(encoded.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        std::thread holder([&] {
            QThread::msleep(300);
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            ::listen(listener, 4);
        });
        LinkSocket second(path);
        const bool handed = second.handOver({QStringLiteral("brivelprint://late")}, 5000);
        holder.join();
        ::close(listener);
        QVERIFY(handed);
    }

    void fileOpenEventsAreLinks() {
        // How macOS hands a link to a running program: the same signal as a handed-over link.
        RunLock lock(name("events.lock"));
        QVERIFY(lock.tryLock());
        LinkSocket socket(name("events"));
        QVERIFY(socket.listen(lock));
        QSignalSpy received(&socket, &LinkSocket::linkReceived);

        const QString link =
            QStringLiteral("brivelprint://connect?instance=https://a.example&pairing_token=T1");
        QFileOpenEvent linkEvent{QUrl(link)};
        QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &linkEvent));
        QFileOpenEvent otherScheme{QUrl(QStringLiteral("RIRAZIRIZEZ://connect?x=1"))};
        QCoreApplication::sendEvent(QCoreApplication::instance(), &otherScheme);
        QFileOpenEvent file{QUrl::fromLocalFile(QStringLiteral("/tmp/etiquette.pdf"))};
        QCoreApplication::sendEvent(QCoreApplication::instance(), &file);

        QCOMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(0).toString(), link);
        QCOMPARE(received.at(1).at(0).toString(), u"rirazirizez://connect?x=1");
    }

    void anOverlongLineIsDropped() {
        RunLock lock(name("long.lock"));
        QVERIFY(lock.tryLock());
        LinkSocket first(name("long"));
        QVERIFY(first.listen(lock));
        QSignalSpy received(&first, &LinkSocket::linkReceived);
        QLocalSocket socket;
        socket.connectToServer(name("long"));
        QVERIFY(socket.waitForConnected(2000));
        socket.write(QByteArray(LinkSocket::kMaxLinkBytes + 10, 'a') + "\nbrivelprint://after\n");
        QVERIFY(socket.waitForBytesWritten(2000));
        // The program closes the connection without taking anything from it.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(received.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinkSocket)
#include "test_link_socket.moc"
