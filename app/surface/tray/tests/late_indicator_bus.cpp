#include "late_indicator_bus.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rure::app::surface::tray::testing {
namespace {

struct LateBusRule {
    bool used = false;
    std::set<int> late;
    std::chrono::milliseconds delay{0};
    int requests = 0;
    int delayed = 0;
    int answered = 0;
    unsigned generation = 0;  // which rule it is, so that a late answer counts for its own rule only
};

std::mutex& late_bus_mutex() {
    static std::mutex mutex;
    return mutex;
}
LateBusRule& late_bus_rule() {
    static LateBusRule rule;
    return rule;
}
// Set while a rule is in force; unset keeps every request on its fast path.
std::atomic<bool> late_bus_active{false};

using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
BusGet gio_bus_get() {
    static const BusGet next = reinterpret_cast<BusGet>(::dlsym(RTLD_NEXT, "g_bus_get"));
    return next;
}

bool from_indicator_library(const void* caller) {
    Dl_info info{};
    return ::dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "appindicator") != nullptr;
}

// What becomes of a request for the session bus.
struct BusAnswer {
    enum class Kind { Gio, AtOnce, Late } kind = Kind::Gio;
    std::chrono::milliseconds delay{0};  // for a late one
};

// A request of anyone but the library goes to GIO as it is; one of the library's is answered at
// once, or late where a rule names it.
BusAnswer late_bus_decide(const void* caller) {
    if (!from_indicator_library(caller)) return {};
    if (!late_bus_active.load(std::memory_order_acquire)) return {BusAnswer::Kind::AtOnce};
    const std::lock_guard lock(late_bus_mutex());
    auto& rule = late_bus_rule();
    if (!rule.used || !rule.late.contains(++rule.requests)) return {BusAnswer::Kind::AtOnce};
    ++rule.delayed;
    return {BusAnswer::Kind::Late, rule.delay};
}

// The process's session bus (connected long before: the activation filter connects it before
// the library asks), handed back from the requester's main context in its next turn. GIO's own
// answer comes from one of its threads, which under load can take longer than the library's
// other request, for the host's name, takes to come back: the library then hears the host
// before its bus, as a test only wants where it names the request.
void answer_at_once(GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(nullptr, cancellable, callback, data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (bus != nullptr) {
        g_task_return_pointer(task, bus, g_object_unref);
    } else {
        g_task_return_error(task, error);
    }
    g_object_unref(task);
}

struct HeldRequest {
    GBusType type;
    GCancellable* cancellable;  // a reference held, or null
    GAsyncReadyCallback callback;
    gpointer data;
    unsigned generation;
};

// The library's own callback, then the answer counted: a test can wait for a late bus to be in.
void late_bus_answer(GObject* source, GAsyncResult* result, gpointer pointer) {
    auto* held = static_cast<HeldRequest*>(pointer);
    held->callback(source, result, held->data);
    {
        const std::lock_guard lock(late_bus_mutex());
        auto& rule = late_bus_rule();
        if (rule.used && rule.generation == held->generation) ++rule.answered;
    }
    delete held;
}

gboolean late_bus_hand_on(gpointer pointer) {
    auto* held = static_cast<HeldRequest*>(pointer);
    gio_bus_get()(held->type, held->cancellable, late_bus_answer, held);
    if (held->cancellable != nullptr) g_object_unref(held->cancellable);
    held->cancellable = nullptr;
    return G_SOURCE_REMOVE;
}

unsigned late_bus_generation() {
    const std::lock_guard lock(late_bus_mutex());
    return late_bus_rule().generation;
}

}  // namespace

LateIndicatorBus::LateIndicatorBus(std::set<int> late, std::chrono::milliseconds delay) {
    const std::lock_guard lock(late_bus_mutex());
    auto& rule = late_bus_rule();
    if (rule.used) std::abort();  // one rule at a time is all any test needs
    rule = LateBusRule{true, std::move(late), delay, 0, 0, 0, rule.generation + 1};
    late_bus_active.store(true, std::memory_order_release);
}

LateIndicatorBus::~LateIndicatorBus() {
    const std::lock_guard lock(late_bus_mutex());
    late_bus_rule().used = false;
    late_bus_active.store(false, std::memory_order_release);
}

int LateIndicatorBus::requests() const {
    const std::lock_guard lock(late_bus_mutex());
    return late_bus_rule().requests;
}

int LateIndicatorBus::delayed() const {
    const std::lock_guard lock(late_bus_mutex());
    return late_bus_rule().delayed;
}

int LateIndicatorBus::answered() const {
    const std::lock_guard lock(late_bus_mutex());
    return late_bus_rule().answered;
}

}  // namespace rure::app::surface::tray::testing

// The program's own g_bus_get: the library opened at run time finds it before GIO's. GIO gets
// every request but the library's for the session bus; of those, a late one reaches GIO from a
// timeout on the requester's main context and every other one is answered at once.
extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
    namespace t = rure::app::surface::tray::testing;
    const t::BusAnswer answer = bus_type == G_BUS_TYPE_SESSION ? t::late_bus_decide(__builtin_return_address(0))
                                                               : t::BusAnswer{};
    if (answer.kind == t::BusAnswer::Kind::Gio) {
        t::gio_bus_get()(bus_type, cancellable, callback, user_data);
        return;
    }
    if (answer.kind == t::BusAnswer::Kind::AtOnce) {
        t::answer_at_once(cancellable, callback, user_data);
        return;
    }
    auto* held = new t::HeldRequest{bus_type,
                                    cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr,
                                    callback, user_data, t::late_bus_generation()};
    GSource* source = g_timeout_source_new(static_cast<guint>(answer.delay.count()));
    g_source_set_callback(source, t::late_bus_hand_on, held, nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_unref(context);
}
