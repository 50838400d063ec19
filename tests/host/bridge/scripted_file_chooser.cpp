// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_file_chooser.h"

#include <QTest>
#include <QTimer>

// Matches queued steps to choosePDF() calls: a call takes the front step and either keeps its
// completion for answer() or posts the reply to the event loop. The state is shared, so pending
// replies and outstanding grants keep it alive after the chooser is gone.
struct ScriptedFileChooser::State {
    struct Step {
        bool wait = false;
        std::optional<QString> path;
    };
    std::deque<Step> script;
    Completion open;
    QStringList prompts;
    int grantsHeld = 0;

    std::optional<ChosenFile> chosen(const std::optional<QString>& path,
                                     const std::shared_ptr<State>& self) {
        if (!path) {
            return std::nullopt;
        }
        ++grantsHeld;
        // The deleter lowers the count when the last copy of the pointer goes; holding self keeps
        // the counter valid until then.
        std::shared_ptr<int> grant(new int(0), [self](int* token) {
            --self->grantsHeld;
            delete token;
        });
        return ChosenFile{*path, grant};
    }
};

ScriptedFileChooser::ScriptedFileChooser() : state_(std::make_shared<State>()) {}

void ScriptedFileChooser::willAnswer(std::optional<QString> path) {
    state_->script.push_back({false, std::move(path)});
}

void ScriptedFileChooser::willWait() {
    state_->script.push_back({true, std::nullopt});
}

void ScriptedFileChooser::answer(std::optional<QString> path) {
    if (!state_->open) {
        QTest::qFail("no file chooser is open", __FILE__, __LINE__);
        return;
    }
    // Emptied before the call, so that a completion which opens another waiting dialog can store
    // its own without losing it.
    Completion completion = std::exchange(state_->open, nullptr);
    completion(state_->chosen(path, state_));
}

QStringList ScriptedFileChooser::prompts() const {
    return state_->prompts;
}

int ScriptedFileChooser::grantsHeld() const {
    return state_->grantsHeld;
}

void ScriptedFileChooser::choosePDF(const QString& prompt, Completion completion) {
    state_->prompts.append(prompt);
    if (state_->script.empty()) {
        QTest::qFail("unexpected file chooser", __FILE__, __LINE__);
        return;
    }
    const State::Step step = state_->script.front();
    state_->script.pop_front();
    if (step.wait) {
        state_->open = std::move(completion);
        return;
    }
    // A chosen file counts as a held grant once this fires, not while the reply is pending.
    QTimer::singleShot(0, [state = state_, completion = std::move(completion), path = step.path] {
        completion(state->chosen(path, state));
    });
}
