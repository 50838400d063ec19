// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/relay_document.h"
#include "errors.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

// The saved document: its exact text, and loads that fail as a whole.
class RelayDocumentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The comparison is against literal text, so key order, missing spaces and unescaped accents
    // are all part of the contract. An encoder that produced equivalent JSON in another order
    // would fail here.
    void encodesTheFiveKeysCompactWithUtf8Kept() {
        RelayDocument document;
        document.connections = {RelayConnection(u"https://brivel.example"_s, u"t"_s, u"d1"_s,
                                                u"Poste"_s, u"Élan « Nord »"_s)};
        document.active = u"https://brivel.example/d1"_s;
        document.pending = RelayDocument::envelope(
            u"https://brivel.example/d1"_s,
            json{
                {"job_id", "J1"}, {"claim_token", "c"}, {"state", "needs_review"}, {"error", "é"}});
        // The connection was built without a firm token and no printer was set, and both keys
        // still appear as null. The empty archive is written as [], not null.
        QCOMPARE(document.encode(),
                 u"{\"connections\":[{\"url\":\"https://brivel.example\",\"token\":\"t\","
                 "\"device_id\":\"d1\",\"device_name\":\"Poste\",\"firm_name\":\"Élan « Nord »\","
                 "\"firm_token\":null}],\"active\":\"https://brivel.example/d1\",\"printer\":null,"
                 "\"pending\":{\"connection\":\"https://brivel.example/d1\",\"report\":{\"job_id\":"
                 "\"J1\",\"claim_token\":\"c\",\"state\":\"needs_review\",\"error\":\"é\"}},"
                 "\"archived_reports\":[]}"_s);
        // Comparing the two encoded texts checks the whole round trip at once: a field that decode
        // dropped or changed would show up as a difference in the second text.
        const RelayDocument back = RelayDocument::decode(document.encode());
        QCOMPARE(back.encode(), document.encode());
    }

    // The doubt follows the five keys, only while there is one, and reads back unchanged.
    void keepsTheDoubtAfterTheFiveKeys() {
        RelayDocument document;
        RelayDoubt doubt;
        doubt.connection = u"https://brivel.example/d1"_s;
        doubt.jobId = u"J1"_s;
        doubt.filename = u"colis « 1 ».pdf"_s;
        doubt.orderNumber = u"2026-01040"_s;
        doubt.at = u"2024-05-01T08:30:00.000Z"_s;
        document.doubt = doubt;
        // No attempt id was set, so the doubt carries no key for it, while the unset reason is
        // written as "uncertain". The first four keys of this otherwise empty document are still
        // written in full.
        QCOMPARE(document.encode(),
                 u"{\"connections\":[],\"active\":null,\"printer\":null,\"pending\":null,"
                 "\"archived_reports\":[],\"doubt\":{\"reason\":\"uncertain\",\"connection\":"
                 "\"https://brivel.example/d1\",\"job_id\":\"J1\",\"order_number\":"
                 "\"2026-01040\",\"filename\":\"colis « 1 ».pdf\",\"at\":"
                 "\"2024-05-01T08:30:00.000Z\"}}"_s);
        QCOMPARE(RelayDocument::decode(document.encode()).doubt, std::optional(doubt));
        // The second round trip covers what the literal above leaves out: a reason other than the
        // default, and an attempt id that is present.
        document.doubt->reason = RelayDoubt::Reason::Repeated;
        document.doubt->attemptId = u"a-1"_s;
        QCOMPARE(RelayDocument::decode(document.encode()).doubt, document.doubt);
    }

    void readsTheDoubt_data() {
        QTest::addColumn<QString>("doubt");
        QTest::addColumn<bool>("doubtful");
        QTest::addColumn<QString>("jobId");
        // clang-format off
        QTest::addRow("older document")  << QString()                      << false << QString();
        // An explicit null counts as no doubt, exactly like the row above where the key is absent.
        QTest::addRow("null")            << u"null"_s                      << false << QString();
        QTest::addRow("job only")        << u"{\"job_id\":\"J7\"}"_s       << true  << u"J7"_s;
        QTest::addRow("out of shape")    << u"[1]"_s                       << true  << QString();
        // A job_id of the wrong type is not converted to the text "7". The doubt stays and its job
        // id reads as empty.
        QTest::addRow("id a number")     << u"{\"job_id\":7}"_s            << true  << QString();
        // clang-format on
    }
    // A doubt of any shape is still a doubt; a document without one reads as before.
    void readsTheDoubt() {
        QFETCH(QString, doubt);
        QFETCH(bool, doubtful);
        QFETCH(QString, jobId);
        // A null QString, not merely an empty one, selects the document without the key. Otherwise
        // the row's text is pasted in as raw JSON, so "[1]" gives {"connections":[],"doubt":[1]}.
        const QString text = doubt.isNull() ? u"{\"connections\":[]}"_s
                                            : u"{\"connections\":[],\"doubt\":"_s + doubt + u"}"_s;
        const RelayDocument document = RelayDocument::decode(text);
        QCOMPARE(document.doubt.has_value(), doubtful);
        // The conditional avoids reading an empty optional. Rows without a doubt then compare an
        // empty string with an empty string.
        QCOMPARE(document.doubt ? document.doubt->jobId : QString(), jobId);
        if (document.doubt) {
            QCOMPARE(document.doubt->reason, RelayDoubt::Reason::Uncertain);
        }
    }

    void loads_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loads");
        // This connection has no firm_token, so the "minimal" row also shows that the key may be
        // missing, whereas the later row without a token must fail.
        const QString c =
            u"[{\"url\":\"https://b.example\",\"token\":\"t\",\"device_id\":\"d\",\"device_name\":"
            "\"n\",\"firm_name\":\"f\"}]"_s;
        QTest::addRow("minimal") << (u"{\"connections\":"_s + c + u"}"_s) << true;
        QTest::addRow("archive null")
            << (u"{\"connections\":[],\"archived_reports\":null}"_s) << true;
        QTest::addRow("pending null") << u"{\"connections\":[],\"pending\":null}"_s << true;
        QTest::addRow("not JSON") << u"connections"_s << false;
        QTest::addRow("array") << u"[]"_s << false;
        // Of the top-level keys, connections is the one that must be present. The "minimal" row
        // loads without active, printer, pending or archived_reports.
        QTest::addRow("no connections") << u"{\"active\":null}"_s << false;
        QTest::addRow("connections an object") << u"{\"connections\":{}}"_s << false;
        QTest::addRow("connection without token")
            << u"{\"connections\":[{\"url\":\"u\",\"device_id\":\"d\",\"device_name\":\"n\","
               "\"firm_name\":\"f\"}]}"_s
            << false;
        QTest::addRow("active a number") << u"{\"connections\":[],\"active\":3}"_s << false;
        QTest::addRow("printer a list") << u"{\"connections\":[],\"printer\":[]}"_s << false;
        QTest::addRow("pending a text") << u"{\"connections\":[],\"pending\":\"x\"}"_s << false;
        QTest::addRow("archive an object")
            << u"{\"connections\":[],\"archived_reports\":{}}"_s << false;
    }
    void loads() {
        QFETCH(QString, text);
        QFETCH(bool, loads);
        // The flag is set only once decode has returned, so an exception leaves it false. The test
        // asks whether the load failed, not which error it raised.
        bool loaded = false;
        try {
            RelayDocument::decode(text);
            loaded = true;
        } catch (const std::exception&) {
        }
        QCOMPARE(loaded, loads);
    }

    void reviewedAtText_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        // The count is in microseconds since the Unix epoch: 1714552200 seconds is 08:30:00 UTC on
        // 2024-05-01. A whole second still gets three decimals.
        QTest::addRow("whole second") << qint64(1714552200000000) << u"2024-05-01T08:30:00.000Z"_s;
        QTest::addRow("milliseconds") << qint64(1714552200123000) << u"2024-05-01T08:30:00.123Z"_s;
        QTest::addRow("microseconds")
            << qint64(1714552200123456) << u"2024-05-01T08:30:00.123456Z"_s;
        // Any remainder below a millisecond switches the text to six decimals, padded with zeros:
        // 7 microseconds become .000007, while 123000 microseconds stay .123.
        QTest::addRow("microseconds only")
            << qint64(1714552200000007) << u"2024-05-01T08:30:00.000007Z"_s;
    }
    void reviewedAtText() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        const std::chrono::system_clock::time_point moment{std::chrono::microseconds(micros)};
        QCOMPARE(RelayDocument::reviewedAtText(moment), text);
    }
};

QTEST_GUILESS_MAIN(RelayDocumentTest)
#include "relay_document_test.moc"
