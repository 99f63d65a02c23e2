// Native decision dialogs: a question for the user with two or three buttons, each standing
// for an answer, and the answer that a dismissal (Escape, closing the window) stands for. A
// question is posted from any thread; the dialog is built on the main thread as a modal
// warning dialog over the panel (or the main window), with the first button as the default
// holding the focus; the answer is handed on from a fresh thread, so the main thread never
// waits on the store or the timers.
//
// Only the user answers a question: a dialog that goes away because its parent window hid or
// was destroyed, or one that could never be posted, answers nothing (the caller's prompt stays
// pending, its consent is not given). The panel's modal count is raised while a dialog is up
// and lowered again on every path, answered or not.
//
// Texts are shown as plain text, never as markup: link and outside texts may reach them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rure::app::state {
class AppState;
}

namespace rure::app::orchestrator::dialogs {

// A question as the dialog shows it; every text already in the UI language.
struct DecisionDialog {
    std::string title;                 // the primary text and the window title
    std::string message;               // the secondary text
    std::vector<std::string> buttons;  // two or three labels, in order; the first is the default
};

// How a posted question ended.
enum class DecisionEnd {
    button,     // the user pressed `button`
    dismissed,  // the user closed it without a button (Escape, window close)
    gone,       // the dialog went away with its parent (hidden or destroyed): no answer
    not_shown,  // it could not be posted to the main thread or has no application: no answer
};

struct DecisionResult {
    DecisionEnd end = DecisionEnd::not_shown;
    int button = -1;  // 0 to 2 when `end` is `button`
    // Whether the user answered (a button or a dismissal).
    bool answered() const { return end == DecisionEnd::button || end == DecisionEnd::dismissed; }
};

// Posts the question to the main thread and returns at once. `done` runs exactly once, on a
// fresh thread, with how the question ended. The panel's modal count (when the desktop
// surface exists) is raised here and lowered before `done` runs, whatever the end.
void post_decision(const std::shared_ptr<state::AppState>& state, DecisionDialog dialog,
                   std::function<void(DecisionResult)> done);

// A question whose buttons stand for typed answers.
template <class Answer>
struct Question {
    std::string title;
    std::string message;
    std::vector<std::pair<std::string, Answer>> buttons;  // (label, answer); the first is the default
    Answer dismissal;                                     // what Escape or closing the window means
};

// Posts the question; `on_answer` runs on a fresh thread with the user's answer (a pressed
// button's, or the dismissal's). When no user answered (`gone`, `not_shown`), `on_unanswered`
// runs instead, also on a fresh thread (it may be empty).
template <class Answer>
void ask(const std::shared_ptr<state::AppState>& state, Question<Answer> question,
         std::function<void(Answer)> on_answer, std::function<void(DecisionEnd)> on_unanswered = {}) {
    DecisionDialog dialog{std::move(question.title), std::move(question.message), {}};
    std::vector<Answer> answers;
    for (auto& [label, answer] : question.buttons) {
        dialog.buttons.push_back(std::move(label));
        answers.push_back(std::move(answer));
    }
    post_decision(state, std::move(dialog),
                  [answers = std::move(answers), dismissal = std::move(question.dismissal),
                   on_answer = std::move(on_answer), on_unanswered = std::move(on_unanswered)](DecisionResult result) {
                      if (!result.answered()) {
                          if (on_unanswered) on_unanswered(result.end);
                          return;
                      }
                      const bool pressed = result.end == DecisionEnd::button && result.button >= 0 &&
                                           static_cast<std::size_t>(result.button) < answers.size();
                      if (on_answer) on_answer(pressed ? answers[static_cast<std::size_t>(result.button)] : dismissal);
                  });
}

}  // namespace rure::app::orchestrator::dialogs
