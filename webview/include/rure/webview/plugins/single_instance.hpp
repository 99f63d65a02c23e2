// One running instance per user: the first start owns a name on the session bus; a later
// start hands its arguments and working folder to it and learns that it should exit. The
// hand-over needs nothing but GIO, so a later start can make it before anything else of the
// program is loaded (this file is compiled on its own for that start).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rerud/base/expected.hpp"

namespace rure::webview {

// Why a later start was not handed over. `running`: a running instance was called and did not
// take the start (no answer in time, the call refused or lost). An unanswered call may still be
// carried out, so such a start neither runs beside that instance on the same data nor hands
// itself over a second time: it ends with `unanswered_start_text`.
struct HandOverError {
    std::string text;
    bool running = false;
};

// The line a start ends with when the running instance did not take it.
std::string unanswered_start_text(const std::string& reason);

// An argument of a later start as the bus can carry it (UTF-8 without NUL): the argument itself,
// or, when it is not such text, the argument with each byte that breaks it written as "%XX".
// Percent-decoding gives back the very same bytes, so a link refused for them here is refused
// for them there as well, and it still counts as a link, not as a start without arguments.
std::string bus_argument(const std::string& arg);

class SingleInstance {
public:
    enum class Role { Primary, Secondary };
    using Callback = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
    // Asked before a later start is answered: false refuses it (the instance is ending), and
    // the later start learns that it was not taken.
    using Accepting = std::function<bool()>;

    // `identifier` is the reverse-DNS application identifier; the bus name is
    // identifier + ".SingleInstance". The primary's callback (and `accepting`) runs on the
    // thread of the default main context for every later start.
    static rerud::base::expected<std::unique_ptr<SingleInstance>, HandOverError> acquire(
        const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd, Callback callback,
        Accepting accepting = {});
    // A later start's hand-over without asking for the name: true when a running instance owns
    // it and took `args` and `cwd`, false when none runs; the error (`running` set) when the
    // running instance did not take them.
    static rerud::base::expected<bool, HandOverError> hand_over(const std::string& identifier,
                                                                      const std::vector<std::string>& args,
                                                                      const std::string& cwd);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    const std::string& bus_name() const { return bus_name_; }

    struct Impl;

private:
    SingleInstance() = default;
    Role role_ = Role::Primary;
    std::string bus_name_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rure::webview
