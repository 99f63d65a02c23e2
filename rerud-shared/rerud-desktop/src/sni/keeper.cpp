// The keeper thread and its task: following the owner of org.kde.StatusNotifierWatcher and
// registering the item again at every new owner.
#include <pthread.h>

#include <cstring>
#include <thread>

#include <rerud/base/log.hpp>

#include "detail/gdbus.hpp"
#include "rerud/desktop/sni.hpp"
#include "sni/watcher.hpp"

namespace rerud::desktop::sni {
namespace {

constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kPauseStep{100};

std::shared_ptr<spdlog::logger> logger() { return base::log::get("rerud_desktop::sni"); }

struct Keeper {
    std::shared_ptr<BusConnection> connection;
    std::string service;
    EventCallback callback;
    std::shared_ptr<StopSignal> stop;
    RegisterOptions options;
    std::shared_ptr<detail::OwnerWatch> watch;
    std::shared_ptr<detail::OwnerChanges> changes;

    void emit(SniEvent event) const {
        if (callback) callback(std::move(event));
    }

    // The next signal, or none when the keeper is to end.
    std::optional<std::array<std::string, 3>> next() {
        std::unique_lock lock(changes->mutex);
        changes->cv.wait(lock, [&] { return stop->stopped() || changes->ended || !changes->signals.empty(); });
        if (stop->stopped() || changes->signals.empty()) return std::nullopt;
        auto signal = std::move(changes->signals.front());
        changes->signals.pop_front();
        return signal;
    }

    // Waits `length` unless stopped first; false when stopped.
    bool pause(std::chrono::milliseconds length) {
        std::unique_lock lock(changes->mutex);
        changes->cv.wait_for(lock, length, [&] { return stop->stopped(); });
        return !stop->stopped();
    }

    void register_again(const std::string& owner) {
        SniError last;
        for (int n = 1; n <= kAttempts; ++n) {
            if (stop->stopped()) return;
            auto error = detail::register_at_watcher(connection->get(), service,
                                                     desktop::detail::timeout_ms(options.limit), stop->cancellable());
            if (stop->stopped()) return;
            if (!error) {
                logger()->info("sni: registered at the new watcher {}", owner);
                emit(WatcherRegistered{owner});
                return;
            }
            last = std::move(*error);
            if (last.kind == SniError::Kind::Refused) break;
            logger()->debug("sni: re-registration attempt {}: {}", n, last.text());
            if (!pause(kPauseStep * n)) return;
        }
        logger()->warn("sni: the new watcher {} did not accept the item: {}", owner, last.text());
        emit(WatcherRejected{last.text()});
    }

    void run() {
        if (!stop->store_waker([changes = changes] { changes->wake(); })) return;
        if (watch->subscription == 0) {
            if (watch->closed) logger()->warn("sni: no DBus proxy for the keeper: {}", "the connection is closed");
            else logger()->warn("sni: cannot watch the StatusNotifierWatcher: {}", "the subscription was refused");
            return;
        }
        while (auto signal = next()) {
            const std::string& new_owner = (*signal)[2];
            if (new_owner.empty()) {
                logger()->info("sni: the StatusNotifierWatcher went away");
                emit(WatcherLost{});
                continue;
            }
            register_again(new_owner);
        }
    }
};

void run_keeper(std::shared_ptr<BusConnection> connection, std::string service, EventCallback callback,
                std::shared_ptr<StopSignal> stop, RegisterOptions options, std::shared_ptr<detail::OwnerWatch> watch) {
    if (stop->stopped()) return;
    if (!watch) watch = detail::watch_owner(connection);
    auto changes = watch->changes;
    Keeper keeper{std::move(connection), std::move(service), std::move(callback), std::move(stop), options,
                  std::move(watch), std::move(changes)};
    keeper.run();
}

}  // namespace

namespace detail {

std::shared_ptr<OwnerWatch> watch_owner(const std::shared_ptr<BusConnection>& connection) {
    auto watch = std::make_shared<OwnerWatch>();
    watch->connection = connection;
    if (connection->is_closed()) {
        watch->closed = true;
        return watch;
    }
    // Only the bus daemon speaks for the watcher's name; a forged NameOwnerChanged from any other
    // sender is dropped.
    watch->subscription = connection->subscribe(
        "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kWatcherName,
        [changes = watch->changes](const char* sender, const char*, GVariant* parameters) {
            if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0) return;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
            const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
            std::lock_guard lock(changes->mutex);
            changes->signals.push_back({name, old_owner, new_owner});
            changes->cv.notify_all();
        });
    if (watch->subscription == 0) return watch;
    watch->close_watch = connection->add_close_watch([changes = watch->changes] {
        std::lock_guard lock(changes->mutex);
        changes->ended = true;
        changes->cv.notify_all();
    });
    return watch;
}

OwnerWatch::~OwnerWatch() {
    if (!connection || subscription == 0) return;
    connection->remove_close_watch(close_watch);
    connection->unsubscribe(subscription);
}

}  // namespace detail

void follow_watcher(std::shared_ptr<BusConnection> connection, std::string service, EventCallback callback,
                    std::shared_ptr<StopSignal> stop, RegisterOptions options) {
    run_keeper(std::move(connection), std::move(service), std::move(callback), std::move(stop), options, nullptr);
}

void keeper_thread(SniHandle& handle, RegisterOptions options) { detail::keeper_thread(handle, options, nullptr); }

void detail::keeper_thread(SniHandle& handle, RegisterOptions options, std::shared_ptr<OwnerWatch> watch) {
    auto stop = std::make_shared<StopSignal>();
    std::string service = handle.bus_name.value_or(kItemPath);
    EventCallback callback = handle.item ? handle.item->callback() : EventCallback{};
    try {
        std::thread thread([connection = handle.connection, service = std::move(service),
                            callback = std::move(callback), stop, options, watch = std::move(watch)]() mutable {
            pthread_setname_np(pthread_self(), "sni-keeper");
            run_keeper(std::move(connection), std::move(service), std::move(callback), std::move(stop), options,
                       std::move(watch));
        });
        handle.stop = std::move(stop);
        thread.detach();
    } catch (const std::system_error& e) {
        logger()->warn("sni: keeper thread failed: {}", e.what());
    }
}

}  // namespace rerud::desktop::sni
