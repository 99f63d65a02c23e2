#include "frame.hpp"

#include <rerud/base/log.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/core/text.hpp>

namespace rure::app::commands {
namespace {

std::shared_ptr<spdlog::logger> frame_log() { return rerud::base::log::get("rure_app::commands"); }

}  // namespace

StatePtr CommandHost::current_state() const { return state ? state() : state::managed(); }

bool CommandSpec::takes(Context c) const noexcept {
    for (const Context own : contexts()) {
        if (own == c) return true;
    }
    return false;
}

std::string state_not_managed(std::string_view command) {
    return "state not managed for field `state` on command `" + std::string(command) +
           "`: the application state is not registered yet";
}

const ArgSpec& Call::argument(std::size_t index, TypeTag type, bool optional) const {
    if (taken_) throw std::logic_error("command " + std::string(spec_.name) + " read an argument after handing the call on");
    if (index >= spec_.arg_count || spec_.args[index].type != type || spec_.args[index].optional != optional) {
        throw std::logic_error("command " + std::string(spec_.name) + " read argument " + std::to_string(index) +
                               " as another type than its table row");
    }
    return spec_.args[index];
}

void run_call(const CommandSpec& spec, const std::shared_ptr<const CommandHost>& host, webview::Application& app,
              webview::Invocation invocation) {
    Call call(spec, host, app, std::move(invocation));
    try {
        if (spec.takes(Context::state)) {
            auto state = host->current_state();
            if (!state) {
                call.reject(state_not_managed(spec.name));
                return;
            }
            call.set_state(std::move(state));
        }
        for (const ArgSpec& arg : spec.arguments()) {
            if (auto refused = arg.check(spec.name, call.invocation().args(), arg.key)) {
                call.reject(std::move(*refused));
                return;
            }
        }
        if (spec.entry == nullptr) {
            call.reject(not_available(spec.name));
            return;
        }
        spec.entry(call);
    } catch (const std::exception& e) {
        frame_log()->error("command {} failed: {}", spec.name, e.what());
        // Answered unless the entry handed the call on (then whoever holds it answers).
        call.reject(command_failed(spec.name, e.what()));
    }
}

std::string command_failed(std::string_view command, std::string_view what) {
    return "command " + std::string(command) + " failed: " + std::string(what);
}

std::string entry_save_key(std::string_view entry_id) { return "entry:" + core::text::ascii_lower(entry_id); }

}  // namespace rure::app::commands
