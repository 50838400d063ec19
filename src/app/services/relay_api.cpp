// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/relay_api.h"

#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include "errors.h"
#include "services/http_stream.h"

using json = nlohmann::ordered_json;

namespace {

// Deepest nesting of objects and arrays accepted in an answer of the instance; no answer needs
// more than a few levels, and a deeper one is refused before it is built.
constexpr int kMaxDepth = 64;

// Thrown from the parser's callback to stop parsing at once; parseAnswer() catches it, so it does
// not reach any caller.
class TooDeep {};

// Parses an answer's text; nothing when it is not JSON or nests deeper than kMaxDepth.
std::optional<json> parseAnswer(const QString& text) {
    const auto limit = [](int depth, json::parse_event_t event, json&) {
        // The outermost object or array starts at depth 0, so 64 nested levels (depths 0 to 63)
        // pass and the start of a 65th, at depth 64, throws.
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= kMaxDepth) {
            throw TooDeep();
        }
        // True keeps the value just parsed; false would silently drop it from the result.
        return true;
    };
    try {
        // The last argument turns off the parser's exceptions: a syntax error yields a discarded
        // value, tested next, while TooDeep still passes through.
        json parsed = json::parse(text.toStdString(), limit, false);
        if (parsed.is_discarded()) {
            return std::nullopt;
        }
        return parsed;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

// Decodes a body as text by the charset named in its content type, UTF-8 when none is named.
// Nothing when the charset is unknown or the bytes are not valid in it.
std::optional<QString> decodeBody(const RelayApi::Response& response) {
    QByteArray charset = QByteArrayLiteral("UTF-8");
    const QList<QByteArray> parts = response.header(QByteArrayLiteral("content-type")).split(';');
    // Part 0 is the media type, so parameters start at 1. For application/json; charset="utf-8"
    // the loop sees charset="utf-8", finds the equals sign at 7 and strips the quotes to leave
    // utf-8. If several charsets are named, the last one wins.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals > 0 && parameter.left(equals).trimmed().toLower() == "charset") {
            charset = parameter.mid(equals + 1).trimmed();
            // The size test keeps a single quote character from counting as both the opening and
            // the closing one.
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
                charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) {
        return std::nullopt;
    }
    QString text = decoder.decode(response.body);
    // Meaningful only after the decoding above, which replaces bad bytes and records the error
    // instead of stopping.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The message of a refused request: the "error" text of a JSON object body, otherwise a
// sentence naming the status.
QString failureMessage(const RelayApi::Response& response) {
    // Used whenever the body gives no usable text, so an unreadable body does not hide the refusal
    // itself: status 503 gives "Brivel indisponible (503).".
    const QString fallback = QStringLiteral("Brivel indisponible (%1).").arg(response.status);
    const auto text = decodeBody(response);
    if (!text) {
        return fallback;
    }
    const auto parsed = parseAnswer(*text);
    if (!parsed || !parsed->is_object()) {
        return fallback;
    }
    const auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_string()) {
        return fallback;
    }
    return QString::fromStdString(error->get<std::string>());
}

// The JSON object of a successful answer.
json readObject(const RelayApi::Response& response) {
    // Unlike failureMessage(), which falls back, this throws: FormatError when the text or JSON
    // cannot be read, TypeError when valid JSON is not an object.
    const auto text = decodeBody(response);
    if (!text) {
        throw FormatError(QStringLiteral("Réponse de Brivel illisible : texte mal encodé."));
    }
    auto parsed = parseAnswer(*text);
    if (!parsed) {
        throw FormatError(QStringLiteral("Réponse de Brivel illisible : JSON invalide."));
    }
    if (!parsed->is_object()) {
        throw TypeError(QStringLiteral("Réponse de Brivel : objet JSON attendu."));
    }
    return std::move(*parsed);
}

// The type must match exactly, so null or a number where a text is due throws just as a missing
// key does. The result refers into the given object, which must outlive its use.
const json& member(const json& object, const char* key, json::value_t type, const char* expected) {
    const auto it = object.find(key);
    if (it == object.end() || it->type() != type) {
        throw TypeError(QStringLiteral("Réponse de Brivel : « %1 » doit être %2.")
                            .arg(QLatin1String(key), QString::fromUtf8(expected)));
    }
    return *it;
}

const json& objectMember(const json& object, const char* key) {
    return member(object, key, json::value_t::object, "un objet");
}

QString textMember(const json& object, const char* key) {
    return QString::fromStdString(
        member(object, key, json::value_t::string, "un texte").get<std::string>());
}

// The path of an action on a job: the id always stays one path segment, whatever it holds.
QString jobPath(const QString& jobId, const char* action) {
    // Percent-encoding leaves "." and ".." unchanged, and they would act as path steps; an empty
    // id would leave an empty segment. Other ids are encoded, so "a/b" gives "jobs/a%2Fb/claim".
    if (jobId.isEmpty() || jobId == u"." || jobId == u"..") {
        throw FormatError(
            QStringLiteral("Réponse de Brivel : identifiant de travail inutilisable."));
    }
    return QStringLiteral("jobs/") + QString::fromLatin1(QUrl::toPercentEncoding(jobId)) + u'/' +
           QLatin1String(action);
}

}  // namespace

QByteArray RelayApi::Response::header(const QByteArray& name) const {
    // Names are compared exactly, so a name with capitals finds nothing. An absent header gives an
    // empty value.
    QList<QByteArray> values;
    for (const auto& [field, value] : headers) {
        if (field == name) {
            values.append(value);
        }
    }
    return values.join(", ");
}

void RelayApi::addCaCertificates(const QList<QSslCertificate>& certificates) {
    http_.addCaCertificates(certificates);
}

// The clock is held by reference and must outlive the client.
RelayApi::RelayApi(QList<QSslCertificate> extraCaCertificates,
                   std::chrono::milliseconds headTimeout, std::chrono::milliseconds chunkTimeout,
                   Clock& clock, QObject* parent)
    : QObject(parent),
      http_(this, extraCaCertificates),
      clock_(clock),
      headTimeout_(headTimeout),
      chunkTimeout_(chunkTimeout) {}

RelayApi::~RelayApi() {
    close();
}

QString RelayApi::platformName() {
    return QStringLiteral("macOS");
}

QString RelayApi::normalizeUrl(const QString& text) {
    const auto refuse = [] {
        return FormatError(QStringLiteral("Saisir l’URL HTTPS de l’instance Brivel, sans chemin."));
    };
    QString address = text.trimmed();
    // The scheme is added before parsing, because a bare host with a port would otherwise be read
    // as a scheme and a path. An address that already names http is left alone and refused below.
    if (!address.contains(QStringLiteral("://"))) {
        address.prepend(QStringLiteral("https://"));
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !(url.path().isEmpty() || url.path() == u"/") ||
        url.scheme() != u"https") {
        throw refuse();
    }
    // The origin is rebuilt from host and port alone, which drops a trailing slash; _request()
    // appends a path that starts with one. A port of 443 is dropped as the default while 8443 is
    // kept, so equivalent addresses give the same text.
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(url.host());
    if (url.port() != -1 && url.port() != 443) {
        origin.setPort(url.port());
    }
    return origin.toString(QUrl::FullyEncoded);
}

void RelayApi::close() {
    if (closed_) {
        return;
    }
    // Set before the abort, so that a request started in reaction to it is already refused.
    // Nothing resets the flag.
    closed_ = true;
    http_.abortAll();
}

void RelayApi::cancelRequests() {
    http_.abortAll();
}

QCoro::Task<RelayApi::Response> RelayApi::_request(QString baseUrl, QString path, QByteArray method,
                                                   std::optional<QString> token,
                                                   std::optional<QString> claimToken,
                                                   std::optional<json> body, qint64 maxBytes,
                                                   std::chrono::milliseconds deadline) {
    if (closed_) {
        throw NetworkError(QStringLiteral("Le client HTTP est fermé."));
    }
    const QUrl url(baseUrl + QStringLiteral("/api/v2/print/") + path);
    if (!url.isValid()) {
        throw NetworkError(url.errorString());
    }
    QNetworkRequest head(url);
    head.setRawHeader("Accept", "application/json");
    if (token) {
        head.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }
    if (claimToken) {
        head.setRawHeader("X-Brivel-Claim-Token", claimToken->toUtf8());
    }
    QByteArray payload;
    // An empty JSON object still counts as a body: claim() sends "{}" with its content type,
    // whereas a GET without a body sends neither.
    if (body) {
        head.setRawHeader("Content-Type", "application/json");
        payload = QByteArray::fromStdString(body->dump());
    }
    HttpStream stream(http_.send(head, method, payload));
    // The total limit is set before the first wait, so waiting for the head counts towards it.
    // Pieces arriving every 19 seconds would each satisfy the default 20-second silence limit, yet
    // the 30-second call deadline still ends the exchange.
    stream.limitTotal(clock_, deadline);

    co_await stream.waitForHead(headTimeout_);
    const auto declared = stream.declaredLength();
    // Refuses an oversized answer before reading its body; a length equal to the limit passes.
    // jobs() recognises this message and the one in the loop below by their exact text, so they
    // must change together.
    if (declared && *declared > maxBytes) {
        throw GeneralError(QStringLiteral("Document trop volumineux."));
    }
    QByteArray received;
    while (const auto chunk = co_await stream.nextChunk(chunkTimeout_)) {
        // The declared length may be absent, so the real size is counted too, before appending:
        // the buffer does not grow past maxBytes.
        if (received.size() + chunk->size() > maxBytes) {
            throw GeneralError(QStringLiteral("Réponse trop volumineuse."));
        }
        received.append(*chunk);
    }

    Response response{stream.status(), stream.headers(), std::move(received)};
    // Tested after the body is read because the refusal's message comes from it. A refusal whose
    // body exceeds the limit is therefore reported as a size error.
    if (response.status < 200 || response.status > 299) {
        throw RefusedRequestError(Answers::failure(response), response.status);
    }
    co_return response;
}

RelayConnection RelayApi::Answers::pairing(const Response& response, const QString& url) {
    json root = readObject(response);
    // Called for its check alone: it throws when "data" is missing or not an object, so the
    // indexing below cannot create a null member.
    objectMember(root, "data");
    json data = std::move(root["data"]);
    // Overwrites any "url" the instance sent, so the connection keeps the address that was
    // actually used for pairing.
    data["url"] = url.toStdString();
    return RelayConnection::fromJson(data);
}

RelayApi::Answers::JobList RelayApi::Answers::jobs(const Response& response) {
    // Kept in a local because member() returns a reference into it that the loop walks through.
    const json root = readObject(response);
    JobList list;
    for (const json& item : member(root, "data", json::value_t::array, "une liste")) {
        list.jobs.append(RelayJob::fromJson(item));
    }
    const auto meta = root.find("meta");
    // "meta" may be absent or null, but any other non-object throws. A "firm_token" that is not a
    // text is merely ignored, leaving the list usable.
    if (meta != root.end() && !meta->is_null()) {
        if (!meta->is_object()) {
            throw TypeError(QStringLiteral("Réponse de Brivel : « meta » doit être un objet."));
        }
        const auto token = meta->find("firm_token");
        if (token != meta->end() && token->is_string()) {
            list.firmToken = QString::fromStdString(token->get<std::string>());
        }
    }
    return list;
}

QString RelayApi::Answers::claimToken(const Response& response) {
    return textMember(objectMember(readObject(response), "data"), "claim_token");
}

QByteArray RelayApi::Answers::document(const Response& response) {
    // A prefix test, so parameters after the media type are accepted; a missing header reads as
    // empty and is refused.
    if (!response.header(QByteArrayLiteral("content-type")).startsWith("application/pdf")) {
        throw GeneralError(QStringLiteral("Le document reçu n’est pas un PDF."));
    }
    return response.body;
}

QString RelayApi::Answers::failure(const Response& response) {
    return failureMessage(response);
}

QCoro::Task<RelayConnection> RelayApi::pair(QString address, QString pairingToken) {
    // Normalised before anything is sent, so a bad address throws without a request, and the same
    // origin serves both the call and the resulting connection.
    const QString url = normalizeUrl(address);
    json body = json::object();
    body["pairing_token"] = pairingToken.trimmed().toStdString();
    body["platform"] = platformName().toStdString();
    const Response response =
        co_await _request(url, QStringLiteral("pairings"), QByteArrayLiteral("POST"), std::nullopt,
                          std::nullopt, std::move(body));
    co_return Answers::pairing(response, url);
}

QCoro::Task<QList<RelayJob>> RelayApi::jobs(RelayConnection connection) {
    std::optional<Response> answer;
    try {
        answer = co_await _request(connection.url(), QStringLiteral("jobs"),
                                   QByteArrayLiteral("GET"), connection.token());
    } catch (const GeneralError& failure) {
        // Only the two size messages are swallowed, leaving the answer empty for the test below;
        // every other GeneralError goes on to the caller unchanged.
        if (failure.message() != u"Document trop volumineux." &&
            failure.message() != u"Réponse trop volumineuse.") {
            throw;
        }
    }
    if (!answer) {
        // Each poll asks again: the list comes back once the instance lists fewer jobs.
        throw GeneralError(jobListTooLarge);
    }
    const Response& response = *answer;
    Answers::JobList list = Answers::jobs(response);
    // An answer without a token leaves the one stored earlier for this connection in place.
    if (list.firmToken) {
        firmTokens_.insert(connection.key(), *list.firmToken);
    }
    // The list is a member of a local, not a local itself, so without the move it would be copied.
    co_return std::move(list.jobs);
}

// The returned token is what document() and printing() expect as claimToken for the same job.
QCoro::Task<QString> RelayApi::claim(RelayConnection connection, RelayJob job) {
    const Response response =
        co_await _request(connection.url(), jobPath(job.id(), "claim"), QByteArrayLiteral("POST"),
                          connection.token(), std::nullopt, json::object());
    co_return Answers::claimToken(response);
}

QCoro::Task<QByteArray> RelayApi::document(RelayConnection connection, RelayJob job,
                                           QString claimToken) {
    // The claim token travels in a header here, beside the connection's own token. The larger
    // limits replace the defaults: 20 MiB instead of 2, and 60 seconds instead of 30.
    const Response response = co_await _request(
        connection.url(), jobPath(job.id(), "document"), QByteArrayLiteral("GET"),
        connection.token(), std::move(claimToken), std::nullopt, documentLimit, documentDeadline);
    co_return Answers::document(response);
}

QCoro::Task<> RelayApi::printing(RelayConnection connection, QString jobId, QString claimToken) {
    json body = json::object();
    // Here the claim token goes in the JSON body, not in the header, which stays unset.
    body["claim_token"] = claimToken.toStdString();
    co_await _request(connection.url(), jobPath(jobId, "printing"), QByteArrayLiteral("POST"),
                      connection.token(), std::nullopt, std::move(body));
}

QCoro::Task<> RelayApi::report(RelayConnection connection, json report) {
    // Copied out before the report is moved into the request, which would leave nothing to read. A
    // report without a text "job_id" throws TypeError before anything is sent.
    const QString jobId = textMember(report, "job_id");
    co_await _request(connection.url(), jobPath(jobId, "report"), QByteArrayLiteral("POST"),
                      connection.token(), std::nullopt, std::move(report));
}
