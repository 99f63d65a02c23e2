#include <rerud/remote/listener/service.hpp>

#include <algorithm>
#include <optional>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/remote_folder.hpp>
#include <rerud/remote/listener/folder_watch.hpp>

namespace rerud::remote::listener {
namespace {

std::shared_ptr<spdlog::logger> companion_log() { return base::log::get("rerud_remote::companion"); }

// Runs one of the host's jobs on the pool; a job that throws counts as `fallback`.
template <class F, class R>
auto guarded(F f, R fallback) {
    return [f = std::move(f), fallback]() -> R {
        try {
            return f();
        } catch (const std::exception& e) {
            companion_log()->warn("rozad azozar: companion job failed: {}", e.what());
        } catch (...) {
            companion_log()->warn("rozad azozar: companion job failed");
        }
        return fallback;
    };
}

}  // namespace

ListenerService::ListenerService(IoLoop& loop, BlockingPool& pool, ListenerConfig config,
                                 std::shared_ptr<desktop::SessionHost> host, std::shared_ptr<ListenerHost> listener_host)
    : loop_(loop),
      pool_(pool),
      config_(std::move(config)),
      host_(std::move(host)),
      listener_host_(std::move(listener_host)),
      supervisor_(std::make_unique<TaskScope>(loop)) {}

ListenerService::~ListenerService() {
    supervisor_.reset();
    handle_.reset();
}

void ListenerService::ensure_supervisor() {
    if (supervisor_->size() == 0) supervisor_->spawn(supervise());
}

std::optional<SocketAddress> ListenerService::local_address() const {
    if (!handle_) return std::nullopt;
    return handle_->local_address();
}

std::optional<std::string> ListenerService::status_error() const {
    std::lock_guard<std::mutex> g(status_mutex_);
    return status_error_;
}

void ListenerService::set_status_error(std::optional<std::string> text) {
    std::lock_guard<std::mutex> g(status_mutex_);
    status_error_ = std::move(text);
}

Task<bool> ListenerService::switched_on() {
    if (!config_.honour_switch) co_return true;
    auto read_switch = [folder = config_.remote_folder] { return companion::is_enabled(folder); };
    co_return co_await run_blocking(pool_, std::move(read_switch));
}

Task<void> ListenerService::supervise() {
    last_round_ = Clock::now();
    auto host = listener_host_;
    std::optional<FolderWatch> watch;
    if (config_.watch_remote_folder) watch.emplace(loop_, config_.remote_folder);
    for (;;) {
        if (watch && watch->active()) {
            // A change of the switch or of the shared pairing file ends the wait at once; else
            // the next full round (switched on) or a full round's time (off) ends it.
            const TimePoint now = Clock::now();
            co_await watch->changed(enabled_.load() ? std::max(last_round_ + kFullRoundEvery, now + config_.tick)
                                                    : now + kFullRoundEvery);
        } else {
            co_await sleep_for(config_.tick);
        }
        const bool on = co_await switched_on();
        bool due = on != enabled_.load();
        if (!due && !on) continue;
        if (!due) {
            auto changed = guarded([host] { return host->pairings_changed(); }, false);
            due = co_await run_blocking(pool_, std::move(changed));
        }
        if (!due) due = Clock::now() - last_round_ >= kFullRoundEvery;
        if (due) co_await refresh();
    }
}

Task<void> ListenerService::refresh() {
    auto round = co_await round_.lock();
    last_round_ = Clock::now();
    auto host = listener_host_;
    const bool on = co_await switched_on();
    const bool changed = enabled_.exchange(on) != on;
    if (!on) {
        co_await stop_listener();
        if (changed) host->changed();
        co_return;
    }
    if (!prepared_.exchange(true)) {
        auto prepare = guarded(
            [host] {
                host->prepare_once();
                return true;
            },
            false);
        co_await run_blocking(pool_, std::move(prepare));
    }
    auto share = guarded([host] { return host->share_round(); }, false);
    const bool notify = co_await run_blocking(pool_, std::move(share)) || changed;
    auto needed = guarded([host] { return host->needs_listener(); }, false);
    if (co_await run_blocking(pool_, std::move(needed))) {
        co_await start_listener();
    } else {
        co_await stop_listener_if_unpaired();
    }
    if (notify) host->changed();
}

Task<void> ListenerService::start_listener() {
    ensure_supervisor();
    auto host = listener_host_;
    {
        auto guard = co_await slot_.lock();
        if (handle_) co_return;
        if (!co_await switched_on()) co_return;
        auto recall = guarded([host] { return host->remembered_port(); }, std::optional<std::uint16_t>());
        const std::optional<std::uint16_t> remembered = co_await run_blocking(pool_, std::move(recall));
        ListenOptions options;
        options.bind = config_.bind;
        options.announce = config_.announce;
        options.app = config_.app;
        if (config_.honour_switch) options.switch_folder = config_.remote_folder;
        options.session = desktop::SessionContext{&pool_, config_.limits};

        base::expected<std::unique_ptr<ListenerHandle>, ListenerError> bound =
            base::unexpected(ListenerError{ListenerError::Kind::Bind, "not tried"});
        bool used_remembered = false;
        if (remembered && config_.bind.port == 0) {
            ListenOptions first = options;
            first.bind.port = *remembered;
            bound = co_await listen(std::move(first), host_, host);
            used_remembered = bound.has_value();
        }
        if (!bound) bound = co_await listen(options, host_, host);
        if (!bound) {
            companion_log()->warn("rozad azozar: listener failed: {}", bound.error().to_string());
            set_status_error(std::string(texts::kListenerFailed));
        } else if (co_await switched_on()) {
            const std::uint16_t port = (*bound)->local_address().port;
            auto publish = [folder = config_.remote_folder, app = config_.app, port] {
                return companion::publish_port(folder, app, port);
            };
            auto published = co_await run_blocking(pool_, std::move(publish));
            if (!published) {
                companion_log()->warn("rozad azozar: listener port not shared with the other apps: {}", published.error());
            }
            if (config_.bind.port == 0 && (!used_remembered || *remembered != port)) {
                auto remember = guarded([host, port] { return host->remember_port(port); },
                                        base::expected<void, std::string>(base::unexpected(std::string("job failed"))));
                auto saved = co_await run_blocking(pool_, std::move(remember));
                if (!saved) companion_log()->warn("rozad azozar: listener port not remembered: {}", saved.error());
            }
            handle_ = std::move(*bound);
            set_status_error(std::nullopt);
        } else {
            // Switched off while binding: the new listener goes before anyone learns its port.
            co_return;
        }
    }
    host->changed();
}

Task<void> ListenerService::stop_listener() {
    bool had = false;
    {
        auto guard = co_await slot_.lock();
        std::unique_ptr<ListenerHandle> old = std::move(handle_);
        had = old != nullptr;
        old.reset();
    }
    if (!had) co_return;
    auto unpublish = [folder = config_.remote_folder, app = config_.app] { companion::remove_port_file(folder, app); };
    co_await run_blocking(pool_, std::move(unpublish));
    listener_host_->changed();
}

Task<void> ListenerService::stop_listener_if_unpaired() {
    auto host = listener_host_;
    auto needed = guarded([host] { return host->needs_listener(); }, false);
    if (co_await run_blocking(pool_, std::move(needed))) co_return;
    co_await stop_listener();
}

}  // namespace rerud::remote::listener
