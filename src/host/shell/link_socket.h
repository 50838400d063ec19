// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/run_lock.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// Carries connection links to the one running program of the user. The holder of the station's
// RunLock listens on a local socket named after the user; a later start, which cannot take the
// lock, sends its links there and leaves. Each link travels as one line of UTF-8 text.
//
// Links also arrive as file-open events with a URL (how macOS hands a link of the program's
// schemes to a running application): a listening socket takes those from the application
// object too, and both reach linkReceived() the same way.
class LinkSocket : public QObject {
    Q_OBJECT

public:
    // Longest link accepted, in bytes; a longer line is dropped with its connection.
    static constexpr qsizetype kMaxLinkBytes = 8192;

    explicit LinkSocket(QString name = defaultName(), QObject* parent = nullptr);
    ~LinkSocket() override;

    // The socket of the current user: a path in the user's runtime directory where there is
    // one, else a name that carries the user's name.
    static QString defaultName();

    // Sends the links to the program listening under the name. The holder of the lock may not
    // listen yet when it has only just started: until the time runs out, a refused connection
    // is tried again. False when nobody took every link in time.
    bool handOver(const QStringList& links, int timeoutMs = 5000) const;

    // Starts listening, for the holder of the lock only (false without it). Whatever socket
    // is left under the name belongs to a program that has ended and is replaced. False, with
    // errorString() telling why, when the socket cannot be made.
    bool listen(const RunLock& lock);
    bool isListening() const;
    QString errorString() const { return error_; }
    const QString& name() const { return name_; }

Q_SIGNALS:
    void linkReceived(const QString& link);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _accept();
    void _read(QLocalSocket* socket);

    QString name_;
    QString error_;
    QLocalServer* server_ = nullptr;
};
