// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "print/file_chooser.h"

#include <QPointer>
#include <QString>

class QFileDialog;

// The desktop's file dialog (the native one where the platform offers it), opened without
// blocking: the completion runs when the user answers. One dialog at a time; asking again while
// one is open cancels the first.
class DialogFileChooser : public FileChooser {
public:
    DialogFileChooser() = default;
    ~DialogFileChooser() override;
    DialogFileChooser(const DialogFileChooser&) = delete;
    DialogFileChooser& operator=(const DialogFileChooser&) = delete;

    void choosePDF(const QString& prompt, Completion completion) override;

private:
    void _close();
    QString _startFolder() const;

    QPointer<QFileDialog> dialog_;
    QString lastFolder_;
};

// For a program without windows: every request is answered "cancelled" on a later turn of the
// event loop.
class NoFileChooser : public FileChooser {
public:
    void choosePDF(const QString& prompt, Completion completion) override;
};
