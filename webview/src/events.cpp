// Events: to every window or to one, from any thread, delivered on the main thread to the
// page listeners that subscribed through the bridge and to the program's native listeners.
// A hidden window's page is sent no event that only its latest payload counts for: the window
// holds the latest of each and its page gets them once the window is shown, or just before any
// other event the page listens to. An event a page must not miss while it loads is held, the
// latest of each, until the page subscribes to it.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application_impl.hpp"

namespace rure::webview {

void Application::Core::emit(std::optional<std::string> only, const std::string& event, Payload payload) {
    post_to_impl([only = std::move(only), event, payload = std::move(payload)](Impl& i) mutable {
        Window* target = nullptr;
        if (only) {
            const auto it = i.windows.find(*only);
            if (it == i.windows.end() || WindowSignals::destroyed(*it->second)) return;
            target = it->second.get();
        }
        i.emit_text(target, event, std::move(payload));
    });
}

namespace {

// Keeps `payload_text` as the one held payload of `event`, after those of the other events.
void keep_latest(std::vector<std::pair<std::string, std::string>>& kept, const std::string& event,
                 const std::string& payload_text) {
    std::erase_if(kept, [&](const auto& h) { return h.first == event; });
    kept.emplace_back(event, payload_text);
}

}  // namespace

void Application::Impl::deliver_event(Window& w, const std::string& event, const std::string& payload_text) {
    if (WindowSignals::destroyed(w) || w.web_view() == nullptr) return;
    if (held_until_listened.contains(event) && !page_listens(w, event)) {
        keep_latest(WindowSignals::unheard(w), event, payload_text);
        return;
    }
    if (!w.is_visible() && held_while_hidden.contains(event)) {
        keep_latest(WindowSignals::held(w), event, payload_text);
        return;
    }
    // What the window holds was emitted before this event, and the page may read this one in
    // its light (a sheet opened for an entry that only the held state has): it hears the held
    // ones first, hidden or not.
    if (!WindowSignals::held(w).empty() && page_listens(w, event)) deliver_held(w);
    dispatch_to_page(w, event, payload_text);
}

bool Application::Impl::page_listens(const Window& w, const std::string& event) {
    const auto& listeners = WindowSignals::listeners(w);
    return std::any_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l.event == event; });
}

void Application::Impl::dispatch_to_page(Window& w, const std::string& event, const std::string& payload_text) {
    if (WindowSignals::destroyed(w) || w.web_view() == nullptr) return;
    std::string targets;
    for (const auto& l : WindowSignals::listeners(w)) {
        if (l.event != event) continue;
        if (!targets.empty()) targets += ',';
        targets += '[';
        targets += std::to_string(l.id);
        targets += ',';
        targets += std::to_string(l.handler);
        targets += ']';
    }
    if (targets.empty()) return;
    std::string script = "window.__RURE_IPC__&&window.__RURE_IPC__.__dispatchEvent(";
    script += dump(Json(event));
    script += ',';
    script += payload_text;
    script += ",[";
    script += targets;
    script += "]);";
    w.evaluate(std::move(script));
}

void Application::Impl::deliver_held(Window& w) {
    auto held = std::exchange(WindowSignals::held(w), {});
    for (const auto& [event, payload_text] : held) dispatch_to_page(w, event, payload_text);
}

void Application::Impl::deliver_unheard(Window& w, const std::string& event) {
    auto& unheard = WindowSignals::unheard(w);
    const auto it = std::find_if(unheard.begin(), unheard.end(), [&](const auto& h) { return h.first == event; });
    if (it == unheard.end() || !page_listens(w, event)) return;
    const std::string payload_text = std::move(it->second);
    unheard.erase(it);
    deliver_event(w, event, payload_text);
}

void Application::Impl::emit_text(Window* only, const std::string& event, Payload payload) {
    std::string scratch;
    const std::string& payload_text = payload.encoded(scratch);
    if (only != nullptr) {
        deliver_event(*only, event, payload_text);
    } else {
        for (auto& [label, w] : windows) deliver_event(*w, event, payload_text);
    }
    std::vector<EventHandler> natives;
    std::vector<TextEventHandler> text_natives;
    {
        std::lock_guard<std::mutex> lock(listeners_mu);
        for (const auto& [id, l] : native_listeners) {
            if (l.first == event) natives.push_back(l.second);
        }
        for (const auto& [id, l] : native_text_listeners) {
            if (l.first == event) text_natives.push_back(l.second);
        }
    }
    const auto guarded = [&](const auto& call) {
        try {
            call();
        } catch (const std::exception& e) {
            logger()->error("event listener for {} failed: {}", event, e.what());
        }
    };
    for (const auto& h : text_natives) guarded([&] { h(event, payload_text); });
    if (natives.empty()) return;
    const Json value = std::move(payload).parsed();
    for (const auto& h : natives) guarded([&] { h(event, value); });
}

void Application::emit(const std::string& event, Json payload) {
    impl_->core->emit(std::nullopt, event, Payload{std::move(payload), std::nullopt});
}

void Application::emit_json(const std::string& event, std::string payload_json) {
    impl_->core->emit(std::nullopt, event, Payload{nullptr, std::move(payload_json)});
}

void Application::emit_to(const std::string& label, const std::string& event, Json payload) {
    impl_->core->emit(label, event, Payload{std::move(payload), std::nullopt});
}

void Application::emit_json_to(const std::string& label, const std::string& event, std::string payload_json) {
    impl_->core->emit(label, event, Payload{nullptr, std::move(payload_json)});
}

std::uint64_t Application::listen(std::string event, EventHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->listeners_mu);
    const std::uint64_t id = impl_->next_native_listener++;
    impl_->native_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
    return id;
}

std::uint64_t Application::listen_text(std::string event, TextEventHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->listeners_mu);
    const std::uint64_t id = impl_->next_native_listener++;
    impl_->native_text_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
    return id;
}

void Application::hold_while_hidden(std::string event) { impl_->held_while_hidden.insert(std::move(event)); }

void Application::hold_until_listened(std::string event) { impl_->held_until_listened.insert(std::move(event)); }

void Application::unlisten(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(impl_->listeners_mu);
    impl_->native_listeners.erase(id);
    impl_->native_text_listeners.erase(id);
}

}  // namespace rure::webview
