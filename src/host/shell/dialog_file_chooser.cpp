// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/dialog_file_chooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

DialogFileChooser::~DialogFileChooser() {
    _close();
}

void DialogFileChooser::_close() {
    if (dialog_) {
        QFileDialog* dialog = dialog_;
        dialog_.clear();
        // Disconnected first, so that a chooser being destroyed leaves its request unanswered
        // instead of running the completion.
        dialog->disconnect();
        dialog->deleteLater();
    }
}

// The folder of the last chosen file, else the documents folder, else the home folder: never the
// folder the program happened to be started from.
QString DialogFileChooser::_startFolder() const {
    for (const QString& folder :
         {lastFolder_, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)}) {
        // Checked at each request, since the remembered folder may have been removed or unmounted
        // since.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return QDir::homePath();
}

void DialogFileChooser::choosePDF(const QString& prompt, Completion completion) {
    if (dialog_) {
        QFileDialog* previous = dialog_;
        // Cleared before reject(), which emits finished and so runs the earlier completion at
        // once: a completion that asks again must not find the same dialog.
        dialog_.clear();
        previous->reject();
    }
    auto* dialog = new QFileDialog(nullptr, prompt);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Documents PDF (*.pdf *.PDF)")});
    dialog->setDirectory(_startFolder());
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choisir"));
    dialog_ = dialog;
    // Whatever happens, the completion runs once: on the chosen file, or on the dialog closing
    // without one.
    auto done = std::make_shared<Completion>(std::move(completion));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [this, done](const QString& path) {
        lastFolder_ = QFileInfo(path).absolutePath();
        if (*done) {
            auto call = std::exchange(*done, nullptr);
            call(ChosenFile{path, {}});
        }
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [done](int) {
        if (*done) {
            auto call = std::exchange(*done, nullptr);
            call(std::nullopt);
        }
    });
    dialog->open();
}

void NoFileChooser::choosePDF(const QString&, Completion completion) {
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [completion = std::move(completion)] { completion(std::nullopt); });
}
