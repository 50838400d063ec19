// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/channel_error.h"
#include "channel/standard_codec.h"
#include "support/channel_value_text.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using List = ChannelValue::List;
using Map = ChannelValue::Map;

#if !defined(__SANITIZE_ADDRESS__)
// Checks StandardCodec against exact bytes, round trips and malformed input, for bare values,
// method calls and reply envelopes. Data rows supply values or hex messages, which the tests
// encode, decode or expect to be refused with CodecError. To bound what a refusal costs, the
// program replaces malloc with a version that adds up requested sizes while an AllocationCount
// lives, then passes the request to this glibc function. Under the address sanitizer the
// replacement and the cost check are left out. Random mutations with a fixed seed and every
// truncation of one rich message complete the hostile inputs.
extern "C" void* __libc_malloc(std::size_t size);
#endif

namespace {

// Spaces in the literal only group its fields: "08 03 010203" gives the five bytes 08 03 01 02 03.
QByteArray hex(const char* digits) {
    return QByteArray::fromHex(QByteArray(digits).replace(' ', ""));
}

// A map whose values cover every kind, nested, for tests that want one rich message.
ChannelValue richValue() {
    return Map{
        {u"printerID"_s, u"1234"_s},
        {u"accessible"_s, true},
        {u"widthMM"_s, 101.6},
        {u"bytes"_s, QByteArray("\x25\x50\x44\x46", 4)},
        {u"count"_s, qint64(1) << 40},
        {u"nested"_s, Map{{u"list"_s, List{1, u"Étiquette · 130B"_s, ChannelValue()}}}},
        {u"ints"_s, ChannelValue::int32Array({-1, 7})},
        {u"longs"_s, ChannelValue::int64Array({std::numeric_limits<qint64>::min()})},
        {u"doubles"_s, ChannelValue::float64Array({0.5, -2.0})},
        {u"empty"_s, Map{}},
        {u"false"_s, false},
    };
}

// A message of `total` bytes whose nested lists each claim every byte that follows them; the
// innermost one then holds an unknown tag. Nothing in it decodes, but each count passes the
// check against the bytes that remain.
QByteArray claimsEveryByte(qsizetype total) {
    QByteArray bytes;
    // Stays one level below maxDepth, so that the depth limit is not what refuses the message.
    // Each level writes 6 bytes, so total must exceed 6 × (maxDepth − 1).
    for (int level = 0; level < StandardCodec::maxDepth - 1; ++level) {
        // Tag 0c opens a list, and ff says that its count follows as four little-endian bytes.
        bytes += hex("0c ff");
        char count[4];
        // The 4 leaves out the count itself. With a total of 8 MiB, the first level has written 2
        // bytes and claims 8388608 − 2 − 4 = 8388602 items, exactly the bytes that follow, at one
        // byte for the smallest item.
        qToLittleEndian(quint32(total - bytes.size() - 4), count);
        bytes += QByteArray(count, 4);
    }
    bytes += hex("05");
    // The zeros would each decode as a null, but the unknown tag before them stops the decoder
    // first.
    bytes.resize(total, '\0');
    return bytes;
}

// Counts the bytes requested from malloc while it lives (the reservations of Qt's lists go
// there), so that a test can bound what decoding one message costs. Not under the address
// sanitizer, which has its own malloc.
std::atomic<bool> countingAllocations{false};
// A running sum of requested sizes. Nothing is subtracted when memory is freed, so it measures the
// total asked for, not the peak. It is atomic because malloc can be called from any thread.
std::atomic<std::size_t> allocatedBytes{0};

// Switches counting on for its own lifetime. The counters are global, so only one may live at a
// time: a second would reset the sum and stop the count for both when it ends.
class AllocationCount {
public:
    AllocationCount() {
        // Cleared before counting is switched on, so that no counted request is lost.
        allocatedBytes = 0;
        countingAllocations = true;
    }
    ~AllocationCount() { countingAllocations = false; }
    // A copy would switch counting off when destroyed, while the original was still in use.
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    std::size_t bytes() const { return allocatedBytes; }
};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Takes the place of the C library's malloc for the whole program. It must not allocate on its own
// account, since that would call it again; this is why it only touches atomics and then calls
// __libc_malloc.
extern "C" void* malloc(std::size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed)) {
        // Relaxed order is enough: the counter guards no other data, and only its sum matters.
        allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    }
    return __libc_malloc(size);
}
#endif

class TestStandardCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exactBytes_data();
    void exactBytes();
    void roundTrip_data();
    void roundTrip();
    void bytesAndIntegerListsStayDistinct();
    void integerPicksTheSmallestWidth();
    void malformed_data();
    void malformed();
    void everyTruncationIsRefused();
    void mutatedMessagesNeverCrash();
    void encoderRefusesTooDeepValues();
    void methodCall();
    void methodCallWithoutTextNameIsRefused();
    void successEnvelope();
    void errorEnvelope_data();
    void errorEnvelope();
    void malformedEnvelope_data();
    void malformedEnvelope();
    void channelErrorTextForm();
};

void TestStandardCodec::exactBytes_data() {
    QTest::addColumn<ChannelValue>("value");
    QTest::addColumn<QByteArray>("bytes");

    // clang-format off
    QTest::addRow("null")                 << ChannelValue()          << hex("00");
    QTest::addRow("true")                 << ChannelValue(true)      << hex("01");
    QTest::addRow("false")                << ChannelValue(false)     << hex("02");
    QTest::addRow("int32 -1")             << ChannelValue(-1)        << hex("03 ffffffff");
    // 2^31 is one more than the largest int32. The low byte comes first, so the 80 stands in the
    // fourth byte.
    QTest::addRow("int64 2^31")           << ChannelValue(qint64(1) << 31) << hex("04 0000008000000000");
    // The tag takes offset 0, so seven zero bytes bring the double to offset 8.
    QTest::addRow("double aligned to 8")  << ChannelValue(1.5)       << hex("06 00000000000000 000000000000f83f");
    // The size counts UTF-8 bytes, not characters: 1 for a, 3 for ’ and 2 for ×, in all 6.
    QTest::addRow("string ’×")            << ChannelValue(u"a’×"_s)  << hex("07 06 61 e28099 c397");
    QTest::addRow("empty string")         << ChannelValue(u""_s)     << hex("07 00");
    QTest::addRow("bytes")                << ChannelValue(QByteArray("\x01\x02\x03", 3)) << hex("08 03 010203");
    QTest::addRow("list of int32")        << ChannelValue(List{1, 2}) << hex("0c 02 03 01000000 03 02000000");
    // Alignment counts from the start of the message, not of the value: the double's tag is at
    // offset 5, so two zeros bring its content to offset 8.
    QTest::addRow("double after 5 bytes") << ChannelValue(List{u"x"_s, 2.0}) << hex("0c 02 07 01 78 06 0000 0000000000000040");
    // Array elements are aligned to their own width: after tag and count, two zeros reach offset 4
    // here, while the 8-byte elements of the next rows need six.
    QTest::addRow("int32 array")          << ChannelValue::int32Array({1}) << hex("09 01 0000 01000000");
    QTest::addRow("int64 array")          << ChannelValue::int64Array({-2}) << hex("0a 01 000000000000 feffffffffffffff");
    QTest::addRow("float64 array")        << ChannelValue::float64Array({1.5}) << hex("0b 01 000000000000 000000000000f83f");
    // Entries keep the order of insertion, b before a; sorting the keys would change the bytes.
    QTest::addRow("map in order")         << ChannelValue(Map{{u"b"_s, 1}, {u"a"_s, ChannelValue()}}) << hex("0d 02 07 01 62 03 01000000 07 01 61 00");
    // The last size that fits in the single byte. From 254 on, fe introduces two bytes, and from
    // 65536 on, ff introduces four; the rows sit on both sides of each step.
    QTest::addRow("size 253")             << ChannelValue(QByteArray(253, 'x')) << hex("08 fd") + QByteArray(253, 'x');
    QTest::addRow("size 254")             << ChannelValue(QByteArray(254, 'x')) << hex("08 fe fe00") + QByteArray(254, 'x');
    QTest::addRow("size 65535")           << ChannelValue(QByteArray(65535, 'x')) << hex("08 fe ffff") + QByteArray(65535, 'x');
    QTest::addRow("size 65536")           << ChannelValue(QByteArray(65536, 'x')) << hex("08 ff 00000100") + QByteArray(65536, 'x');
    // clang-format on
}

void TestStandardCodec::exactBytes() {
    QFETCH(ChannelValue, value);
    QFETCH(QByteArray, bytes);
    // Compared as spaced hex, so that a failure shows readable bytes.
    QCOMPARE(StandardCodec::encodeValue(value).toHex(' '), bytes.toHex(' '));
    QCOMPARE(StandardCodec::decodeValue(bytes), value);
}

void TestStandardCodec::roundTrip_data() {
    QTest::addColumn<ChannelValue>("value");

    constexpr qint32 int32Min = std::numeric_limits<qint32>::min();
    constexpr qint32 int32Max = std::numeric_limits<qint32>::max();
    constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
    constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
    constexpr double infinity = std::numeric_limits<double>::infinity();

    // clang-format off
    QTest::addRow("int32 min")            << ChannelValue(int32Min);
    QTest::addRow("int32 max")            << ChannelValue(int32Max);
    QTest::addRow("int32 zero")           << ChannelValue(0);
    QTest::addRow("int64 min")            << ChannelValue(int64Min);
    QTest::addRow("int64 max")            << ChannelValue(int64Max);
    QTest::addRow("int64 below int32")    << ChannelValue(qint64(int32Min) - 1);
    QTest::addRow("int64 above int32")    << ChannelValue(qint64(int32Max) + 1);
    QTest::addRow("uint32 max")           << ChannelValue(qint64(0xffffffffu));
    // The value would fit in an int32 but must come back as an int64: the codec keeps the width it
    // is given.
    QTest::addRow("int64 small")          << ChannelValue(qint64(5));
    QTest::addRow("double zero")          << ChannelValue(0.0);
    QTest::addRow("double 101.6")         << ChannelValue(101.6);
    QTest::addRow("double max")           << ChannelValue(std::numeric_limits<double>::max());
    QTest::addRow("double denormal")      << ChannelValue(std::numeric_limits<double>::denorm_min());
    QTest::addRow("double -infinity")     << ChannelValue(-infinity);
    // A NaN is not equal to itself as a double, so this row needs the comparison of two
    // ChannelValue objects to treat NaNs as equal.
    QTest::addRow("double NaN")           << ChannelValue(std::nan(""));
    QTest::addRow("string French")        << ChannelValue(u"Sélectionner l’imprimante, préparer le PDF…"_s);
    QTest::addRow("string size ×")        << ChannelValue(u"101,6 × 152,4 mm → « 4x6 »"_s);
    QTest::addRow("string outside BMP")   << ChannelValue(u"étiquette 🏷"_s);
    // Qt's UTF-8 decoding drops a leading byte order mark by default; here it is part of the text
    // and must survive.
    QTest::addRow("string leading BOM")   << ChannelValue(u"\uFEFFtexte"_s);
    QTest::addRow("string with NUL")      << ChannelValue(QString(u"a\0b"_s));
    // Each ’ takes 3 bytes, so the 300 characters make 900 bytes and need the two-byte size.
    QTest::addRow("string 300 chars")     << ChannelValue(QString(300, u'’'));
    QTest::addRow("bytes empty")          << ChannelValue(QByteArray());
    QTest::addRow("bytes all values")     << ChannelValue([] { QByteArray b; for (int i = 0; i < 256; ++i) b.append(char(i)); return b; }());
    QTest::addRow("list empty")           << ChannelValue(List{});
    QTest::addRow("list mixed")           << ChannelValue(List{ChannelValue(), true, 3, qint64(4), 5.5, u"six"_s});
    QTest::addRow("map empty")            << ChannelValue(Map{});
    QTest::addRow("map nested")           << richValue();
    // Keys may be any value, here an integer, a null and a list.
    QTest::addRow("map non-text keys")    << ChannelValue(Map().insert(1, u"one"_s).insert(ChannelValue(), true).insert(List{1}, 2.5));
    QTest::addRow("int32 array empty")    << ChannelValue::int32Array({});
    QTest::addRow("int32 array bounds")   << ChannelValue::int32Array({int32Min, 0, int32Max});
    QTest::addRow("int64 array bounds")   << ChannelValue::int64Array({int64Min, -1, int64Max});
    QTest::addRow("float64 array")        << ChannelValue::float64Array({-0.0, 1e-300, infinity});
    QTest::addRow("float64 array empty")  << ChannelValue::float64Array({});
    // One level below the limit: the round trip wraps it once more.
    QTest::addRow("list nested 63 deep")  << [] { ChannelValue v = 1; for (int i = 1; i < StandardCodec::maxDepth; ++i) v = List{v}; return v; }();
    // clang-format on
}

void TestStandardCodec::roundTrip() {
    QFETCH(ChannelValue, value);
    QCOMPARE(StandardCodec::decodeValue(StandardCodec::encodeValue(value)), value);
    QCOMPARE(StandardCodec::decodeValue(StandardCodec::encodeValue(value)).type(), value.type());

    // The same value behind every possible offset, so that each alignment case is crossed.
    for (int prefix = 0; prefix < 8; ++prefix) {
        // List header and string header take 2 bytes each, so the value's tag lands at offset 4 +
        // prefix, from 4 to 11, which meets every remainder modulo 8.
        const ChannelValue shifted = List{QString(prefix, u'a'), value};
        QCOMPARE(StandardCodec::decodeValue(StandardCodec::encodeValue(shifted)), shifted);
    }
    // The envelope byte in front shifts the value once more, this time through the envelope
    // functions.
    QCOMPARE(StandardCodec::decodeEnvelope(StandardCodec::encodeSuccessEnvelope(value)), value);
}

// The two values hold the same numbers, yet bytes and a list have different tags, and a receiver
// must be able to tell them apart. The same goes for 1 as int32 and as int64: both are integers,
// but they are not equal.
void TestStandardCodec::bytesAndIntegerListsStayDistinct() {
    const ChannelValue bytes = QByteArray("\x01\x02", 2);
    const ChannelValue list = List{1, 2};
    QVERIFY(bytes != list);
    QVERIFY(StandardCodec::decodeValue(StandardCodec::encodeValue(bytes)).isBytes());
    QVERIFY(StandardCodec::decodeValue(StandardCodec::encodeValue(list)).isList());
    QVERIFY(ChannelValue(1) != ChannelValue(qint64(1)));
    QVERIFY(ChannelValue(1).isInt() && ChannelValue(qint64(1)).isInt());
}

// Both int32 limits still give an int32. 0xffffffff, or 4294967295, has to become an int64 and
// stay positive rather than wrap to -1.
void TestStandardCodec::integerPicksTheSmallestWidth() {
    QVERIFY(ChannelValue::integer(std::numeric_limits<qint32>::max()).isInt32());
    QVERIFY(ChannelValue::integer(std::numeric_limits<qint32>::min()).isInt32());
    QVERIFY(ChannelValue::integer(qint64(0xffffffffu)).isInt64());
    QCOMPARE(ChannelValue::integer(qint64(0xffffffffu)).toInt(), qint64(0xffffffffu));
}

void TestStandardCodec::malformed_data() {
    QTest::addColumn<QByteArray>("bytes");

    QByteArray deep;
    // Runs maxDepth + 1 times, each pass opening a list of one item. With the null added after the
    // loop the message is complete, so its depth is the only reason to refuse it.
    for (int i = 0; i <= StandardCodec::maxDepth; ++i) {
        deep += hex("0c 01");
    }
    deep += hex("00");

    // clang-format off
    QTest::addRow("empty")                    << QByteArray();
    QTest::addRow("unknown tag 5")            << hex("05 00");
    QTest::addRow("unknown tag 14")           << hex("0e 00");
    QTest::addRow("unknown tag 255")          << hex("ff");
    QTest::addRow("int32 cut short")          << hex("03 0102");
    QTest::addRow("int64 cut short")          << hex("04 01020304050607");
    QTest::addRow("double padding cut")       << hex("06 0000");
    QTest::addRow("double value cut")         << hex("06 00000000000000 0000");
    QTest::addRow("size prefix cut")          << hex("07 fe 01");
    QTest::addRow("size uint32 cut")          << hex("08 ff 0000");
    QTest::addRow("string shorter than size") << hex("07 05 6162");
    // The size claims 4294967295 bytes where one follows; it must be checked against the remaining
    // bytes before any memory is set aside.
    QTest::addRow("string size 4 GiB")        << hex("07 ff ffffffff 61");
    QTest::addRow("bytes size 65535")         << hex("08 fe ffff 00");
    QTest::addRow("list count 4 G")           << hex("0c ff ffffffff 00");
    QTest::addRow("list missing items")       << hex("0c 03 00 00");
    QTest::addRow("map count 4 G")            << hex("0d ff ffffffff 00 00");
    QTest::addRow("map missing value")        << hex("0d 01 07 01 61");
    // The key "a" appears twice. Refusing the message avoids a silent choice between the two
    // values.
    QTest::addRow("map repeated key")         << hex("0d 02 07 01 61 00 07 01 61 01");
    // The count is 0x3fffffff; at 4 bytes each the elements would take 4294967292 bytes, while 5
    // bytes follow the count.
    QTest::addRow("int32 array count huge")   << hex("09 ff ffffff3f 00 01000000");
    QTest::addRow("int64 array count huge")   << hex("0a ff ffffff1f 000000 0100000000000000");
    QTest::addRow("float64 array cut")        << hex("0b 02 000000000000 000000000000f83f");
    // This row and the next three hold invalid UTF-8: a byte that never occurs, a two-byte
    // sequence cut after its first byte, an encoded surrogate, and a slash written in two bytes.
    // Each must be refused, not turned into replacement characters.
    QTest::addRow("UTF-8 invalid byte")       << hex("07 01 ff");
    QTest::addRow("UTF-8 cut sequence")       << hex("07 01 c3");
    QTest::addRow("UTF-8 surrogate")          << hex("07 03 eda080");
    QTest::addRow("UTF-8 overlong")           << hex("07 02 c0af");
    // The null is complete, but a message must end where its value ends.
    QTest::addRow("trailing byte")            << hex("00 00");
    QTest::addRow("trailing after map")       << hex("0d 00 ff");
    QTest::addRow("nesting too deep")         << deep;
    QTest::addRow("lists claiming 8 MiB each") << claimsEveryByte(8 << 20);
    // clang-format on
}

void TestStandardCodec::malformed() {
    QFETCH(QByteArray, bytes);
    // Byte 00 is the success envelope. The message is built before counting starts, so this copy
    // is not part of the measured cost.
    const QByteArray wrapped = hex("00") + bytes;
    [[maybe_unused]] std::size_t cost = 0;  // not checked under AddressSanitizer
    {
        const AllocationCount count;
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decodeValue(bytes));
        // Whatever wraps the bad value must refuse it too.
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decodeEnvelope(wrapped));
        // Read at the end of the scope, before the failure text below is formatted. The limit is
        // four times the message plus 64 KiB: 65544 bytes for a message of 2 bytes, and 33619968
        // for the 8 MiB one, far below what reserving for each nested claim would take.
        cost = count.bytes();
    }
#if !defined(__SANITIZE_ADDRESS__)
    // What a message only claims is not reserved: a refusal costs a few times the message.
    QVERIFY2(cost <= 4 * std::size_t(bytes.size()) + (64 << 10),
             qPrintable(QStringLiteral("%1 bytes allocated").arg(cost)));
#endif
}

void TestStandardCodec::everyTruncationIsRefused() {
    const QByteArray whole = StandardCodec::encodeMethodCall(u"print"_s, richValue());
    // Makes sure that the whole message decodes, so that each refusal below is due to the cut
    // alone.
    QCOMPARE(StandardCodec::decodeMethodCall(whole).arguments, richValue());
    for (qsizetype length = 0; length < whole.size(); ++length) {
        // A copy of exactly the prefix, so that an over-read leaves the buffer.
        const QByteArray prefix(whole.constData(), length);
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decodeMethodCall(prefix));
    }
}

void TestStandardCodec::mutatedMessagesNeverCrash() {
    const QByteArray whole = StandardCodec::encodeSuccessEnvelope(richValue());
    // The fixed seed gives the same mutations on every run, so a failure can be repeated.
    QRandomGenerator random(20240501);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray mutated = whole;
        // bounded(4) yields 0 to 3, hence one to four changes. A change may write the value
        // already there, so a round is not certain to damage the message.
        const int changes = 1 + random.bounded(4);
        for (int i = 0; i < changes; ++i) {
            mutated[random.bounded(int(mutated.size()))] = char(random.bounded(256));
        }
        if (random.bounded(4) == 0) {
            // The new length is at most the old one minus one, so a cut always removes something;
            // it may leave nothing at all.
            mutated.truncate(random.bounded(int(mutated.size())));
        }
        // Gives up spare capacity, so that a read past the last byte also leaves the allocation,
        // where a memory checker can notice it.
        mutated.squeeze();
        // A successful decode is fine too. An exception of another kind is not caught here and
        // fails the test.
        try {
            StandardCodec::decodeEnvelope(mutated);
        } catch (const CodecError&) {
            ++refused;
        } catch (const ChannelError&) {
            // A mutated envelope byte can turn the reply into a well-formed error.
        }
    }
    // Guards the test itself: if no mutation were ever refused, the loop would prove nothing.
    QVERIFY(refused > 0);
}

void TestStandardCodec::encoderRefusesTooDeepValues() {
    ChannelValue value = 1;
    // Wraps the 1 in maxDepth + 1 lists. The deepest round trip above, with its extra list, has
    // maxDepth and is accepted, so the two tests fix the limit from both sides.
    for (int i = 0; i <= StandardCodec::maxDepth; ++i) {
        value = List{value};
    }
    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::encodeValue(value));
}

void TestStandardCodec::methodCall() {
    const QByteArray bytes = StandardCodec::encodeMethodCall(u"printers"_s, ChannelValue());
    // A call is the method name as a string value, followed directly by the arguments, with no
    // envelope byte in front. Absent arguments are written as a null, the final 00.
    QCOMPARE(bytes.toHex(' '), hex("07 08 7072696e74657273 00").toHex(' '));
    const MethodCall call = StandardCodec::decodeMethodCall(
        StandardCodec::encodeMethodCall(u"calibration"_s, Map{{u"paper"_s, u"4x6"_s}}));
    QCOMPARE(call.method, u"calibration"_s);
    QCOMPARE(call.arguments, ChannelValue(Map{{u"paper"_s, u"4x6"_s}}));
}

void TestStandardCodec::methodCallWithoutTextNameIsRefused() {
    // The three refusals are a name that is the integer 1, a name "m" with no arguments after it,
    // and a complete call followed by one byte too many.
    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decodeMethodCall(hex("03 01000000 00")));
    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decodeMethodCall(hex("07 01 6d")));
    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decodeMethodCall(hex("07 01 6d 00 00")));
}

void TestStandardCodec::successEnvelope() {
    // The double is aligned from the start of the whole message, envelope byte included.
    QCOMPARE(StandardCodec::encodeSuccessEnvelope(1.5).toHex(' '),
             hex("00 06 000000000000 000000000000f83f").toHex(' '));
    // The first 00 is the envelope and the second a null value; a success without a value is still
    // two bytes long.
    QCOMPARE(StandardCodec::decodeEnvelope(hex("00 00")), ChannelValue());
}

void TestStandardCodec::errorEnvelope_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<ChannelValue>("details");

    // clang-format off
    QTest::addRow("busy")         << u"busy"_s << u"Une opération est en cours."_s << ChannelValue();
    // A null and an empty message are different on the wire, a null tag against a string of size
    // 0, and must stay different after decoding.
    QTest::addRow("null message") << u"usb"_s  << QString()                        << ChannelValue();
    QTest::addRow("empty text")   << u"x"_s    << u""_s                            << ChannelValue();
    QTest::addRow("details")      << u"print_error"_s << u"Le PDF dépasse 20 Mo."_s << ChannelValue(Map{{u"size"_s, 21}});
    // clang-format on
}

void TestStandardCodec::errorEnvelope() {
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(ChannelValue, details);
    const QByteArray bytes = StandardCodec::encodeErrorEnvelope(code, message, details);
    // The first byte tells the two envelopes apart: 01 for an error, 00 for a success.
    QCOMPARE(bytes.at(0), '\x01');
    try {
        StandardCodec::decodeEnvelope(bytes);
        QFAIL("an error envelope decoded as a success");
    } catch (const ChannelError& error) {
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        // Needed beside the comparison above, which holds between a null and an empty string.
        QCOMPARE(error.message().isNull(), message.isNull());
        QCOMPARE(error.details(), details);
    }
}

void TestStandardCodec::malformedEnvelope_data() {
    QTest::addColumn<QByteArray>("bytes");

    // clang-format off
    QTest::addRow("unknown envelope")     << hex("02 00");
    QTest::addRow("success, no value")    << hex("00");
    QTest::addRow("success, trailing")    << hex("00 00 00");
    QTest::addRow("error, code not text") << hex("01 03 01000000 00 00");
    // Here 01 in the message's place is the tag of true. The message may be a text or a null,
    // nothing else.
    QTest::addRow("error, message bool")  << hex("01 07 01 78 01 00");
    // Code "x" and a null message are present, but the details are required even when there are
    // none; they are then written as a null.
    QTest::addRow("error, no details")    << hex("01 07 01 78 00");
    QTest::addRow("error, trailing")      << hex("01 07 01 78 00 00 00");
    // clang-format on
}

void TestStandardCodec::malformedEnvelope() {
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decodeEnvelope(bytes));
}

void TestStandardCodec::channelErrorTextForm() {
    const ChannelError busy(u"busy"_s, u"Une opération est en cours."_s);
    QCOMPARE(busy.textForm(), u"Une opération est en cours. (busy)"_s);
    // Going through an exception_ptr, where the static type is gone, must give the same text.
    QCOMPARE(textFormOf(std::make_exception_ptr(busy)), u"Une opération est en cours. (busy)"_s);
    // Placeholders inside the message are not substituted again.
    QCOMPARE(ChannelError(u"c"_s, u"100 %1"_s).textForm(), u"100 %1 (c)"_s);
    QCOMPARE(ChannelError(u"usb"_s, QString()).textForm(), u"Erreur du canal (usb)"_s);
    // Details that are a text say what was found; others stay out of the text form.
    const ChannelError found(u"print_error"_s, u"Un PDF d’une seule page est requis."_s,
                             u"2 pages"_s);
    QCOMPARE(found.foundText(), u"2 pages"_s);
    QCOMPARE(found.textForm(),
             u"Un PDF d’une seule page est requis. (print_error) · Constaté : 2 pages"_s);
    QCOMPARE(ChannelError(u"c"_s, u"Refusé."_s, ChannelValue::Map{{u"n"_s, 2}}).textForm(),
             u"Refusé. (c)"_s);
    // An empty text as details finds nothing worth showing, so no "Constaté" part is added.
    QCOMPARE(ChannelError(u"c"_s, u"Refusé."_s, u""_s).textForm(), u"Refusé. (c)"_s);
}

QTEST_GUILESS_MAIN(TestStandardCodec)
#include "test_standard_codec.moc"
