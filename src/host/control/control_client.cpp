// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/control_client.h"

#include "control/socket_access.h"

#include <QCoroSignal>
#include <QEventLoop>
#include <QLocalSocket>
#include <QObject>
#include <memory>

namespace {

// One request and its answer, from connecting to the end.
class ControlExchange : public QObject {
    Q_OBJECT

public:
    ControlExchange(ControlRequest request, ControlTarget target, Clock& clock)
        : request_(request), target_(std::move(target)), clock_(clock) {}

    // The outcome can be settled before this returns, because connectToServer() may report an
    // error at once. The signals are therefore connected and the deadline armed first, and the
    // caller must test isFinished() before it waits for finished().
    void start() {
        connect(&socket_, &QLocalSocket::connected, this, &ControlExchange::_connected);
        connect(&socket_, &QLocalSocket::readyRead, this, &ControlExchange::_read);
        connect(&socket_, &QLocalSocket::errorOccurred, this, &ControlExchange::_failed);
        // Bytes still in the socket are read first. If they complete the answer, _finish() has
        // already run and the _unreachable() that follows changes nothing.
        connect(&socket_, &QLocalSocket::disconnected, this, [this] {
            _read();
            _unreachable(QStringLiteral(" : réponse incomplète."));
        });
        deadline_ = clock_.startTimer(kControlConnectTime, [this] {
            _unreachable(QStringLiteral(" : pas de connexion en %1 s.")
                             .arg(kControlConnectTime.count() / 1000));
        });
        socket_.connectToServer(target_.socketPath);
    }

    bool isFinished() const { return finished_; }
    int status() const { return status_; }
    // What to print, and where.
    const QString& line() const { return line_; }
    // A refusal or an unreachable station goes to the error stream, so the output stream carries
    // only the result of a command that was done.
    bool onOutput() const { return status_ == kControlDone; }

Q_SIGNALS:
    void finished();

private:
    void _connected() {
        socket_.write(control_wire::encodeRequest(request_));
        // Assigning the new timer destroys the connection timer, which cancels it: the answer gets
        // its full time from here, however long connecting took.
        deadline_ = clock_.startTimer(kControlAnswerTime, [this] {
            _unreachable(QStringLiteral(" : pas de réponse en %1 s.")
                             .arg(kControlAnswerTime.count() / 1000));
        });
    }

    void _read() {
        if (finished_) {
            return;
        }
        // The total never passes kMaxAnswerBytes + 1: with 10 bytes held, at most kMaxAnswerBytes
        // - 9 more are read. The extra byte lets an oversized answer be told from one that just
        // fits. The reader is given everything received so far, not only the new piece.
        received_ += socket_.read(control_wire::kMaxAnswerBytes + 1 - received_.size());
        switch (reader_.read(received_)) {
            case control_wire::AnswerReader::State::Incomplete:
                return;
            case control_wire::AnswerReader::State::Malformed:
                _unreachable(QStringLiteral(" : réponse illisible."));
                return;
            case control_wire::AnswerReader::State::Complete:
                break;
        }
        const ControlAnswer& answer = reader_.answer();
        if (answer.done && request_.json && !answer.json.isEmpty()) {
            QString document = QString::fromUtf8(answer.json);
            // sendControlCommand() ends the line itself, so one final line break is dropped to
            // avoid an empty line after the document.
            if (document.endsWith(u'\n')) {
                document.chop(1);
            }
            _finish(kControlDone, document);
        } else {
            _finish(answer.done ? kControlDone : kControlRefused, answer.line);
        }
    }

    void _failed(QLocalSocket::LocalSocketError error) {
        switch (error) {
            case QLocalSocket::ServerNotFoundError:
            case QLocalSocket::ConnectionRefusedError:
                _unreachable(QStringLiteral("."));
                return;
            // Someone's channel is there but closed to this user, hence the refused status rather
            // than the unreachable one.
            case QLocalSocket::SocketAccessError:
                _finish(kControlRefused,
                        QStringLiteral("Le canal de commande %1 n’est pas accessible à "
                                       "l’utilisateur %2 (droits insuffisants).")
                            .arg(target_.socketPath, userName(currentUserId())));
                return;
            case QLocalSocket::PeerClosedError:
                // The answer may be whole: disconnected() decides.
                return;
            default:
                break;
        }
        _unreachable(QStringLiteral(" : %1.").arg(socket_.errorString()));
    }

    // The reason brings its own punctuation, as it is joined directly to the closing parenthesis:
    // "." alone, or " : " and a cause.
    void _unreachable(const QString& reason) {
        const QString where =
            target_.stateDir ? QStringLiteral("pour le dossier d’état %1").arg(*target_.stateDir)
                             : QStringLiteral("pour cet utilisateur");
        _finish(kControlUnreachable,
                QStringLiteral("Aucun poste d’impression ne répond %1 (canal %2)%3")
                    .arg(where, target_.socketPath, reason));
    }

    // The first outcome wins; later calls are ignored. finished_ is set before abort(), which can
    // emit disconnected() and so re-enter _read() and _unreachable(). The signal goes last, once
    // status_ and line_ hold what the waiting coroutine reads.
    void _finish(int status, const QString& line) {
        if (finished_) {
            return;
        }
        finished_ = true;
        status_ = status;
        line_ = line;
        deadline_.reset();
        socket_.abort();
        Q_EMIT finished();
    }

    const ControlRequest request_;
    const ControlTarget target_;
    Clock& clock_;
    QLocalSocket socket_;
    QByteArray received_;
    control_wire::AnswerReader reader_;
    std::unique_ptr<ClockTimer> deadline_;
    bool finished_ = false;
    int status_ = kControlUnreachable;
    QString line_;
};

QCoro::Task<> runInto(ControlRequest request, ControlTarget target, QTextStream* out,
                      QTextStream* err, int* status, QEventLoop* loop) {
    *status = co_await sendControlCommand(request, std::move(target), *out, *err);
    loop->quit();
}

}  // namespace

// The request and target are taken by value because the coroutine may outlive the caller's
// arguments; the streams and the clock are references and must last until the task completes.
QCoro::Task<int> sendControlCommand(ControlRequest request, ControlTarget target, QTextStream& out,
                                    QTextStream& err, Clock& clock) {
    ControlExchange exchange(request, std::move(target), clock);
    exchange.start();
    // A signal emitted during start() is gone: awaiting it afterwards would never resume.
    if (!exchange.isFinished()) {
        co_await qCoro(&exchange, &ControlExchange::finished);
    }
    QTextStream& stream = exchange.onOutput() ? out : err;
    stream << exchange.line() << '\n';
    stream.flush();
    co_return exchange.status();
}

int runControlCommand(const ControlRequest& request, const ControlTarget& target, QTextStream& out,
                      QTextStream& err) {
    QEventLoop loop;
    // A negative value means the coroutine is still suspended. If it has already ended, its quit()
    // came before exec() and had no effect, so entering the loop would block for good.
    int status = -1;
    const QCoro::Task<> running = runInto(request, target, &out, &err, &status, &loop);
    if (status < 0) {
        loop.exec();
    }
    return status;
}

#include "control_client.moc"
