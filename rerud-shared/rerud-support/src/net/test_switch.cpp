#include <rerud/support/net/test_switch.hpp>

#include <mutex>

#include "ascii.hpp"
#include "switch_state.hpp"

namespace rerud::support::net::test_switch {

#if defined(RERUD_SUPPORT_NET_TEST_SWITCH)

namespace {
struct State {
    std::mutex mutex;
    bool on = false;
    std::string ca_file;
    std::string host;
};
State& state() {
    static State s;
    return s;
}
}  // namespace

bool compiled_in() noexcept { return true; }

bool enable(const std::string& ca_file, const std::string& host) {
    std::lock_guard lock(state().mutex);
    state().on = true;
    state().ca_file = ca_file;
    state().host = host;
    return true;
}

void disable() {
    std::lock_guard lock(state().mutex);
    state().on = false;
}

namespace detail {
std::optional<std::string> ca_file() {
    std::lock_guard lock(state().mutex);
    if (!state().on) return std::nullopt;
    return state().ca_file;
}
bool is_test_host(std::string_view host) {
    std::lock_guard lock(state().mutex);
    return state().on && ascii::equal_ignoring_case(host, state().host);
}
}  // namespace detail

#else

// Inert, and weak: a benchmark program that links rerud-support-bench-switch gets the working
// switch in their place. No library or shipped program links that one.
[[gnu::weak]] bool compiled_in() noexcept { return false; }
[[gnu::weak]] bool enable(const std::string&, const std::string&) { return false; }
[[gnu::weak]] void disable() {}

namespace detail {
[[gnu::weak]] std::optional<std::string> ca_file() { return std::nullopt; }
[[gnu::weak]] bool is_test_host(std::string_view) { return false; }
}  // namespace detail

#endif

}  // namespace rerud::support::net::test_switch
