// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/notice_text.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Runs NoticeText::split() over a table of French messages and checks the two strings it returns:
// the readable sentence and the technical detail cut out of it. Qt Test pairs split_data() with
// split() by name and runs split() once per row, so a new message form needs only a new row. The
// expected detail is either empty or starts with “Détail technique : ”, with several parts joined
// by “ · ”.
class NoticeTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void split_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("detail");
        // clang-format off
        QTest::addRow("usb code")
            << u"Connexion USB interrompue ou indisponible (-7). Vérifier le câble et l’alimentation."_s
            << u"Connexion USB interrompue ou indisponible. Vérifier le câble et l’alimentation."_s
            << u"Détail technique : -7"_s;
        QTest::addRow("general error")
            << u"Exception: L’intégrité du PDF n’a pas pu être vérifiée."_s
            << u"L’intégrité du PDF n’a pas pu être vérifiée."_s
            << u""_s;
        QTest::addRow("state error")
            << u"Bad state: La connexion du résultat en attente n’est plus connue."_s
            << u"La connexion du résultat en attente n’est plus connue."_s
            << u""_s;
        // Two prefixes come off here, “Exception: ” and then “Erreur réseau : ”. The text after
        // them becomes the detail and the networkSentence constant takes its place, so rewording
        // that constant does not break this row.
        QTest::addRow("network library text")
            << u"Exception: Erreur réseau : Échec du handshake SSL"_s
            << NoticeText::networkSentence
            << u"Détail technique : Échec du handshake SSL"_s;
        QTest::addRow("network library sentence")
            << u"Erreur réseau : Le handshake SSL a échoué: The certificate is self-signed, and untrusted."_s
            << NoticeText::networkSentence
            << u"Détail technique : Le handshake SSL a échoué: The certificate is self-signed, and untrusted."_s;
        QTest::addRow("printer stopped taking")
            << u"L’imprimante a cessé de prendre l’étiquette (-7). Vérifier la sortie papier."_s
            << u"L’imprimante a cessé de prendre l’étiquette. Vérifier la sortie papier."_s
            << u"Détail technique : -7"_s;
        // The same prefix as in the two library rows, but what follows is already a readable
        // sentence, so the message stays whole, prefix included, and gives no detail.
        QTest::addRow("network sentence of ours")
            << u"Erreur réseau : Le serveur n’a pas répondu dans le délai imparti."_s
            << u"Erreur réseau : Le serveur n’a pas répondu dans le délai imparti."_s
            << u""_s;
        QTest::addRow("channel code")
            << u"Impression refusée par l’imprimante. (print_error)"_s
            << u"Impression refusée par l’imprimante."_s
            << u"Détail technique : print_error"_s;
        // No parentheses mark this detail: it follows “ · ” and ends at the full stop, so the file
        // name before it and the sentence after it must both survive the cut.
        QTest::addRow("encoder name")
            << u"Étiquette refusée : etiquette.pdf · 130B-white1-v2. Vérifier le PDF."_s
            << u"Étiquette refusée : etiquette.pdf. Vérifier le PDF."_s
            << u"Détail technique : 130B-white1-v2"_s;
        QTest::addRow("two details")
            << u"Exception: Brivel indisponible (503). Lecture du PDF impossible (xref)."_s
            << u"Brivel indisponible. Lecture du PDF impossible."_s
            << u"Détail technique : 503 · xref"_s;
        // The finding after “Constaté : ” comes first in the detail and the code in parentheses
        // second, although the message has them the other way round.
        QTest::addRow("what a label was found to be")
            << u"Le PDF doit être en portrait, au format 100 × 150 mm ou 4 × 6 pouces, sans rotation. (print_error) · Constaté : page en paysage (148 × 105 mm)"_s
            << u"Le PDF doit être en portrait, au format 100 × 150 mm ou 4 × 6 pouces, sans rotation."_s
            << u"Détail technique : page en paysage (148 × 105 mm) · print_error"_s;
        QTest::addRow("plain sentence")
            << u"Papier épuisé signalé par l’imprimante. Recharger puis confirmer le papier."_s
            << u"Papier épuisé signalé par l’imprimante. Recharger puis confirmer le papier."_s
            << u""_s;
        QTest::addRow("order numbers stay")
            << u"La commande « 2026-01040 » a déjà été transmise."_s
            << u"La commande « 2026-01040 » a déjà été transmise."_s
            << u""_s;
        // Cutting the code out would leave no sentence, so the message stays as it is, parentheses
        // included, and the detail is empty.
        QTest::addRow("nothing but a code")
            << u"(-7)"_s
            << u"(-7)"_s
            << u""_s;
        // clang-format on
    }
    void split() {
        QFETCH(QString, message);
        const NoticeText text = NoticeText::split(message);
        QTEST(text.sentence, "sentence");
        QTEST(text.detail, "detail");
    }
};

QTEST_GUILESS_MAIN(NoticeTextTest)
#include "notice_text_test.moc"
