// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/control_request.h"

#include <QList>
#include <QStringDecoder>
#include <array>
#include <utility>

namespace {

// Turns control requests and answers into socket bytes and back, and maps commands to their names.
// One table of names serves the command line, the encoder and the decoder, so a name added to it
// is known to them together. A request read from the socket passes through the same check as one
// typed by a person. Answers carry the length of their document in the head, which lets the reader
// tell a partial answer from a whole one.
constexpr std::array<std::pair<ControlCommand, const char16_t*>, 6> kNames{{
    {ControlCommand::Status, u"status"},
    {ControlCommand::Checked, u"checked"},
    {ControlCommand::Archive, u"archive"},
    {ControlCommand::Pause, u"pause"},
    {ControlCommand::Resume, u"resume"},
    {ControlCommand::Retry, u"retry"},
}};

constexpr char kJsonFlag[] = "--json";
constexpr char kDone[] = "done";
constexpr char kRefused[] = "refused";
// Longest head line: protocol, verdict, length and newline.
constexpr qsizetype kMaxHeadBytes = 64;

// The text of UTF-8 bytes; none when they are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes) {
    // Stateless makes a character cut off at the end an error instead of a state kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result becomes a QString, so this must stay a QString and
    // come before hasError().
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The line as it travels: one line, at most kMaxLineBytes of UTF-8, cut between characters.
QByteArray lineBytes(QString line) {
    // A newline ends the line in the answer's frame, so one left inside would shift everything
    // after it.
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    QByteArray bytes = line.toUtf8();
    if (bytes.size() <= control_wire::kMaxLineBytes) {
        return bytes;
    }
    const QByteArray ellipsis = QStringLiteral("…").toUtf8();
    // The ellipsis takes 3 bytes of UTF-8, leaving 2045 of the 2048. A line of 1500 « é » (3000
    // bytes) keeps 1022 of them, 2044 bytes, since one more would make 2046; with the ellipsis it
    // is 2047 bytes.
    const qsizetype room = control_wire::kMaxLineBytes - ellipsis.size();
    QByteArray cut;
    for (qsizetype i = 0; i < line.size();) {
        // A surrogate pair is one character in two UTF-16 units; converting its halves apart would
        // spoil it.
        const qsizetype length = line.at(i).isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        const QByteArray character = line.mid(i, length).toUtf8();
        if (cut.size() + character.size() > room) {
            break;
        }
        cut += character;
        i += length;
    }
    return cut + ellipsis;
}

}  // namespace

QString controlCommandName(ControlCommand command) {
    for (const auto& [value, name] : kNames) {
        if (value == command) {
            return QString::fromUtf16(name);
        }
    }
    return {};
}

// The comparison is exact: « Status » or a name with a space around it is unknown.
std::optional<ControlCommand> controlCommandNamed(const QString& name) {
    for (const auto& [value, text] : kNames) {
        if (name == QStringView(text)) {
            return value;
        }
    }
    return std::nullopt;
}

QString controlCommandNames() {
    QStringList names;
    for (const auto& entry : kNames) {
        names.append(QString::fromUtf16(entry.second));
    }
    return names.join(QStringLiteral(", "));
}

// The name is judged before --json, so an unknown name with --json is reported as unknown.
// `problem` may be null, and is left untouched on success.
std::optional<ControlRequest> ControlRequest::fromOptions(const QString& name, bool json,
                                                          QString* problem) {
    const std::optional<ControlCommand> command = controlCommandNamed(name);
    QString why;
    if (!command) {
        why = QStringLiteral("Commande inconnue : « %1 ». Commandes : %2.")
                  .arg(name, controlCommandNames());
    } else if (json && *command != ControlCommand::Status) {
        why = QStringLiteral("--json ne sert qu’avec --control status.");
    }
    if (!why.isEmpty()) {
        if (problem != nullptr) {
            *problem = why;
        }
        return std::nullopt;
    }
    return ControlRequest{*command, json};
}

namespace control_wire {

QByteArray encodeRequest(const ControlRequest& request) {
    QByteArray line = QByteArray(kProtocol) + ' ' + controlCommandName(request.command).toUtf8();
    if (request.json) {
        line += QByteArray(" ") + kJsonFlag;
    }
    return line + '\n';
}

// Repeated spaces between words are tolerated. « brivel-print/1 status --json » gives three words
// and a status request with json set; « brivel-print/1 pause --json » also passes the word count
// but is refused by fromOptions.
DecodedRequest decodeRequest(const QByteArray& line) {
    const std::optional<QString> text = utf8Text(line);
    const QStringList words = text ? text->split(u' ', Qt::SkipEmptyParts) : QStringList();
    if (words.isEmpty() || words.first() != QLatin1String(kProtocol)) {
        return {std::nullopt,
                QStringLiteral("Demande incomprise : ce poste d’impression attend une commande "
                               "de « brivel-print --control » de la même version.")};
    }
    if (words.size() < 2 || words.size() > 3 ||
        (words.size() == 3 && words.at(2) != QLatin1String(kJsonFlag))) {
        // The refusal quotes the peer's own text, so it is bounded to 80 characters; the protocol
        // word is left out.
        return {
            std::nullopt,
            QStringLiteral("Demande incomprise : « %1 ».").arg(words.mid(1).join(u' ').left(80))};
    }
    QString problem;
    std::optional<ControlRequest> request =
        ControlRequest::fromOptions(words.at(1).left(80), words.size() == 3, &problem);
    return {request, problem};
}

// For the line « ok » without a document, the bytes are « brivel-print/1 done 0 », a newline, « ok
// » and a newline.
QByteArray encodeAnswer(const ControlAnswer& answer) {
    const QByteArray line = lineBytes(answer.line);
    // A refusal never carries a document, even if the answer given holds one.
    QByteArray json = answer.done ? answer.json : QByteArray();
    const auto frame = [&line](const char* verdict, const QByteArray& document) {
        return QByteArray(kProtocol) + ' ' + verdict + ' ' + QByteArray::number(document.size()) +
               '\n' + line + '\n' + document;
    };
    QByteArray bytes = frame(answer.done ? kDone : kRefused, json);
    if (bytes.size() > kMaxAnswerBytes) {
        // The recursion ends after one step: a refusal has no document, and its head and line of
        // at most 2048 bytes are far below the limit.
        return encodeAnswer(ControlAnswer::refused(
            QStringLiteral("L’état du poste d’impression dépasse la taille permise d’une réponse "
                           "(%1 octets) : demander « status » sans --json.")
                .arg(kMaxAnswerBytes)));
    }
    return bytes;
}

// Parses from the first byte at each call and keeps no position, so the caller passes its whole
// buffer again. answer_ is written only on Complete; before that, answer() holds nothing from
// these bytes.
AnswerReader::State AnswerReader::read(const QByteArray& received) {
    if (received.size() > kMaxAnswerBytes) {
        return State::Malformed;
    }
    const qsizetype headEnd = received.indexOf('\n');
    if (headEnd < 0) {
        // Without a newline in that many bytes this cannot become a valid head, so there is no use
        // in waiting for more.
        return received.size() > kMaxHeadBytes ? State::Malformed : State::Incomplete;
    }
    const QList<QByteArray> head = received.left(headEnd).split(' ');
    if (head.size() != 3 || head.at(0) != kProtocol ||
        (head.at(1) != kDone && head.at(1) != kRefused)) {
        return State::Malformed;
    }
    bool number = false;
    const qsizetype length = head.at(2).toLongLong(&number);
    // The length comes from the other side; it is bounded before it is compared with what has
    // arrived.
    if (!number || length < 0 || length > kMaxAnswerBytes) {
        return State::Malformed;
    }
    const qsizetype lineStart = headEnd + 1;
    const qsizetype lineEnd = received.indexOf('\n', lineStart);
    if (lineEnd < 0) {
        return received.size() - lineStart > kMaxLineBytes ? State::Malformed : State::Incomplete;
    }
    // The check above covers a line still without its newline; this one covers a line that arrived
    // with it.
    if (lineEnd - lineStart > kMaxLineBytes) {
        return State::Malformed;
    }
    const qsizetype documentStart = lineEnd + 1;
    // With head « brivel-print/1 done 2 », line « ok » and document « {} », the head ends at 21,
    // the line at 24 and the document starts at 25; 27 bytes are complete, 26 incomplete and 28
    // malformed.
    if (received.size() - documentStart < length) {
        return State::Incomplete;
    }
    if (received.size() - documentStart > length) {
        return State::Malformed;
    }
    // Decoded only once the line is whole, so a character split between two arrivals is not taken
    // for an error.
    const std::optional<QString> line = utf8Text(received.mid(lineStart, lineEnd - lineStart));
    if (!line) {
        return State::Malformed;
    }
    answer_.done = head.at(1) == kDone;
    answer_.line = *line;
    answer_.json = received.mid(documentStart, length);
    return State::Complete;
}

}  // namespace control_wire
