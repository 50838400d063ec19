// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/sample_label.h"

#include "label/pdf_content.h"

#include <QCryptographicHash>
#include <QStringList>
#include <string>

namespace {

// Draws a label as PDF drawing operators and wraps them in a one-page document. The number passed
// to make() alone decides the recipient, carrier, reference and weight, so the same number gives
// the same label content. The bars follow from the reference through its digest. Lengths are in
// points, 72 to the inch, hence this factor for millimetres.
constexpr double kPointsPerMM = 72.0 / 25.4;

struct Person {
    const char16_t* name;
    const char16_t* street;
    const char16_t* city;
};

constexpr Person kRecipients[] = {
    {u"Léa Martin", u"12 rue des Lilas", u"69003 Lyon"},
    {u"Hugo Bernard", u"4 place du Marché", u"33000 Bordeaux"},
    {u"Chloé Dubois", u"27 avenue Jean Jaurès", u"31000 Toulouse"},
    {u"Lucas Petit", u"8 impasse des Érables", u"44000 Nantes"},
    {u"Emma Leroy", u"103 boulevard Voltaire", u"75011 Paris"},
    {u"Nathan Moreau", u"6 chemin de la Forêt", u"67000 Strasbourg"},
    {u"Inès Fournier", u"15 quai Saint-Pierre", u"13002 Marseille"},
};

// Seven recipients and three carriers share no common factor, so a pairing of the two comes back
// only after 21 numbers.
constexpr const char16_t* kCarriers[] = {u"Colissimo", u"Chronopost", u"Mondial Relay"};

// A bar code look-alike drawn from the digest of the reference: black bars of 1 to 3 units.
std::string bars(const QString& reference, double x, double y, double height) {
    const QByteArray digest =
        QCryptographicHash::hash(reference.toUtf8(), QCryptographicHash::Sha256);
    const double unit = 0.375 * kPointsPerMM;  // three printer dots
    std::string drawing;
    double at = x;
    for (int i = 0; i < 40; ++i) {
        // The digest has 32 bytes for 40 bars; adding the index keeps the last eight from simply
        // repeating the first eight.
        const auto byte = static_cast<unsigned char>(digest.at(i % digest.size()) + i);
        // For a byte of 7, 7 % 3 is 1, giving a bar of 2 units, and (7 >> 2) % 2 is 1, giving a
        // gap of 2 units.
        const double bar = unit * (1 + byte % 3);
        const double gap = unit * (1 + (byte >> 2) % 2);
        drawing += label::pdfFilledRectangle(at, y, bar, height);
        at += bar + gap;
    }
    return drawing;
}

}  // namespace

SampleLabel SampleLabel::make(int number) {
    // The unsigned cast keeps the index in range for a negative number too. Number 9 takes index 2
    // here and carrier index 0 below.
    const Person& person = kRecipients[static_cast<unsigned>(number) % std::size(kRecipients)];
    const QString carrier =
        QString::fromUtf16(kCarriers[static_cast<unsigned>(number) % std::size(kCarriers)]);
    // Padded with zeros to five digits: number 3 gives "CMD-2026-01043".
    const QString reference = QStringLiteral("CMD-2026-%1").arg(1040 + number, 5, 10, QChar(u'0'));
    const QString name = QString::fromUtf16(person.name);
    const QString city = QString::fromUtf16(person.city);
    // Runs from 0.35 to 2.51 in nine steps, then starts again.
    const double weight = 0.35 + (number % 9) * 0.27;

    const double w = 100.0 * kPointsPerMM;
    const double h = 150.0 * kPointsPerMM;
    // Black for strokes and fills, with lines one point wide.
    std::string content = "0 G 0 g 1 w\n";
    // PDF coordinates start at the bottom left, so `h - n` places an item n points below the top
    // edge.
    content += label::pdfStrokedRectangle(8, 8, w - 16, h - 16);
    content += label::pdfText("F2", 16, 20, h - 38, carrier);
    content += label::pdfText(
        "F1", 9, 20, h - 54,
        QStringLiteral("Expéditeur : Atelier Brivel · 3 rue du Port · 56100 Lorient"));
    content += label::pdfStrokedLine(20, h - 64, w - 20, h - 64);
    content += label::pdfText("F1", 10, 20, h - 86, QStringLiteral("Destinataire"));
    content += label::pdfText("F2", 18, 20, h - 110, name);
    content += label::pdfText("F1", 14, 20, h - 130, QString::fromUtf16(person.street));
    content += label::pdfText("F2", 16, 20, h - 152, city);
    content +=
        label::pdfText("F1", 11, 20, h - 180,
                       QStringLiteral("Commande %1 · %2 kg")
                           .arg(reference, QString::number(weight, 'f', 2).replace(u'.', u',')));
    content += label::pdfText("F1", 11, 20, h - 196, QStringLiteral("Colis 1/1 · Ne pas plier"));
    content += label::pdfStrokedRectangle(20, 60, w - 40, 140);
    // At most 40 × 5 units, about 213 points, so the bars starting at 32 end before the frame's
    // right side at about 263.
    content += bars(reference, 32, 100, 85);
    content += label::pdfText("F2", 12, 32, 78, reference);
    content += label::pdfText("F1", 8, 20, 30,
                              QStringLiteral("Étiquette de démonstration · Brivel Print"));

    return SampleLabel{
        reference,
        name + QStringLiteral(" · ") + city,
        label::onePagePDF(w, h, content, {{"/F1", "/Helvetica"}, {"/F2", "/Helvetica-Bold"}}),
        carrier,
    };
}
