#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// Keeps one running program per user and carries connection links to it. The first program
// listens on a local socket named after the user; a later start that finds it sends its links
// there and leaves. Each link travels as one line of UTF-8 text.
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

    // Sends the links to a program already listening under the name. False when none listens
    // (or it went away before taking every link).
    bool handOver(const QStringList& links, int timeoutMs = 2000) const;

    // Starts listening; a socket left behind by a program that ended without closing it is
    // replaced. False when the socket cannot be made.
    bool listen();
    bool isListening() const;
    const QString& name() const { return name_; }

Q_SIGNALS:
    void linkReceived(const QString& link);

private:
    void _accept();
    void _read(QLocalSocket* socket);

    QString name_;
    QLocalServer* server_ = nullptr;
};
