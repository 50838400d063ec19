// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "print/file_chooser.h"

#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

// A file chooser that plays a script, one step per dialog. A dialog that the script did not
// announce fails the test and is never answered.
class ScriptedFileChooser : public FileChooser {
public:
    ScriptedFileChooser();

    // The next dialog answers on a later turn of the event loop: the file at `path`, or
    // cancelled when there is none.
    void willAnswer(std::optional<QString> path);
    // The next dialog stays open until answer().
    void willWait();
    // Answers the dialog left open, at once.
    void answer(std::optional<QString> path);

    QStringList prompts() const;
    // Access grants handed out with chosen files and not yet given back.
    int grantsHeld() const;

    void choosePDF(const QString& prompt, Completion completion) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};
