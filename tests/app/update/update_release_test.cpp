// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/update_release.h"
#include "errors.h"
#include "services/app_version.h"

#include <QTest>

using json = nlohmann::ordered_json;

// Checks the parsing and ordering of versions and the reading of a release answer, on values in
// memory alone. In the table-driven tests a row pairs an input with one expected string, which is
// the text of the result or the message of the FormatError, so a single column covers success and
// refusal.
class UpdateReleaseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void versionParse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // text form, or the error message
        QTest::addRow("plain") << u"1.4.0+12"_qs << u"1.4.0+12"_qs;
        QTest::addRow("zeros") << u"0.0.0+0"_qs << u"0.0.0+0"_qs;
        // 65535 is the highest value a part may have, and the build number has the same limit as
        // the other three; the rows with 65536 or more expect the limit message instead.
        QTest::addRow("largest parts")
            << u"65535.65535.65535+65535"_qs << u"65535.65535.65535+65535"_qs;
        QTest::addRow("leading zero") << u"01.4.0+12"_qs << u"Version invalide."_qs;
        QTest::addRow("no build") << u"1.4.0"_qs << u"Version invalide."_qs;
        QTest::addRow("sign") << u"+1.4.0+12"_qs << u"Version invalide."_qs;
        QTest::addRow("space") << u"1.4.0+12 "_qs << u"Version invalide."_qs;
        // Kept apart from the trailing space because a regular expression that ends in $ also
        // matches just before a final line feed.
        QTest::addRow("trailing line feed") << u"1.4.0+12\n"_qs << u"Version invalide."_qs;
        // The second part is an Arabic-Indic four, a digit in Unicode: a test such as
        // QChar::isDigit would let it through, so the parser has to accept ASCII digits only.
        QTest::addRow("other digits") << u"1.٤.0+12"_qs << u"Version invalide."_qs;
        QTest::addRow("part above limit") << u"1.4.65536+0"_qs << u"Version hors limite."_qs;
        // Too long for a 64-bit integer. A failed conversion must still be reported as out of
        // range, not as a malformed version.
        QTest::addRow("huge part")
            << u"1.4.0+99999999999999999999999"_qs << u"Version hors limite."_qs;
    }
    void versionParse() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // A row that expects a message but parses after all compares the version text with that
        // message and fails, so an exception that is not thrown is noticed too.
        try {
            QCOMPARE(AppVersion::parse(text).toString(), expected);
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), expected);
        }
    }

    void versionOrder() {
        const auto v = [](const char16_t* t) { return AppVersion::parse(QString::fromUtf16(t)); };
        QVERIFY(v(u"1.4.0+13").compareTo(v(u"1.4.0+12")) > 0);
        // The build number decides only between equal versions: 99 against 12 does not make up for
        // 1.3 against 1.4.
        QVERIFY(v(u"1.3.9+99").compareTo(v(u"1.4.0+12")) < 0);
        // The largest lower parts must not carry into the first one, as they could if the four
        // parts were added up with weights that are too small.
        QVERIFY(v(u"2.0.0+0").compareTo(v(u"1.65535.65535+65535")) > 0);
        QCOMPARE(v(u"1.4.0+12").compareTo(v(u"1.4.0+12")), 0);
    }

    void releaseParse_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");  // version text, "none", or the error message
        const QString invalid = u"Réponse de mise à jour invalide."_qs;
        const auto dump = [](const json& j) { return QByteArray::fromStdString(j.dump()); };
        // The build is a json value and not an int, so that rows can pass text, a float or a
        // number outside the range.
        const auto offer = [&](const char* version, const json& build, bool update = true) {
            return dump({{"available", true},
                         {"update_available", update},
                         {"version", version},
                         {"build_number", build},
                         {"notes", "Corrections."}});
        };
        // With both flags false the version, build and notes may be absent, and the result is no
        // release, not an error.
        QTest::addRow("both false, nothing else")
            << dump({{"available", false}, {"update_available", false}}) << u"none"_qs;
        // The flags contradict each other, which makes the answer invalid even though its other
        // fields are well formed.
        QTest::addRow("available false, update true") << dump({{"available", false},
                                                               {"update_available", true},
                                                               {"version", "1.5.0"},
                                                               {"build_number", 1},
                                                               {"notes", ""}})
                                                      << invalid;
        QTest::addRow("same build") << offer("1.4.0", 12) << u"none"_qs;
        QTest::addRow("next build") << offer("1.4.0", 13) << u"1.4.0+13"_qs;
        // The server's flag is not enough: 1.3.9+99 is below the installed 1.4.0+12, so nothing is
        // offered. The row after this one is the reverse, where 1.5.0+1 is newer but the flag is
        // false.
        QTest::addRow("older version, higher build") << offer("1.3.9", 99) << u"none"_qs;
        QTest::addRow("newer, update false") << offer("1.5.0", 1, false) << u"none"_qs;
        QTest::addRow("build as text") << offer("1.4.0", "13") << invalid;
        // The value is dumped as 13.0 and read back as a float, so it is refused for its JSON type
        // although it equals 13.
        QTest::addRow("build as float") << offer("1.4.0", 13.0) << invalid;
        QTest::addRow("version not text") << dump({{"available", true},
                                                   {"update_available", true},
                                                   {"version", 1},
                                                   {"build_number", 13},
                                                   {"notes", ""}})
                                          << invalid;
        QTest::addRow("update_available missing")
            << dump(
                   {{"available", true}, {"version", "1.5.0"}, {"build_number", 13}, {"notes", ""}})
            << invalid;
        QTest::addRow("notes missing") << dump({{"available", true},
                                                {"update_available", true},
                                                {"version", "1.5.0"},
                                                {"build_number", 13}})
                                       << invalid;
        QTest::addRow("leading zero") << offer("01.4.0", 13) << u"Version invalide."_qs;
        // The separate build number follows the rules of a version text: 65536 is beyond the
        // limit, while -1 makes the version malformed.
        QTest::addRow("part above limit") << offer("1.4.0", 65536) << u"Version hors limite."_qs;
        QTest::addRow("negative build") << offer("1.4.0", -1) << u"Version invalide."_qs;
        QTest::addRow("not an object") << QByteArray("[]") << invalid;
    }
    void releaseParse() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        const auto current = AppVersion::parse(u"1.4.0+12"_qs);
        try {
            const auto release = UpdateRelease::parse(json::parse(answer.toStdString()), current,
                                                      u"example.test"_qs);
            QCOMPARE(release ? release->version.toString() : u"none"_qs, expected);
            if (release) {
                // The address is built from the host passed to parse; the answer contains no
                // address.
                QCOMPARE(release->downloadUrl.toString(),
                         u"https://example.test/macos/appcast.xml"_qs);
            }
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), expected);
        }
    }

    void notesLength() {
        const auto current = AppVersion::parse(u"1.4.0+12"_qs);
        // Has no notes yet: each case below sets them before parsing, since an answer without
        // notes is refused.
        json answer = {{"available", true},
                       {"update_available", true},
                       {"version", "1.4.0"},
                       {"build_number", 13}};
        answer["notes"] = std::string(20000, 'a');
        QVERIFY(UpdateRelease::parse(answer, current, u"example.test"_qs).has_value());
        // Counted in characters, not bytes: 20,000 accented letters still pass.
        std::string accented;
        // An accented letter takes two bytes in UTF-8, so this text is 40,000 bytes long and a
        // limit of 20,000 bytes would refuse it.
        for (int i = 0; i < 20000; ++i)
            accented += "é";
        answer["notes"] = accented;
        QVERIFY(UpdateRelease::parse(answer, current, u"example.test"_qs).has_value());
        answer["notes"] = std::string(20001, 'a');
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 UpdateRelease::parse(answer, current, u"example.test"_qs));
    }
};

QTEST_GUILESS_MAIN(UpdateReleaseTest)
#include "update_release_test.moc"
