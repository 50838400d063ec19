// SPDX-License-Identifier: GPL-3.0-or-later
#include <QElapsedTimer>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>
#include <memory>

#include "demo/loopback_certificate.h"
#include "errors.h"
#include "services/relay_api.h"
#include "support/fake_instance_server.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Routes for a single job are built by appending to this, so job "j1" has its document at
// "/api/v2/print/jobs/j1/document".
const QString jobsPath = QStringLiteral("/api/v2/print/jobs");

// The message of the error of type E that the task ends with, or a marker naming what happened
// instead, so that a comparison shows both.
template <typename E, typename T>
QString errorOf(QCoro::Task<T> task) {
    // The wanted type is caught first; std::exception after it takes any other standard error.
    // Both markers begin with '<', so a test that does not know the exact wording can check that
    // the message does not start with '<'.
    try {
        runTask(std::move(task));
        return QStringLiteral("<no error>");
    } catch (const E& error) {
        return error.message();
    } catch (const std::exception& other) {
        return QStringLiteral("<other error: %1>").arg(textFormOf(other));
    }
}

// Holds either a value or a failure text. For a void task the value is a std::monostate, so "has a
// value" means success there too and AWAIT_OK needs no special case.
template <typename T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    QString failure;
};

// Runs a task to its end and keeps its value, or the text form of its error.
template <typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task) {
    Outcome<T> outcome;
    try {
        // A void task gives nothing to store, so the empty value is put in place only after
        // runTask has returned. If the task throws, `value` stays unset in both branches.
        if constexpr (std::is_void_v<T>) {
            runTask(std::move(task));
            outcome.value.emplace();
        } else {
            outcome.value.emplace(runTask(std::move(task)));
        }
    } catch (const std::exception& error) {
        // The text form carries a prefix for the kind of error, such as "FormatException: ", which
        // the tests that use outcomeOf compare along with the message.
        outcome.failure = textFormOf(error);
    }
    return outcome;
}

// Declares `name` as the value of a task that must succeed; a failure fails the test.
#define AWAIT_OK(name, task)                                          \
    auto name##Outcome = outcomeOf(task);                             \
    QVERIFY2(name##Outcome.value, qPrintable(name##Outcome.failure)); \
    [[maybe_unused]] auto& name = *name##Outcome.value

QByteArray filler(qint64 size, char first = '%') {
    QByteArray bytes(size, 'x');
    // An empty array has no first byte to overwrite, so size 0 gives back an empty body.
    if (size > 0) {
        bytes[0] = first;
    }
    return bytes;
}

// `levels` arrays, each inside the last, around an empty middle: "[[…]]".
QByteArray nestedArrays(int levels) {
    // nestedArrays(2) is "[[]]", two levels deep. An object around it adds one more level, which
    // the depth tests below count in.
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// A server that reads each request to its end and closes the connection without a word, the
// way a server or a proxy does when it drops a connection; it counts the requests it read.
class DroppingServer : public QObject {
public:
    DroppingServer() {
        // The loopback certificate identifies this server, so a client must be given that
        // certificate to get past the handshake. VerifyNone means that no certificate is asked of
        // the client.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(LoopbackCertificate::shared().certificate);
        tls.setPrivateKey(LoopbackCertificate::shared().key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Each connection has its own buffer. The readyRead lambda shares ownership of it,
                // so the buffer lasts as long as that handler does.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // A request can arrive in several reads. Until the blank line that ends the
                    // head is there, the handler returns and waits for more bytes.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    // Field names are case-insensitive in HTTP, so the head is lowered once before
                    // the search.
                    const QByteArray head = buffer->left(end).toLower();
                    const qsizetype field = head.indexOf("content-length:");
                    // The 15 is the length of "content-length:". From "content-length: 12\r" the
                    // slice is " 12", which trims to 12. A request without the field counts as
                    // having no body.
                    const qsizetype length =
                        field < 0 ? 0
                                  : head.mid(field + 15, head.indexOf('\r', field) - field - 15)
                                        .trimmed()
                                        .toLongLong();
                    // The 4 is the blank line's "\r\n\r\n". With a head of 100 bytes and a length
                    // of 2, the request is complete at 106 bytes. Closing earlier would cut off a
                    // client that is still sending.
                    if (buffer->size() < end + 4 + length) {
                        return;
                    }
                    // The count goes up only for a request read in full, and the emptied buffer
                    // keeps further bytes on the connection from counting the same request again.
                    // Nothing is written before the connection closes, so the client sees no
                    // status line at all.
                    ++requests;
                    buffer->clear();
                    socket->disconnectFromHost();
                });
                // Frees each socket when its connection ends instead of leaving it to the server's
                // own destruction.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // No port is given, so the system picks a free one. url() is therefore meaningful only after
    // listen() has succeeded.
    bool listen() { return server_.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort()); }

    // Read directly by the test once its call has failed.
    int requests = 0;

private:
    QSslServer server_;
};

// The file name follows from the id, so queuedJob("c") has the file "c.pdf". The four members are
// those a job in a list needs to be accepted; malformedJobLists drops or alters some of them.
json queuedJob(const char* id) {
    return {
        {"id", id}, {"filename", std::string(id) + ".pdf"}, {"status", "queued"}, {"sha256", "ab"}};
}

}  // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so each row
// has a new server and a new client, with no recorded requests or firm tokens left from the row
// before. A slot named with the suffix _data supplies the rows for the slot of the same name.
class RelayApiTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    // cleanup() keeps the same order.
    std::unique_ptr<FakeInstanceServer> server;
    std::unique_ptr<RelayApi> api;

    // Built anew at each call because the address holds the port of the current server. The other
    // values are fixed, so a test can expect the header "Bearer tok-1" for any request made with
    // it.
    RelayConnection connection() const {
        return RelayConnection(server->url(), QStringLiteral("tok-1"), QStringLiteral("dev-1"),
                               QStringLiteral("Poste 1"), QStringLiteral("Firme"));
    }

    RelayJob job(const QString& id = QStringLiteral("j1")) const {
        return RelayJob(id, QStringLiteral("label.pdf"), QStringLiteral("queued"),
                        QStringLiteral("ab"));
    }

    // Only the two time-outs differ from the usual client: 400 ms in place of 10 s, so that
    // timeouts() sees one expire quickly.
    std::unique_ptr<RelayApi> shortTimeoutApi() const {
        return std::make_unique<RelayApi>(QList{server->certificate()}, 400ms, 400ms);
    }

private Q_SLOTS:
    // The client is given the server's own certificate as an authority. Without it the handshake
    // fails, as untrustedCertificateIsRefused() shows.
    void init() {
        server = std::make_unique<FakeInstanceServer>();
        QVERIFY(server->listen());
        api = std::make_unique<RelayApi>(QList{server->certificate()}, 10s, 10s);
    }

    // A test may have destroyed the client already, and resetting an empty pointer does nothing.
    // If the comparison fails, the function returns before the server is reset, and the next
    // init() replaces it.
    void cleanup() {
        api.reset();
        if (server) {
            // Catches requests a test did not plan for, even when its own checks passed.
            QCOMPARE(server->unexpectedRequests().size(), 0);
        }
        server.reset();
    }

    // Both limits are inclusive: a body of exactly the limit is read and one byte more is refused.
    // Each case runs with and without a declared length, because an undeclared size shows only as
    // the bytes come in.
    void sizeLimits_data() {
        // clang-format off
        QTest::addColumn<bool>("document");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("declared");
        QTest::addColumn<QString>("error");  // empty: accepted

        const qint64 pdf = RelayApi::documentLimit;
        // Within this function the name hides the json type alias.
        const qint64 json = RelayApi::jsonLimit;
        QTest::addRow("document at limit, declared")    << true  << pdf       << true  << "";
        QTest::addRow("document at limit, undeclared")  << true  << pdf       << false << "";
        // A document over the limit has two messages: one when the declared length already tells,
        // another when the count of received bytes does. A job list has the same message both
        // ways.
        QTest::addRow("document over, declared")        << true  << pdf + 1   << true  << "Document trop volumineux.";
        QTest::addRow("document over, undeclared")      << true  << pdf + 1   << false << "Réponse trop volumineuse.";
        QTest::addRow("JSON at limit, declared")        << false << json      << true  << "";
        QTest::addRow("JSON at limit, undeclared")      << false << json      << false << "";
        QTest::addRow("JSON over, declared")            << false << json + 1  << true  << RelayApi::jobListTooLarge;
        QTest::addRow("JSON over, undeclared")          << false << json + 1  << false << RelayApi::jobListTooLarge;
        // clang-format on
    }

    void sizeLimits() {
        QFETCH(bool, document);
        QFETCH(qint64, size);
        QFETCH(bool, declared);
        QFETCH(QString, error);

        FakeResponse response;
        if (document) {
            response = FakeResponse::bytes(200, "application/pdf", filler(size));
        } else {
            // A job list padded to the exact size.
            const QByteArray shell = R"({"data":[],"pad":""})";
            // The shell is 20 bytes long, and position 18 lies between the two quotes of "pad".
            // Inserting size - 20 letters there gives valid JSON of exactly the wanted size, so
            // only the limit can decide the outcome.
            QByteArray body = shell;
            body.insert(shell.size() - 2, QByteArray(size - shell.size(), 'p'));
            QCOMPARE(body.size(), size);
            response = FakeResponse::bytes(200, "application/json", body);
        }
        // Decides whether the response states its length. The body sent is the same either way.
        response.declareLength = declared;
        const QString path = document ? jobsPath + QStringLiteral("/j1/document") : jobsPath;
        server->route("GET", path, response);

        if (error.isEmpty()) {
            if (document) {
                AWAIT_OK(bytes, api->document(connection(), job(), QStringLiteral("c")));
                // The size is compared first, so a truncated body fails with both numbers shown;
                // the next check then covers the content.
                QCOMPARE(bytes.size(), size);
                QVERIFY(bytes == response.body);
            } else {
                AWAIT_OK(jobs, api->jobs(connection()));
                QVERIFY(jobs.isEmpty());
            }
            return;
        }
        // If the call succeeds or ends with another type of error, the message is a marker in
        // angle brackets and cannot equal the expected text.
        const QString message =
            document
                ? errorOf<GeneralError>(api->document(connection(), job(), QStringLiteral("c")))
                : errorOf<GeneralError>(api->jobs(connection()));
        QCOMPARE(message, error);
    }

    // Reading that stops early cancels the body: the server sees its response cut off.
    void oversizedBodyIsCancelled_data() {
        // clang-format off
        QTest::addColumn<bool>("declared");
        QTest::addColumn<QString>("error");
        QTest::addRow("declared")   << true  << RelayApi::jobListTooLarge;
        QTest::addRow("undeclared") << false << RelayApi::jobListTooLarge;
        // clang-format on
    }

    // Checks both ends of the call: the client's error, and the server's record that its response
    // was not taken to the end.
    void oversizedBodyIsCancelled() {
        QFETCH(bool, declared);
        QFETCH(QString, error);
        // 64 << 20 is 67,108,864 bytes. A small body could be gone into the socket buffers before
        // the client stops, and the server would then have nothing left to be cut off.
        FakeResponse response = FakeResponse::bytes(200, "application/json", filler(64 << 20, '{'));
        response.declareLength = declared;
        server->route("GET", jobsPath, response);
        QCOMPARE(errorOf<GeneralError>(api->jobs(connection())), error);
        // The server notices the closed connection some time after the client has reported its
        // error, so the count is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(server->cancelledResponses(), 1, 5000);
    }

    // The target of the redirect answers with a valid, empty job list. A client that followed it
    // would succeed and leave two requests, so both checks below would fail.
    void redirectIsNotFollowed() {
        FakeResponse redirect = FakeResponse::bytes(302, "", "");
        redirect.headers.append(
            {"Location", (server->url() + QStringLiteral("/elsewhere")).toUtf8()});
        server->route("GET", jobsPath, redirect);
        server->route("GET", QStringLiteral("/elsewhere"),
                      FakeResponse::json({{"data", json::array()}}));
        // A redirect is reported like any other unusable status, with its number in the message.
        QCOMPARE(errorOf<GeneralError>(api->jobs(connection())), u"Brivel indisponible (302).");
        QCOMPARE(server->requests().size(), 1);
    }

    // The rule behind the rows: when the body is readable JSON, an object whose "error" is a text,
    // that text is the message. Anything else gives the general message with the status number.
    void errorBodies_data() {
        // clang-format off
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("extraHeader");  // "Name: value", empty for none
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        QTest::addRow("error text")
            << 401 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"({"error":"Jeton invalide"})") << "Jeton invalide";
        // A 401 with a challenge can set off the network library's own authentication handling.
        // The server's text must still come through, for a Bearer and for a Basic challenge.
        QTest::addRow("error text with challenge")
            << 401 << QByteArray("application/json") << QByteArray("WWW-Authenticate: Bearer")
            << QByteArray(R"({"error":"Jeton expiré"})") << "Jeton expiré";
        QTest::addRow("error text with basic challenge")
            << 401 << QByteArray("application/json") << QByteArray("WWW-Authenticate: Basic realm=\"api\"")
            << QByteArray(R"({"error":"Identifiants requis"})") << "Identifiants requis";
        // Without a charset the bytes are read as UTF-8, so accents and the middle dot survive.
        QTest::addRow("error text, UTF-8 without charset")
            << 409 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"({"error":"Tâche déjà réclamée · réessayer"})")
            << "Tâche déjà réclamée · réessayer";
        // Byte E2 is "â" in Latin-1. The literal is split after it because "c" is a hexadecimal
        // digit and would otherwise be taken into the escape. The type is text/plain, so the body
        // is parsed as JSON whatever its declared type.
        QTest::addRow("error text, Latin-1 charset")
            << 404 << QByteArray("text/plain; charset=ISO-8859-1") << QByteArray()
            << QByteArray("{\"error\":\"T\xe2" "che inconnue\"}") << "Tâche inconnue";
        // An empty text is still a text, so the message is empty and the general one does not
        // replace it.
        QTest::addRow("empty error text")
            << 400 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"({"error":""})") << "";
        QTest::addRow("HTML")
            << 500 << QByteArray("text/html") << QByteArray()
            << QByteArray("<html><body>Erreur</body></html>") << "Brivel indisponible (500).";
        QTest::addRow("empty body")
            << 503 << QByteArray() << QByteArray() << QByteArray() << "Brivel indisponible (503).";
        QTest::addRow("error a number")
            << 422 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"({"error":42})") << "Brivel indisponible (422).";
        QTest::addRow("error an object")
            << 422 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"({"error":{"text":"x"}})") << "Brivel indisponible (422).";
        QTest::addRow("no error key")
            << 400 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"({"message":"x"})") << "Brivel indisponible (400).";
        QTest::addRow("array")
            << 409 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"([{"error":"x"}])") << "Brivel indisponible (409).";
        // The byte FF cannot occur in UTF-8, so the body is not decoded and the general message is
        // used.
        QTest::addRow("invalid UTF-8")
            << 403 << QByteArray("application/json") << QByteArray()
            << QByteArray("{\"error\":\"\xff\"}") << "Brivel indisponible (403).";
        // The body itself would be readable, but with a charset that is not known it is not
        // guessed at.
        QTest::addRow("unknown charset")
            << 403 << QByteArray("application/json; charset=x-nothing") << QByteArray()
            << QByteArray(R"({"error":"x"})") << "Brivel indisponible (403).";
        // Statuses from 300 on are errors here too, and their text is used in the same way.
        QTest::addRow("status 300")
            << 300 << QByteArray("application/json") << QByteArray()
            << QByteArray(R"({"error":"Multiple"})") << "Multiple";
        // The "error" text comes before the deep part, yet it is not used: the body counts as a
        // whole, and 100,001 levels are far past the 64 that an answer may have.
        QTest::addRow("nested 100 000 deep")
            << 500 << QByteArray("application/json") << QByteArray()
            << R"({"error":"x","y":)" + nestedArrays(100000) + "}" << "Brivel indisponible (500).";
        // clang-format on
    }

    void errorBodies() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, extraHeader);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        FakeResponse response = FakeResponse::bytes(status, contentType, body);
        if (!extraHeader.isEmpty()) {
            // The header is split at the first colon, and 2 skips the colon and the space. In
            // "WWW-Authenticate: Bearer" the colon is at 16, so the value starts at 18.
            const qsizetype colon = extraHeader.indexOf(':');
            response.headers.append({extraHeader.left(colon), extraHeader.mid(colon + 2)});
        }
        server->route("GET", jobsPath, response);
        QCOMPARE(errorOf<GeneralError>(api->jobs(connection())), message);
    }

    // The type is compared with its case as it stands, parameters after it are ignored, and white
    // space before it does not count. A missing type is refused even when the bytes begin like a
    // PDF.
    void documentContentTypes_data() {
        // clang-format off
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("application/pdf")  << QByteArray("application/pdf")                << true;
        QTest::addRow("with parameters")  << QByteArray("application/pdf; name=label.pdf") << true;
        QTest::addRow("capitals")         << QByteArray("Application/PDF")                << false;
        QTest::addRow("missing")          << QByteArray()                                 << false;
        QTest::addRow("octet stream")     << QByteArray("application/octet-stream")       << false;
        QTest::addRow("leading space")    << QByteArray(" application/pdf")               << true;
        // clang-format on
    }

    void documentContentTypes() {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, accepted);
        // The same PDF bytes are sent in every row, so only the declared type separates the
        // accepted rows from the refused ones.
        const QByteArray pdf = "%PDF-1.4 label";
        server->route("GET", jobsPath + QStringLiteral("/j1/document"),
                      FakeResponse::bytes(200, contentType, pdf));
        if (accepted) {
            AWAIT_OK(document, api->document(connection(), job(), QStringLiteral("claim-9")));
            QCOMPARE(document, pdf);
        } else {
            QCOMPARE(errorOf<GeneralError>(
                         api->document(connection(), job(), QStringLiteral("claim-9"))),
                     u"Le document reçu n’est pas un PDF.");
        }
        // Checked after both outcomes, since the request has to carry the two tokens whatever
        // becomes of the answer.
        const RecordedRequest request = server->requests().last();
        QCOMPARE(request.header("Authorization"), "Bearer tok-1");
        QCOMPARE(request.header("X-Brivel-Claim-Token"), "claim-9");
    }

    // The answer names another address in "url". The paired connection must keep the address that
    // was asked, otherwise an answer could send later calls, and their token, to another host.
    // Unknown members such as "unknown" are passed over.
    void pairing() {
        server->route("POST", QStringLiteral("/api/v2/print/pairings"),
                      FakeResponse::json({{"data",
                                           {{"url", "https://ailleurs.example"},
                                            {"token", "station-token"},
                                            {"device_id", "dev-42"},
                                            {"device_name", "Poste expédition"},
                                            {"firm_name", "Atelier Brivel"},
                                            {"firm_token", "f/1"},
                                            {"unknown", 3}}}}));
        // The address has spaces, a slash and a line break around it, and the code has white space
        // at both ends. Both must be cleaned before use, while the hyphens inside the code stay.
        const QString address = QStringLiteral("  ") + server->url() + QStringLiteral("/ \n");
        AWAIT_OK(paired, api->pair(address, QStringLiteral(" \tABCD-EFGH-2345\n ")));
        QCOMPARE(paired,
                 RelayConnection(server->url(), QStringLiteral("station-token"),
                                 QStringLiteral("dev-42"), QStringLiteral("Poste expédition"),
                                 QStringLiteral("Atelier Brivel"), QStringLiteral("f/1")));

        QCOMPARE(server->requests().size(), 1);
        // The body is compared byte for byte below, so the order of its two members and the
        // absence of spaces are part of what is checked.
        const RecordedRequest request = server->requests().first();
        QCOMPARE(request.method, "POST");
        // Before pairing there is no station token and no claim, so neither header may be present.
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("X-Brivel-Claim-Token"));
        // The one platform value the print API knows, on every system.
        QCOMPARE(request.body,
                 QByteArray(R"({"pairing_token":"ABCD-EFGH-2345","platform":"macOS"})"));
    }

    // Any number of interim heads may come before the final answer, but their total size is
    // bounded, and a switch of protocol that was not requested ends the call.
    void interimAnswers_data() {
        QTest::addColumn<QByteArray>("interim");
        QTest::addColumn<QString>("error");  // empty: the final answer is read
        const QByteArray hints = FakeResponse::earlyHints();
        const QByteArray proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        // clang-format off
        QTest::addRow("103 with Link fields")      << hints                      << "";
        QTest::addRow("two 103")                   << hints + hints              << "";
        QTest::addRow("100 then 103")              << proceed + hints            << "";
        // 2000 copies exceed 65,536 bytes as soon as one copy has 33 bytes or more. Without a
        // bound, a server could keep the client reading heads forever.
        QTest::addRow("interim heads over 64 KiB") << hints.repeated(2000)       << "En-tête de réponse trop long.";
        QTest::addRow("101 never asked for")       << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n")
                                                   << "Changement de protocole inattendu.";
        // clang-format on
    }

    // A body in chunked transfer coding is read as the bytes it carries, extensions and
    // trailer fields aside.
    void chunkedBody() {
        FakeResponse answer;
        answer.headers = {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}};
        // The transfer coding already marks where the body ends, so no length is declared beside
        // it.
        answer.declareLength = false;
        answer.body =
            "5;ext=1\r\n{\"dat\r\nB\r\na\":[],\"x\":\"\r\n3\r\n12\"\r\n1\r\n}\r\n0\r\nX-End: "
            "1\r\n\r\n";
        // The pieces sent do not line up with the chunks. The first 7 bytes are "5;ext=1", without
        // the line end that completes the size line, so the reader has to carry its state from one
        // read to the next. The chunks of 5, 11, 3 and 1 bytes join to {"data":[],"x":"12"}.
        answer.chunkSize = 7;
        server->route("GET", jobsPath, answer);
        AWAIT_OK(jobs, api->jobs(connection()));
        QVERIFY(jobs.isEmpty());
    }

    // Interim answers before the pairing's answer are skipped; the one request is sent once.
    void interimAnswers() {
        QFETCH(QByteArray, interim);
        QFETCH(QString, error);
        FakeResponse answer = FakeResponse::json({{"data",
                                                   {{"token", "station-token"},
                                                    {"device_id", "dev-42"},
                                                    {"device_name", "Poste expédition"},
                                                    {"firm_name", "Atelier Brivel"}}}});
        answer.interim = interim;
        server->route("POST", QStringLiteral("/api/v2/print/pairings"), answer);
        // outcomeOf is used because a row may either succeed or fail. Its failure text includes
        // the prefix that marks a network error.
        const auto outcome = outcomeOf(api->pair(server->url(), QStringLiteral("ABCDEFGH2345")));
        if (error.isEmpty()) {
            QVERIFY2(outcome.value, qPrintable(outcome.failure));
            QCOMPARE(outcome.value->deviceId(), u"dev-42");
        } else {
            QCOMPARE(outcome.failure, QStringLiteral("Erreur réseau : ") + error);
        }
        // Holds for the failing rows too: giving up on an answer must not make the client send the
        // pairing again.
        QCOMPARE(server->requests().size(), 1);
    }

    // An instance whose authority is learnt after the client's first request: refused until
    // then, trusted from the next request on.
    void authorityTrustedAfterAFirstRequest() {
        server->route("POST", QStringLiteral("/api/v2/print/pairings"),
                      FakeResponse::json({{"data",
                                           {{"token", "station-token"},
                                            {"device_id", "dev-42"},
                                            {"device_name", "Poste"},
                                            {"firm_name", "Atelier Brivel"}}}}));
        // The first client has no extra authority, so it does not accept the server's certificate.
        RelayApi late({}, 10s, 10s);
        const QString refused =
            errorOf<NetworkError>(late.pair(server->url(), QStringLiteral("ABCD")));
        QVERIFY2(!refused.startsWith(u'<'), qPrintable(refused));
        // The handshake fails before any HTTP is sent, so the server has recorded no request and
        // the pairing code has not left the client.
        QCOMPARE(server->requests().size(), 0);

        // The same client is used on purpose for the second call: the new authority has to apply
        // to its next connection, although one handshake with this host has already failed.
        late.addCaCertificates({server->certificate()});
        AWAIT_OK(paired, late.pair(server->url(), QStringLiteral("ABCD")));
        QCOMPARE(paired.token(), u"station-token");
        QCOMPARE(server->requests().size(), 1);
    }

    // "%1" stands for the server's port, filled in by the test. The kind tells input or text that
    // cannot be read ("format") from JSON that is readable but has the wrong shape ("type").
    void pairingFailures_data() {
        // clang-format off
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("answer");  // empty: no request expected
        QTest::addColumn<QString>("kind");
        QTest::addRow("http address")
            << "http://127.0.0.1:%1" << QByteArray() << "format";
        QTest::addRow("address with a path")
            << "https://127.0.0.1:%1/brivel" << QByteArray() << "format";
        // The token is there, but at the top level; it is not accepted outside "data".
        QTest::addRow("data missing")
            << "https://127.0.0.1:%1" << QByteArray(R"({"token":"t"})") << "type";
        QTest::addRow("device id a number")
            << "https://127.0.0.1:%1"
            << QByteArray(R"({"data":{"token":"t","device_id":7,"device_name":"n","firm_name":"F"}})")
            << "type";
        // The firm token may be left out, as interimAnswers() does, but when present in a pairing
        // it must be a text.
        QTest::addRow("firm token a number")
            << "https://127.0.0.1:%1"
            << QByteArray(R"({"data":{"token":"t","device_id":"d","device_name":"n","firm_name":"F","firm_token":1}})")
            << "type";
        QTest::addRow("not JSON")
            << "https://127.0.0.1:%1" << QByteArray("<html>") << "format";
        QTest::addRow("data nested 100 000 deep")
            << "https://127.0.0.1:%1" << R"({"data":{"token":)" + nestedArrays(100000) + "}}"
            << "format";
        // The root object, the "data" object and 63 arrays make 65 levels, one more than allowed.
        // The depth is refused as a format error before the type of "token" is looked at.
        QTest::addRow("data nested 65 deep")
            << "https://127.0.0.1:%1" << R"({"data":{"token":)" + nestedArrays(63) + "}}"
            << "format";
        // clang-format on
    }

    void pairingFailures() {
        QFETCH(QString, address);
        QFETCH(QByteArray, answer);
        QFETCH(QString, kind);
        // Where no request is expected there is no route either, so a request sent by mistake
        // would also show up in cleanup().
        if (!answer.isEmpty()) {
            server->route("POST", QStringLiteral("/api/v2/print/pairings"),
                          FakeResponse::bytes(200, "application/json", answer));
        }
        auto task = api->pair(address.arg(server->port()), QStringLiteral("code"));
        if (kind == u"format") {
            const QString message = errorOf<FormatError>(std::move(task));
            QVERIFY2(!message.startsWith(u'<'), qPrintable(message));
            // Only the refused address has a fixed sentence. For an unreadable answer it is enough
            // that the error has the right type.
            if (answer.isEmpty()) {
                QCOMPARE(message, u"Saisir l’URL HTTPS de l’instance Brivel, sans chemin.");
            }
        } else {
            const QString message = errorOf<TypeError>(std::move(task));
            QVERIFY2(!message.startsWith(u'<'), qPrintable(message));
        }
        // A bad address is refused before anything is sent, while a bad answer costs exactly one
        // request.
        QCOMPARE(server->requests().size(), answer.isEmpty() ? 0 : 1);
    }

    // The ids arrive as b, a, c, an order no sorting would give, so the list must keep the
    // server's order.
    void jobsInOrder() {
        server->route(
            "GET", jobsPath,
            FakeResponse::json({{"data", {queuedJob("b"), queuedJob("a"), queuedJob("c")}}}));
        AWAIT_OK(jobs, api->jobs(connection()));
        QCOMPARE(jobs.size(), 3);
        QCOMPARE(jobs[0].id(), u"b");
        QCOMPARE(jobs[1].id(), u"a");
        QCOMPARE(jobs[2].id(), u"c");
        QCOMPARE(jobs[2].filename(), u"c.pdf");
    }

    // One bad job, or a badly shaped answer, fails the whole list and stores no firm token.
    void malformedJobLists_data() {
        // clang-format off
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("kind");
        // The valid job comes first in the rows below, so a reader that kept the jobs it had
        // already read would return a list of one instead of failing.
        const QByteArray good = QByteArray::fromStdString(queuedJob("ok").dump());
        // Most rows also carry a new firm token, which would be found in the client's store if it
        // were saved before the whole answer had been checked.
        const QByteArray meta = R"("meta":{"firm_token":"f-new"})";
        QTest::addRow("job without sha256")
            << R"({"data":[)" + good + R"(,{"id":"j2","filename":"b.pdf","status":"queued"}],)" + meta + "}"
            << "type";
        QTest::addRow("job id a number")
            << R"({"data":[)" + good + R"(,{"id":2,"filename":"b.pdf","status":"queued","sha256":"ab"}],)" + meta + "}"
            << "type";
        QTest::addRow("job not an object")
            << R"({"data":[)" + good + R"(,"j2"],)" + meta + "}" << "type";
        QTest::addRow("data missing")      << R"({"jobs":[],)" + meta + "}"             << "type";
        QTest::addRow("data an object")    << R"({"data":{},)" + meta + "}"             << "type";
        QTest::addRow("meta a text")       << QByteArray(R"({"data":[],"meta":"f-new"})") << "type";
        QTest::addRow("meta a list")       << QByteArray(R"({"data":[],"meta":[]})")      << "type";
        QTest::addRow("answer a list")     << QByteArray("[]")                            << "type";
        QTest::addRow("not JSON")          << QByteArray("{\"data\":[")                   << "format";
        // C3 opens a two-byte UTF-8 sequence, but a quote follows it.
        QTest::addRow("not UTF-8")         << QByteArray("{\"data\":[],\"x\":\"\xc3\"}")  << "format";
        // The root object and 64 arrays make 65 levels.
        QTest::addRow("nested 65 deep")    << R"({"data":[],"x":)" + nestedArrays(64) + "}" << "format";
        // The root object, the "data" array and the job object are three levels, and 62 arrays
        // bring them to 65. The depth counts from the root, not from the job.
        QTest::addRow("job nested 65 deep")
            << R"({"data":[{"id":"j","filename":"f","status":"queued","sha256":"ab","x":)" +
                   nestedArrays(62) + "}]}"
            << "format";
    }

    // The counterpart of the row "nested 65 deep". The member "x" has no meaning to the client,
    // but its depth still counts.
    void nestingUpToTheLimit() {
        // The root object and 63 arrays: 64 levels, the most an answer may have.
        server->route("GET", jobsPath,
                      FakeResponse::bytes(200, "application/json",
                                          R"({"data":[],"x":)" + nestedArrays(63) + "}"));
        AWAIT_OK(jobs, api->jobs(connection()));
        QVERIFY(jobs.isEmpty());
    }

    void malformedJobLists() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, kind);
        server->route("GET", jobsPath, FakeResponse::bytes(200, "application/json", answer));
        // An error of the other kind comes back as a marker, which the check below rejects.
        const QString message = kind == u"type" ? errorOf<TypeError>(api->jobs(connection()))
                                                : errorOf<FormatError>(api->jobs(connection()));
        QVERIFY2(!message.startsWith(u'<'), qPrintable(message));
        QVERIFY(api->firmTokens().isEmpty());
    }

    // Only a text replaces the stored firm token. A member that is missing, null or a number
    // leaves the old token and does not fail the list, unlike a "meta" that is itself a text or a
    // list, which malformedJobLists() refuses.
    void firmTokens_data() {
        QTest::addColumn<QByteArray>("meta");  // the "meta" member of the second answer, empty: none
        QTest::addColumn<QString>("token");
        QTest::addRow("meta absent")         << QByteArray()                          << "f-old";
        QTest::addRow("meta null")           << QByteArray(R"(,"meta":null)")          << "f-old";
        QTest::addRow("no firm token")       << QByteArray(R"(,"meta":{})")            << "f-old";
        QTest::addRow("firm token null")     << QByteArray(R"(,"meta":{"firm_token":null})") << "f-old";
        QTest::addRow("firm token a number") << QByteArray(R"(,"meta":{"firm_token":12})")   << "f-old";
        QTest::addRow("firm token text")     << QByteArray(R"(,"meta":{"firm_token":"f-new"})") << "f-new";
    }

    void firmTokens() {
        QFETCH(QByteArray, meta);
        QFETCH(QString, token);
        int calls = 0;
        // The first request stores "f-old" and the next gets the row's "meta". An empty row gives
        // {"data":[]}, and ,"meta":null gives {"data":[],"meta":null}. The handler refers to local
        // variables, so it must not be called after this function ends.
        server->route("GET", jobsPath, [&](const RecordedRequest&) {
            ++calls;
            return FakeResponse::bytes(200, "application/json",
                                       calls == 1 ? R"({"data":[],"meta":{"firm_token":"f-old"}})"
                                                  : R"({"data":[])" + meta + "}");
        });
        const RelayConnection first = connection();
        AWAIT_OK(firstList, api->jobs(first));
        QCOMPARE(api->firmTokens().value(first.key()), u"f-old");
        AWAIT_OK(secondList, api->jobs(first));
        // The same connection has the same key, so the second answer updates its entry rather than
        // adding one.
        QCOMPARE(api->firmTokens().size(), 1);
        QCOMPARE(api->firmTokens().value(first.key()), token);
    }

    void firmTokensAreKeptPerConnection() {
        server->route("GET", jobsPath, [](const RecordedRequest& request) {
            // The answer depends on the token sent, so each connection gets a firm token of its
            // own from the same address.
            const std::string firm = request.header("Authorization") == "Bearer tok-1" ? "f-1" : "f-2";
            return FakeResponse::json({{"data", json::array()}, {"meta", {{"firm_token", firm}}}});
        });
        const RelayConnection one = connection();
        // Same server and same firm name, but another token and device: the two keys must still
        // differ, or the second list would overwrite the first one's firm token.
        const RelayConnection two(server->url(), QStringLiteral("tok-2"), QStringLiteral("dev-2"),
                                  QStringLiteral("Poste 2"), QStringLiteral("Firme"));
        AWAIT_OK(oneList, api->jobs(one));
        AWAIT_OK(twoList, api->jobs(two));
        QCOMPARE(api->firmTokens().value(one.key()), u"f-1");
        QCOMPARE(api->firmTokens().value(two.key()), u"f-2");
    }

    // The delays are in milliseconds against time-outs of 400 ms: 3000 is far past them and 150
    // well within. The time-out limits each wait, not the sum of the waits.
    void timeouts_data() {
        QTest::addColumn<int>("headDelay");
        QTest::addColumn<int>("pause");
        QTest::addColumn<bool>("fails");
        QTest::addRow("late head")             << 3000 << 0    << true;
        QTest::addRow("silence between chunks") << 0    << 3000 << true;
        QTest::addRow("steady chunks")         << 150  << 150  << false;
    }

    void timeouts() {
        QFETCH(int, headDelay);
        QFETCH(int, pause);
        QFETCH(bool, fails);
        auto shortApi = shortTimeoutApi();
        FakeResponse response = FakeResponse::bytes(200, "application/pdf", "%PDF-1.4 abcdefghi");
        response.headDelay = std::chrono::milliseconds(headDelay);
        // The body has 18 bytes, so pieces of 3 make six of them.
        response.chunkSize = 3;
        response.pause = std::chrono::milliseconds(pause);
        server->route("GET", jobsPath + QStringLiteral("/j1/document"), response);

        QElapsedTimer clock;
        clock.start();
        auto task = shortApi->document(connection(), job(), QStringLiteral("c"));
        if (!fails) {
            // Six pieces with five pauses: longer in total than one time-out, never between two.
            AWAIT_OK(document, std::move(task));
            QCOMPARE(document, response.body);
            // The head's delay and five pauses of 150 ms come to about 900 ms. The bound of 600
            // allows for imprecise timers and is still above the 400 ms time-out, which proves
            // that the time-out started again with each piece.
            QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
            return;
        }
        const QString message = errorOf<TimeoutError>(std::move(task));
        QVERIFY2(!message.startsWith(u'<'), qPrintable(message));
        // The server would have gone on only after 3000 ms, so an end before 2000 ms comes from
        // the client's own time-out.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(server->cancelledResponses(), 1, 5000);
    }

    // The names are in lower case, as the server records them. Pairing has no authorization yet,
    // and only calls with a body send a content type.
    void headersInOrder_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<QByteArray>>("expected");  // our headers, in order
        QTest::addRow("jobs")     << "jobs"     << QList<QByteArray>{"accept", "authorization"};
        QTest::addRow("document") << "document"
                                  << QList<QByteArray>{"accept", "authorization", "x-brivel-claim-token"};
        QTest::addRow("claim")    << "claim" << QList<QByteArray>{"accept", "authorization", "content-type"};
        QTest::addRow("pair")     << "pair"  << QList<QByteArray>{"accept", "content-type"};
    }

    void headersInOrder() {
        QFETCH(QString, operation);
        QFETCH(QList<QByteArray>, expected);
        // A 500 with no body ends each of the four calls with the same general error, so one
        // fallback serves them all. The errors are dropped, because only the recorded request
        // matters here.
        server->setFallback([](const RecordedRequest&) {
            return FakeResponse::bytes(500, "", "");
        });
        if (operation == u"jobs") {
            errorOf<GeneralError>(api->jobs(connection()));
        } else if (operation == u"document") {
            errorOf<GeneralError>(api->document(connection(), job(), QStringLiteral("c")));
        } else if (operation == u"claim") {
            errorOf<GeneralError>(api->claim(connection(), job()));
        } else {
            errorOf<GeneralError>(api->pair(server->url(), QStringLiteral("code")));
        }
        QCOMPARE(server->requests().size(), 1);
        const RecordedRequest request = server->requests().first();
        const QList<QByteArray> ours{"accept", "authorization", "x-brivel-claim-token",
                                     "content-type"};
        QList<QByteArray> sent;
        // The network library adds headers of its own. Only ours are kept, in the order received,
        // so that the comparison does not depend on the others.
        for (const QByteArray& name : request.headerNames()) {
            if (ours.contains(name)) {
                sent.append(name);
            }
        }
        QCOMPARE(sent, expected);
        QCOMPARE(request.header("Accept"), "application/json");
        // A content type and a body go together: without the one, the other must be empty.
        if (expected.contains("content-type")) {
            QCOMPARE(request.header("Content-Type"), "application/json");
        } else {
            QVERIFY(request.body.isEmpty());
        }
    }

    // Each row gives the exact request for one operation. For "report" the body is also the input:
    // the test parses it and passes it to the call.
    void requests_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("jobs")     << "jobs"     << QByteArray("GET")  << "/api/v2/print/jobs" << QByteArray();
        // A claim has nothing to say but is a POST with a JSON content type, so it sends an empty
        // object rather than an empty body.
        QTest::addRow("claim")    << "claim"    << QByteArray("POST") << "/api/v2/print/jobs/j-7/claim" << QByteArray("{}");
        QTest::addRow("document") << "document" << QByteArray("GET")  << "/api/v2/print/jobs/j-7/document" << QByteArray();
        QTest::addRow("printing") << "printing" << QByteArray("POST") << "/api/v2/print/jobs/j-7/printing"
                                  << QByteArray(R"({"claim_token":"ct-1"})");
        QTest::addRow("report")   << "report"   << QByteArray("POST") << "/api/v2/print/jobs/j-7/report"
                                  << QByteArray(R"({"job_id":"j-7","claim_token":"ct-1","state":"needs_review","attempt_id":"a-1","error":""})");
        // A report without an attempt leaves "attempt_id" out; it is not added as null or as an
        // empty text.
        QTest::addRow("report without attempt")
                                  << "report"   << QByteArray("POST") << "/api/v2/print/jobs/j-7/report"
                                  << QByteArray(R"({"job_id":"j-7","claim_token":"ct-1","state":"failed_before_send","error":"Imprimante absente."})");
    }

    void requests() {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const QByteArray pdf = "%PDF-1.7";
        server->route(method, path, [&](const RecordedRequest&) {
            if (operation == u"claim") {
                return FakeResponse::json({{"data", {{"claim_token", "ct-1"}}}});
            }
            if (operation == u"document") {
                return FakeResponse::bytes(200, "application/pdf", pdf);
            }
            if (operation == u"jobs") {
                return FakeResponse::json({{"data", json::array()}});
            }
            // Printing and report get a 204 without a body, so they must succeed without trying to
            // read JSON.
            return FakeResponse::bytes(204, "", "");
        });
        const RelayJob job7 = job(QStringLiteral("j-7"));
        if (operation == u"jobs") {
            AWAIT_OK(jobs, api->jobs(connection()));
            QVERIFY(jobs.isEmpty());
        } else if (operation == u"claim") {
            AWAIT_OK(claimToken, api->claim(connection(), job7));
            QCOMPARE(claimToken, u"ct-1");
        } else if (operation == u"document") {
            AWAIT_OK(document, api->document(connection(), job7, QStringLiteral("ct-1")));
            QCOMPARE(document, pdf);
        } else if (operation == u"printing") {
            AWAIT_OK(done, api->printing(connection(), QStringLiteral("j-7"), QStringLiteral("ct-1")));
        } else {
            // The json alias is the ordered kind, which keeps members in the order parsed. The
            // body can therefore come out byte for byte as in the row.
            AWAIT_OK(done, api->report(connection(), json::parse(body.toStdString())));
        }
        QCOMPARE(server->requests().size(), 1);
        const RecordedRequest request = server->requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(request.query, QString());
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("Authorization"), "Bearer tok-1");
    }

    // A job id is one path segment, whatever characters it holds; ids that would name another
    // place are refused before anything is sent.
    void jobIdsStayOnePathSegment_data() {
        // clang-format off
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");  // empty: refused, nothing sent
        const QString traversal = QStringLiteral("../../../../admin/print_devices/7/destroy?");
        // Slashes become %2F and the question mark %3F, while dots and underscores need no
        // encoding. Sent raw, the id would climb out of the jobs path, and its "?" would turn the
        // action into a query.
        const QString encoded = QStringLiteral("..%2F..%2F..%2F..%2Fadmin%2Fprint_devices%2F7%2Fdestroy%3F");
        const auto at = [&](const char* action) {
            return QStringLiteral("/api/v2/print/jobs/") + encoded + u'/' + QLatin1String(action);
        };
        QTest::addRow("claim, traversal")    << "claim"    << traversal << at("claim");
        QTest::addRow("document, traversal") << "document" << traversal << at("document");
        QTest::addRow("printing, traversal") << "printing" << traversal << at("printing");
        QTest::addRow("report, traversal")   << "report"   << traversal << at("report");
        // A raw "#" would begin a fragment, which is not sent, so the "/claim" after it would be
        // lost.
        QTest::addRow("claim, fragment")     << "claim"    << "j#x"     << "/api/v2/print/jobs/j%23x/claim";
        // The space becomes %20, and "é" is two bytes in UTF-8, C3 and A9, each encoded on its
        // own.
        QTest::addRow("claim, space and é")  << "claim"    << "j 7é"    << "/api/v2/print/jobs/j%207%C3%A9/claim";
        // The percent sign must be encoded too. Left alone, "%2F" would be decoded by the server
        // into a slash that the id does not contain.
        QTest::addRow("claim, percent")      << "claim"    << "j%2F"    << "/api/v2/print/jobs/j%252F/claim";
        // Dots stay as they are in percent-encoding, and "jobs/../claim" would resolve to "claim"
        // beside the jobs, so such ids can only be refused.
        QTest::addRow("claim, dot dot")      << "claim"    << ".."      << "";
        QTest::addRow("claim, dot")          << "claim"    << "."       << "";
        QTest::addRow("report, dot dot")     << "report"   << ".."      << "";
        // An empty id would leave an empty segment, "jobs//claim".
        QTest::addRow("claim, empty")        << "claim"    << ""        << "";
        // clang-format on
    }

    void jobIdsStayOnePathSegment() {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(QString, path);
        // A fallback answers at any path, so a request that went astray would still be recorded
        // and the comparison of paths would show where it went.
        server->setFallback([](const RecordedRequest& request) {
            if (request.path.endsWith(u"/claim")) {
                return FakeResponse::json({{"data", {{"claim_token", "ct-1"}}}});
            }
            if (request.path.endsWith(u"/document")) {
                return FakeResponse::bytes(200, "application/pdf", "%PDF-1.7");
            }
            return FakeResponse::bytes(204, "", "");
        });
        const RelayJob hostile = job(id);
        QString failure;
        if (operation == u"claim") {
            failure = outcomeOf(api->claim(connection(), hostile)).failure;
        } else if (operation == u"document") {
            failure = outcomeOf(api->document(connection(), hostile, QStringLiteral("c"))).failure;
        } else if (operation == u"printing") {
            failure = outcomeOf(api->printing(connection(), id, QStringLiteral("c"))).failure;
        } else {
            // A report takes its path from the "job_id" member, so the same rules must hold for an
            // id that arrives inside JSON.
            json report = {{"job_id", id.toStdString()},
                           {"claim_token", "c"},
                           {"state", "needs_review"},
                           {"error", ""}};
            failure = outcomeOf(api->report(connection(), report)).failure;
        }
        // Refused ids fail before a connection is needed. The prefix tells this format error apart
        // from a network failure that would also leave no request.
        if (path.isEmpty()) {
            QVERIFY2(failure.startsWith(u"FormatException: "), qPrintable(failure));
            QCOMPARE(server->requests().size(), 0);
            return;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().path, path);
        // The "?" at the end of the traversal id must not have opened a query.
        QCOMPARE(server->requests().first().query, QString());
    }

    // The network library sends a request again when its connection closes before any answer;
    // a call with a body must reach the server once, and fail.
    void callsWithABodyGoOutOnce_data() {
        // These four calls change something on the server, so a silent second sending could claim,
        // report or pair twice.
        QTest::addColumn<QString>("operation");
        QTest::addRow("claim") << "claim";
        QTest::addRow("printing") << "printing";
        QTest::addRow("report") << "report";
        QTest::addRow("pair") << "pair";
    }

    void callsWithABodyGoOutOnce() {
        QFETCH(QString, operation);
        // Declared before the client, so the client and its connections are gone before the server
        // is destroyed.
        DroppingServer dropping;
        QVERIFY(dropping.listen());
        RelayApi client(QList{LoopbackCertificate::shared().certificate}, 10s, 10s);
        const RelayConnection there(dropping.url(), QStringLiteral("tok-1"),
                                    QStringLiteral("dev-1"), QStringLiteral("Poste 1"),
                                    QStringLiteral("Firme"));
        QString failure;
        if (operation == u"claim") {
            failure = errorOf<NetworkError>(client.claim(there, job()));
        } else if (operation == u"printing") {
            failure = errorOf<NetworkError>(
                client.printing(there, QStringLiteral("j1"), QStringLiteral("c")));
        } else if (operation == u"report") {
            const json report = {
                {"job_id", "j1"}, {"claim_token", "c"}, {"state", "needs_review"}, {"error", ""}};
            failure = errorOf<NetworkError>(client.report(there, report));
        } else {
            failure = errorOf<NetworkError>(client.pair(dropping.url(), QStringLiteral("code")));
        }
        // A marker would mean that the call succeeded or failed in some other way than as a
        // network error.
        QVERIFY2(!failure.startsWith(u'<'), qPrintable(failure));
        // Anything sent again would have arrived by now: the failure came after the last try.
        QTest::qWait(100);
        QCOMPARE(dropping.requests, 1);
    }

    // Each call has a deadline of its own as a whole, besides the wait between two pieces: a
    // body that keeps trickling in ends at the deadline, told by the clock's timers.
    void wholeCallDeadline_data() {
        // The deadline is 30 seconds for calls answered in JSON and 60 for a document.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("seconds");
        QTest::addRow("job list") << "jobs" << 30;
        QTest::addRow("claim") << "claim" << 30;
        QTest::addRow("document") << "document" << 60;
    }

    void wholeCallDeadline() {
        QFETCH(QString, operation);
        QFETCH(int, seconds);
        // Time for the deadline moves only when the test advances this clock. It is declared
        // before the client that uses it and so outlives it.
        ManualClock clock;
        RelayApi clocked(QList{server->certificate()}, 10s, 10s, clock);
        // Far longer than any test, one byte every 20 ms, never silent for long.
        FakeResponse trickle = FakeResponse::bytes(
            200, operation == u"document" ? "application/pdf" : "application/json",
            QByteArray(100000, ' '));
        // 100,000 pieces at 20 ms take 2000 seconds, over half an hour, so neither the end of the
        // body nor a silent gap can end the call before its deadline.
        trickle.chunkSize = 1;
        trickle.pause = 20ms;
        server->setFallback([trickle](const RecordedRequest&) { return trickle; });

        std::optional<QCoro::Task<>> task;
        if (operation == u"jobs") {
            // The lambdas capture nothing and take everything as parameters. A coroutine copies
            // its parameters into its own frame, while captures would live in the lambda object,
            // which is destroyed at the end of this statement while the coroutine is still
            // waiting. The wrapper also drops the result, so all three operations fit one task
            // type.
            task.emplace([](RelayApi& api, RelayConnection c) -> QCoro::Task<> {
                co_await api.jobs(c);
            }(clocked, connection()));
        } else if (operation == u"claim") {
            task.emplace([](RelayApi& api, RelayConnection c, RelayJob j) -> QCoro::Task<> {
                co_await api.claim(c, j);
            }(clocked, connection(), job()));
        } else {
            task.emplace([](RelayApi& api, RelayConnection c, RelayJob j) -> QCoro::Task<> {
                co_await api.document(c, j, QStringLiteral("c"));
            }(clocked, connection(), job()));
        }
        // The clock may move only once the call is under way; otherwise the seconds would pass
        // before the call has started.
        QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 5000);
        // One second short of the deadline, at 29 of 30 or 59 of 60, the call must still be
        // running. The real wait after it gives a timer that fired too early the time to show as a
        // cancelled response.
        clock.advance(std::chrono::seconds(seconds) - 1s);
        QTest::qWait(100);
        QCOMPARE(server->cancelledResponses(), 0);
        // The last second completes the deadline exactly, so reaching it is enough to end the
        // call.
        clock.advance(1s);
        const QString message = errorOf<TimeoutError>(std::move(*task));
        QCOMPARE(message,
                 QStringLiteral("Le serveur n’a pas fini de répondre dans le délai imparti (%1 s).")
                     .arg(seconds));
        QTRY_COMPARE_WITH_TIMEOUT(server->cancelledResponses(), 1, 5000);
    }

    // The token must be a text inside "data"; one at the top level does not count.
    void claimNeedsAClaimToken_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addRow("no data") << QByteArray(R"({"claim_token":"x"})");
        QTest::addRow("claim token number") << QByteArray(R"({"data":{"claim_token":5}})");
        QTest::addRow("claim token absent") << QByteArray(R"({"data":{}})");
    }

    // The status is 200 in each row, so the failure comes from the shape of the answer alone. A
    // claim without a usable token must not look like a success.
    void claimNeedsAClaimToken() {
        QFETCH(QByteArray, answer);
        server->route("POST", jobsPath + QStringLiteral("/j1/claim"),
                      FakeResponse::bytes(200, "application/json", answer));
        const QString message = errorOf<TypeError>(api->claim(connection(), job()));
        QVERIFY2(!message.startsWith(u'<'), qPrintable(message));
    }

    void untrustedCertificateIsRefused() {
        // The server would answer any request normally, so the certificate is the only thing that
        // can make the call fail.
        server->setFallback([](const RecordedRequest&) { return FakeResponse::json({}); });
        RelayApi stranger({}, 5s, 5s);
        const QString message = errorOf<NetworkError>(stranger.jobs(connection()));
        QVERIFY2(!message.startsWith(u'<') && !message.isEmpty(), qPrintable(message));
        // No request arrived, so the bearer token was not sent to a server that had not proved who
        // it is.
        QCOMPARE(server->requests().size(), 0);
    }

    void connectionRefused() {
        // Listening and closing again yields a port number at which nothing answers now. The
        // number has to be read before close(), since a server that is not listening reports port
        // 0.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const RelayConnection nowhere(QStringLiteral("https://127.0.0.1:%1").arg(port),
                                      QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("n"),
                                      QStringLiteral("F"));
        const QString message = errorOf<NetworkError>(api->jobs(nowhere));
        QCOMPARE(message, QStringLiteral("Connexion refusée par l’hôte 127.0.0.1."));
    }

    // A server that would rather speak HTTP/2: the client offers HTTP/1.1 only, so both ends
    // settle on it and interim answers are read the one way this client reads them.
    void onlyHttp1IsOffered() {
        QSslServer h2;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(LoopbackCertificate::shared().certificate);
        tls.setPrivateKey(LoopbackCertificate::shared().key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        // The list is in the server's order of preference, HTTP/2 first, so HTTP/1.1 can only come
        // out if the client did not offer the other.
        tls.setAllowedNextProtocols(
            {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
        h2.setSslConfiguration(tls);
        // Stays "none" if no connection was ever handed over, which a failing comparison then
        // shows apart from an empty result, where no protocol was agreed.
        QByteArray negotiated = "none";
        // Handed over once the handshake is done.
        connect(&h2, &QTcpServer::pendingConnectionAvailable, this, [&h2, &negotiated] {
            while (auto* socket = qobject_cast<QSslSocket*>(h2.nextPendingConnection())) {
                // What was agreed can be read only after the handshake. The connection is then
                // closed without an answer, which ends the client's call.
                negotiated = socket->sslConfiguration().nextNegotiatedProtocol();
                socket->disconnectFromHost();
            }
        });
        QVERIFY(h2.listen(QHostAddress::LocalHost));
        const RelayConnection there(QStringLiteral("https://127.0.0.1:%1").arg(h2.serverPort()),
                                    QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("n"),
                                    QStringLiteral("F"));
        RelayApi client(QList{LoopbackCertificate::shared().certificate}, 5s, 5s);
        // The error itself is of no interest. Waiting for it runs the event loop in which the
        // server accepts the connection and the handler above is called.
        errorOf<NetworkError>(client.jobs(there));
        QCOMPARE(negotiated, QByteArray(QSslConfiguration::NextProtocolHttp1_1));
    }

    // A name that no resolver knows: the message names it.
    void hostNotFound() {
        // The top-level name "invalid" is reserved and cannot be registered, so the lookup fails
        // on any normal network.
        const RelayConnection nowhere(QStringLiteral("https://brivel.invalid"), QStringLiteral("t"),
                                      QStringLiteral("d"), QStringLiteral("n"),
                                      QStringLiteral("F"));
        QCOMPARE(errorOf<NetworkError>(api->jobs(nowhere)),
                 QStringLiteral("L’hôte brivel.invalid est introuvable."));
    }

    void closeEndsRequestsInFlight() {
        FakeResponse late = FakeResponse::json({{"data", json::array()}});
        // The answer is held back for 5 seconds, long enough for close() to come while the call is
        // waiting.
        late.headDelay = 5s;
        server->route("GET", jobsPath, late);
        auto pending = api->jobs(connection());
        // Once the request has arrived the call is truly in flight, and closing cannot just stop
        // it from being sent.
        QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 5000);
        api->close();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!errorOf<NetworkError>(std::move(pending)).startsWith(u'<'));
        // Well under the 5 seconds of the delay, so the call was ended by close() and not by the
        // server's answer.
        QVERIFY(clock.elapsed() < 2000);
        // A closed client stays closed: a later call fails as a network error, and the count of
        // requests below shows that it sent nothing.
        QVERIFY(!errorOf<NetworkError>(api->jobs(connection())).startsWith(u'<'));
        QCOMPARE(server->requests().size(), 1);
    }

    void destroyingTheClientEndsRequestsInFlight() {
        FakeResponse late = FakeResponse::json({{"data", json::array()}});
        late.headDelay = 5s;
        server->route("GET", jobsPath, late);
        auto pending = api->jobs(connection());
        QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 5000);
        // The task outlives its client here. It must still come to an end, with a network error,
        // and not wait for an answer that no one can deliver any more.
        api.reset();
        QVERIFY(!errorOf<NetworkError>(std::move(pending)).startsWith(u'<'));
    }

    // The job id is part of the path as well as of the body, so a report without a usable one has
    // nowhere to go.
    void reportNeedsAJobId_data() {
        // clang-format off
        QTest::addColumn<QByteArray>("report");
        QTest::addRow("job id missing")  << QByteArray(R"({"claim_token":"c","state":"needs_review","error":""})");
        QTest::addRow("job id a number") << QByteArray(R"({"job_id":7,"claim_token":"c","state":"needs_review","error":""})");
        // clang-format on
    }

    void reportNeedsAJobId() {
        QFETCH(QByteArray, report);
        const QString message =
            errorOf<TypeError>(api->report(connection(), json::parse(report.toStdString())));
        QVERIFY2(!message.startsWith(u'<'), qPrintable(message));
        // The type error comes before anything is sent.
        QCOMPARE(server->requests().size(), 0);
    }

    // An accepted address becomes an origin: the https scheme, the host in lower case, and the
    // port unless it is 443. Anything that an origin cannot hold is refused, not cut off.
    void normalizeUrl_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("origin");  // empty: refused
        QTest::addRow("no scheme") << "brivel.example"
                                   << "https://brivel.example";
        // 443 is the default port of https and is dropped, so both spellings of an instance give
        // the same text.
        QTest::addRow("port 443 and slash") << "https://brivel.example:443/"
                                            << "https://brivel.example";
        QTest::addRow("other port") << "https://brivel.example:8443"
                                    << "https://brivel.example:8443";
        QTest::addRow("other port, slash") << "brivel.example:8443/"
                                           << "https://brivel.example:8443";
        QTest::addRow("host in capitals") << "https://Brivel.EXAMPLE"
                                          << "https://brivel.example";
        QTest::addRow("scheme in capitals") << "HTTPS://brivel.example"
                                            << "https://brivel.example";
        QTest::addRow("white space around") << " \tbrivel.example/ \n"
                                            << "https://brivel.example";
        // With no scheme given, the part before the colon must be read as the host and not as a
        // scheme.
        QTest::addRow("IPv4 with port") << "127.0.0.1:8443"
                                        << "https://127.0.0.1:8443";
        QTest::addRow("IPv6 with port") << "https://[::1]:8443"
                                        << "https://[::1]:8443";
        QTest::addRow("http") << "http://brivel.example"
                              << "";
        // Plain http has no exception for the local machine.
        QTest::addRow("http localhost") << "http://localhost:8080"
                                        << "";
        QTest::addRow("other scheme") << "ftp://brivel.example"
                                      << "";
        QTest::addRow("path") << "https://brivel.example/admin"
                              << "";
        QTest::addRow("path without scheme") << "brivel.example/admin"
                                             << "";
        QTest::addRow("query") << "https://brivel.example?a=1"
                               << "";
        // A bare "?" counts as a query although nothing follows it, and the row "empty fragment"
        // does the same for "#".
        QTest::addRow("empty query") << "https://brivel.example/?"
                                     << "";
        QTest::addRow("fragment") << "https://brivel.example#top"
                                  << "";
        QTest::addRow("empty fragment") << "https://brivel.example#"
                                        << "";
        QTest::addRow("user") << "https://user@brivel.example"
                              << "";
        QTest::addRow("user and password") << "https://u:p@brivel.example"
                                           << "";
        QTest::addRow("empty") << ""
                               << "";
        // Nothing is left after trimming, so this is refused like the empty address.
        QTest::addRow("blank") << "   "
                               << "";
        QTest::addRow("no host") << "https://"
                                 << "";
        QTest::addRow("port without host") << "https://:8443"
                                           << "";
        QTest::addRow("space in host") << "brivel .example"
                                       << "";
        QTest::addRow("port not a number") << "brivel.example:abc"
                                           << "";
    }

    // normalizeUrl is static and works on the text alone, without the client or a request.
    void normalizeUrl() {
        QFETCH(QString, address);
        QFETCH(QString, origin);
        if (!origin.isEmpty()) {
            QCOMPARE(RelayApi::normalizeUrl(address), origin);
            return;
        }
        try {
            const QString accepted = RelayApi::normalizeUrl(address);
            // Reached only if no error was thrown; the failure then shows what the address was
            // turned into.
            QFAIL(qPrintable(QStringLiteral("accepted as ") + accepted));
        } catch (const FormatError& error) {
            // Every refusal has the same sentence, whatever part of the address was at fault.
            QCOMPARE(error.message(), u"Saisir l’URL HTTPS de l’instance Brivel, sans chemin.");
        }
    }
    // clang-format on
};

// Runs the tests with an event loop, which sockets and timers need, but without a display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(RelayApiTest)
#include "relay_api_test.moc"
