// SPDX-License-Identifier: GPL-3.0-or-later
#include "models/connection_invitation.h"
#include "errors.h"

#include <QTest>

namespace {
// Checks how a pairing link or a typed code becomes a connection invitation, and which message a
// refusal carries. Each _data slot fills a table that Qt Test feeds to the slot of the same name,
// one run per row. One column holds either the expected value or the expected error text: a
// returned value is compared in the try block, a FormatError's message in the catch block, so an
// outcome of the wrong kind fails too. The message constants must match the thrown text exactly.
const QString kToken43 = u"Abc_DEF-ghi0123456789abcdefghijKLMNOPQRSTUV"_qs;  // 43 characters
const QString kNotALink = u"Ce lien n’est pas un lien de connexion Brivel Print."_qs;
const QString kIncomplete = u"Lien de connexion incomplet."_qs;
const QString kBadCode = u"Saisir les 12 caractères du code affiché dans Brivel."_qs;
const QString kBadAddress = u"Saisir l’URL HTTPS de l’instance Brivel, sans chemin."_qs;
}  // namespace

class ConnectionInvitationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests if it fails. The rows for 42 and 44
    // characters are cut from or added to this token, so they test the limits only while it has
    // exactly 43.
    void initTestCase() { QCOMPARE(kToken43.size(), 43); }

    void normalizeCode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // the code, or the error message
        QTest::addRow("already normal") << u"ABCDEFGHJKMN"_qs << u"ABCDEFGHJKMN"_qs;
        QTest::addRow("lower case with hyphens") << u"abcd-efgh-jkmn"_qs << u"ABCDEFGHJKMN"_qs;
        QTest::addRow("spaces") << u"ABCD EFGH JKMN"_qs << u"ABCDEFGHJKMN"_qs;
        QTest::addRow("look-alikes O I L") << u"OILABCDEFGHJ"_qs << u"011ABCDEFGHJ"_qs;
        QTest::addRow("lower look-alikes") << u"oilabcdefghj"_qs << u"011ABCDEFGHJ"_qs;
        // Twelve characters, so the length is right and the U alone causes the refusal.
        QTest::addRow("contains U") << u"ABCDEFGHJKMU"_qs << kBadCode;
        QTest::addRow("11 characters") << u"ABCDEFGHJKM"_qs << kBadCode;
        QTest::addRow("13 characters") << u"ABCDEFGHJKMNP"_qs << kBadCode;
        // Spaces and hyphens may separate the groups, but a tab is not dropped, although twelve
        // valid letters remain around it.
        QTest::addRow("tab between groups") << u"ABCD\tEFGH\tJKMN"_qs << kBadCode;
        // The code itself is not trimmed of line ends; parse() does accept one after a whole link.
        QTest::addRow("trailing line feed") << u"ABCDEFGHJKMN\n"_qs << kBadCode;
        QTest::addRow("empty") << QString() << kBadCode;
    }
    void normalizeCode() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        try {
            QCOMPARE(ConnectionInvitation::normalizeCode(text), expected);
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), expected);
        }
    }

    void parse_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("instance");  // expected instance, or the error message
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("firm");  // "-" for none
        QTest::addColumn<QString>("device");
        // Ends right after "pairing_token=", so a row appends its token first and any further
        // parameters after it.
        const QString base =
            u"rirazirizez://connect?instance=brivel.example.test&pairing_token="_qs;
        const QString origin = u"https://brivel.example.test"_qs;
        // Mixed case, the underscore and the hyphen must survive: a token of 43 characters is not
        // normalized as a code is.
        QTest::addRow("link token unchanged")
            << base + kToken43 << origin << kToken43 << u"-"_qs << u"-"_qs;
        QTest::addRow("code lower case with hyphens")
            << base + u"abcd-efgh-jkmn"_qs << origin << u"ABCDEFGHJKMN"_qs << u"-"_qs << u"-"_qs;
        // The query's plus signs decode to spaces, which the code's normalization then drops.
        QTest::addRow("plus as space in code")
            << base + u"ABCD+EFGH+JKMN"_qs << origin << u"ABCDEFGHJKMN"_qs << u"-"_qs << u"-"_qs;
        // One character short of a token, the value is treated as a typed code and gets the code's
        // message, not the one for a bad link.
        QTest::addRow("42-character token is a bad code")
            << base + kToken43.left(42) << kBadCode << QString() << QString() << QString();
        QTest::addRow("44-character token is a bad code")
            << base + kToken43 + u"A"_qs << kBadCode << QString() << QString() << QString();
        // The first firm decodes to "Dupont & Fils" but is replaced by the later one; both + and
        // %20 stand for a space.
        QTest::addRow("firm and device decoded, last one counts")
            << base + kToken43 + u"&firm=Dupont+%26+Fils&device=Poste%201&firm=Atelier%20Sud"_qs
            << origin << kToken43 << u"Atelier Sud"_qs << u"Poste 1"_qs;
        QTest::addRow("encoded instance with port")
            << u"rirazirizez://connect?pairing_token="_qs + kToken43 +
                   u"&instance=https%3A%2F%2FBrivel.Example.test%3A8443%2F"_qs
            << u"https://brivel.example.test:8443"_qs << kToken43 << u"-"_qs << u"-"_qs;
        QTest::addRow("capital scheme and host")
            << u"RIRAZIRIZEZ://CONNECT?instance=brivel.example.test&pairing_token="_qs + kToken43
            << origin << kToken43 << u"-"_qs << u"-"_qs;
        QTest::addRow("other accepted scheme")
            << u"BrivelPrint://connect?instance=brivel.example.test&pairing_token="_qs + kToken43
            << origin << kToken43 << u"-"_qs << u"-"_qs;
        QTest::addRow("surrounding white space")
            << u"  "_qs + base + kToken43 + u"\n"_qs << origin << kToken43 << u"-"_qs << u"-"_qs;
        QTest::addRow("unknown parameter ignored")
            << base + kToken43 + u"&utm=x"_qs << origin << kToken43 << u"-"_qs << u"-"_qs;
        QTest::addRow("other scheme")
            << u"https://connect?instance=brivel.example.test&pairing_token="_qs + kToken43
            << kNotALink << QString() << QString() << QString();
        QTest::addRow("wrong host")
            << u"rirazirizez://pair?instance=brivel.example.test&pairing_token="_qs + kToken43
            << kNotALink << QString() << QString() << QString();
        QTest::addRow("path after host")
            << u"rirazirizez://connect/x?instance=brivel.example.test&pairing_token="_qs + kToken43
            << kNotALink << QString() << QString() << QString();
        // Even an empty fragment, a bare # at the end, makes the link invalid.
        QTest::addRow("fragment") << base + kToken43 + u"#"_qs << kNotALink << QString()
                                  << QString() << QString();
        QTest::addRow("user information")
            << u"rirazirizez://me@connect?instance=brivel.example.test&pairing_token="_qs + kToken43
            << kNotALink << QString() << QString() << QString();
        QTest::addRow("not a link at all")
            << u"bonjour"_qs << kNotALink << QString() << QString() << QString();
        QTest::addRow("no instance") << u"rirazirizez://connect?pairing_token="_qs + kToken43
                                     << kIncomplete << QString() << QString() << QString();
        // A repeated token is refused even when both values are equal, unlike a repeated firm,
        // where the last one counts.
        QTest::addRow("token twice") << base + kToken43 + u"&pairing_token="_qs + kToken43
                                     << kIncomplete << QString() << QString() << QString();
        // Scheme and host are right, so the link is recognised and reported as incomplete rather
        // than as no link.
        QTest::addRow("no query") << u"rirazirizez://connect"_qs << kIncomplete << QString()
                                  << QString() << QString();
        // The token is valid, so the refusal comes from the address alone: http is not accepted in
        // place of https.
        QTest::addRow("http instance with a valid token")
            << u"rirazirizez://connect?instance=http%3A%2F%2Fbrivel.example.test&pairing_token="_qs +
                   kToken43
            << kBadAddress << QString() << QString() << QString();
    }
    // A missing firm or device is compared as "-", which keeps it apart from one that is present
    // but empty. In the refused rows the last three columns are not looked at once parse() throws.
    void parse() {
        QFETCH(QString, link);
        QFETCH(QString, instance);
        QFETCH(QString, token);
        QFETCH(QString, firm);
        QFETCH(QString, device);
        try {
            const auto invitation = ConnectionInvitation::parse(link);
            QCOMPARE(invitation.instance, instance);
            QCOMPARE(invitation.pairingToken, token);
            QCOMPARE(invitation.firm.value_or(u"-"_qs), firm);
            QCOMPARE(invitation.device.value_or(u"-"_qs), device);
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), instance);
        }
    }

    // Both arguments of the first call are wrong, so the message shows which one is checked first:
    // the address.
    void fromCodeRefusesAddressFirst() {
        try {
            ConnectionInvitation::fromCode(u"http://brivel.example.test"_qs, u"U"_qs);
            // Without this line a call that throws nothing would pass unnoticed.
            QFAIL("accepted");
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), kBadAddress);
        }
        const auto invitation =
            ConnectionInvitation::fromCode(u" brivel.example.test "_qs, u"abcd efgh jkmn"_qs);
        QCOMPARE(invitation.instance, u"https://brivel.example.test"_qs);
        QCOMPARE(invitation.pairingToken, u"ABCDEFGHJKMN"_qs);
        QVERIFY(!invitation.firm && !invitation.device);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ConnectionInvitationTest)
#include "connection_invitation_test.moc"
