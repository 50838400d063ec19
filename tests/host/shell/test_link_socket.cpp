#include "shell/link_socket.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The single running program per user and the links handed to it, through real local sockets.
class TestLinkSocket : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString name(const char* suffix) const { return dir_.filePath(QString::fromLatin1(suffix)); }

private Q_SLOTS:
    void aSecondStartHandsItsLinksOver() {
        LinkSocket first(name("links"));
        QVERIFY(first.listen());
        QSignalSpy received(&first, &LinkSocket::linkReceived);

        const QStringList links{
            QStringLiteral("brivelprint://connect?instance=https://a.example&pairing_token=T1"),
            QStringLiteral("rirazirizez://connect?instance=https://b.example&pairing_token=é"),
        };
        // The second start runs in this thread too: it must not need the first one's loop
        // to have turned before it returns.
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

    void aLiveProgramKeepsItsSocket() {
        LinkSocket first(name("live"));
        QVERIFY(first.listen());
        LinkSocket second(name("live"));
        QVERIFY(!second.listen());
        QVERIFY(first.isListening());
    }

    void aSocketLeftBehindIsReplaced() {
        // A program killed without closing leaves its socket file: a later start takes it over.
        const QString path = name("stale");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        LinkSocket next(path);
        QVERIFY(next.listen());
        QSignalSpy received(&next, &LinkSocket::linkReceived);
        LinkSocket other(path);
        QVERIFY(other.handOver({QStringLiteral("brivelprint://x")}));
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    }

    void anOverlongLineIsDropped() {
        LinkSocket first(name("long"));
        QVERIFY(first.listen());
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
