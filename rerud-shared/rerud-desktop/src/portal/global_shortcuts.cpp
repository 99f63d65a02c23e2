#include "rerud/desktop/global_shortcuts.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "portal/signal_queue.hpp"

namespace rerud::desktop::global_shortcuts {
namespace {

using desktop::detail::Variant;

std::atomic<std::uint64_t> token_counter{0};

constexpr std::size_t kResponseQueue = 8;
constexpr std::size_t kActivatedQueue = 32;
constexpr std::size_t kChangedQueue = 16;
constexpr int kCloseTimeoutMs = 2000;

desktop::detail::Call portal(const char* interface, const char* method, const char* path = kPortalPath) {
    return {kPortalName, path, interface, method};
}

std::string token(std::string_view prefix, const char* kind) {
    return fmt::format("{}_{}{}_{}", prefix, kind, static_cast<unsigned>(::getpid()), token_counter.fetch_add(1));
}

Variant unwrap(GVariant* value) {
    Variant v(value ? g_variant_ref(value) : nullptr);
    while (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v.reset(g_variant_get_variant(v.get()));
    return v;
}

std::optional<std::string> text_of(GVariant* value) {
    Variant v = unwrap(value);
    if (v && (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return std::string(g_variant_get_string(v.get(), nullptr));
    return std::nullopt;
}

// Whether a call failed because the portal that held the name when it was made, `owner`, left
// the bus before answering it: the bus then answers in its place with NoReply. Asked of the bus
// itself, which has let go of the leaver's names by the time it sends that answer; the signal
// that tells the queues so may still be on its way.
bool left_before_answering(GDBusConnection* bus, const BusError& error, const std::string& owner) {
    if (!error.is_reply() || error.name != "org.freedesktop.DBus.Error.NoReply" || owner.empty()) return false;
    auto reply = desktop::detail::call(bus, desktop::detail::bus_daemon("NameHasOwner"),
                                       g_variant_new("(s)", owner.c_str()), kCloseTimeoutMs);
    if (reply) reply = desktop::detail::expect_type(std::move(*reply), "(b)");
    if (!reply) return false;
    gboolean has_owner = TRUE;
    g_variant_get(reply->get(), "(b)", &has_owner);
    return has_owner == FALSE;
}

}  // namespace

std::string request_token(std::string_view prefix) { return token(prefix, "req"); }
std::string session_token(std::string_view prefix) { return token(prefix, "session"); }

std::string request_path(std::string_view unique_name, std::string_view request) {
    const std::size_t start = unique_name.find_first_not_of(':');
    std::string sender(start == std::string_view::npos ? std::string_view() : unique_name.substr(start));
    for (char& c : sender)
        if (c == '.') c = '_';
    return fmt::format("{}/request/{}/{}", kPortalPath, sender, request);
}

GVariant* configure_options(const std::optional<std::string>& activation_token) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (activation_token && !activation_token->empty())
        g_variant_builder_add(&builder, "{sv}", "activation_token",
                              desktop::detail::string_variant(*activation_token));
    return g_variant_builder_end(&builder);
}

GVariant* shortcut_specs_to_portal(const std::vector<ShortcutSpec>& shortcuts) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& s : shortcuts) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", desktop::detail::string_variant(s.description));
        if (s.preferred_trigger)
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                  desktop::detail::string_variant(*s.preferred_trigger));
        g_variant_builder_add(&list, "(@s@a{sv})", desktop::detail::string_variant(s.id),
                              g_variant_builder_end(&properties));
    }
    return g_variant_builder_end(&list);
}

std::optional<BoundShortcut> bound_shortcut_from_value(GVariant* value) {
    Variant v = unwrap(value);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_TUPLE) || g_variant_n_children(v.get()) == 0)
        return std::nullopt;
    Variant first(g_variant_get_child_value(v.get(), 0));
    auto id = text_of(first.get());
    if (!id) return std::nullopt;
    BoundShortcut shortcut;
    shortcut.id = std::move(*id);
    if (g_variant_n_children(v.get()) > 1) {
        Variant second = unwrap(Variant(g_variant_get_child_value(v.get(), 1)).get());
        if (second && g_variant_is_of_type(second.get(), G_VARIANT_TYPE("a{s*}"))) {
            Variant description(g_variant_lookup_value(second.get(), "description", nullptr));
            Variant trigger(g_variant_lookup_value(second.get(), "trigger_description", nullptr));
            shortcut.description = text_of(description.get());
            shortcut.trigger_description = text_of(trigger.get());
            if (shortcut.trigger_description && shortcut.trigger_description->empty())
                shortcut.trigger_description.reset();
        }
    }
    return shortcut;
}

std::vector<BoundShortcut> bound_shortcuts_from_value(GVariant* value) {
    std::vector<BoundShortcut> out;
    Variant v = unwrap(value);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_ARRAY)) return out;
    const gsize n = g_variant_n_children(v.get());
    for (gsize i = 0; i < n; ++i) {
        Variant element(g_variant_get_child_value(v.get(), i));
        if (auto shortcut = bound_shortcut_from_value(element.get())) out.push_back(std::move(*shortcut));
    }
    return out;
}

ActivationStream::ActivationStream(std::shared_ptr<detail::SignalQueue> queue, std::string session)
    : queue_(std::move(queue)), session_(std::move(session)) {}

std::optional<std::string> ActivationStream::wait() {
    while (true) {
        Variant body;
        if (queue_->next(body) != detail::SignalQueue::Wait::Item) return std::nullopt;
        if (!g_variant_is_of_type(body.get(), G_VARIANT_TYPE("(osta{sv})"))) continue;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get_child(body.get(), 0, "&o", &session);
        g_variant_get_child(body.get(), 1, "&s", &id);
        if (session_ != session) continue;
        return std::string(id);
    }
}

void ActivationStream::stop() { queue_->end(); }

bool ActivationStream::portal_left() const { return queue_->left(); }

bool ActivationStream::session_closed() const { return queue_->closed(); }

ShortcutsChangedStream::ShortcutsChangedStream(std::shared_ptr<detail::SignalQueue> queue, std::string session)
    : queue_(std::move(queue)), session_(std::move(session)) {}

std::optional<std::vector<BoundShortcut>> ShortcutsChangedStream::wait() {
    while (true) {
        Variant body;
        if (queue_->next(body) != detail::SignalQueue::Wait::Item) return std::nullopt;
        if (!g_variant_is_of_type(body.get(), G_VARIANT_TYPE("(oa(sa{sv}))"))) continue;
        const gchar* session = nullptr;
        g_variant_get_child(body.get(), 0, "&o", &session);
        if (session_ != session) continue;
        Variant shortcuts(g_variant_get_child_value(body.get(), 1));
        return bound_shortcuts_from_value(shortcuts.get());
    }
}

void ShortcutsChangedStream::stop() { queue_->end(); }

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<detail::Core> core) : core_(std::move(core)) {}
GlobalShortcuts::GlobalShortcuts(GlobalShortcuts&&) noexcept = default;
GlobalShortcuts& GlobalShortcuts::operator=(GlobalShortcuts&&) noexcept = default;
GlobalShortcuts::~GlobalShortcuts() = default;

const std::shared_ptr<BusConnection>& GlobalShortcuts::bus() const { return core_->bus; }

std::string GlobalShortcuts::unique_name() const { return core_->bus->unique_name(); }

base::expected<GlobalShortcuts, GlobalShortcutsError> GlobalShortcuts::connect(ClientOptions options) {
    auto core = detail::open_core(options);
    if (!core) return base::unexpected(GlobalShortcutsError::dbus(core.error()));
    return GlobalShortcuts(std::move(*core));
}

base::expected<GlobalShortcuts::Bound, GlobalShortcutsError> GlobalShortcuts::bind(std::string_view app_id,
                                                                                  const ShortcutSpec& shortcut,
                                                                                  ClientOptions options) {
    auto client = RERUD_TRY(connect(options));
    portal_registry::register_app(client, app_id);
    RERUD_TRY(client.create_session());
    auto bound = client.bind_shortcuts({shortcut});
    if (!bound) {
        client.close_session();
        return base::unexpected(std::move(bound).error());
    }
    // An answer without the shortcut is a binding that did not happen: the user declined it in
    // the desktop's dialog, or the desktop bound nothing.
    const auto found = std::find_if(bound->begin(), bound->end(), [&](const BoundShortcut& s) { return s.id == shortcut.id; });
    if (found == bound->end()) {
        client.close_session();
        return base::unexpected(GlobalShortcutsError::unexpected_reply(
            fmt::format("BindShortcuts: \"{}\" is not among the bound shortcuts", shortcut.id)));
    }
    return Bound{std::move(client), std::move(found->trigger_description)};
}

base::expected<std::uint32_t, GlobalShortcutsError> GlobalShortcuts::version() {
    auto reply = desktop::detail::call(bus()->get(), portal("org.freedesktop.DBus.Properties", "Get"),
                                       g_variant_new("(ss)", kInterface, "version"), -1);
    if (!reply || !g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(v)")))
        return base::unexpected(GlobalShortcutsError::unavailable());
    Variant inner(g_variant_get_child_value(reply->get(), 0));
    Variant value(g_variant_get_variant(inner.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
        return base::unexpected(GlobalShortcutsError::unavailable());
    return g_variant_get_uint32(value.get());
}

base::expected<std::shared_ptr<GVariant>, GlobalShortcutsError> GlobalShortcuts::request(const char* method,
                                                                                        GVariant* body,
                                                                                        const std::string& token,
                                                                                        std::string* answered_by) {
    Variant owned_body = desktop::detail::take(body);
    const std::string unique = unique_name();
    if (unique.empty()) return base::unexpected(GlobalShortcutsError::unexpected_reply("connection has no unique name"));
    const std::string predicted = request_path(unique, token);
    // Subscribed before the call, so that a fast Response cannot be missed.
    auto responses = detail::SignalQueue::open(bus(), core_->owner, "org.freedesktop.portal.Request", "Response",
                                               predicted.c_str(), kResponseQueue);
    auto reply = desktop::detail::call(bus()->get(), portal(kInterface, method), owned_body.release(), -1);
    if (!reply) {
        std::string owner;
        {
            const std::lock_guard lock(core_->owner->mutex);
            owner = responses->owner;
        }
        if (left_before_answering(bus()->get(), reply.error(), owner))
            return base::unexpected(GlobalShortcutsError::portal_went_away(method));
        return base::unexpected(call_error(reply.error()));
    }
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(o)")))
        return base::unexpected(GlobalShortcutsError::unexpected_reply(fmt::format(
            "{} handle: reply of type '{}' where '(o)' was expected", method, g_variant_get_type_string(reply->get()))));
    const gchar* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    if (predicted != handle)
        responses = detail::SignalQueue::open(bus(), core_->owner, "org.freedesktop.portal.Request", "Response", handle,
                                              kResponseQueue);
    Variant response;
    const auto waited = responses->next(response, std::chrono::steady_clock::now() + core_->options.response_timeout);
    if (waited == detail::SignalQueue::Wait::TimedOut)
        return base::unexpected(GlobalShortcutsError::dbus(BusError::library(
            fmt::format("{}: no response from the portal within {} s", method,
                        std::chrono::duration_cast<std::chrono::seconds>(core_->options.response_timeout).count()))));
    if (waited == detail::SignalQueue::Wait::Ended && responses->left())
        return base::unexpected(GlobalShortcutsError::portal_went_away(method));
    if (waited == detail::SignalQueue::Wait::Ended)
        return base::unexpected(GlobalShortcutsError::unexpected_reply(fmt::format("{}: response stream ended", method)));
    if (answered_by != nullptr) {
        const std::lock_guard lock(core_->owner->mutex);
        *answered_by = responses->owner;
    }
    if (!g_variant_is_of_type(response.get(), G_VARIANT_TYPE("(ua{sv})")))
        return base::unexpected(GlobalShortcutsError::unexpected_reply(
            fmt::format("{} response: body of type '{}' where '(ua{{sv}})' was expected", method,
                        g_variant_get_type_string(response.get()))));
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(response.get(), "(u@a{sv})", &code, &results);
    std::shared_ptr<GVariant> owned(results, g_variant_unref);
    if (code == 1) return base::unexpected(GlobalShortcutsError::cancelled());
    if (code != 0) return base::unexpected(GlobalShortcutsError::request_failed(code));
    return owned;
}

base::expected<void, GlobalShortcutsError> GlobalShortcuts::create_session() {
    RERUD_TRY(version());
    close_session();
    const std::string request_id = request_token(prefix_);
    const std::string session = session_token(prefix_);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request_id.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session.c_str()));
    std::string answered_by;
    auto results = RERUD_TRY(
        request("CreateSession", g_variant_new("(@a{sv})", g_variant_builder_end(&options)), request_id, &answered_by));
    Variant handle(g_variant_lookup_value(results.get(), "session_handle", nullptr));
    auto text = handle ? text_of(handle.get()) : std::nullopt;
    if (!text) return base::unexpected(GlobalShortcutsError::unexpected_reply("CreateSession: no session_handle"));
    if (!g_variant_is_object_path(text->c_str()))
        return base::unexpected(
            GlobalShortcutsError::unexpected_reply(fmt::format("invalid object path '{}'", *text)));
    session_ = std::move(*text);
    core_->session_owner = std::move(answered_by);
    return {};
}

base::expected<std::vector<BoundShortcut>, GlobalShortcutsError> GlobalShortcuts::bind_shortcuts(
    const std::vector<ShortcutSpec>& shortcuts) {
    if (!session_) return base::unexpected(GlobalShortcutsError::no_session());
    const std::string request_id = request_token(prefix_);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request_id.c_str()));
    auto results = RERUD_TRY(request("BindShortcuts",
                                     g_variant_new("(o@a(sa{sv})s@a{sv})", session_->c_str(),
                                                   shortcut_specs_to_portal(shortcuts), "",
                                                   g_variant_builder_end(&options)),
                                     request_id));
    Variant list(g_variant_lookup_value(results.get(), "shortcuts", nullptr));
    return list ? bound_shortcuts_from_value(list.get()) : std::vector<BoundShortcut>{};
}

void GlobalShortcuts::close_session() {
    core_->end_streams();
    std::optional<std::string> session = std::exchange(session_, std::nullopt);
    if (!session) return;
    (void)desktop::detail::call(bus()->get(), portal("org.freedesktop.portal.Session", "Close", session->c_str()),
                                nullptr, kCloseTimeoutMs);
}

base::expected<ActivationStream, GlobalShortcutsError> GlobalShortcuts::activations() {
    if (!session_) return base::unexpected(GlobalShortcutsError::no_session());
    return ActivationStream(core_->stream("Activated", kActivatedQueue, *session_), *session_);
}

base::expected<ShortcutsChangedStream, GlobalShortcutsError> GlobalShortcuts::shortcuts_changed() {
    if (!session_) return base::unexpected(GlobalShortcutsError::no_session());
    return ShortcutsChangedStream(core_->stream("ShortcutsChanged", kChangedQueue, *session_), *session_);
}

base::expected<void, GlobalShortcutsError> GlobalShortcuts::configure_shortcuts(
    const std::optional<std::string>& activation_token) {
    if (!session_) return base::unexpected(GlobalShortcutsError::no_session());
    const std::uint32_t v = RERUD_TRY(version());
    if (v < 2) return base::unexpected(GlobalShortcutsError::unsupported_call(v));
    auto reply = desktop::detail::call(
        bus()->get(), portal(kInterface, "ConfigureShortcuts"),
        g_variant_new("(os@a{sv})", session_->c_str(), "", configure_options(activation_token)), -1);
    if (!reply) return base::unexpected(call_error(reply.error()));
    return {};
}

GlobalShortcutsError GlobalShortcuts::call_error(const BusError& error) const {
    if (!error.is_reply() || error.name != "org.freedesktop.portal.Error.NotAllowed")
        return GlobalShortcutsError::dbus(error);
    std::string note;
    if (!registration_) note = "no app id registered";
    else if (registration_->outcome.kind == portal_registry::RegistrationOutcome::Kind::Rejected)
        note = fmt::format("app id {} rejected: {}", registration_->app_id, registration_->outcome.text);
    else note = fmt::format("app id {}: {}", registration_->app_id, registration_->outcome.debug_text());
    return GlobalShortcutsError::not_allowed(fmt::format("{} ({})", error.description.value_or(""), note));
}

}  // namespace rerud::desktop::global_shortcuts
