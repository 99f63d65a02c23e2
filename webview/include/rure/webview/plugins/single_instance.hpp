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

class SingleInstance {
public:
    enum class Role { Primary, Secondary };
    using Callback = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

    // `identifier` is the reverse-DNS application identifier; the bus name is
    // identifier + ".SingleInstance". The primary's callback runs on the thread of the default
    // main context for every later start.
    static rerud::base::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
        const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd, Callback callback);
    // A later start's hand-over without asking for the name: true when a running instance owns
    // it and took `args` and `cwd`, false when none runs, the error when the running instance
    // did not answer.
    static rerud::base::expected<bool, std::string> hand_over(const std::string& identifier,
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
