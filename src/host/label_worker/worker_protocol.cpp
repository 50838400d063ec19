// SPDX-License-Identifier: GPL-3.0-or-later
#include "label_worker/worker_protocol.h"

#include <QDataStream>
#include <QIODevice>

namespace worker_protocol {

namespace {

// Pinned so that both ends lay out Qt types alike, whatever default their Qt library has.
constexpr QDataStream::Version kVersion = QDataStream::Qt_6_4;
constexpr quint32 kRequestTag = 0x424C5251;  // "BLRQ"
constexpr quint32 kReplyTag = 0x424C5250;    // "BLRP"

}  // namespace

// Sent as the body of the worker's first frame, without a tag or QDataStream encoding.
QByteArray readyBody() {
    return QByteArrayLiteral("brivel-label-worker ready");
}

// The prefix is little-endian on every host and counts the body alone: a body of 300 bytes (0x12C)
// starts with 2C 01, then zeros.
QByteArray frame(const QByteArray& body) {
    QByteArray bytes(kLengthBytes, '\0');
    std::uint64_t length = std::uint64_t(body.size());
    for (int i = 0; i < kLengthBytes; ++i) {
        bytes[i] = char(length & 0xFF);
        length >>= 8;
    }
    return bytes + body;
}

std::uint64_t lengthOf(const char* bytes) {
    std::uint64_t length = 0;
    for (int i = kLengthBytes - 1; i >= 0; --i) {
        // The cast to an unsigned byte matters where char is signed: 0xFF would otherwise widen to
        // -1 and set every higher bit.
        length = (length << 8) | std::uint8_t(bytes[i]);
    }
    return length;
}

QByteArray encodeRequest(const Request& request) {
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.setVersion(kVersion);
    // This order is the wire format; decodeRequest must read the same fields with the same types.
    stream << kRequestTag << quint8(request.command) << request.pdf << request.paper;
    return body;
}

std::optional<Request> decodeRequest(const QByteArray& body) {
    QDataStream stream(body);
    stream.setVersion(kVersion);
    quint32 tag = 0;
    quint8 command = 0;
    Request request;
    stream >> tag >> command >> request.pdf >> request.paper;
    // A short body fails the status, a reply fails the tag, and leftover bytes fail atEnd().
    if (stream.status() != QDataStream::Ok || tag != kRequestTag || !stream.atEnd()) {
        return std::nullopt;
    }
    // The byte comes from outside, so only listed commands pass; a new Command needs a case here
    // or it is refused.
    switch (Command(command)) {
        case Command::check:
        case Command::preview:
        case Command::encode:
        case Command::calibration:
            request.command = Command(command);
            return request;
    }
    return std::nullopt;
}

QByteArray encodeReply(const Reply& reply) {
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.setVersion(kVersion);
    stream << kReplyTag << reply.accepted << reply.refusal << reply.found << reply.renderFailed
           << reply.widthMM << reply.heightMM << reply.pdf << reply.output;
    return body;
}

std::optional<Reply> decodeReply(const QByteArray& body) {
    QDataStream stream(body);
    stream.setVersion(kVersion);
    quint32 tag = 0;
    Reply reply;
    // Must mirror the order written by encodeReply, since the stream carries no field names.
    stream >> tag >> reply.accepted >> reply.refusal >> reply.found >> reply.renderFailed >>
        reply.widthMM >> reply.heightMM >> reply.pdf >> reply.output;
    if (stream.status() != QDataStream::Ok || tag != kReplyTag || !stream.atEnd()) {
        return std::nullopt;
    }
    return reply;
}

}  // namespace worker_protocol
