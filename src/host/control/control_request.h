// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What a person asks of a running station through its control socket, what the station answers,
// and how both travel over the socket.
//
// On the socket a request is one line of UTF-8 text, at most kMaxRequestBytes with its newline:
//     brivel-print/1 COMMAND[ --json]\n
// and the answer, at most kMaxAnswerBytes in all, is a head line, the French line and the JSON
// document (status --json only; its length is in the head):
//     brivel-print/1 done|refused LENGTH\n
//     LINE\n
//     JSON

// The commands of a running station.
enum class ControlCommand {
    Status,   // what the station is doing, why it waits or stopped (--json for monitoring)
    Checked,  // a person has checked the paper after a doubt
    Archive,  // archive a pending report that the instance refuses
    Pause,    // automatic printing off
    Resume,   // automatic printing on
    Retry,    // try now: ends any back-off, resumption wait or set-aside hour
};

// The command's name on the command line and on the socket ("status", "checked"…).
QString controlCommandName(ControlCommand command);
// The command of a name; none for an unknown name.
std::optional<ControlCommand> controlCommandNamed(const QString& name);
// Every name, in the order of the help: "status, checked, archive, pause, resume, retry".
QString controlCommandNames();

struct ControlRequest {
    ControlCommand command = ControlCommand::Status;
    // The answer of status as a JSON document instead of a line.
    bool json = false;

    // The request of the command line's --control NAME and --json. None, with the French line
    // in `problem`, for an unknown name or --json with another command than status.
    static std::optional<ControlRequest> fromOptions(const QString& name, bool json,
                                                     QString* problem);

    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

// Who sent a request, as the system vouches for it (the peer's credentials on the socket).
struct ControlPeer {
    uint uid = 0;
    uint gid = 0;
    qint64 pid = 0;
};

// The station's answer to a request.
struct ControlAnswer {
    // The command was carried out (exit status 0); false when the station refused it (1).
    bool done = false;
    // One French line: what was done, or why not. A line break becomes a space.
    QString line;
    // The document of status --json (UTF-8 JSON); empty otherwise.
    QByteArray json;

    static ControlAnswer accepted(const QString& line, QByteArray json = {}) {
        return {true, line, std::move(json)};
    }
    static ControlAnswer refused(const QString& line) { return {false, line, {}}; }
};

namespace control_wire {

// The first word of every request and answer: the protocol and its version.
inline constexpr char kProtocol[] = "brivel-print/1";
// Longest request, its newline included.
inline constexpr qsizetype kMaxRequestBytes = 512;
// Longest answer: head, line and JSON document.
inline constexpr qsizetype kMaxAnswerBytes = 64 * 1024;
// Longest French line of an answer; a longer one is cut with « … ».
inline constexpr qsizetype kMaxLineBytes = 2048;

QByteArray encodeRequest(const ControlRequest& request);

// The request of a line (without its newline), or the French line that refuses it.
struct DecodedRequest {
    std::optional<ControlRequest> request;
    QString problem;
};
DecodedRequest decodeRequest(const QByteArray& line);

// The answer's bytes. A line too long is cut; a JSON document that does not fit becomes a
// refusal that says so.
QByteArray encodeAnswer(const ControlAnswer& answer);

// Reads an answer as its bytes arrive.
class AnswerReader {
public:
    enum class State { Incomplete, Complete, Malformed };

    // Takes the bytes received so far (all of them, from the first).
    State read(const QByteArray& received);
    const ControlAnswer& answer() const { return answer_; }

private:
    ControlAnswer answer_;
};

}  // namespace control_wire
