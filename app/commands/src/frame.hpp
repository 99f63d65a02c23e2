// The frame every command call goes through once the web-view layer has matched its name:
// the context the command takes (the shared state first of all), its JSON arguments in table
// order (the first refusal answers the call and nothing else is read), then the command's
// entry, which answers with the encoded result or the error text. An exception anywhere in
// the entry answers the call with a failure text and is logged; the program goes on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/commands/install.hpp>
#include <rure/app/commands/table.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::commands {

// The JSON text a success answers with: null for nothing, a string for a text, the encoding
// of a value otherwise.
template <class T>
std::string result_json(const T& value) {
    return ipc::to_json_text(value);
}

// Answers the call once with a body's outcome.
template <class T>
void answer(webview::Invocation& call, const BodyResult<T>& outcome) {
    if (!outcome) {
        call.reject(webview::Json(outcome.error()));
        return;
    }
    if constexpr (std::is_void_v<T>) {
        call.resolve_json("null");
    } else {
        call.resolve_json(result_json(*outcome));
    }
}

// One call of a command, handed to its entry with the context obtained and the arguments
// checked.
class Call {
public:
    Call(const CommandSpec& spec, std::shared_ptr<const CommandHost> host, webview::Application& app,
         webview::Invocation invocation)
        : spec_(spec), host_(std::move(host)), app_(app), invocation_(std::move(invocation)) {}

    const CommandSpec& spec() const noexcept { return spec_; }
    const CommandHost& host() const noexcept { return *host_; }
    const std::shared_ptr<const CommandHost>& shared_host() const noexcept { return host_; }
    webview::Application& app() const noexcept { return app_; }
    const std::string& window_label() const { return invocation_.window_label(); }
    // Set by the frame when the command takes the state.
    const StatePtr& state() const noexcept { return state_; }
    void set_state(StatePtr state) { state_ = std::move(state); }

    // The argument at `index` of the table row, read as T (checked already by the frame).
    template <class T>
    T arg(std::size_t index) const {
        const ArgSpec& spec = argument(index, type_tag<T>(), false);
        auto value = ipc::take<T>(spec_.name, invocation_.args(), spec.key);
        if (!value) throw std::logic_error(value.error());
        return std::move(*value);
    }
    template <class T>
    std::optional<T> opt(std::size_t index) const {
        const ArgSpec& spec = argument(index, type_tag<T>(), true);
        auto value = ipc::take_optional<T>(spec_.name, invocation_.args(), spec.key);
        if (!value) throw std::logic_error(value.error());
        return std::move(*value);
    }

    template <class T>
    void answer(const BodyResult<T>& outcome) {
        commands::answer(invocation_, outcome);
    }
    void reject(std::string text) { invocation_.reject(webview::Json(std::move(text))); }
    // Hands the call on to whatever answers it later.
    webview::Invocation take() {
        taken_ = true;
        return std::move(invocation_);
    }
    webview::Invocation& invocation() { return invocation_; }

private:
    // The row's argument at `index`; throws when the entry reads it as another type.
    const ArgSpec& argument(std::size_t index, TypeTag type, bool optional) const;

    const CommandSpec& spec_;
    std::shared_ptr<const CommandHost> host_;
    webview::Application& app_;
    webview::Invocation invocation_;
    StatePtr state_;
    bool taken_ = false;
};

// Takes the call over and returns the one function that answers it later, from any thread
// (a call never answered is rejected with "Command … ended without an answer").
template <class T>
std::function<void(BodyResult<T>)> answer_later(Call& call) {
    auto invocation = std::make_shared<webview::Invocation>(call.take());
    return [invocation](BodyResult<T> outcome) { answer(*invocation, outcome); };
}

// The key under which the saves of one entry are run in order (run_blocking_in_order): entry
// ids match in any letter case.
std::string entry_save_key(std::string_view entry_id);

// The failure a command's body answers with when it threw `what`.
std::string command_failed(std::string_view command, std::string_view what);

// Runs one call through the frame on the current thread.
void run_call(const CommandSpec& spec, const std::shared_ptr<const CommandHost>& host, webview::Application& app,
              webview::Invocation invocation);

}  // namespace rure::app::commands
