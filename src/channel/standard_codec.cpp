// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/standard_codec.h"

#include "channel/channel_error.h"

#include <QSet>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Turns channel values, method calls and reply envelopes into bytes and back. Writer appends to
// one growing buffer, and StandardCodecReader moves a cursor through a received message; both
// recurse into lists and maps, passing a depth that starts at 0. The StandardCodec functions make
// a new writer or reader per message, because alignment is counted from the message's first byte.
// Malformed or unencodable content leaves through fail() as a CodecError, while a well-formed
// error envelope leaves decodeEnvelope() as a ChannelError. Both sides share the tags, so a layout
// change has to be made in each.
enum Tag : quint8 {
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagFloat64 = 6,
    TagString = 7,
    TagBytes = 8,
    TagInt32Array = 9,
    TagInt64Array = 10,
    TagFloat64Array = 11,
    TagList = 12,
    TagMap = 13,
};

// The first byte of a reply. It is written bare, without a value tag, yet it occupies offset 0 and
// so shifts the padding of aligned values behind it.
enum Envelope : quint8 {
    EnvelopeSuccess = 0,
    EnvelopeError = 1,
};

// Being noreturn, it lets callers such as the default branch of readValue() end without returning
// a value.
[[noreturn]] void fail(const QString& reason) {
    throw CodecError(QStringLiteral("Message du canal illisible : %1.").arg(reason));
}

class Writer {
public:
    QByteArray bytes;

    void writeByte(quint8 value) { bytes.append(char(value)); }

    // The width on the wire is sizeof(T), so callers cast to the exact type first; a wider
    // argument would shift everything the reader expects after it.
    template <typename T>
    void writeNumber(T value) {
        char raw[sizeof(T)];
        qToLittleEndian(value, raw);
        bytes.append(raw, sizeof(T));
    }

    // The first byte doubles as a marker, so 253 is the largest size it can hold itself. 253
    // becomes FD, 254 becomes FE FE 00, 300 becomes FE 2C 01 and 65536 becomes FF 00 00 01 00.
    void writeSize(qsizetype size) {
        if (size < 254) {
            writeByte(quint8(size));
        } else if (size <= 0xffff) {
            writeByte(254);
            writeNumber(quint16(size));
        } else if (quint64(size) <= std::numeric_limits<quint32>::max()) {
            writeByte(255);
            writeNumber(quint32(size));
        } else {
            fail(QStringLiteral("valeur trop grande pour être envoyée"));
        }
    }

    // Pads from the start of the buffer, not from the current value. A lone double has its tag at
    // 0, seven zero bytes, then its number at 8; behind an envelope byte the tag is at 1 and six
    // zero bytes are enough.
    void align(int alignment) {
        while (bytes.size() % alignment != 0) {
            bytes.append('\0');
        }
    }

    template <typename T>
    void writeArray(Tag tag, const QList<T>& values) {
        writeByte(tag);
        writeSize(values.size());
        // Padding comes after the size, whose own length varies, and is written even for an empty
        // array; readArray() skips it in the same place.
        align(sizeof(T));
        for (T value : values) {
            writeNumber(value);
        }
    }

    // The depth is that of the value being written: 0 for a top-level value, one more for each
    // list or map around it. Only lists and maps check it.
    void writeValue(const ChannelValue& value, int depth) {
        using Type = ChannelValue::Type;
        switch (value.type()) {
            case Type::Null:
                writeByte(TagNull);
                return;
            case Type::Bool:
                writeByte(value.toBool() ? TagTrue : TagFalse);
                return;
            case Type::Int32:
                writeByte(TagInt32);
                writeNumber(qint32(value.toInt()));
                return;
            case Type::Int64:
                writeByte(TagInt64);
                writeNumber(qint64(value.toInt()));
                return;
            case Type::Double:
                writeByte(TagFloat64);
                align(8);
                writeNumber(value.toDouble());
                return;
            case Type::String: {
                // The size sent counts UTF-8 bytes, not QString characters: "é" is one character
                // but goes out as 07 02 C3 A9.
                const QByteArray utf8 = value.toString().toUtf8();
                writeByte(TagString);
                writeSize(utf8.size());
                bytes.append(utf8);
                return;
            }
            case Type::Bytes:
                writeByte(TagBytes);
                writeSize(value.toBytes().size());
                bytes.append(value.toBytes());
                return;
            case Type::Int32Array:
                writeArray(TagInt32Array, value.toInt32Array());
                return;
            case Type::Int64Array:
                writeArray(TagInt64Array, value.toInt64Array());
                return;
            case Type::Float64Array:
                writeArray(TagFloat64Array, value.toFloat64Array());
                return;
            case Type::List:
                enter(depth);
                writeByte(TagList);
                writeSize(value.toList().size());
                for (const ChannelValue& item : value.toList()) {
                    writeValue(item, depth + 1);
                }
                return;
            case Type::Map:
                enter(depth);
                writeByte(TagMap);
                writeSize(value.toMap().size());
                // Entries go out in the map's own order, key before value, with no sorting, so two
                // maps with the same entries in another order give different bytes.
                for (const auto& [key, item] : value.toMap()) {
                    writeValue(key, depth + 1);
                    writeValue(item, depth + 1);
                }
                return;
        }
    }

private:
    static void enter(int depth) {
        // The outermost container has depth 0, so depths 0 to 63 pass, which makes 64 nested
        // containers; a 65th is refused. A plain value inside the 64th is still accepted, as it
        // never comes here.
        if (depth >= StandardCodec::maxDepth) {
            fail(QStringLiteral("imbrication trop profonde"));
        }
    }
};

}  // namespace

// A forward-only cursor over a message. It keeps a raw pointer and copies nothing up front, so the
// byte array must outlive the reader and stay unchanged. The invariant 0 <= pos_ <= size_ holds
// because each advance is preceded by a check against the bytes left.
class StandardCodecReader {
public:
    explicit StandardCodecReader(const QByteArray& message)
        : data_(message.constData()), size_(message.size()), reserveBudget_(message.size()) {}

    bool atEnd() const { return pos_ == size_; }

    void expectEnd() const {
        if (!atEnd()) {
            fail(QStringLiteral("%1 octet(s) en trop après la valeur").arg(size_ - pos_));
        }
    }

    quint8 readByte() {
        need(1);
        return quint8(data_[pos_++]);
    }

    // Consumes exactly one value, nested ones included, and leaves the cursor just behind it.
    // Callers read successive values this way and finish with expectEnd().
    ChannelValue readValue(int depth) {
        const quint8 tag = readByte();
        switch (tag) {
            case TagNull:
                return {};
            case TagTrue:
                return true;
            case TagFalse:
                return false;
            case TagInt32:
                return int(readNumber<qint32>());
            case TagInt64:
                return readNumber<qint64>();
            case TagFloat64:
                align(8);
                return readNumber<double>();
            case TagString:
                return readString();
            case TagBytes: {
                const qsizetype size = readSize();
                const char* start = take(size);
                return QByteArray(start, size);
            }
            case TagInt32Array:
                return ChannelValue::int32Array(readArray<qint32>());
            case TagInt64Array:
                return ChannelValue::int64Array(readArray<qint64>());
            case TagFloat64Array:
                return ChannelValue::float64Array(readArray<double>());
            case TagList: {
                enter(depth);
                // Each item takes at least its tag byte, so a count above the bytes left cannot be
                // honest and is refused before the loop.
                const qsizetype count = readCount(1);
                ChannelValue::List items;
                items.reserve(reservable<ChannelValue>(count));
                for (qsizetype i = 0; i < count; ++i) {
                    items.append(readValue(depth + 1));
                }
                return items;
            }
            case TagMap:
                enter(depth);
                return readMap(depth);
            default:
                // The tag has already been consumed, hence pos_ - 1 to report its own offset.
                fail(QStringLiteral("type de valeur inconnu (%1) à l’octet %2")
                         .arg(tag)
                         .arg(pos_ - 1));
        }
    }

private:
    void need(qsizetype count) const {
        // Compares with the remainder instead of adding to pos_, so a huge count cannot overflow
        // the sum.
        if (count > size_ - pos_) {
            fail(QStringLiteral("message tronqué à l’octet %1").arg(size_));
        }
    }

    // Hands out a pointer into the message itself, so callers copy or decode the bytes at once. A
    // size of 0 is valid and leaves the cursor where it is.
    const char* take(qsizetype count) {
        if (count > size_ - pos_) {
            fail(QStringLiteral("taille annoncée (%1) supérieure aux %2 octet(s) restants")
                     .arg(count)
                     .arg(size_ - pos_));
        }
        const char* start = data_ + pos_;
        pos_ += count;
        return start;
    }

    template <typename T>
    T readNumber() {
        need(sizeof(T));
        const T value = qFromLittleEndian<T>(data_ + pos_);
        pos_ += sizeof(T);
        return value;
    }

    // Accepts a longer form than needed: FE 05 00 reads as 5, just like 05. Equal values can
    // therefore arrive as different bytes, which matters for the key check in readMap().
    qsizetype readSize() {
        const quint8 first = readByte();
        if (first < 254) {
            return first;
        }
        if (first == 254) {
            return readNumber<quint16>();
        }
        return qsizetype(readNumber<quint32>());
    }

    // A count of items that each take at least itemSize bytes must fit in what is left.
    qsizetype readCount(qsizetype itemSize) {
        const qsizetype count = readSize();
        if (count > (size_ - pos_) / itemSize) {
            fail(QStringLiteral("%1 élément(s) annoncé(s) pour %2 octet(s) restants")
                     .arg(count)
                     .arg(size_ - pos_));
        }
        return count;
    }

    // How many of the count announced to reserve room for. A count is only a claim until its
    // items have been read: what is reserved in advance, over the whole message, never takes
    // more bytes than the message itself holds; beyond that the lists grow as items arrive.
    template <typename T>
    qsizetype reservable(qsizetype count) {
        // The budget starts at the message size and is shared by nested containers. In a 100-byte
        // message, an array of 5 doubles reserves 40 bytes and leaves 60; a later request for 10
        // doubles would get room for only 7.
        const qsizetype items = std::min(count, reserveBudget_ / qsizetype(sizeof(T)));
        reserveBudget_ -= items * qsizetype(sizeof(T));
        return items;
    }

    void align(qsizetype alignment) {
        // At offset 1 with alignment 8 this gives 7; at offset 8 the outer modulo turns 8 into 0.
        // The padding bytes are skipped without looking at their values.
        const qsizetype padding = (alignment - pos_ % alignment) % alignment;
        need(padding);
        pos_ += padding;
    }

    void enter(int depth) const {
        if (depth >= StandardCodec::maxDepth) {
            fail(QStringLiteral("imbrication trop profonde"));
        }
    }

    QString readString() {
        const qsizetype size = readSize();
        const char* start = take(size);
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // for a next call. ConvertInitialBom keeps a leading byte order mark as a character, so
        // the text survives a round trip.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        // The decoding runs during the conversion to QString, so hasError() has to be asked after
        // this line.
        QString text = decoder.decode(QByteArrayView(start, size));
        if (decoder.hasError()) {
            fail(QStringLiteral("texte UTF-8 invalide"));
        }
        return text;
    }

    template <typename T>
    QList<T> readArray() {
        const qsizetype count = readSize();
        align(sizeof(T));
        // Checked after align(), since the padding also uses up bytes. Dividing the remainder
        // avoids the overflow that count * sizeof(T) could cause.
        if (count > (size_ - pos_) / qsizetype(sizeof(T))) {
            fail(QStringLiteral("%1 élément(s) annoncé(s) pour %2 octet(s) restants")
                     .arg(count)
                     .arg(size_ - pos_));
        }
        QList<T> values;
        values.reserve(reservable<T>(count));
        for (qsizetype i = 0; i < count; ++i) {
            values.append(readNumber<T>());
        }
        return values;
    }

    ChannelValue readMap(int depth) {
        // An entry takes at least two bytes, one tag for the key and one for the value.
        const qsizetype count = readCount(2);
        ChannelValue::Map map;
        map.entries_.reserve(reservable<decltype(map.entries_)::value_type>(count));
        QSet<QByteArray> keys;
        for (qsizetype i = 0; i < count; ++i) {
            ChannelValue key = readValue(depth + 1);
            // Re-encoding gives the key one normal form, so a key sent once with size 05 and once
            // with FE 05 00 is recognised as the same. The tag is part of it: int32 1 and int64 1
            // remain different keys.
            const QByteArray canonical = StandardCodec::encodeValue(key);
            if (keys.contains(canonical)) {
                fail(QStringLiteral("clé répétée dans une table (%1)").arg(key.debugText()));
            }
            keys.insert(canonical);
            ChannelValue value = readValue(depth + 1);
            // Appends directly because repeats were excluded above; insert() would scan the
            // earlier entries for each new one. The order of arrival is kept.
            map.entries_.append({std::move(key), std::move(value)});
        }
        return map;
    }

    const char* data_;
    qsizetype size_;
    qsizetype pos_ = 0;
    qsizetype reserveBudget_;
};

QByteArray StandardCodec::encodeValue(const ChannelValue& value) {
    Writer writer;
    writer.writeValue(value, 0);
    return writer.bytes;
}

ChannelValue StandardCodec::decodeValue(const QByteArray& message) {
    StandardCodecReader reader(message);
    ChannelValue value = reader.readValue(0);
    reader.expectEnd();
    return value;
}

QByteArray StandardCodec::encodeMethodCall(const QString& method, const ChannelValue& arguments) {
    Writer writer;
    // Name and argument are two top-level values in one buffer, so the name's length affects the
    // argument's padding. Encoding them separately and joining the results would misplace aligned
    // numbers.
    writer.writeValue(method, 0);
    writer.writeValue(arguments, 0);
    return writer.bytes;
}

MethodCall StandardCodec::decodeMethodCall(const QByteArray& message) {
    StandardCodecReader reader(message);
    // The name is checked before the argument is read, so a wrong type here is reported ahead of
    // any error in the argument.
    ChannelValue method = reader.readValue(0);
    if (!method.isString()) {
        fail(QStringLiteral("le nom de méthode n’est pas un texte"));
    }
    ChannelValue arguments = reader.readValue(0);
    reader.expectEnd();
    return {method.toString(), std::move(arguments)};
}

QByteArray StandardCodec::encodeSuccessEnvelope(const ChannelValue& result) {
    Writer writer;
    writer.writeByte(EnvelopeSuccess);
    writer.writeValue(result, 0);
    return writer.bytes;
}

QByteArray StandardCodec::encodeErrorEnvelope(const QString& code, const QString& message,
                                              const ChannelValue& details) {
    Writer writer;
    writer.writeByte(EnvelopeError);
    writer.writeValue(code, 0);
    // A null QString would otherwise be encoded as a string; this keeps "no message" distinct from
    // an empty one, and decodeEnvelope() turns it back into a null QString.
    writer.writeValue(message.isNull() ? ChannelValue() : ChannelValue(message), 0);
    writer.writeValue(details, 0);
    return writer.bytes;
}

// Returns only for a success envelope. An empty message fails in readByte().
ChannelValue StandardCodec::decodeEnvelope(const QByteArray& envelope) {
    StandardCodecReader reader(envelope);
    const quint8 kind = reader.readByte();
    if (kind == EnvelopeSuccess) {
        ChannelValue result = reader.readValue(0);
        reader.expectEnd();
        return result;
    }
    if (kind != EnvelopeError) {
        fail(QStringLiteral("enveloppe de réponse inconnue (%1)").arg(kind));
    }
    const ChannelValue code = reader.readValue(0);
    const ChannelValue message = reader.readValue(0);
    ChannelValue details = reader.readValue(0);
    // The whole envelope is read before its parts are judged, so a ChannelError is thrown only for
    // a complete error reply; a truncated one, or one with extra bytes, gives a CodecError.
    reader.expectEnd();
    if (!code.isString()) {
        fail(QStringLiteral("le code d’erreur n’est pas un texte"));
    }
    if (!message.isString() && !message.isNull()) {
        fail(QStringLiteral("le message d’erreur n’est ni un texte ni nul"));
    }
    throw ChannelError(code.toString(), message.isNull() ? QString() : message.toString(),
                       std::move(details));
}
