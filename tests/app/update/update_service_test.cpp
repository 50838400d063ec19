// SPDX-License-Identifier: GPL-3.0-or-later
// The release check against a fake release server over real TLS on 127.0.0.1, with a scripted
// host on the far end of the update channel.

#include "services/update_service.h"
#include "channel/channel_error.h"
#include "errors.h"
#include "services/http_error.h"
#include "services/network_error.h"
#include "support/fake_instance_server.h"
#include "support/scripted_printer_host.h"
#include "support/wait_within.h"

#include <QTest>
#include <memory>

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Map = ChannelValue::Map;

// QTest stores the values of a data row as QVariant, which needs these types declared. The macro
// has to stand outside any namespace, hence its place before the anonymous one.
Q_DECLARE_METATYPE(FakeResponse)
Q_DECLARE_METATYPE(ChannelValue)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString feedPath = u"/api/v1/releases/latest"_s;
const QString unavailable = u"Recherche de mise à jour indisponible."_s;
const QString tooLarge = u"Réponse trop volumineuse."_s;
const QString invalid = u"Réponse de mise à jour invalide."_s;

// Builds the map that the host answers to "info". Some rows below write the map by hand instead,
// to leave out an entry or give it another type.
ChannelValue info(const QString& platform, const QString& arch, const QString& version) {
    return Map{{u"platform"_s, platform}, {u"arch"_s, arch}, {u"version"_s, version}};
}

// The installation that does ask the release server. Its version 1.4.0+12 is the one that offers
// are compared with: build 13 is newer, build 12 is not.
const ChannelValue universal = info(u"macos"_s, u"universal"_s, u"1.4.0+12"_s);

json offer(const char* version, int build) {
    return {{"available", true},
            {"update_available", true},
            {"version", version},
            {"build_number", build},
            {"notes", "Corrections."}};
}

// The answer is taken by value, so the caller's object stays as it was; an entry that already
// exists is replaced.
json withEntry(json answer, const char* key, const json& value) {
    answer[key] = value;
    return answer;
}

// An answer offering 1.4.0+13, padded with spaces to exactly `size` bytes.
QByteArray offerOfSize(qsizetype size) {
    // JSON allows white space after the value, so the padded body still parses and its size is the
    // only thing that varies. The size asked for must be at least that of the bare offer, about
    // 100 bytes.
    QByteArray body = QByteArray::fromStdString(offer("1.4.0", 13).dump());
    return body + QByteArray(size - body.size(), ' ');
}

// What a check ended with: the release's version and address, "none", or the error's kind and
// message.
QString outcomeOf(QCoro::Task<std::optional<UpdateRelease>> check) {
    // Turns each ending into one string that a row can expect. The prefix matters because
    // different kinds share a message: "[]" and a truncated object both say that the answer is
    // invalid, but one is a type error and the other a format error. The handler for
    // std::exception has to stay last, or it would catch the kinds listed after it.
    try {
        // An exception from the check surfaces here, while the task is awaited. The 10 s are
        // longer than any single limit of the service, 5 s at most in these tests.
        const auto release = waitWithin(std::move(check), 10s);
        return release ? release->version.toString() + u' ' + release->downloadUrl.toString()
                       : u"none"_s;
    } catch (const HttpError& e) {
        return u"http: "_s + e.message();
    } catch (const TimeoutError& e) {
        return u"timeout"_s;
    } catch (const FormatError& e) {
        return u"format: "_s + e.message();
    } catch (const TypeError& e) {
        return u"type: "_s + e.message();
    } catch (const ChannelError& e) {
        return u"channel: "_s + e.code() + u' ' + e.message();
    } catch (const std::exception& e) {
        return u"other: "_s + textFormOf(e);
    }
}

}  // namespace

// Runs the service between two fakes: the host answers "info" over a joined pair of messengers,
// and the server answers the request that may follow. A test scripts both, runs check(), then
// compares the outcome string and what the server recorded. The requests matter as much as the
// outcome, since several cases must end before the network is used.
class UpdateServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeInstanceServer> server;
    std::unique_ptr<BinaryMessenger> hostEnd;
    std::unique_ptr<BinaryMessenger> appEnd;
    std::unique_ptr<ScriptedPrinterHost> host;
    std::unique_ptr<UpdateService> service;

    // The port is read from the running server, so this works only after init() has made it
    // listen.
    QString releaseHost() const { return u"127.0.0.1:%1"_s.arg(server->port()); }
    QString appcast() const { return u"https://%1/macos/appcast.xml"_s.arg(releaseHost()); }

    // A service with the given limits, against the server, its host answering "info" with
    // `identity`.
    void makeService(const ChannelValue& identity, std::chrono::milliseconds head = 5s,
                     std::chrono::milliseconds chunk = 5s,
                     std::chrono::milliseconds deadline = 5s) {
        host->always(u"info"_s, identity);
        service = std::make_unique<UpdateService>(
            std::make_unique<NativeUpdateInstaller>(*appEnd), releaseHost(),
            QList<QSslCertificate>{server->certificate()}, head, chunk, deadline);
    }

private Q_SLOTS:
    void init() {
        server = std::make_unique<FakeInstanceServer>();
        QVERIFY(server->listen());
        hostEnd = std::make_unique<BinaryMessenger>();
        appEnd = std::make_unique<BinaryMessenger>();
        // The ends are joined before a host or an installer is attached, so that calls made on one
        // end reach the other.
        BinaryMessenger::join(*hostEnd, *appEnd);
        host = std::make_unique<ScriptedPrinterHost>(*hostEnd, NativeUpdateInstaller::channelName);
    }
    void cleanup() {
        QVERIFY(server->unexpectedRequests().isEmpty());
        // Users go before what they refer to: the service's installer refers to appEnd and the
        // scripted host to hostEnd. A test that made no service leaves a null pointer here, which
        // reset() accepts.
        service.reset();
        host.reset();
        appEnd.reset();
        hostEnd.reset();
        server.reset();
    }

    void request() {
        makeService(universal);
        server->route("GET", feedPath, FakeResponse::json(offer("1.4.0", 13)));
        QCOMPARE(outcomeOf(service->check()), u"1.4.0+13 "_s + appcast());
        // The platform comes from the "info" answer and is kept by the service, so it can be read
        // after the check; the count below shows that the host was asked once.
        QCOMPARE(service->platform(), u"macos"_s);
        QCOMPARE(server->requests().size(), 1);
        const RecordedRequest& sent = server->requests().first();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.path, feedPath);
        // The plus sign of the version has to travel as %2B, because many servers read a bare plus
        // in a query as a space.
        QCOMPARE(sent.query,
                 u"platform=macos&arch=universal&current_version=1.4.0%2B12&channel=stable"_s);
        QVERIFY(sent.body.isEmpty());
        QCOMPARE(host->count(u"info"_s), 1);
    }

    void answers_data() {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("expected");
        const auto raw = [](int status, const QByteArray& body) {
            return FakeResponse::bytes(status, "application/json", body);
        };
        // A redirect to port 1, away from the fake server. A client that followed it would not end
        // with the HTTP error these rows expect, so they show that redirects are refused and not
        // followed.
        const auto moved = [](int status) {
            FakeResponse response = FakeResponse::bytes(status, "text/html", "<a>ailleurs</a>");
            response.headers.append(std::pair<QByteArray, QByteArray>(
                "Location", "https://127.0.0.1:1/api/v1/releases/latest"));
            return response;
        };
        QTest::addRow("same build") << FakeResponse::json(offer("1.4.0", 12)) << u"none"_s;
        QTest::addRow("older version") << FakeResponse::json(offer("1.3.9", 99)) << u"none"_s;
        QTest::addRow("nothing available")
            << FakeResponse::json({{"available", false}, {"update_available", false}}) << u"none"_s;
        QTest::addRow("not found") << raw(404, "{}") << u"http: "_s + unavailable;
        QTest::addRow("server error") << raw(500, "") << u"http: "_s + unavailable;
        // The body is a valid offer; the status 201 alone makes the check fail, so not every
        // success status will do.
        QTest::addRow("created") << FakeResponse::json(offer("1.4.0", 13), 201)
                                 << u"http: "_s + unavailable;
        QTest::addRow("moved permanently") << moved(301) << u"http: "_s + unavailable;
        QTest::addRow("found elsewhere") << moved(302) << u"http: "_s + unavailable;
        // Valid JSON that is not an object is a type error here, while UpdateRelease::parse gives
        // a FormatError with the same message for the same "[]".
        QTest::addRow("array") << raw(200, "[]") << u"type: "_s + invalid;
        QTest::addRow("text") << raw(200, "\"1.4.0\"") << u"type: "_s + invalid;
        QTest::addRow("not JSON") << raw(200, "{\"available\": tru") << u"format: "_s + invalid;
        // The byte 0xFF never occurs in UTF-8, so the text is refused as a format error like any
        // other unreadable JSON.
        QTest::addRow("not UTF-8") << raw(200, "{\"notes\": \"\xff\"}") << u"format: "_s + invalid;
        QTest::addRow("empty") << raw(200, "") << u"format: "_s + invalid;
        QTest::addRow("build as text")
            << FakeResponse::json(withEntry(offer("1.4.0", 13), "build_number", "13"))
            << u"format: "_s + invalid;
        QTest::addRow("version with leading zero")
            << FakeResponse::json(offer("01.4.0", 13)) << u"format: Version invalide."_s;
        // The %1 stands for the feed address. QTest runs the data function before init(), when
        // there is no server and so no port to put in the row.
        QTest::addRow("exactly 65,536 bytes") << raw(200, offerOfSize(65536)) << u"1.4.0+13 %1"_s;
        QTest::addRow("65,537 bytes") << raw(200, offerOfSize(65537)) << u"format: "_s + tooLarge;
        // Sixteen pieces of 4,096 bytes make exactly 65,536. With no length announced, the limit
        // can be applied only by counting the bytes as they arrive.
        FakeResponse pieces = raw(200, offerOfSize(65536));
        pieces.declareLength = false;
        pieces.chunkSize = 4096;
        QTest::addRow("65,536 bytes in pieces, no length") << pieces << u"1.4.0+13 %1"_s;
        // The row above holds its own copy, so the same object can be changed for the next one;
        // the single extra byte goes over the limit.
        pieces.body = offerOfSize(65537);
        QTest::addRow("65,537 bytes in pieces, no length") << pieces << u"format: "_s + tooLarge;
    }
    void answers() {
        QFETCH(FakeResponse, response);
        QFETCH(QString, expected);
        makeService(universal);
        server->route("GET", feedPath, response);
        // The address is filled in now that the server has a port. QString::arg warns when a text
        // has no place marker, so plain outcomes are left as they are.
        QCOMPARE(outcomeOf(service->check()),
                 expected.contains(u"%1"_s) ? expected.arg(appcast()) : expected);
        // One request for each answer, errors and redirects included: the service neither tries
        // again nor goes elsewhere.
        QCOMPARE(server->requests().size(), 1);
    }

    // Only a universal macOS installation asks the release server.
    void otherInstallations_data() {
        QTest::addColumn<ChannelValue>("identity");
        QTest::addColumn<std::optional<QString>>("platform");
        QTest::addRow("macOS on Apple silicon only")
            << info(u"macos"_s, u"arm64"_s, u"1.4.0+12"_s) << std::optional(u"macos"_s);
        QTest::addRow("macOS on Intel only")
            << info(u"macos"_s, u"x86_64"_s, u"1.4.0+12"_s) << std::optional(u"macos"_s);
        QTest::addRow("Linux") << info(u"linux"_s, u"x86_64"_s, u"1.0.0+1"_s)
                               << std::optional(u"linux"_s);
        // The architecture alone is not enough; the platform has to be macOS as well.
        QTest::addRow("universal, other platform")
            << info(u"windows"_s, u"universal"_s, u"1.4.0+12"_s) << std::optional(u"windows"_s);
        QTest::addRow("no platform")
            << ChannelValue(Map{{u"arch"_s, u"universal"_s}, {u"version"_s, u"1.4.0+12"_s}})
            << std::optional<QString>();
        // This map has no version either, and the check still ends with "none": an installation
        // that is not going to ask is not required to give a valid version.
        QTest::addRow("platform not a text")
            << ChannelValue(Map{{u"platform"_s, 1}, {u"arch"_s, u"universal"_s}})
            << std::optional<QString>();
    }
    void otherInstallations() {
        QFETCH(ChannelValue, identity);
        QFETCH(std::optional<QString>, platform);
        makeService(identity);
        QCOMPARE(outcomeOf(service->check()), u"none"_s);
        // The platform is known even though no request was made; it stays empty when the host gave
        // none or gave something other than text.
        QCOMPARE(service->platform(), platform);
        QVERIFY(server->requests().isEmpty());
    }

    void badInfo_data() {
        QTest::addColumn<ChannelValue>("identity");
        QTest::addColumn<QString>("expected");
        // A missing answer and an answer of the wrong shape are both type errors, told apart by
        // their messages.
        QTest::addRow("null") << ChannelValue() << u"type: Réponse « info » absente."_s;
        QTest::addRow("not a map")
            << ChannelValue(u"macos"_s) << u"type: Réponse « info » : table attendue."_s;
        // The host's version is parsed before the request is built, so a bad one ends the check
        // with the server untouched. The next row does the same with a build one above the limit
        // of 65535.
        QTest::addRow("version with leading zero")
            << info(u"macos"_s, u"universal"_s, u"01.4.0+12"_s) << u"format: Version invalide."_s;
        QTest::addRow("version part above limit")
            << info(u"macos"_s, u"universal"_s, u"1.4.0+65536"_s)
            << u"format: Version hors limite."_s;
    }
    void badInfo() {
        QFETCH(ChannelValue, identity);
        QFETCH(QString, expected);
        makeService(identity);
        QCOMPARE(outcomeOf(service->check()), expected);
        QVERIFY(server->requests().isEmpty());
    }

    void hostRefusesInfo() {
        host->fail(u"info"_s, u"broken"_s, u"Hors service."_s);
        // Made without the certificate and with the default limits, which is enough because the
        // refusal of "info" ends the check before any connection. The host's code and message
        // reach the caller unchanged.
        service = std::make_unique<UpdateService>(std::make_unique<NativeUpdateInstaller>(*appEnd),
                                                  releaseHost());
        QCOMPARE(outcomeOf(service->check()), u"channel: broken Hors service."_s);
        QVERIFY(server->requests().isEmpty());
    }

    void timeLimits_data() {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("expected");
        // The head comes after 1.5 s, and the service made in timeLimits() waits 1 s for it.
        FakeResponse slowHead = FakeResponse::json(offer("1.4.0", 13));
        slowHead.headDelay = 1500ms;
        QTest::addRow("head later than its limit") << slowHead << u"timeout"_s;
        // Two pieces of 1,000 bytes with 1.5 s between them: the head is in time, but the second
        // piece goes over the limit of 1 s for a piece.
        FakeResponse stalled = FakeResponse::bytes(200, "application/json", offerOfSize(2000));
        stalled.chunkSize = 1000;
        stalled.pause = 1500ms;
        QTest::addRow("a piece later than its limit") << stalled << u"timeout"_s;
        // Six pieces of 500 bytes, 300 ms apart. No single pause reaches 1 s, but the five of them
        // add up to 1.5 s and pass the deadline of the whole body. That ends with the message for
        // a body that is too large, not with a timeout.
        FakeResponse dragging = FakeResponse::bytes(200, "application/json", offerOfSize(3000));
        dragging.chunkSize = 500;
        dragging.pause = 300ms;
        QTest::addRow("body past its deadline") << dragging << u"format: "_s + tooLarge;
        // The same pace with two pieces only: the body is complete well within 1 s, so a slow
        // answer is not refused for its pauses alone.
        FakeResponse steady = FakeResponse::bytes(200, "application/json", offerOfSize(1000));
        steady.chunkSize = 500;
        steady.pause = 300ms;
        QTest::addRow("body within its deadline") << steady << u"1.4.0+13 %1"_s;
    }
    void timeLimits() {
        QFETCH(FakeResponse, response);
        QFETCH(QString, expected);
        // Head and pieces within 1 s, the whole body within 1 s of the head.
        makeService(universal, 1s, 1s, 1s);
        server->route("GET", feedPath, response);
        QCOMPARE(outcomeOf(service->check()),
                 expected.contains(u"%1"_s) ? expected.arg(appcast()) : expected);
    }

    void closed() {
        makeService(universal);
        service->close();
        // The error of a closed client is none of the kinds that outcomeOf names, so it is
        // reported by the last handler, with its kind in the text.
        QCOMPARE(outcomeOf(service->check()),
                 u"other: Erreur réseau : Le client HTTP est fermé."_s);
        QVERIFY(server->requests().isEmpty());
        // The channel handler is gone: the host's calls find nobody.
        MethodChannel toApp(*hostEnd, NativeUpdateInstaller::channelName);
        QVERIFY_THROWS_EXCEPTION(NotImplementedError,
                                 waitWithin(toApp.invokeMethod(u"updateStatus"_s, u"Texte"_s)));
    }

    // The version is split into its three-part text and the build number, the two halves that
    // AppVersion joins with a plus. The release's address is not among the entries.
    void arguments() {
        const UpdateRelease release{AppVersion(1, 4, 0, 13), QUrl(appcast())};
        QCOMPARE(NativeUpdateInstaller::arguments(release).debugText(),
                 u"{\"path\": \"\", \"sha256\": \"\", \"byte_size\": 0, \"version\": \"1.4.0\", "
                 u"\"build_number\": 13}"_s);
    }

    void install() {
        host->fail(u"installUpdate"_s, u"update_not_installed"_s, u"Signature invalide."_s);
        // Used directly, without a service around it: a refusal by the host has to come out of
        // install() as a ChannelError, after exactly one call with the arguments tested above.
        NativeUpdateInstaller installer(*appEnd);
        const UpdateRelease release{AppVersion(1, 4, 0, 13), QUrl(appcast())};
        QVERIFY_THROWS_EXCEPTION(ChannelError, waitWithin(installer.install(release)));
        QCOMPARE(host->calls().size(), 1);
        QCOMPARE(host->calls().first().arguments, NativeUpdateInstaller::arguments(release));
    }

    void statusCalls_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<ChannelValue>("argument");
        QTest::addColumn<QStringList>("received");
        // 500 accented letters are 1,000 bytes in UTF-8, so this row passes only if the limit is
        // counted in characters. One more character makes the text too long, and it is then
        // dropped whole, not cut.
        const QString longest(500, u'é');
        QTest::addRow("progress text")
            << u"updateStatus"_s << ChannelValue(u"Téléchargement sécurisé…"_s)
            << QStringList{u"Téléchargement sécurisé…"_s};
        QTest::addRow("500 characters")
            << u"updateStatus"_s << ChannelValue(longest) << QStringList{longest};
        QTest::addRow("501 characters")
            << u"updateStatus"_s << ChannelValue(longest + u'.') << QStringList();
        // An empty text is still a text and is passed on, unlike the null argument further down.
        QTest::addRow("empty text")
            << u"updateStatus"_s << ChannelValue(QString()) << QStringList{QString()};
        QTest::addRow("text in a map")
            << u"updateStatus"_s << ChannelValue(Map{{u"text"_s, u"Installation"_s}})
            << QStringList();
        QTest::addRow("no argument") << u"updateStatus"_s << ChannelValue() << QStringList();
        // Only "updateStatus" reaches the callback. Another method is ignored, but it is answered
        // with null, not refused as unknown.
        QTest::addRow("other method")
            << u"progress"_s << ChannelValue(u"Installation"_s) << QStringList();
    }
    void statusCalls() {
        QFETCH(QString, method);
        QFETCH(ChannelValue, argument);
        QFETCH(QStringList, received);
        NativeUpdateInstaller installer(*appEnd);
        QStringList texts;
        installer.setOnStatus([&](const QString& text) { texts.append(text); });
        MethodChannel toApp(*hostEnd, NativeUpdateInstaller::channelName);
        // In all the rows the host gets a null answer, also when the text was dropped, so it
        // cannot tell whether it was used. Waiting for that answer also ensures that the handler
        // has run before the texts are compared.
        QCOMPARE(waitWithin(toApp.invokeMethod(method, argument)), ChannelValue());
        QCOMPARE(texts, received);
    }

    // Before setOnStatus is called there is nobody to pass the text to; the call must still be
    // answered as usual.
    void statusWithoutCallback() {
        NativeUpdateInstaller installer(*appEnd);
        MethodChannel toApp(*hostEnd, NativeUpdateInstaller::channelName);
        QCOMPARE(waitWithin(toApp.invokeMethod(u"updateStatus"_s, u"Texte"_s)), ChannelValue());
    }
};

QTEST_GUILESS_MAIN(UpdateServiceTest)
#include "update_service_test.moc"
