// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// A file the user picked.
struct ChosenFile {
    QString path;
    // Whatever the platform requires to read a user-chosen file (a sandbox's access grant, for
    // instance); given back when the last copy goes. Empty where nothing is required.
    std::shared_ptr<void> accessGrant;
};

// Asks the user for one PDF file, without blocking the caller.
class FileChooser {
public:
    // Called once, later, on the main thread: the chosen file, or nothing when the user
    // cancelled. A chooser destroyed before the user answered drops it uncalled.
    using Completion = std::function<void(std::optional<ChosenFile> chosen)>;

    virtual ~FileChooser() = default;

    // Opens a chooser for one existing file: PDF files only, no directories, no multiple
    // selection, showing `prompt`. Returns at once.
    virtual void choosePDF(const QString& prompt, Completion completion) = 0;
};
