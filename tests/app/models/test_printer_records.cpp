// SPDX-License-Identifier: GPL-3.0-or-later
#include "errors.h"
#include "models/printer.h"
#include "support/channel_value_text.h"

#include <QTest>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

// Checks how the maps received from the printer channel are turned into LocalPrinter,
// PreparedLabel and PrintReceipt records. Each table starts from one complete sample map and
// changes a key or two through with(), so a row shows the effect of that change alone. The
// expected column is an optional: a record means fromMap() must return an equal one, an empty
// optional means it must throw TypeError. The sample maps are constants shared by all the rows, so
// with() builds a new map instead of changing them.
Q_DECLARE_METATYPE(std::optional<LocalPrinter>)
Q_DECLARE_METATYPE(std::optional<PreparedLabel>)
Q_DECLARE_METATYPE(std::optional<PrintReceipt>)

namespace {

// A reply map with one key set, replaced or (with a Remove value) taken out.
struct Remove {};

// Copies the entries one by one and treats the named key apart: a ChannelValue replaces its value,
// a Remove leaves it out, and a key not found is added at the end of the walk. Calls can be nested
// to change two keys. Passing ChannelValue() keeps the key with a null value, which is a different
// case from removing it.
Map with(Map map, const QString& key, std::variant<ChannelValue, Remove> value) {
    Map result;
    // Keeps a key that was already replaced from being inserted a second time after the loop.
    bool seen = false;
    for (const auto& [entryKey, entryValue] : map) {
        if (entryKey == ChannelValue(key)) {
            seen = true;
            // For a Remove this pointer is null, nothing is inserted and the key is gone from the
            // result.
            if (const auto* replacement = std::get_if<ChannelValue>(&value)) {
                result.insert(entryKey, *replacement);
            }
        } else {
            result.insert(entryKey, entryValue);
        }
    }
    if (!seen) {
        if (const auto* added = std::get_if<ChannelValue>(&value)) {
            result.insert(key, *added);
        }
    }
    return result;
}

// Every key is filled, so that each row can spoil one of them. The identity has no counterpart in
// the expected record.
const Map printer = {
    {u"id"_s, u"336592896"_s},    {u"name"_s, u"MUNBYN RealWriter 130B"_s},
    {u"accessible"_s, true},      {u"issue"_s, u"Capot ouvert"_s},
    {u"identity"_s, u"MFG:X;"_s}, {u"error"_s, u"Accès refusé."_s},
};

// The length 4 given to the preview counts the byte 0x89 and the letters P, N and G.
const Map label = {
    {u"id"_s, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s},
    {u"name"_s, u"Étiquette Brivel · 130B-white1-v2"_s},
    {u"widthMM"_s, 101.6},
    {u"heightMM"_s, 152.4},
    {u"preview"_s, QByteArray("\x89PNG", 4)},
};

// The byte count is the largest unsigned 32-bit number, too big for a signed 32-bit integer, hence
// the qint64.
const Map receipt = {
    {u"state"_s, u"submitted_to_device"_s},
    {u"attemptID"_s, u"A1B2"_s},
    {u"bytes"_s, qint64(4294967295)},
    {u"error"_s, u""_s},
};

}  // namespace

class TestPrinterRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localPrinter_data();
    void localPrinter();
    void preparedLabel_data();
    void preparedLabel();
    void printReceipt_data();
    void printReceipt();
};

void TestPrinterRecords::localPrinter_data() {
    QTest::addColumn<ChannelValue>("reply");
    QTest::addColumn<std::optional<LocalPrinter>>("expected");

    // The error comes before the issue here, the reverse of the sample map. Both are strings, so
    // swapping them would still compile.
    const LocalPrinter full{u"336592896"_s, u"MUNBYN RealWriter 130B"_s, true, u"Accès refusé."_s,
                            u"Capot ouvert"_s};
    // The record expected when error and issue are missing or null: both become empty strings.
    LocalPrinter bare = full;
    bare.error.clear();
    bare.issue.clear();
    // Empty on purpose: a row with this value expects a TypeError.
    const std::optional<LocalPrinter> typeError;

    // clang-format off
    QTest::addRow("full")                 << ChannelValue(printer) << std::optional(full);
    QTest::addRow("no error, no issue")   << ChannelValue(with(with(printer, u"error"_s, Remove{}), u"issue"_s, Remove{})) << std::optional(bare);
    // The keys are present with a null value, which must read the same as missing keys.
    QTest::addRow("null error and issue") << ChannelValue(with(with(printer, u"error"_s, ChannelValue()), u"issue"_s, ChannelValue())) << std::optional(bare);
    QTest::addRow("id missing")           << ChannelValue(with(printer, u"id"_s, Remove{})) << typeError;
    // The same digits as the sample's id, but as a number: it is refused, not converted to text.
    QTest::addRow("id as integer")        << ChannelValue(with(printer, u"id"_s, 336592896)) << typeError;
    QTest::addRow("name null")            << ChannelValue(with(printer, u"name"_s, ChannelValue())) << typeError;
    QTest::addRow("accessible missing")   << ChannelValue(with(printer, u"accessible"_s, Remove{})) << typeError;
    // An integer does not pass for a boolean.
    QTest::addRow("accessible as 1")      << ChannelValue(with(printer, u"accessible"_s, 1)) << typeError;
    // The error may be missing or null, but a value of another type is still refused; false does
    // not count as "none".
    QTest::addRow("error as boolean")     << ChannelValue(with(printer, u"error"_s, false)) << typeError;
    QTest::addRow("issue as list")        << ChannelValue(with(printer, u"issue"_s, List{})) << typeError;
    // The list holds a valid printer map, yet the reply itself must be the map.
    QTest::addRow("not a map")            << ChannelValue(List{printer}) << typeError;
    QTest::addRow("null")                 << ChannelValue() << typeError;
    // clang-format on
}

// The throwing branch fails both when nothing is thrown and when the exception is of another type.
void TestPrinterRecords::localPrinter() {
    QFETCH(ChannelValue, reply);
    QFETCH(std::optional<LocalPrinter>, expected);
    if (expected) {
        QCOMPARE(LocalPrinter::fromMap(reply), *expected);
    } else {
        QVERIFY_THROWS_EXCEPTION(TypeError, LocalPrinter::fromMap(reply));
    }
}

void TestPrinterRecords::preparedLabel_data() {
    QTest::addColumn<ChannelValue>("reply");
    QTest::addColumn<std::optional<PreparedLabel>>("expected");

    // The preview comes before the two sizes here, whereas it is last in the sample map.
    const PreparedLabel full{u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s,
                             u"Étiquette Brivel · 130B-white1-v2"_s, QByteArray("\x89PNG", 4),
                             101.6, 152.4};
    PreparedLabel whole = full;
    whole.widthMM = 100;
    whole.heightMM = 150;
    const std::optional<PreparedLabel> typeError;

    // clang-format off
    QTest::addRow("doubles")            << ChannelValue(label) << std::optional(full);
    // Whole sizes may arrive as integers of either width: the int 100 and the qint64 150 must read
    // as 100.0 and 150.0.
    QTest::addRow("integer sizes")      << ChannelValue(with(with(label, u"widthMM"_s, 100), u"heightMM"_s, qint64(150))) << std::optional(whole);
    QTest::addRow("id missing")         << ChannelValue(with(label, u"id"_s, Remove{})) << typeError;
    QTest::addRow("name missing")       << ChannelValue(with(label, u"name"_s, Remove{})) << typeError;
    QTest::addRow("preview missing")    << ChannelValue(with(label, u"preview"_s, Remove{})) << typeError;
    // A list of numbers is not taken as bytes, even though 0x89 and 0x50 are the first two bytes
    // of the sample preview.
    QTest::addRow("preview as list")    << ChannelValue(with(label, u"preview"_s, List{0x89, 0x50})) << typeError;
    QTest::addRow("preview as text")    << ChannelValue(with(label, u"preview"_s, u"\u0089PNG"_s)) << typeError;
    QTest::addRow("widthMM as text")    << ChannelValue(with(label, u"widthMM"_s, u"101.6"_s)) << typeError;
    QTest::addRow("heightMM missing")   << ChannelValue(with(label, u"heightMM"_s, Remove{})) << typeError;
    QTest::addRow("heightMM null")      << ChannelValue(with(label, u"heightMM"_s, ChannelValue())) << typeError;
    // clang-format on
}

void TestPrinterRecords::preparedLabel() {
    QFETCH(ChannelValue, reply);
    QFETCH(std::optional<PreparedLabel>, expected);
    if (expected) {
        QCOMPARE(PreparedLabel::fromMap(reply), *expected);
    } else {
        QVERIFY_THROWS_EXCEPTION(TypeError, PreparedLabel::fromMap(reply));
    }
}

void TestPrinterRecords::printReceipt_data() {
    QTest::addColumn<ChannelValue>("reply");
    QTest::addColumn<std::optional<PrintReceipt>>("expected");

    // Built from state, attempt identifier and error; the sample's byte count has no place in it.
    const PrintReceipt sent{AttemptState::SubmittedToDevice, u"A1B2"_s, u""_s};
    // A state the application does not know is read as the careful one.
    const PrintReceipt unknown{AttemptState::NeedsReview, u"A1B2"_s, u""_s};
    const std::optional<PrintReceipt> typeError;

    // clang-format off
    QTest::addRow("submitted")          << ChannelValue(receipt) << std::optional(sent);
    // Text in place of the number changes nothing, and neither does the missing key in the next
    // row: the byte count is neither read nor checked.
    QTest::addRow("bytes not read")     << ChannelValue(with(receipt, u"bytes"_s, u"not a number"_s)) << std::optional(sent);
    QTest::addRow("bytes missing")      << ChannelValue(with(receipt, u"bytes"_s, Remove{})) << std::optional(sent);
    QTest::addRow("needs review")       << ChannelValue(with(with(receipt, u"state"_s, u"needs_review"_s), u"error"_s, u"Transfert USB interrompu."_s))
                                        << std::optional(PrintReceipt{AttemptState::NeedsReview, u"A1B2"_s, u"Transfert USB interrompu."_s});
    QTest::addRow("failed before send") << ChannelValue(with(receipt, u"state"_s, u"failed_before_send"_s))
                                        << std::optional(PrintReceipt{AttemptState::FailedBeforeSend, u"A1B2"_s, u""_s});
    // An unknown word gives NeedsReview instead of an exception, so the rest of the receipt is
    // still available.
    QTest::addRow("state unknown")      << ChannelValue(with(receipt, u"state"_s, u"jammed"_s)) << std::optional(unknown);
    // States are matched with their exact case, so capitals make a known state an unknown one.
    QTest::addRow("state in capitals")  << ChannelValue(with(receipt, u"state"_s, u"SUBMITTED_TO_DEVICE"_s)) << std::optional(unknown);
    // Here the error is required, and an empty string means none; in a printer's map the key may
    // be missing or null.
    QTest::addRow("error missing")      << ChannelValue(with(receipt, u"error"_s, Remove{})) << typeError;
    QTest::addRow("error null")         << ChannelValue(with(receipt, u"error"_s, ChannelValue())) << typeError;
    QTest::addRow("attemptID missing")  << ChannelValue(with(receipt, u"attemptID"_s, Remove{})) << typeError;
    // The tolerance for unknown states covers text only: a number is a TypeError.
    QTest::addRow("state as integer")   << ChannelValue(with(receipt, u"state"_s, 2)) << typeError;
    // clang-format on
}

void TestPrinterRecords::printReceipt() {
    QFETCH(ChannelValue, reply);
    QFETCH(std::optional<PrintReceipt>, expected);
    if (expected) {
        QCOMPARE(PrintReceipt::fromMap(reply), *expected);
    } else {
        QVERIFY_THROWS_EXCEPTION(TypeError, PrintReceipt::fromMap(reply));
    }
}

// The private slots are found through the moc file included below, which is needed because the
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestPrinterRecords)
#include "test_printer_records.moc"
