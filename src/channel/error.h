// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every error that the program raises itself. The message is a complete French
// sentence for the user; textForm() is what a state object stores when it catches the error.
class Error : public std::exception {
public:
    explicit Error(QString message);

    const QString& message() const { return message_; }
    virtual QString textForm() const;
    const char* what() const noexcept override;

private:
    QString message_;
    mutable QByteArray what_;
};

// Text form of any caught exception: textForm() for ours, what() for the others.
QString textFormOf(const std::exception& e);
QString textFormOf(std::exception_ptr e);
