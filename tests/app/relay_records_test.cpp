// SPDX-License-Identifier: GPL-3.0-or-later
#include <QTest>
#include <QTimeZone>

#include "errors.h"
#include "models/relay.h"

using json = nlohmann::ordered_json;

// Checks how RelayConnection and RelayJob are read from JSON, how a connection is written back,
// and what both derive from their fields: a key, a web address, a timestamp, a status label. Most
// checks come as a pair: Qt Test runs the slot ending in `_data` to fill a table, then calls its
// partner once per row, where QFETCH takes the columns by name. Rows marked unreadable expect
// fromJson to throw a TypeError, which a helper turns into text that can be compared. The slots
// share no state, since each builds its own records. The metatype declared here lets a table
// column hold an optional JobStatus.
Q_DECLARE_METATYPE(std::optional<JobStatus>)

namespace {

// The text must be valid JSON: on a syntax error nlohmann throws its own parse_error, which
// typeErrorOf does not catch.
json parse(const char* text) {
    return json::parse(text);
}

RelayConnection sampleConnection(std::optional<QString> firmToken) {
    return RelayConnection(QStringLiteral("https://brivel.example"), QStringLiteral("tok"),
                           QStringLiteral("dev-1"), QStringLiteral("Poste 1"),
                           QStringLiteral("Firme"), std::move(firmToken));
}

// The message of the TypeError that reading throws, or a marker when it throws none.
template <typename Read>
QString typeErrorOf(Read read) {
    // Only a TypeError becomes a return value. Any other exception leaves the helper, so a row
    // cannot pass because reading failed in some different way.
    try {
        read();
        // Callers compare against this exact text, so it has to stay the same in each of them.
        return QStringLiteral("<no error>");
    } catch (const TypeError& error) {
        return error.message();
    }
}

}  // namespace

// Qt Test finds the tests through the private slots, so a helper added there without the `_data`
// ending would run as a test of its own. This is why the helpers are free functions above.
class RelayRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Five keys are required and must hold text; "firm_token" may be missing or null, but a value
    // of another type is still refused. On rows that are not readable the firmToken column is
    // ignored.
    void connectionReading_data() {
        // clang-format off
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("firmToken");  // "<none>" when absent

        // The required members without their braces, so that a row can append one more. An
        // appended part therefore begins with its own comma: `,"firm_token":null` yields an object
        // with six members, and an empty part yields the five alone.
        const char* base =
            R"("url":"https://b.example","token":"t","device_id":"d","device_name":"n","firm_name":"F")";
        auto object = [base](const char* extra) {
            return QStringLiteral("{%1%2}").arg(QLatin1String(base), QLatin1String(extra));
        };
        QTest::addRow("firm token text")    << object(R"(,"firm_token":"a b")") << true  << "a b";
        QTest::addRow("firm token null")    << object(R"(,"firm_token":null)")  << true  << "<none>";
        QTest::addRow("firm token absent")  << object("")                       << true  << "<none>";
        // Keys the record does not know are skipped, whatever they hold, and do not make reading
        // fail.
        QTest::addRow("unknown key")        << object(R"(,"extra":[1])")        << true  << "<none>";
        QTest::addRow("firm token number")  << object(R"(,"firm_token":7)")     << false << "";
        QTest::addRow("url missing")
            << QStringLiteral(R"({"token":"t","device_id":"d","device_name":"n","firm_name":"F"})")
            << false << "";
        QTest::addRow("token null")
            << QStringLiteral(R"({"url":"u","token":null,"device_id":"d","device_name":"n","firm_name":"F"})")
            << false << "";
        QTest::addRow("device id number")
            << QStringLiteral(R"({"url":"u","token":"t","device_id":3,"device_name":"n","firm_name":"F"})")
            << false << "";
        QTest::addRow("firm name boolean")
            << QStringLiteral(R"({"url":"u","token":"t","device_id":"d","device_name":"n","firm_name":true})")
            << false << "";
        // This is valid JSON, so parsing succeeds and it is fromJson that has to refuse the array
        // with a TypeError.
        QTest::addRow("not an object")      << QStringLiteral(R"(["u"])")       << false << "";
        // clang-format on
    }

    void connectionReading() {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        QFETCH(QString, firmToken);
        const json map = json::parse(text.toStdString());
        // An unreadable row ends here, because there is no record whose fields could be compared.
        if (!readable) {
            QVERIFY(typeErrorOf([&] { RelayConnection::fromJson(map); }) != u"<no error>");
            return;
        }
        const RelayConnection connection = RelayConnection::fromJson(map);
        QCOMPARE(connection.url(), u"https://b.example");
        QCOMPARE(connection.token(), u"t");
        QCOMPARE(connection.deviceId(), u"d");
        QCOMPARE(connection.deviceName(), u"n");
        QCOMPARE(connection.firmName(), u"F");
        // The marker makes a missing token comparable as plain text. It also keeps a missing token
        // apart from an empty one, which would compare as "".
        QCOMPARE(connection.firmToken().value_or(QStringLiteral("<none>")), firmToken);
    }

    void connectionWritingAndReadingBack_data() {
        // clang-format off
        QTest::addColumn<std::optional<QString>>("firmToken");
        // The exact bytes expected from dump(), so key order counts as well as content. A missing
        // firm token is written as null and not left out.
        QTest::addColumn<QByteArray>("written");
        // The literals are wrapped in QByteArray because a bare character literal streamed into a
        // row is stored as a QString, which would not match the column type.
        QTest::addRow("without firm token")
            << std::optional<QString>()
            << QByteArray(R"({"url":"https://brivel.example","token":"tok","device_id":"dev-1",)"
                          R"("device_name":"Poste 1","firm_name":"Firme","firm_token":null})");
        QTest::addRow("with firm token")
            << std::optional<QString>(QStringLiteral("f-1"))
            << QByteArray(R"({"url":"https://brivel.example","token":"tok","device_id":"dev-1",)"
                          R"("device_name":"Poste 1","firm_name":"Firme","firm_token":"f-1"})");
        // clang-format on
    }

    void connectionWritingAndReadingBack() {
        QFETCH(std::optional<QString>, firmToken);
        QFETCH(QByteArray, written);
        const RelayConnection connection = sampleConnection(firmToken);
        // dump() without an indent writes no spaces or line breaks, and ordered_json keeps keys in
        // the order they were inserted, so the comparison with fixed text is stable.
        QCOMPARE(QByteArray::fromStdString(connection.toJson().dump()), written);
        QCOMPARE(RelayConnection::fromJson(connection.toJson()), connection);
    }

    // The key is the URL, a slash and the device id. Nothing else takes part in it.
    void keyNamesTheConnection() {
        const RelayConnection connection = sampleConnection(std::nullopt);
        QCOMPARE(connection.key(), u"https://brivel.example/dev-1");
        // Same URL and device, but a different token, firm name and firm token: the key stays
        // equal while the records themselves compare unequal.
        const RelayConnection otherToken(connection.url(), QStringLiteral("other"),
                                         connection.deviceId(), connection.deviceName(),
                                         QStringLiteral("Autre firme"), QStringLiteral("x"));
        QCOMPARE(otherToken.key(), connection.key());
        QVERIFY(otherToken != connection);
        // The firm token argument is omitted and the device id is the only value that differs from
        // the first connection, so a different key must come from that id.
        const RelayConnection otherDevice(connection.url(), connection.token(),
                                          QStringLiteral("dev-2"), connection.deviceName(),
                                          connection.firmName());
        QVERIFY(otherDevice.key() != connection.key());
    }

    void withFirmTokenChangesOnlyTheFirmToken() {
        const RelayConnection connection = sampleConnection(std::nullopt);
        // The call returns a new connection. The original is checked again at the end to show that
        // it still has no firm token.
        const RelayConnection changed = connection.withFirmToken(QStringLiteral("f-9"));
        QCOMPARE(changed.firmToken(), std::optional<QString>(QStringLiteral("f-9")));
        // Removing the token again must give a record equal to the original, which shows in one
        // comparison that the change carried the other fields over.
        QCOMPARE(changed.withFirmToken(std::nullopt), connection);
        QVERIFY(!connection.firmToken());
    }

    // A firm token becomes a single path segment in front of "/admin/print_jobs"; without one the
    // segment and its slash are absent.
    void brivelUri_data() {
        // clang-format off
        QTest::addColumn<std::optional<QString>>("firmToken");
        QTest::addColumn<QString>("address");
        QTest::addRow("no firm token")        << std::optional<QString>()
                                              << "https://brivel.example/admin/print_jobs";
        // The slash must become %2F. Left as it is, it would split the token into two segments, "a
        // b" and "c".
        QTest::addRow("space and slash")      << std::optional<QString>(QStringLiteral("a b/c"))
                                              << "https://brivel.example/a%20b%2Fc/admin/print_jobs";
        QTest::addRow("kept marks")           << std::optional<QString>(QStringLiteral("Az9-_.!~*'()"))
                                              << "https://brivel.example/Az9-_.!~*'()/admin/print_jobs";
        // The percent sign is itself encoded, as %25, so a token containing one is not mistaken
        // for an escape sequence. A bare ? or # would end the path early.
        QTest::addRow("reserved characters")  << std::optional<QString>(QStringLiteral("?#&=+%:@"))
                                              << "https://brivel.example/%3F%23%26%3D%2B%25%3A%40/admin/print_jobs";
        // Each byte of the UTF-8 form is escaped: é is C3 A9 and € is E2 82 AC.
        QTest::addRow("non-ASCII")            << std::optional<QString>(QStringLiteral("é€"))
                                              << "https://brivel.example/%C3%A9%E2%82%AC/admin/print_jobs";
        // An empty token is still a token: it yields an empty segment, hence the double slash,
        // unlike the first row.
        QTest::addRow("empty firm token")     << std::optional<QString>(QString())
                                              << "https://brivel.example//admin/print_jobs";
        // clang-format on
    }

    void brivelUri() {
        QFETCH(std::optional<QString>, firmToken);
        QFETCH(QString, address);
        const QUrl uri = sampleConnection(firmToken).brivelUri();
        QVERIFY(uri.isValid());
        // FullyEncoded keeps the escapes visible. The default form of toString would show %C3%A9
        // as é and hide what is being checked.
        QCOMPARE(uri.toString(QUrl::FullyEncoded), address);
    }

    // Readable rows must all use the id, filename, status and sha256 that jobReading compares, and
    // must fill either all the optional fields or none of them.
    void jobReading_data() {
        // clang-format off
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        // The "unknown" key does two things: it shows that extra keys are tolerated, and it tells
        // jobReading that this row has its optional fields filled in.
        QTest::addRow("complete")
            << QStringLiteral(R"({"id":"j1","filename":"a.pdf","status":"queued","sha256":"ab",)"
                              R"("reprint":true,"order_number":"C-1","carrier":"DHL","error":"e",)"
                              R"("created_at":"2024-05-01T08:30:00Z","unknown":{}})")
            << true;
        QTest::addRow("optional keys null")
            << QStringLiteral(R"({"id":"j1","filename":"a.pdf","status":"queued","sha256":"ab",)"
                              R"("order_number":null,"carrier":null,"error":null,"created_at":null})")
            << true;
        QTest::addRow("sha256 missing")
            << QStringLiteral(R"({"id":"j1","filename":"a.pdf","status":"queued"})") << false;
        QTest::addRow("id number")
            << QStringLiteral(R"({"id":1,"filename":"a.pdf","status":"queued","sha256":"ab"})")
            << false;
        QTest::addRow("filename null")
            << QStringLiteral(R"({"id":"j1","filename":null,"status":"queued","sha256":"ab"})")
            << false;
        QTest::addRow("status missing")
            << QStringLiteral(R"({"id":"j1","filename":"a.pdf","sha256":"ab"})") << false;
        // Being optional does not loosen the type: null or a missing key is accepted for these
        // fields, but a value of the wrong type is refused.
        QTest::addRow("order number number")
            << QStringLiteral(
                   R"({"id":"j1","filename":"a","status":"queued","sha256":"ab","order_number":5})")
            << false;
        QTest::addRow("carrier boolean")
            << QStringLiteral(
                   R"({"id":"j1","filename":"a","status":"queued","sha256":"ab","carrier":false})")
            << false;
        QTest::addRow("error object")
            << QStringLiteral(
                   R"({"id":"j1","filename":"a","status":"queued","sha256":"ab","error":{}})")
            << false;
        QTest::addRow("created_at number")
            << QStringLiteral(
                   R"({"id":"j1","filename":"a","status":"queued","sha256":"ab","created_at":1})")
            << false;
        QTest::addRow("not an object") << QStringLiteral(R"("j1")") << false;
        // clang-format on
    }

    void jobReading() {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        const json map = json::parse(text.toStdString());
        if (!readable) {
            QVERIFY(typeErrorOf([&] { RelayJob::fromJson(map); }) != u"<no error>");
            return;
        }
        const RelayJob job = RelayJob::fromJson(map);
        QCOMPARE(job.id(), u"j1");
        QCOMPARE(job.filename(), u"a.pdf");
        QCOMPARE(job.status(), std::optional(JobStatus::Queued));
        QCOMPARE(job.sha256(), u"ab");
        // The extra key marks the complete row. A readable row without it is expected to have no
        // optional values, and reprint false.
        if (map.contains("unknown")) {
            QVERIFY(job.reprint());
            QCOMPARE(job.orderNumber(), std::optional<QString>(QStringLiteral("C-1")));
            QCOMPARE(job.carrier(), std::optional<QString>(QStringLiteral("DHL")));
            QCOMPARE(job.error(), std::optional<QString>(QStringLiteral("e")));
            QVERIFY(job.createdAt());
        } else {
            QVERIFY(!job.reprint());
            QVERIFY(!job.orderNumber() && !job.carrier() && !job.error() && !job.createdAt());
        }
    }

    // The JSON lacks only "sha256", and the message has to mention that key, so that a reader of
    // the error can tell which field was at fault.
    void typeErrorNamesTheKey() {
        const QString message = typeErrorOf(
            [] { RelayJob::fromJson(parse(R"({"id":"j","filename":"a","status":"queued"})")); });
        QVERIFY2(message.contains(u"sha256"), qPrintable(message));
    }

    // Only the JSON boolean true turns reprint on. Text, numbers and null count as false and raise
    // no error, in contrast to the stricter optional text fields.
    void reprint_data() {
        // clang-format off
        QTest::addColumn<QString>("value");  // JSON text of "reprint", empty when absent
        QTest::addColumn<bool>("reprint");
        QTest::addRow("boolean true")   << "true"    << true;
        QTest::addRow("boolean false")  << "false"   << false;
        QTest::addRow("text true")      << "\"true\"" << false;
        QTest::addRow("number 1")       << "1"       << false;
        QTest::addRow("null")           << "null"    << false;
        QTest::addRow("absent")         << ""        << false;
        // clang-format on
    }

    void reprint() {
        QFETCH(QString, value);
        QFETCH(bool, reprint);
        json map = parse(R"({"id":"j","filename":"a","status":"queued","sha256":"ab"})");
        // An empty column leaves the key out altogether. Other values are parsed as JSON first, so
        // `"true"` with its quotes becomes a string and not a boolean.
        if (!value.isEmpty()) {
            map["reprint"] = json::parse(value.toStdString());
        }
        QCOMPARE(RelayJob::fromJson(map).reprint(), reprint);
    }

    // Text that is not a usable timestamp gives no value and no error, whereas a number in this
    // field makes reading fail, as jobReading checks.
    void createdAt_data() {
        // clang-format off
        QTest::addColumn<QString>("value");  // JSON text of "created_at", empty when absent
        QTest::addColumn<QDateTime>("expected");  // invalid: no timestamp
        QTest::addColumn<bool>("local");

        const QDate day(2024, 5, 1);
        const QDateTime utc0830(day, QTime(8, 30), QTimeZone::utc());
        QTest::addRow("absent")               << ""                                  << QDateTime() << false;
        QTest::addRow("null")                 << "null"                              << QDateTime() << false;
        QTest::addRow("empty")                << "\"\""                              << QDateTime() << false;
        QTest::addRow("hier")                 << "\"hier\""                          << QDateTime() << false;
        // The form is right but 30 February does not exist, so the value is dropped and not moved
        // to a neighbouring day.
        QTest::addRow("impossible day")       << "\"2024-02-30T08:30:00Z\""          << QDateTime() << false;
        QTest::addRow("trailing text")        << "\"2024-05-01T08:30:00Z now\""      << QDateTime() << false;
        QTest::addRow("utc")                  << "\"2024-05-01T08:30:00Z\""          << utc0830 << false;
        QTest::addRow("utc without seconds")  << "\"2024-05-01T08:30Z\""             << utc0830 << false;
        // 10:30 at two hours ahead of UTC is 08:30 UTC, and the fraction .250 adds 250 ms.
        QTest::addRow("offset and fraction")  << "\"2024-05-01T10:30:00.250+02:00\"" << utc0830.addMSecs(250) << false;
        // 03:30 at five hours behind UTC is again 08:30 UTC. The row also uses a space in place of
        // the T.
        QTest::addRow("negative offset")      << "\"2024-05-01 03:30:00-05:00\""     << utc0830 << false;
        // The result has millisecond precision: .123456 s comes out as 123 ms.
        QTest::addRow("long fraction")        << "\"2024-05-01T08:30:00.123456Z\""   << utc0830.addMSecs(123) << false;
        // With neither Z nor an offset, the text is read as local time. The same holds for the two
        // rows below, where a date alone means midnight.
        QTest::addRow("local with space")     << "\"2024-05-01 08:30:00\""           << QDateTime(day, QTime(8, 30), Qt::LocalTime) << true;
        QTest::addRow("local with T")         << "\"2024-05-01T08:30:00.5\""         << QDateTime(day, QTime(8, 30, 0, 500), Qt::LocalTime) << true;
        QTest::addRow("date only")            << "\"2024-05-01\""                    << QDateTime(day, QTime(0, 0), Qt::LocalTime) << true;
        // clang-format on
    }

    void createdAt() {
        QFETCH(QString, value);
        QFETCH(QDateTime, expected);
        QFETCH(bool, local);
        json map = parse(R"({"id":"j","filename":"a","status":"queued","sha256":"ab"})");
        if (!value.isEmpty()) {
            map["created_at"] = json::parse(value.toStdString());
        }
        const auto createdAt = RelayJob::fromJson(map).createdAt();
        // An invalid QDateTime in the table stands for "no timestamp", so here the optional must
        // be empty.
        if (!expected.isValid()) {
            QVERIFY(!createdAt);
            return;
        }
        QVERIFY(createdAt);
        // Instants are compared, so the record may hold an offset time in any equivalent form. The
        // time spec is then checked separately, as it is what tells a local reading from the
        // others.
        QCOMPARE(createdAt->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(createdAt->timeSpec() == Qt::LocalTime, local);
    }

    void localTimeIsNotUtc() {
        // The zone of this test makes the two readings differ, so the table above tells them apart.
        const QDate day(2024, 5, 1);
        // QDateTime compares instants, so this fails wherever local time on that day equals UTC.
        // With a zone two hours ahead, 08:30 local is 06:30 UTC and the check holds.
        QVERIFY(QDateTime(day, QTime(8, 30), Qt::LocalTime) !=
                QDateTime(day, QTime(8, 30), QTimeZone::utc()));
    }

    // The first three statuses are in progress, needs_review and failed_before_send need
    // attention, and the remaining ones are neither. No row sets both flags.
    void statusVocabulary_data() {
        // clang-format off
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<JobStatus>>("read");
        // Labels are matched exactly, accents included. The one for submitted_to_device uses the
        // typographic apostrophe ’, so a straight one would fail.
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("needsAttention");
        QTest::addColumn<bool>("inProgress");
        const std::optional<JobStatus> none;
        QTest::addRow("queued")               << "queued"              << std::optional(JobStatus::Queued)            << "En attente"              << false << true;
        QTest::addRow("claimed")              << "claimed"             << std::optional(JobStatus::Claimed)           << "Préparation"             << false << true;
        QTest::addRow("printing")             << "printing"            << std::optional(JobStatus::Printing)          << "Transmission en cours"   << false << true;
        QTest::addRow("submitted_to_device")  << "submitted_to_device" << std::optional(JobStatus::SubmittedToDevice) << "Transmis à l’imprimante" << false << false;
        QTest::addRow("needs_review")         << "needs_review"        << std::optional(JobStatus::NeedsReview)       << "À vérifier"              << true  << false;
        QTest::addRow("failed_before_send")   << "failed_before_send"  << std::optional(JobStatus::FailedBeforeSend)  << "Échec avant envoi"       << true  << false;
        QTest::addRow("cancelled")            << "cancelled"           << std::optional(JobStatus::Cancelled)         << "Annulé"                  << false << false;
        QTest::addRow("resolved")             << "resolved"            << std::optional(JobStatus::Resolved)          << "Vérifié"                 << false << false;
        // Matching is case-sensitive. Text outside the vocabulary gives no status, appears as its
        // own label and sets neither flag.
        QTest::addRow("capital Queued")       << "Queued"              << none                                        << "Queued"                  << false << false;
        QTest::addRow("unknown")              << "archived"            << none                                        << "archived"                << false << false;
        QTest::addRow("empty")                << ""                    << none                                        << ""                        << false << false;
        // clang-format on
    }

    void statusVocabulary() {
        QFETCH(QString, status);
        QFETCH(std::optional<JobStatus>, read);
        QFETCH(QString, label);
        QFETCH(bool, needsAttention);
        QFETCH(bool, inProgress);
        // The constructor takes the status as raw text, so unrecognised words can be tested
        // directly. statusText must return that text unchanged even when status() is empty.
        const RelayJob job(QStringLiteral("j"), QStringLiteral("a.pdf"), status,
                           QStringLiteral("ab"));
        QCOMPARE(job.status(), read);
        QCOMPARE(job.statusText(), status);
        QCOMPARE(job.statusLabel(), label);
        QCOMPARE(job.needsAttention(), needsAttention);
        QCOMPARE(job.inProgress(), inProgress);
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(RelayRecordsTest)
#include "relay_records_test.moc"
