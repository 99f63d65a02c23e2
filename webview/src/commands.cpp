// The command channel: a call from a page (or a native caller) is checked against the access
// table, handed to its handler on the main thread or a worker as an Invocation, and answered
// once on the main thread; an Invocation dropped unanswered rejects the call, and a handler
// that throws answers it with what it threw.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "application_impl.hpp"
#include "rure/webview/access.hpp"
#include "rure/webview/plugins/clipboard.hpp"

namespace rure::webview {

namespace {

bool valid_event_name(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void Application::Impl::answer(const std::shared_ptr<Invocation::State>& state, bool ok, Payload answer) {
    if (state->answered.exchange(true)) return;
    state->core->post([state, ok, answer = std::move(answer)]() mutable {
        if (state->send) {
            auto send = std::move(state->send);
            state->send = nullptr;
            send(ok, std::move(answer));
        }
    });
}

void Application::Impl::dispatch(const std::string& label, ExecutionContext context, const std::string& command,
                                 Json args, std::function<void(bool, Payload)> send) {
    // A name the program does not know is answered as such before any grant is looked at;
    // plugin commands are the access table's to refuse first.
    const auto it = commands.find(command);
    if (it == commands.end() && !command.starts_with("plugin:")) {
        send(false, Payload{command_failure(command, "not found"), std::nullopt});
        return;
    }
    auto allowed = config.access.check(command, label, context);
    if (!allowed) {
        logger()->warn("refused {} from window {}{}", command, label,
                       context == ExecutionContext::Remote ? " (not served by the program)" : "");
        send(false, Payload{allowed.error(), std::nullopt});
        return;
    }
    if (it == commands.end()) {
        send(false, Payload{command_failure(command, "not found"), std::nullopt});
        return;
    }
    auto state = std::make_shared<Invocation::State>();
    state->core = core;
    state->command = command;
    state->label = label;
    state->args = args.is_object() ? std::move(args) : Json::object();
    state->send = std::move(send);
    CommandHandler handler = it->second.handler;
    auto run = [handler, state] {
        // Held while the handler runs: an Invocation that its throw unwinds leaves the answer to
        // what it threw.
        state->holders.fetch_add(1);
        try {
            handler(Invocation(state));
        } catch (const std::exception& e) {
            logger()->error("command {} failed: {}", state->command, e.what());
            Impl::answer(state, false, Payload{std::string(e.what()), std::nullopt});
        } catch (...) {
            logger()->error("command {} failed: it threw something that is no exception", state->command);
            Impl::answer(state, false, Payload{command_failure(state->command, "failed"), std::nullopt});
        }
        Impl::release(state);
    };
    if (it->second.thread == CommandThread::Main) {
        run();
    } else {
        spawn(std::move(run));
    }
}

Invocation::State::~State() {
    if (!send || std::this_thread::get_id() == core->main_thread) return;
    // What answers the call holds the web engine's reply to the page, which only the main
    // thread may let go of. A call answered once the application is gone (a thread that
    // finishes at the quit) is let go of there the next time the main context runs, or never,
    // when the process ends first.
    using Send = std::function<void(bool, Payload)>;
    auto* left = new Send(std::move(send));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, left,
        [](gpointer data) { delete static_cast<Send*>(data); });
    g_source_attach(source, core->context);
    g_source_unref(source);
}

void Application::Impl::release(const std::shared_ptr<Invocation::State>& state) {
    if (state->holders.fetch_sub(1) == 1 && !state->answered.load()) {
        answer(state, false, Payload{command_failure(state->command, "ended without an answer"), std::nullopt});
    }
}

// ---------------------------------------------------------------------------------------------
// Invocation

Invocation::Invocation(std::shared_ptr<State> state) : state_(std::move(state)) {
    if (state_) state_->holders.fetch_add(1);
}

Invocation& Invocation::operator=(Invocation&& other) noexcept {
    if (this != &other) {
        if (state_) Application::Impl::release(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}

Invocation::~Invocation() {
    if (state_) Application::Impl::release(state_);
}

const std::string& Invocation::command() const { return state_->command; }
const std::string& Invocation::window_label() const { return state_->label; }
const Json& Invocation::args() const { return state_->args; }

const Json& Invocation::arg(std::string_view key) const {
    static const Json null_value;
    const auto it = state_->args.find(std::string(key));
    return it == state_->args.end() ? null_value : *it;
}

void Invocation::resolve(Json value) {
    if (state_) Application::Impl::answer(state_, true, Payload{std::move(value), std::nullopt});
}

void Invocation::resolve_json(std::string json_text) {
    if (state_) Application::Impl::answer(state_, true, Payload{nullptr, std::move(json_text)});
}

void Invocation::reject(Json error) {
    if (state_) Application::Impl::answer(state_, false, Payload{std::move(error), std::nullopt});
}

bool Invocation::answered() const { return !state_ || state_->answered.load(); }

// ---------------------------------------------------------------------------------------------
// Commands

void detail::register_builtin_commands(Application& app) {
    app.add_command("plugin:event|listen", CommandThread::Main, [&app](Invocation inv) {
        Window* w = app.window(inv.window_label());
        const Json& event = inv.arg("event");
        const Json& handler = inv.arg("handler");
        if (w == nullptr) {
            inv.reject(Json("window not found"));
            return;
        }
        if (!event.is_string() || !valid_event_name(event.get<std::string>())) {
            inv.reject(Json("invalid event name"));
            return;
        }
        if (!handler.is_number_integer()) {
            inv.reject(Json("invalid event handler"));
            return;
        }
        std::string name = event.get<std::string>();
        inv.resolve(Json(w->listener_add(name, handler.get<std::int64_t>())));
        // What the window was sent before its page listened follows the answer to the subscription.
        app.post([&app, label = inv.window_label(), name = std::move(name)] {
            if (Window* target = app.window(label)) app.impl().deliver_unheard(*target, name);
        });
    });
    app.add_sync_command("plugin:event|unlisten", CommandThread::Main, [&app](const Invocation& inv) {
        using R = rerud::base::expected<Json, Json>;
        Window* w = app.window(inv.window_label());
        const Json& id = inv.arg("eventId");
        if (w != nullptr && id.is_number_integer()) {
            const Json& event = inv.arg("event");
            w->listener_remove(event.is_string() ? event.get<std::string>() : std::string(),
                               static_cast<std::uint32_t>(id.get<std::int64_t>()));
        }
        return R(Json(nullptr));
    });
    app.add_sync_command(kCloseResourceCommand, CommandThread::Worker, [&app](const Invocation& inv) {
        using R = rerud::base::expected<Json, Json>;
        const Json& rid = inv.arg("rid");
        if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > 0xFFFFFFFFu) {
            return R(rerud::base::unexpected(Json("invalid args `rid` for command `close`: expected a u32")));
        }
        const auto id = static_cast<std::uint32_t>(rid.get<std::uint64_t>());
        const auto table = app.resources(inv.window_label());
        if (!table || !table->close(id)) {
            return R(rerud::base::unexpected(Json("The resource id " + std::to_string(id) + " is invalid.")));
        }
        return R(Json(nullptr));
    });
    app.add_sync_command("plugin:clipboard-manager|write_text", CommandThread::Main, [](const Invocation& inv) {
        using R = rerud::base::expected<Json, Json>;
        const Json& text = inv.arg("text");
        if (!text.is_string()) return R(rerud::base::unexpected(Json("invalid args `text` for command `write_text`")));
        clipboard::write_text(text.get<std::string>());
        return R(Json(nullptr));
    });
}

void Application::add_command(std::string name, CommandThread thread, CommandHandler handler) {
    impl_->commands[std::move(name)] = Impl::Command{thread, std::move(handler)};
}

void Application::add_sync_command(std::string name, CommandThread thread, SyncCommandHandler handler) {
    add_command(std::move(name), thread, [handler = std::move(handler)](Invocation inv) {
        rerud::base::expected<Json, Json> result = Json(nullptr);
        try {
            result = handler(inv);
        } catch (const std::exception& e) {
            logger()->error("command {} failed: {}", inv.command(), e.what());
            inv.reject(std::string(e.what()));
            return;
        }
        if (result) {
            inv.resolve(std::move(*result));
        } else {
            inv.reject(std::move(result.error()));
        }
    });
}

void Application::invoke(const std::string& window_label, const std::string& command, Json args,
                         std::function<void(bool ok, Json value)> done, ExecutionContext context) {
    impl_->dispatch(window_label, context, command, std::move(args),
                    [done = std::move(done)](bool ok, Payload answer) { done(ok, std::move(answer).parsed()); });
}

}  // namespace rure::webview
