// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/error.h"
#include "channel/value.h"

#include <QByteArray>
#include <QString>

// A message that could not be encoded or decoded. Its message says what was wrong.
class CodecError : public Error {
public:
    using Error::Error;
};

// A method call as it travels: the method's name and one argument value.
struct MethodCall {
    QString method;
    ChannelValue arguments;
};

// The binary form of channel values, laid out as the standard method codec:
//
//   tag byte, then the payload; all numbers little-endian
//   0 null · 1 true · 2 false · 3 int32 · 4 int64 · 6 float64 (aligned to 8)
//   7 UTF-8 string · 8 byte array · 9 int32 array (aligned to 4)
//   10 int64 array (aligned to 8) · 11 float64 array (aligned to 8) · 12 list · 13 map
//
// Sizes and counts use the compact size form: below 254 one byte; 254 then a uint16; 255 then
// a uint32. Alignment pads with zero bytes up to a multiple of the alignment, counted from the
// start of the whole message. A method call is the name (a string value) then the argument;
// a reply envelope is 0 then the result, or 1 then the error code (string), the message
// (string or null) and the details. An empty reply is not an envelope: it means that no
// handler took the call.
//
// Decoding never trusts its input: truncated data, sizes larger than what follows, unknown
// tags, invalid UTF-8, repeated map keys, nesting deeper than maxDepth and bytes left after the
// last value all throw CodecError. Nothing is read outside the given bytes.
class StandardCodec {
public:
    // Lists and maps nested deeper than this are refused both ways.
    static constexpr int maxDepth = 64;

    static QByteArray encodeValue(const ChannelValue& value);
    static ChannelValue decodeValue(const QByteArray& message);

    static QByteArray encodeMethodCall(const QString& method, const ChannelValue& arguments);
    static MethodCall decodeMethodCall(const QByteArray& message);

    static QByteArray encodeSuccessEnvelope(const ChannelValue& result);
    // A null message travels as null, any other text (even empty) as a string.
    static QByteArray encodeErrorEnvelope(const QString& code, const QString& message,
                                          const ChannelValue& details = {});
    // The result of a success envelope; an error envelope throws ChannelError. An empty
    // message is not an envelope and throws CodecError (the caller handles it first).
    static ChannelValue decodeEnvelope(const QByteArray& envelope);
};
