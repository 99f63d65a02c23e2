#include "support/test_compositor.hpp"

#include <chrono>
#include <deque>
#include <functional>

#include <wayland-server.h>

#include "ext-idle-notify-v1-server.h"

namespace rure::platform::testing {

struct TestCompositor::Impl {
    std::string name;
    std::uint32_t version;
    std::mutex mutex;
    std::deque<std::function<void()>> commands;
    std::vector<std::string> requests;
    std::vector<wl_resource*> notifications;
    bool stalled = false;
    std::atomic<bool> running{true};
    wl_display* display = nullptr;
    std::thread thread;

    void create_display();
    void destroy_display();
    void post(std::function<void()> f) {
        std::lock_guard lock(mutex);
        commands.push_back(std::move(f));
    }
    void loop();
};

namespace {

using Impl = TestCompositor::Impl;

const struct wl_seat_interface kSeat = {
    [](wl_client*, wl_resource*, std::uint32_t) {},  // get_pointer
    [](wl_client*, wl_resource*, std::uint32_t) {},  // get_keyboard
    [](wl_client*, wl_resource*, std::uint32_t) {},  // get_touch
    [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
};

const struct ext_idle_notification_v1_interface kNotification = {
    [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
};

void notification_gone(wl_resource* r) {
    auto* impl = static_cast<Impl*>(wl_resource_get_user_data(r));
    std::lock_guard lock(impl->mutex);
    std::erase(impl->notifications, r);
}

void make_notification(wl_client* client, wl_resource* notifier, std::uint32_t id, std::uint32_t timeout,
                       const char* request) {
    auto* impl = static_cast<Impl*>(wl_resource_get_user_data(notifier));
    wl_resource* r = wl_resource_create(client, &ext_idle_notification_v1_interface,
                                        wl_resource_get_version(notifier), id);
    wl_resource_set_implementation(r, &kNotification, impl, notification_gone);
    std::lock_guard lock(impl->mutex);
    impl->requests.push_back(std::string(request) + " " + std::to_string(timeout));
    impl->notifications.push_back(r);
}

const struct ext_idle_notifier_v1_interface kNotifier = {
    [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
    [](wl_client* c, wl_resource* n, std::uint32_t id, std::uint32_t timeout, wl_resource*) {
        make_notification(c, n, id, timeout, "get_idle_notification");
    },
    [](wl_client* c, wl_resource* n, std::uint32_t id, std::uint32_t timeout, wl_resource*) {
        make_notification(c, n, id, timeout, "get_input_idle_notification");
    },
};

}  // namespace

void Impl::create_display() {
    display = wl_display_create();
    wl_global_create(display, &wl_seat_interface, 2, this, [](wl_client* c, void* data, std::uint32_t v, std::uint32_t id) {
        wl_resource* r = wl_resource_create(c, &wl_seat_interface, static_cast<int>(v), id);
        wl_resource_set_implementation(r, &kSeat, data, nullptr);
        wl_seat_send_capabilities(r, WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD);
    });
    if (version == 0) {
        wl_display_add_socket(display, name.c_str());
        return;
    }
    wl_global_create(display, &ext_idle_notifier_v1_interface, static_cast<int>(version), this,
                     [](wl_client* c, void* data, std::uint32_t v, std::uint32_t id) {
                         wl_resource* r = wl_resource_create(c, &ext_idle_notifier_v1_interface, static_cast<int>(v), id);
                         wl_resource_set_implementation(r, &kNotifier, data, nullptr);
                     });
    wl_display_add_socket(display, name.c_str());
}

void Impl::destroy_display() {
    if (display == nullptr) return;
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
    display = nullptr;
    std::lock_guard lock(mutex);
    notifications.clear();
}

void Impl::loop() {
    while (running.load()) {
        std::deque<std::function<void()>> todo;
        bool stall_now = false;
        {
            std::lock_guard lock(mutex);
            todo.swap(commands);
        }
        for (auto& f : todo) f();
        {
            std::lock_guard lock(mutex);
            stall_now = stalled;
        }
        if (display != nullptr && !stall_now) {
            wl_event_loop_dispatch(wl_display_get_event_loop(display), 10);
            wl_display_flush_clients(display);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    destroy_display();
}

TestCompositor::TestCompositor(std::string name, std::uint32_t notifier_version) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->version = notifier_version;
    impl_->create_display();
    impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

TestCompositor::~TestCompositor() {
    impl_->running.store(false);
    impl_->thread.join();
}

void TestCompositor::idled() {
    impl_->post([impl = impl_.get()] {
        std::vector<wl_resource*> rs;
        {
            std::lock_guard lock(impl->mutex);
            rs = impl->notifications;
        }
        for (auto* r : rs) ext_idle_notification_v1_send_idled(r);
    });
}

void TestCompositor::resumed() {
    impl_->post([impl = impl_.get()] {
        std::vector<wl_resource*> rs;
        {
            std::lock_guard lock(impl->mutex);
            rs = impl->notifications;
        }
        for (auto* r : rs) ext_idle_notification_v1_send_resumed(r);
    });
}

void TestCompositor::stall(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->stalled = on;
}

void TestCompositor::kill() {
    impl_->post([impl = impl_.get()] { impl->destroy_display(); });
}

void TestCompositor::restart() {
    impl_->post([impl = impl_.get()] {
        impl->destroy_display();
        impl->create_display();
    });
}

std::vector<std::string> TestCompositor::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

int TestCompositor::notifications() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->notifications.size());
}

}  // namespace rure::platform::testing
