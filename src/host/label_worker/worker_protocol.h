// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// What the label worker and its caller say to each other over the worker's standard input and
// output. Every message is a frame: its length as 8 bytes (little-endian), then its body.
//
// worker → caller: the ready frame once the renderer is prepared;
// caller → worker: one request;
// worker → caller: one reply; then the worker ends.
namespace worker_protocol {

// Large enough for a 20 MiB PDF and its answers, small enough to refuse nonsense at once.
constexpr std::uint64_t kMaxFrame = 64 * 1024 * 1024;
constexpr int kLengthBytes = 8;

enum class Command : std::uint8_t {
    check = 'c',        // load: the label's size
    preview = 'p',      // load, then the preview PNG
    encode = 'e',       // load, then the TSPL stream
    calibration = 'k',  // the calibration label (paper "4x6" or else 100 × 150 mm), its preview
};

struct Request {
    Command command = Command::check;
    QByteArray pdf;  // the label, for every command but calibration
    QString paper;   // calibration only
};

struct Reply {
    bool accepted = false;
    QString refusal;  // the French sentence, when not accepted
    QString found;    // what the refused label was found to be ("2 pages"), or empty
    // Not accepted because the drawing itself failed (memory ran out, an unexpected error),
    // rather than because the label was found wrong.
    bool renderFailed = false;
    double widthMM = 0.0;
    double heightMM = 0.0;
    QByteArray pdf;     // calibration only: the label drawn
    QByteArray output;  // the preview PNG or the TSPL stream
};

// The body of the ready frame.
QByteArray readyBody();

// A whole frame around `body`.
QByteArray frame(const QByteArray& body);
// The body length announced by the first kLengthBytes bytes of a frame.
std::uint64_t lengthOf(const char* bytes);

QByteArray encodeRequest(const Request& request);
std::optional<Request> decodeRequest(const QByteArray& body);
QByteArray encodeReply(const Reply& reply);
std::optional<Reply> decodeReply(const QByteArray& body);

}  // namespace worker_protocol
