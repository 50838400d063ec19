// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/control_client.h"
#include "control/control_server.h"
#include "control/control_target.h"
#include "support/manual_clock.h"
#include "support/wait_within.h"

#include <grp.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// The station's side of the commands: records each request and answers as told, at once or
// once released.
class FakeHandler : public QObject, public StationControlHandler {
    Q_OBJECT

public:
    // One entry per request that got through to the station, with the peer as the server
    // identified it. An empty list proves that a request was refused before it reached the
    // handler.
    QList<std::pair<ControlRequest, ControlPeer>> calls;
    // Tests replace this to choose the reply. It may also throw, which is how a command that fails
    // inside the station is played.
    std::function<ControlAnswer(const ControlRequest&)> answer = [](const ControlRequest&) {
        return ControlAnswer::accepted(QStringLiteral("Fait."));
    };
    // When set, a command stays in progress until released() is emitted, so a test can let its
    // time run out or destroy the server meanwhile.
    bool hold = false;

    // Both parameters are taken by value, so they live in the coroutine's frame and are still
    // valid after a suspension. The call is recorded before any wait, which lets tests watch
    // calls.size() to know that a held command has started.
    QCoro::Task<ControlAnswer> handle(ControlRequest request, ControlPeer peer) override {
        calls.append({request, peer});
        if (hold) {
            co_await qCoro(this, &FakeHandler::released);
        }
        // Evaluated only after the release, so an exception thrown by answer leaves through the
        // returned task and not through the call to handle().
        co_return answer(request);
    }

Q_SIGNALS:
    void released();
};

// A peer that writes raw bytes and keeps whatever comes back.
struct RawPeer {
    // The readyRead handler captures this, so a RawPeer has to stay at one address. The socket
    // member can be neither copied nor moved, which enforces it.
    QLocalSocket socket;
    QByteArray received;

    explicit RawPeer(const QString& path) {
        QObject::connect(&socket, &QLocalSocket::readyRead,
                         [this] { received += socket.readAll(); });
        // Connects only once the handler above is in place, so no early bytes are missed.
        socket.connectToServer(path);
    }
    bool closed() const { return socket.state() == QLocalSocket::UnconnectedState; }
    // Parses everything received so far with a new reader, so it can be called at any time.
    // Without a complete answer it returns a refusal with a recognisable line, which makes a
    // failed comparison readable.
    ControlAnswer answer() const {
        control_wire::AnswerReader reader;
        return reader.read(received) == control_wire::AnswerReader::State::Complete
                   ? reader.answer()
                   : ControlAnswer{false, QStringLiteral("(no whole answer)"), {}};
    }
};

// Leaves a socket file on which nobody listens, as a station that was killed does.
void leaveStaleSocket(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, so the path copied in below is followed by a null byte.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind() is what creates the socket file. Since listen() is never called, a later connection
    // to it is refused.
    QVERIFY(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
    // Closing the descriptor does not remove the file: a Unix socket's name stays until it is
    // unlinked.
    close(fd);
}

// What one run of the command gave: its exit status and the text written to each stream.
struct Printed {
    int status = -1;
    QString out;
    QString err;
};

// Runs one command to its end and collects its output. Client and server share this thread, so the
// wait has to keep the event loop turning for the server to be able to reply.
Printed command(const ControlRequest& request, const ControlTarget& target, Clock& clock) {
    Printed printed;
    QTextStream out(&printed.out);
    QTextStream err(&printed.err);
    printed.status = waitWithin(sendControlCommand(request, target, out, err, clock));
    return printed;
}

}  // namespace

// The control socket of a station and the command that talks to it, over real local sockets;
// the station's side is a fake handler, its times a manual clock.
class TestControlSocket : public QObject {
    Q_OBJECT

private:
    // Shared by the tests of this object and removed with it, along with any socket files still
    // inside.
    QTemporaryDir dir_;
    // Servers and clients both take their time limits from this clock, so nothing expires until a
    // test advances it. Tests compare armedCount() with exact numbers, so a finished connection or
    // command must leave no timer armed.
    ManualClock clock_;
    // Counts the paths handed out: s1, then s2, and so on. A socket left by one test can't affect
    // the next.
    int sockets_ = 0;

    // A fresh socket path for each use.
    QString socketPath() { return dir_.filePath(QStringLiteral("s%1").arg(++sockets_)); }
    // Without a state folder in the target, error messages speak of "cet utilisateur" instead of
    // naming a folder.
    static ControlTarget target(const QString& path) { return {path, std::nullopt}; }

private Q_SLOTS:
    // The columns done, throws, line and document set what the station does; status and printed
    // say what the command must make of it. The printed text is expected on standard output for
    // status 0 and on standard error otherwise.
    void commandsRoundTrip_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");

        const QByteArray document = R"({"state":"running","printed":3})";
        // clang-format off
        QTest::addRow("status")                   << "status"  << false << true  << false << u"En marche : 3 étiquettes."_s           << QByteArray() << 0 << u"En marche : 3 étiquettes.\n"_s;
        // With --json the document is printed in place of the line, followed by one newline.
        QTest::addRow("status --json")            << "status"  << true  << true  << false << u"En marche : 3 étiquettes."_s           << document     << 0 << QString::fromUtf8(document) + u'\n';
        QTest::addRow("checked")                  << "checked" << false << true  << false << u"Papier vérifié : reprise."_s           << QByteArray() << 0 << u"Papier vérifié : reprise.\n"_s;
        QTest::addRow("archive")                  << "archive" << false << true  << false << u"Rapport classé (commande 1042)."_s     << QByteArray() << 0 << u"Rapport classé (commande 1042).\n"_s;
        QTest::addRow("pause")                    << "pause"   << false << true  << false << u"Impression automatique arrêtée."_s     << QByteArray() << 0 << u"Impression automatique arrêtée.\n"_s;
        QTest::addRow("resume")                   << "resume"  << false << true  << false << u"Impression automatique reprise."_s     << QByteArray() << 0 << u"Impression automatique reprise.\n"_s;
        QTest::addRow("retry")                    << "retry"   << false << true  << false << u"Nouvel essai."_s                       << QByteArray() << 0 << u"Nouvel essai.\n"_s;
        QTest::addRow("checked, nothing to lift") << "checked" << false << false << false << u"Aucun doute à lever."_s                << QByteArray() << 1 << u"Aucun doute à lever.\n"_s;
        // A refusal prints its line even when --json was asked for and a document came with it, so
        // a script never takes the document for a success.
        QTest::addRow("status --json refused")    << "status"  << true  << false << false << u"Refusé."_s                             << document     << 1 << u"Refusé.\n"_s;
        // Here the line is the text of an exception: it has to reach the user as an ordinary
        // refusal with status 1.
        QTest::addRow("archive fails")            << "archive" << false << false << true  << u"Le rapport ne peut pas être classé."_s << QByteArray() << 1 << u"Le rapport ne peut pas être classé.\n"_s;
        // In an answer the line ends at the first newline and the document follows, so a line
        // break within the text has to become a space.
        QTest::addRow("line with a line break")   << "pause"   << false << true  << false << u"Arrêtée.\nDeux lignes."_s              << QByteArray() << 0 << u"Arrêtée. Deux lignes.\n"_s;
        // clang-format on
    }

    void commandsRoundTrip() {
        QFETCH(QString, name);
        QFETCH(bool, json);
        QFETCH(bool, done);
        QFETCH(bool, throws);
        QFETCH(QString, line);
        QFETCH(QByteArray, document);
        QFETCH(int, status);
        QFETCH(QString, printed);

        FakeHandler handler;
        // Captures the fetched values by reference, which holds because the command is run to its
        // end within this function.
        handler.answer = [&](const ControlRequest&) {
            if (throws) {
                throw std::runtime_error(line.toStdString());
            }
            return ControlAnswer{done, line, document};
        };
        // The empty second option names no group, so only the station's own user and root are
        // concerned.
        ControlServer server(handler, {socketPath(), {}}, clock_);
        QVERIFY2(server.listen(), qPrintable(server.errorString()));

        // A null problem pointer is accepted here; the rows hold only valid requests, so there is
        // no problem to report.
        const std::optional<ControlRequest> request =
            ControlRequest::fromOptions(name, json, nullptr);
        QVERIFY(request);
        const Printed result = command(*request, target(server.socketPath()), clock_);
        QCOMPARE(result.status, status);
        QCOMPARE(status == 0 ? result.out : result.err, printed);
        // The other stream must stay empty: a success writes no diagnostics and a failure leaves
        // nothing on standard output for a script to read.
        QCOMPARE(status == 0 ? result.err : result.out, QString());
        // Exactly one call also shows that the client doesn't send its request twice.
        QCOMPARE(handler.calls.size(), 1);
        QCOMPARE(handler.calls.first().first, *request);
        // Client and server run in this one process, so the peer's user and process ids must be
        // our own.
        QCOMPARE(handler.calls.first().second.uid, uint(geteuid()));
        QCOMPARE(handler.calls.first().second.pid, qint64(getpid()));
    }

    // An empty problem marks a row that must give a request; any other text is the whole message
    // expected.
    void commandLineOptions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("problem");

        // The %1 stays open here and each row fills in the name that was typed.
        const QString unknown =
            u"Commande inconnue : « %1 ». Commandes : status, checked, archive, pause, resume, "
            u"retry."_s;
        // clang-format off
        QTest::addRow("status")        << "status" << false << QString();
        QTest::addRow("status --json") << "status" << true  << QString();
        QTest::addRow("retry")         << "retry"  << false << QString();
        // "pause" is valid alone; it is the combination that is refused, because only status has a
        // document to give.
        QTest::addRow("pause --json")  << "pause"  << true  << u"--json ne sert qu’avec --control status."_s;
        QTest::addRow("unknown")       << "reboot" << false << unknown.arg(u"reboot"_s);
        // Names are compared with case, so "STATUS" is as unknown as "reboot".
        QTest::addRow("capitals")      << "STATUS" << false << unknown.arg(u"STATUS"_s);
        QTest::addRow("empty")         << ""       << false << unknown.arg(QString());
        // clang-format on
    }

    void commandLineOptions() {
        QFETCH(QString, name);
        QFETCH(bool, json);
        QFETCH(QString, problem);
        QString why;
        const std::optional<ControlRequest> request = ControlRequest::fromOptions(name, json, &why);
        // There must be a request exactly when no problem is expected.
        QCOMPARE(!request.has_value(), !problem.isEmpty());
        // For valid rows this also checks that fromOptions leaves the problem text empty.
        QCOMPARE(why, problem);
        if (request) {
            // Goes from name to command and back, so the parser and controlCommandName cannot
            // drift apart.
            QCOMPARE(controlCommandName(request->command), name);
            QCOMPARE(request->json, json);
        }
    }

    // Whatever a peer sends that is not a request of ours is refused in a line, unread by the
    // station.
    void requestsOnTheWire_data() {
        // The refusal column holds only the beginning of the expected line where the message goes
        // on after it.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal");

        // clang-format off
        QTest::addRow("over the size bound")     << QByteArray(600, 'a')                                              << u"Demande refusée : elle dépasse 512 octets."_s;
        // The request is 21 characters, 600 spaces and a newline, 622 bytes in all. It is
        // complete, yet still refused, so the bound of 512 holds for finished lines too and not
        // just for input without a newline.
        QTest::addRow("long line, then newline") << QByteArray("brivel-print/1 status") + QByteArray(600, ' ') + '\n' << u"Demande refusée : elle dépasse 512 octets."_s;
        QTest::addRow("unknown command")         << QByteArray("brivel-print/1 reboot\n")                             << u"Commande inconnue : « reboot »"_s;
        QTest::addRow("another protocol")        << QByteArray("GET / HTTP/1.1\r\n\r\n")                              << u"Demande incomprise : ce poste d’impression attend"_s;
        // The version is part of the prefix that is checked: a known command under another version
        // is not understood.
        QTest::addRow("another version")         << QByteArray("brivel-print/2 status\n")                             << u"Demande incomprise : ce poste d’impression attend"_s;
        QTest::addRow("--json with pause")       << QByteArray("brivel-print/1 pause --json\n")                       << u"--json ne sert qu’avec --control status."_s;
        // Each word is fine alone, but one too many spoils the request. The message quotes what
        // follows the prefix.
        QTest::addRow("a word too many")         << QByteArray("brivel-print/1 status --json now\n")                  << u"Demande incomprise : « status --json now »."_s;
        // The bytes ff and fe never occur in UTF-8. The request is refused as not understood, not
        // quoted back as an unknown command with damaged letters.
        QTest::addRow("not UTF-8")               << QByteArray("brivel-print/1 st\xff\xfe" "tus\n")                   << u"Demande incomprise : ce poste d’impression attend"_s;
        // clang-format on
    }

    void requestsOnTheWire() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        FakeHandler handler;
        ControlServer server(handler, {socketPath(), {}}, clock_);
        QVERIFY(server.listen());

        RawPeer peer(server.socketPath());
        peer.socket.write(bytes);
        // The server closes after its refusal, so waiting for the close ensures that the whole
        // answer has arrived before it is parsed.
        QTRY_VERIFY(peer.closed());
        const ControlAnswer answer = peer.answer();
        QVERIFY(!answer.done);
        QVERIFY2(answer.line.startsWith(refusal), qPrintable(answer.line));
        QVERIFY(handler.calls.isEmpty());
    }

    // A request counts as finished only at its newline. This one has none, so only the time limit
    // can end the connection.
    void aRequestThatNeverEndsIsCutOff() {
        FakeHandler handler;
        ControlServer server(handler, {socketPath(), {}}, clock_);
        QVERIFY(server.listen());

        RawPeer peer(server.socketPath());
        peer.socket.write("brivel-print/1 sta");
        // Waits until the server has accepted the connection and started its timer. If the clock
        // moved earlier, the limit would be counted from the later time and the checks below would
        // be off.
        QTRY_COMPARE(clock_.armedCount(), 1);
        // Stops 1 ms short of the limit, to show that the connection is not cut too early.
        clock_.advance(ControlServer::kRequestTime - 1ms);
        // Turns the event loop for a moment, so that a premature close would have the time to
        // show.
        QTest::qWait(20);
        QVERIFY(!peer.closed());
        QVERIFY(peer.received.isEmpty());

        // Reaches the limit exactly: with the 5 s named in the message, 4999 ms plus 1 ms.
        clock_.advance(1ms);
        QTRY_VERIFY(peer.closed());
        QCOMPARE(peer.answer().line, u"Demande incomplète après 5 s : la connexion est fermée."_s);
        QVERIFY(handler.calls.isEmpty());
    }

    // Writing to a peer that has gone must not end the station (no SIGPIPE).
    void aPeerThatLeavesBeforeItsAnswer() {
        // The peer sends a whole request and is gone before the server has even accepted it, so
        // the answer has nowhere to go.
        FakeHandler handler;
        handler.answer = [](const ControlRequest&) {
            // A long document gives the server plenty to write to the closed connection.
            return ControlAnswer::accepted(u"État."_s, QByteArray(60000, '1'));
        };
        ControlServer server(handler, {socketPath(), {}}, clock_);
        QVERIFY(server.listen());

        // Plain system calls are used because they need no event loop: connection, request and
        // close are all done before the server, which shares this thread, gets to run.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(server.socketPath());
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // Succeeds although nobody has accepted yet, since the kernel queues connections for a
        // listening socket.
        QVERIFY(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
        // Asks for JSON, so that the document is part of the answer.
        const QByteArray request = control_wire::encodeRequest({ControlCommand::Status, true});
        // Bytes written before the close can still be read by the server afterwards, so the
        // handler is called all the same.
        QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
        ::close(fd);
        QTRY_COMPARE(handler.calls.size(), 1);
        // No armed timer is left once the server has finished with the lost peer.
        QTRY_COMPARE(clock_.armedCount(), 0);
        // A second, ordinary command shows that both the process and the server outlived the
        // failed write.
        QCOMPARE(
            command({ControlCommand::Status, false}, target(server.socketPath()), clock_).status,
            kControlDone);
    }

    // A command that exceeds its time is reported as refused, but not as undone: the handler may
    // still complete it, and the message says so.
    void anAnswerTooLateIsSaidSo() {
        FakeHandler handler;
        handler.hold = true;
        ControlServer server(handler, {socketPath(), {}}, clock_);
        QVERIFY(server.listen());

        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // The task starts running at this call, not when it is waited for. The strings and streams
        // are declared before it because it writes to them until it ends.
        QCoro::Task<int> sending =
            sendControlCommand({ControlCommand::Checked, false}, target(server.socketPath()),
                               outStream, errStream, clock_);
        // The server's answer time is what is tested, so the command must be with the handler
        // before the clock moves.
        QTRY_COMPARE(handler.calls.size(), 1);
        // Client and server share the clock. The server gives up after 30 s and the client after
        // 40 s, as their messages say, so at this point the client is still listening and receives
        // the server's explanation.
        clock_.advance(ControlServer::kAnswerTime);
        QCOMPARE(waitWithin(std::move(sending)), kControlRefused);
        QCOMPARE(err,
                 u"Le poste d’impression n’a pas fini la commande « checked » en 30 s ; elle peut "
                 u"encore aboutir : voir « brivel-print --control status ».\n"_s);
        // The answer that comes after reaches nobody.
        Q_EMIT handler.released();
        // Lets the late answer run its course, so that anything it wrongly printed would show in
        // the check below.
        QTest::qWait(20);
        QCOMPARE(out, QString());
    }

    // Destroys the server while the handler still holds a command, then lets that command finish.
    void aStationThatEndsDuringACommand() {
        FakeHandler handler;
        handler.hold = true;
        // Held by pointer so that the test can destroy it before the handler.
        auto server = std::make_unique<ControlServer>(
            handler, ControlServer::Options{socketPath(), {}}, clock_);
        QVERIFY(server->listen());
        // Kept apart because the path is needed after the server is gone.
        const ControlTarget to = target(server->socketPath());

        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        QCoro::Task<int> sending =
            sendControlCommand({ControlCommand::Pause, false}, to, outStream, errStream, clock_);
        QTRY_COMPARE(handler.calls.size(), 1);
        // Destroying the server closes the connection without an answer. The client reports the
        // station as unreachable, not the command as refused.
        server.reset();
        QCOMPARE(waitWithin(std::move(sending)), kControlUnreachable);
        QCOMPARE(err,
                 u"Aucun poste d’impression ne répond pour cet utilisateur (canal %1) : "
                 u"réponse incomplète.\n"_s.arg(to.socketPath));
        // A server that ends in order removes its socket file, unlike the killed one that
        // leaveStaleSocket() imitates.
        QVERIFY(!QFile::exists(to.socketPath));
        // Resumes the held command after its server has been destroyed: what follows must not
        // touch the server any more.
        Q_EMIT handler.released();
        QTest::qWait(20);
    }

    // Two bounds with two outcomes: a document that is too large is refused, since cut JSON would
    // be useless, while a line that is too long is shortened and still counts as a success.
    void answersWithinTheirBounds() {
        FakeHandler handler;
        handler.answer = [](const ControlRequest& request) {
            // The document alone is as long as the whole answer may be, which leaves no room for
            // the header and the line.
            if (request.json) {
                return ControlAnswer::accepted(u"État."_s,
                                               QByteArray(control_wire::kMaxAnswerBytes, '1'));
            }
            // Each é takes two bytes in UTF-8, so 3000 of them make 6000 bytes. This catches a
            // limit that counts characters instead of bytes.
            return ControlAnswer::accepted(QString(3000, u'é'));
        };
        ControlServer server(handler, {socketPath(), {}}, clock_);
        QVERIFY(server.listen());

        const Printed huge =
            command({ControlCommand::Status, true}, target(server.socketPath()), clock_);
        QCOMPARE(huge.status, kControlRefused);
        QVERIFY2(huge.err.startsWith(u"L’état du poste d’impression dépasse la taille permise"_s),
                 qPrintable(huge.err));

        const Printed longLine =
            command({ControlCommand::Status, false}, target(server.socketPath()), clock_);
        QCOMPARE(longLine.status, kControlDone);
        // An é right before the ellipsis shows that the cut fell between characters and did not
        // split a two-byte one.
        QVERIFY(longLine.out.endsWith(u"é…\n"_s));
        // The newline added in printing is taken off; the ellipsis counts towards the bound.
        QVERIFY(longLine.out.toUtf8().size() - 1 <= control_wire::kMaxLineBytes);
    }

    // Peers that connect and say nothing use up the places. One more is turned away, and the
    // places come free again when the request time ends.
    void connectionsAreBounded() {
        FakeHandler handler;
        ControlServer server(handler, {socketPath(), {}}, clock_);
        QVERIFY(server.listen());

        // Pointers, because a RawPeer can't be moved when the vector grows.
        std::vector<std::unique_ptr<RawPeer>> waiting;
        for (int i = 0; i < ControlServer::kMaxConnections; ++i) {
            waiting.push_back(std::make_unique<RawPeer>(server.socketPath()));
        }
        // Each accepted connection arms one timer, so this count means that every place is taken.
        // Without the wait, the extra peer could come before the server had counted the others.
        QTRY_COMPARE(clock_.armedCount(), ControlServer::kMaxConnections);
        RawPeer oneTooMany(server.socketPath());
        QTRY_VERIFY(oneTooMany.closed());
        // The extra peer is closed without a word, so it costs the server no timer and no request.
        QVERIFY(oneTooMany.received.isEmpty());

        // Once the silent ones are cut off, commands are served again.
        clock_.advance(ControlServer::kRequestTime);
        for (const auto& peer : waiting) {
            QTRY_VERIFY(peer->closed());
        }
        // Gives the server a turn of the event loop to finish with the closed connections before
        // the next command needs a place.
        QTest::qWait(20);
        QCOMPARE(
            command({ControlCommand::Retry, false}, target(server.socketPath()), clock_).status,
            kControlDone);
    }

    // A station that does not answer as it should is no station at all for the command.
    void stationsThatDoNotAnswer_data() {
        // The closes column tells whether the false station hangs up after its reply; reason is
        // what the message adds after the socket's path.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("reason");

        // clang-format off
        QTest::addRow("silent")            << QByteArray()                                       << false << u" : pas de réponse en 40 s."_s;
        QTest::addRow("closes at once")    << QByteArray()                                       << true  << u" : réponse incomplète."_s;
        // The header announces a document of 10 bytes, but only 4 arrive before the close, so the
        // answer is incomplete rather than unreadable.
        QTest::addRow("half an answer")    << QByteArray("brivel-print/1 done 10\nÉtat\n{\"a\"") << true  << u" : réponse incomplète."_s;
        QTest::addRow("another protocol")  << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n")     << true  << u" : réponse illisible."_s;
        // The header announces 2 bytes and 4 arrive. The station stays connected, so the client
        // has to reject the excess by itself, without waiting for a close or for its time limit.
        QTest::addRow("more than it says") << QByteArray("brivel-print/1 done 2\nÉtat\n{}{}")    << false << u" : réponse illisible."_s;
        // clang-format on
    }

    void stationsThatDoNotAnswer() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, closes);
        QFETCH(QString, reason);

        // A bare local server stands in for the station, because ControlServer would not send
        // malformed replies.
        QLocalServer station;
        QVERIFY(station.listen(socketPath()));
        QByteArray request;
        QList<QLocalSocket*> peers;
        connect(&station, &QLocalServer::newConnection, this, [&] {
            QLocalSocket* peer = station.nextPendingConnection();
            peers.append(peer);
            // The peer is captured by value since the outer variable ends with the outer handler.
            // Giving it as context too ties this connection to the life of the socket.
            connect(peer, &QLocalSocket::readyRead, peer, [&, peer] {
                request += peer->readAll();
                // The request may arrive in pieces, so the reply waits for the newline that ends
                // it.
                if (request.endsWith('\n')) {
                    peer->write(reply);
                    if (closes) {
                        // Qt sends the bytes still waiting before it closes, so the reply just
                        // written is not lost.
                        peer->disconnectFromServer();
                    }
                }
            });
        });

        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        QCoro::Task<int> sending =
            sendControlCommand({ControlCommand::Status, true}, target(station.fullServerName()),
                               outStream, errStream, clock_);
        QTRY_VERIFY(request.endsWith('\n'));
        QCOMPARE(request, QByteArray("brivel-print/1 status --json\n"));
        // Only the silent station needs the clock to move; the other rows must end by what the
        // station sends or by its hanging up.
        if (!closes && reply.isEmpty()) {
            clock_.advance(kControlAnswerTime);
        }
        QCOMPARE(waitWithin(std::move(sending)), kControlUnreachable);
        QCOMPARE(err,
                 u"Aucun poste d’impression ne répond pour cet utilisateur (canal %1)%2\n"_s.arg(
                     station.fullServerName(), reason));
        QCOMPARE(out, QString());
    }

    // An empty stateDir stands for a target without a state folder, which changes how the message
    // names the station.
    void noStation_data() {
        QTest::addColumn<bool>("staleFile");
        QTest::addColumn<QString>("stateDir");

        // clang-format off
        QTest::addRow("no socket file")                  << false << u"/var/lib/brivel-print"_s;
        QTest::addRow("socket left by an ended station") << true  << u"/var/lib/brivel-print"_s;
        QTest::addRow("user station")                    << false << QString();
        // clang-format on
    }

    void noStation() {
        QFETCH(bool, staleFile);
        QFETCH(QString, stateDir);
        const QString path = socketPath();
        if (staleFile) {
            leaveStaleSocket(path);
        }
        ControlTarget to{path, std::nullopt};
        if (!stateDir.isEmpty()) {
            to.stateDir = stateDir;
        }
        // A missing socket file and one that nobody listens on give the same message, with no
        // further reason after the path.
        const Printed result = command({ControlCommand::Checked, false}, to, clock_);
        QCOMPARE(result.status, kControlUnreachable);
        const QString where = stateDir.isEmpty() ? u"pour cet utilisateur"_s
                                                 : u"pour le dossier d’état %1"_s.arg(stateDir);
        QCOMPARE(result.err,
                 u"Aucun poste d’impression ne répond %1 (canal %2).\n"_s.arg(where, path));
        QCOMPARE(result.out, QString());
    }

    // An empty error means that listen() must succeed; otherwise the text is the last part of
    // errorString().
    void whatThePathHolds_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("error");

        // clang-format off
        QTest::addRow("socket left by an ended station") << "stale" << QString();
        QTest::addRow("live station")                    << "live"  << u"un autre poste d’impression y répond déjà."_s;
        QTest::addRow("a file of another kind")          << "file"  << u"ce chemin est déjà pris par un fichier qui n’est pas un canal, il n’est pas remplacé."_s;
        // clang-format on
    }

    void whatThePathHolds() {
        QFETCH(QString, holder);
        QFETCH(QString, error);
        const QString path = socketPath();
        // Built for every row, but it listens only in the "live" one.
        FakeHandler firstHandler;
        ControlServer first(firstHandler, {path, {}}, clock_);
        if (holder == u"stale") {
            leaveStaleSocket(path);
        } else if (holder == u"live") {
            QVERIFY(first.listen());
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes");
        }

        FakeHandler handler;
        ControlServer server(handler, {path, {}}, clock_);
        // Only a socket on which nobody answers may be replaced. A live station keeps its path,
        // and a file of another kind is left alone.
        QCOMPARE(server.listen(), error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(server.errorString(),
                     u"Le canal de commande %1 ne peut pas être ouvert : %2"_s.arg(path, error));
        }
        // Sent to the path whoever holds it: the new server answers after a stale socket, the
        // first one when it is live, and nobody when it is an ordinary file.
        QCOMPARE(command({ControlCommand::Resume, false}, target(path), clock_).status,
                 holder == u"file" ? kControlUnreachable : kControlDone);
        // In total one handler is called once, or none at all for the ordinary file; the next
        // check tells which one it was.
        QCOMPARE(handler.calls.size() + firstHandler.calls.size(), holder == u"file" ? 0 : 1);
        QCOMPARE(firstHandler.calls.size(), holder == u"live" ? 1 : 0);
        if (holder == u"file") {
            // The refusal must also leave the file's content as it was.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("notes"));
        }
    }

    // The system service's call filter refuses chown (EPERM); the socket that the station makes
    // already belongs to its own group, which it gives to the service's group.
    void ownGroupWithChownRefused() {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"station"_s);
        // A seccomp filter can't be taken off once loaded, so it goes into a child process and the
        // other tests keep their right to chown.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Allows every call by default; the loop below then makes the chown family fail with
            // EPERM.
            scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
            for (const int call :
                 {SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(fchownat), SCMP_SYS(lchown)}) {
                seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
            }
            // Also tries the filter out: giving the folder to our own group would normally
            // succeed, so a result of 0 means that the filter is not working. The status 3 keeps
            // this apart from a failed listen(), which gives 1.
            if (filter == nullptr || seccomp_load(filter) != 0 ||
                ::chown(QFile::encodeName(folder.path()).constData(), uid_t(-1), getegid()) == 0) {
                _exit(3);
            }
            FakeHandler handler;
            ManualClock clock;
            ControlServer server(handler, {path, std::optional<uint>(uint(getegid()))}, clock);
            // _exit() runs no destructors, so the server does not remove its socket file and the
            // parent can examine it below. It also keeps the child from running the exit handlers
            // it inherited from the test program.
            _exit(server.listen() ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        struct stat file {};
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &file), 0);
        // The mask keeps the permission bits, with setuid, setgid and sticky, and drops the file
        // type.
        QCOMPARE(uint(file.st_mode & 07777), uint(0660));
        QCOMPARE(uint(file.st_gid), uint(getegid()));
    }

    // Without a group only the owner may connect; with one, its members may too. Others never get
    // any rights.
    void socketFileMode_data() {
        QTest::addColumn<bool>("withGroup");
        QTest::addColumn<uint>("mode");

        QTest::addRow("the station's user") << false << uint(0600);
        QTest::addRow("the service's group") << true << uint(0660);
    }

    void socketFileMode() {
        QFETCH(bool, withGroup);
        QFETCH(uint, mode);
        // Root may give the socket to any group; another user to its own.
        const uint group = geteuid() == 0 ? 65534 : uint(getegid());
        QTemporaryDir folder;
        FakeHandler handler;
        ControlServer server(
            handler,
            {folder.filePath(u"station"_s), withGroup ? std::optional<uint>(group) : std::nullopt},
            clock_);
        QVERIFY2(server.listen(), qPrintable(server.errorString()));
        struct stat status {};
        // lstat() does not follow links, so the entry itself is examined.
        QCOMPARE(lstat(QFile::encodeName(server.socketPath()).constData(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
        QCOMPARE(uint(status.st_mode & 07777), mode);
        QCOMPARE(uint(status.st_uid), uint(geteuid()));
        if (withGroup) {
            QCOMPARE(uint(status.st_gid), group);
        }
        // Nothing else is left in the folder (Qt makes the socket in a private folder first).
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
            QStringList{QFileInfo(server.socketPath()).fileName()});
    }

    // Commands sent from a process of another user, whom the system names on the socket.
    void peersOfOtherUsers_data() {
        // The gid is the caller's main group and groups are its additional ones. With openToAll
        // the file's mode no longer keeps anyone out, which leaves the decision to the server.
        QTest::addColumn<uint>("gid");
        QTest::addColumn<QList<uint>>("groups");
        QTest::addColumn<bool>("serviceGroup");
        QTest::addColumn<bool>("openToAll");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");

        // This message comes from the client, when the system denies it the connection. Its %1 is
        // filled in by the test, which alone knows the path.
        const QString noAccess =
            u"Le canal de commande %1 n’est pas accessible à l’utilisateur nobody (droits insuffisants)."_s;
        // This one and the next come from the server, after the connection was made, and say who
        // may command the station.
        const QString refusedAlone =
            u"Commande refusée : l’utilisateur nobody ne peut pas commander ce poste d’impression (seul root le peut)."_s;
        const QString refusedGroup =
            u"Commande refusée : l’utilisateur nobody ne peut pas commander ce poste d’impression (seuls root et les membres du groupe nogroup le peuvent)."_s;
        // clang-format off
        QTest::addRow("another user, socket 0600")        << 65534u << QList<uint>{}       << false << false << 1 << noAccess;
        QTest::addRow("another user, socket open to all") << 65534u << QList<uint>{}       << false << true  << 1 << refusedAlone;
        QTest::addRow("member of the group")              << 65534u << QList<uint>{}       << true  << false << 0 << u"Fait."_s;
        // Membership counts through the additional groups too: here the main group is 4242, and
        // 65534 is only in the list.
        QTest::addRow("member through another group")     << 4242u  << QList<uint>{65534u} << true  << false << 0 << u"Fait."_s;
        QTest::addRow("outside the group, socket 0660")   << 4242u  << QList<uint>{4243u}  << true  << false << 1 << noAccess;
        QTest::addRow("outside the group, open to all")   << 4242u  << QList<uint>{4243u}  << true  << true  << 1 << refusedGroup;
        // clang-format on
    }

    void peersOfOtherUsers() {
        QFETCH(uint, gid);
        QFETCH(QList<uint>, groups);
        QFETCH(bool, serviceGroup);
        QFETCH(bool, openToAll);
        QFETCH(int, status);
        QFETCH(QString, printed);
        if (geteuid() != 0) {
            QSKIP("needs root to run a command as another user");
        }
        const uint nobody = 65534;
        QTemporaryDir folder;
        // A temporary folder is private to its owner. Others need the right to enter it to reach
        // the socket and the tool; they still can't list it.
        QVERIFY(
            QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                     QFileDevice::ExeOther));
        FakeHandler handler;
        ControlServer server(handler,
                             {folder.filePath(u"station"_s),
                              serviceGroup ? std::optional<uint>(nobody) : std::nullopt},
                             clock_);
        QVERIFY(server.listen());
        QSignalSpy refused(&server, &ControlServer::peerRefused);
        if (openToAll) {
            // Set after listen(), which chose the mode itself. The connection now succeeds for
            // everybody, so a refusal can only come from the server's own check.
            QCOMPARE(chmod(QFile::encodeName(server.socketPath()).constData(), 0666), 0);
        }

        // The other user runs a copy in the open folder: the build tree may lie in a home that
        // only its owner may enter (root's, on a fresh system).
        const QString copy = folder.filePath(u"control-tool"_s);
        QVERIFY(QFile::copy(QStringLiteral(CONTROL_COMMAND_TOOL), copy));
        QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther));
        QProcess tool;
        tool.setProgram(copy);
        tool.setArguments({server.socketPath(), u"status"_s});
        // Runs in the child between fork and exec. The user id is changed last, because without
        // root the process may no longer change its groups.
        tool.setChildProcessModifier([gid, groups, nobody] {
            std::vector<gid_t> list(groups.begin(), groups.end());
            if (setgroups(list.size(), list.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(nobody, nobody, nobody) != 0) {
                // A status that the tool itself does not return, so a failed change of user stands
                // out in the comparison of exit codes.
                _exit(120);
            }
        });
        tool.start();
        // The server runs in this thread, so the wait has to keep the event loop turning; a
        // blocking wait for the process would leave the tool without an answer.
        QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 20000);
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), status);
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        // Only the noAccess text has a place for the path; arg() on a text without one would print
        // a warning.
        QCOMPARE(status == 0 ? out : err,
                 (printed.contains(u"%1"_s) ? printed.arg(server.socketPath()) : printed) + u'\n');
        QCOMPARE(handler.calls.size(), status == 0 ? 1 : 0);
        if (status == 0) {
            QCOMPARE(handler.calls.first().second.uid, nobody);
        }
        // The server sees a refused peer only when the socket is open to all. In the other failing
        // rows the system stops the connection first, so nothing is signalled.
        QCOMPARE(refused.size(), openToAll ? 1 : 0);
    }

    void socketPaths() {
        QTemporaryDir folder;
        const QString runtime = folder.filePath(u"runtime"_s);
        // QStandardPaths expects the runtime folder to belong to the user and to be closed to
        // others, hence these exact rights.
        QVERIFY(QDir().mkdir(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Changes the environment of the test process itself, which QStandardPaths reads; the
        // service environment below is a separate object passed as an argument.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const QString state = folder.filePath(u"state"_s);
        QVERIFY(QDir().mkdir(state));
        const QString link = folder.filePath(u"link"_s);
        QVERIFY(QFile::link(state, link));
        // This folder is never created, so a path must also be found for a state folder that does
        // not exist yet.
        const QString other = folder.filePath(u"other"_s);
        QProcessEnvironment service;
        // The variable may list several folders separated by colons; the first one is to be used.
        service.insert(u"RUNTIME_DIRECTORY"_s, u"/run/brivel-print:/run/second"_s);

        const ControlTarget station = ControlTarget::forStation(state, service);
        QVERIFY2(
            station.socketPath.startsWith(u"/run/brivel-print/fr.brivel.rirazirizez.control."_s),
            qPrintable(station.socketPath));
        QCOMPARE(station.stateDir, std::optional<QString>(state));
        // One folder by any of its names, one socket.
        QCOMPARE(ControlTarget::forStation(link, service).socketPath, station.socketPath);
        // The socket path is the same, but the target keeps the folder's name as it was given.
        QCOMPARE(ControlTarget::forStation(link, service).stateDir, std::optional<QString>(link));
        QCOMPARE(ControlTarget::forStation(state + u"/../state/"_s, service).socketPath,
                 station.socketPath);
        QVERIFY(ControlTarget::forStation(other, service).socketPath != station.socketPath);

        // Outside a service: the user's runtime folder, as for the run lock.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), runtime);
        // An empty environment has no RUNTIME_DIRECTORY, which is how a station outside a service
        // is recognised.
        const ControlTarget mine = ControlTarget::forStation(state, QProcessEnvironment());
        QCOMPARE(QFileInfo(mine.socketPath).absolutePath(), runtime);
        // The file name depends on the state folder alone and the environment only decides where
        // it lies, so both stations use the same name.
        QCOMPARE(QFileInfo(mine.socketPath).fileName(), QFileInfo(station.socketPath).fileName());
        // The user's station without a state folder: one fixed name, wherever it runs.
        const ControlTarget user = ControlTarget::forStation(std::nullopt, service);
        // Without a state folder the service's RUNTIME_DIRECTORY is ignored, and both environments
        // give the same path.
        QCOMPARE(user.socketPath,
                 ControlTarget::forStation(std::nullopt, QProcessEnvironment()).socketPath);
        QCOMPARE(QFileInfo(user.socketPath).absolutePath(), runtime);
        QCOMPARE(user.stateDir, std::nullopt);
        // Both lie in the same runtime folder, so the names must differ for the two stations to
        // run side by side.
        QVERIFY(user.socketPath != mine.socketPath);
    }
};

// Creates a QCoreApplication, which gives the sockets and coroutines their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestControlSocket)
#include "test_control_socket.moc"
