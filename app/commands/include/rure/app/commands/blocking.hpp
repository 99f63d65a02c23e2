// The one way a command moves work that blocks (store writes, timer changes, files, dialogs)
// off the threads that serve calls: the unit runs on the blocking pool of the app's runtime,
// and its outcome goes to `done`, on the pool thread, once: when the unit ends, or as soon as
// a unit that answers early has it (a timer write, before the effects that follow it). Nobody
// waits on a worker thread meanwhile. A unit that throws yields "task {id} panicked with
// message {quoted text}" (and is logged); a unit the runtime drops before it ran (the runtime
// shutting down) yields "task {id} was cancelled". Once started, a unit runs to its end even
// when nobody takes its outcome any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <rure/app/commands/conventions.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands {

namespace blocking_detail {

std::uint64_t next_task_id() noexcept;
// "task {id} panicked with message {text as a quoted string}", or "task {id} panicked".
std::string panicked(std::uint64_t id, const char* message);
std::string cancelled(std::uint64_t id);
// Hands `unit` to the state's blocking pool (a thread of its own when the state has no runtime).
void submit(const std::shared_ptr<state::AppState>& state, std::function<void(std::stop_token)> unit);
void log_panic(std::uint64_t id, const std::string& text);
// Hands `unit` to the blocking pool to run after every unit handed over before it with the
// same key has run.
void submit_in_order(const std::shared_ptr<state::AppState>& state, std::string key,
                     std::function<void(std::stop_token)> unit);
// As submit_in_order, behind every key of `keys`: the unit runs once the units handed over
// before it with any of these keys have run, and units of these keys handed over after it
// wait for it.
void submit_in_order(const std::shared_ptr<state::AppState>& state, std::vector<std::string> keys,
                     std::function<void(std::stop_token)> unit);

// Delivers the outcome once; a unit dropped before it ran delivers the cancellation.
template <class T>
class Outcome {
public:
    Outcome(std::uint64_t id, std::function<void(BodyResult<T>)> done) : id_(id), done_(std::move(done)) {}
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() {
        if (done_) deliver(body_error(cancelled(id_)));
    }
    void deliver(BodyResult<T> result) {
        auto done = std::move(done_);
        done_ = nullptr;
        if (done) done(std::move(result));
    }
    std::uint64_t id() const noexcept { return id_; }

private:
    std::uint64_t id_;
    std::function<void(BodyResult<T>)> done_;
};

// The unit that runs `invoke(state, outcome)` and delivers what it returns, unless the work
// answered already.
template <class T, class Invoke>
std::function<void(std::stop_token)> make_unit(std::shared_ptr<state::AppState> state,
                                               std::function<void(BodyResult<T>)> done, Invoke invoke) {
    const std::uint64_t id = next_task_id();
    auto outcome = std::make_shared<Outcome<T>>(id, std::move(done));
    return [outcome, state, invoke = std::move(invoke)](std::stop_token) mutable {
        BodyResult<T> result = body_error(std::string());
        try {
            result = invoke(state, *outcome);
        } catch (const std::exception& e) {
            result = body_error(panicked(outcome->id(), e.what()));
            log_panic(outcome->id(), result.error());
        } catch (...) {
            result = body_error(panicked(outcome->id(), nullptr));
            log_panic(outcome->id(), result.error());
        }
        outcome->deliver(std::move(result));
    };
}

// The unit that runs `work(state)` and hands its outcome to `done`.
template <class Work, class Done>
std::function<void(std::stop_token)> make_plain_unit(std::shared_ptr<state::AppState> state, Work work, Done done) {
    using Result = std::invoke_result_t<Work&, const std::shared_ptr<state::AppState>&>;
    using T = typename Result::value_type;
    return make_unit<T>(std::move(state), std::function<void(BodyResult<T>)>(std::move(done)),
                        [work = std::move(work)](const std::shared_ptr<state::AppState>& s, Outcome<T>&) mutable {
                            return work(s);
                        });
}

}  // namespace blocking_detail

// Runs `work(state)` on the blocking pool; `done` receives its outcome. `work` takes the
// state's shared handle and returns a `BodyResult<T>`; the state stays alive until the unit
// has ended.
template <class Work, class Done>
void run_blocking(std::shared_ptr<state::AppState> state, Work work, Done done) {
    auto unit = blocking_detail::make_plain_unit(state, std::move(work), std::move(done));
    blocking_detail::submit(state, std::move(unit));
}

// Hands a unit's outcome to its caller before the unit ends.
template <class T>
using EarlyAnswer = std::function<void(BodyResult<T>)>;

// As `run_blocking`, for work that knows its outcome before it ends: `work(state, answer)`
// gives `answer` the outcome as soon as it has it and goes on with what follows (the effects
// nobody waits for), and `done` receives the outcome then. Work that returns without having
// answered is answered with what it returns; `done` is called once either way.
template <class T, class Work, class Done>
void run_blocking_answering(std::shared_ptr<state::AppState> state, Work work, Done done) {
    auto unit = blocking_detail::make_unit<T>(
        state, std::function<void(BodyResult<T>)>(std::move(done)),
        [work = std::move(work)](const std::shared_ptr<state::AppState>& s,
                                 blocking_detail::Outcome<T>& outcome) mutable {
            const EarlyAnswer<T> answer = [&outcome](BodyResult<T> result) { outcome.deliver(std::move(result)); };
            return work(s, answer);
        });
    blocking_detail::submit(state, std::move(unit));
}

// As run_blocking, and units with the same key run one after another in the order they were
// handed over (each once the one before has delivered its outcome); units of other keys run
// beside them. Handed over on the thread of the event loop, the calls of one key are served
// in the order they were made: a later save of an entry never overtakes an earlier one.
template <class Work, class Done>
void run_blocking_in_order(std::shared_ptr<state::AppState> state, std::string key, Work work, Done done) {
    auto unit = blocking_detail::make_plain_unit(state, std::move(work), std::move(done));
    blocking_detail::submit_in_order(state, std::move(key), std::move(unit));
}

// As run_blocking_in_order, in the order of several keys: for work that writes what units of
// each key write (a day review's accept touches each entry it books).
template <class Work, class Done>
void run_blocking_in_order(std::shared_ptr<state::AppState> state, std::vector<std::string> keys, Work work,
                           Done done) {
    auto unit = blocking_detail::make_plain_unit(state, std::move(work), std::move(done));
    blocking_detail::submit_in_order(state, std::move(keys), std::move(unit));
}

}  // namespace rure::app::commands
