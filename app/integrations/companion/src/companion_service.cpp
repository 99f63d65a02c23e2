#include "rure/app/integrations/companion/service.hpp"

#include <future>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/switch.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::integrations::companion {

namespace remote = rerud::remote;

namespace {

const std::shared_ptr<spdlog::logger>& companion_service_log() {
    static const auto logger = rerud::base::log::get("rure_app::services::companion");
    return logger;
}

void companion_job_on_own_thread(std::function<void()> job) {
    auto started = runtime::spawn_detached("rure-companion-job", job);
    if (!started) job();  // no thread to be had: run it here rather than lose it
}

}  // namespace

void RuntimePool::submit(std::function<void()> job) {
    if (!runtime_ || runtime_->shutting_down()) {
        companion_job_on_own_thread(std::move(job));
        return;
    }
    runtime_->spawn_blocking([job = std::move(job)](std::stop_token) { job(); });
}

Opener open_companion(OpenOptions options) {
    return [options = std::move(options)](remote::IoLoop& loop, remote::BlockingPool& pool) -> Opened {
        remote::companion::CompanionOptions o;
        o.app_folder = options.app_folder;
        o.shared_folder = options.shared_folder;
        o.app = remote::companion::RemoteApp::Rure;
        o.desktop_name = options.desktop_name;
        o.credentials = options.credentials;
        o.clock = options.clock;
        o.notify = options.notify;
        o.hooks = options.hooks;
        o.honours_switch = true;
        return Server::open(std::move(o), loop, pool, options.settings);
    };
}

std::shared_ptr<CompanionService> CompanionService::unavailable(std::string text) {
    return std::shared_ptr<CompanionService>(new CompanionService(std::move(text)));
}

Outcome<std::shared_ptr<CompanionService>> CompanionService::available(Opener opener,
                                                                      std::filesystem::path shared_folder,
                                                                      std::shared_ptr<runtime::Runtime> runtime) {
    std::shared_ptr<CompanionService> service(new CompanionService());
    service->opener_ = std::move(opener);
    service->shared_folder_ = std::move(shared_folder);
    service->pool_ = std::make_unique<RuntimePool>(std::move(runtime));
    service->loop_ = std::make_unique<remote::IoLoop>();
    auto thread = runtime::spawn_thread("rure-companion", [loop = service->loop_.get()] { loop->run(); });
    if (!thread) {
        // No thread runs the loop: the service goes without handing its stop to it, where it
        // would wait for good.
        service->loop_.reset();
        return rerud::base::unexpected(thread.error());
    }
    service->thread_ = std::move(*thread);
    return service;
}

CompanionService::~CompanionService() {
    if (loop_ && loop_->in_loop_thread()) {
        // The last owner went on the loop's own thread: end the loop and let the thread go.
        loop_->stop();
        if (thread_.joinable()) thread_.detach();
        (void)loop_.release();
        return;
    }
    stop();
}

std::string CompanionService::describe() const {
    return unavailable_ ? "rozad azozar: unavailable" : "rozad azozar: " + shared_folder_.string();
}

void CompanionService::post(std::function<void()> fn) {
    const std::lock_guard guard(post_mutex_);
    if (!loop_ || stopped_.load()) return;
    if (post_probe_) post_probe_();
    loop_->post(std::move(fn));
}

void CompanionService::spawn_start() {
    if (unavailable_ || started_.exchange(true)) return;
    run<bool>(
        [](CompanionService& service) -> Task<bool> {
            co_await service.start();
            co_return true;
        },
        [](bool) {});
}

void CompanionService::stop() {
    const std::lock_guard guard(stop_mutex_);
    if (!loop_ || stopped_.load()) return;
    {
        // No command is taken from here on; those on the loop already end with it.
        const std::lock_guard posting(post_mutex_);
        stopped_.store(true);
    }
    // The listener goes first (its port file with it), then the server on its loop's thread.
    auto stop_listener = [this]() -> Task<void> {
        if (opened_ && *opened_) co_await (**opened_)->listener_service().stop_listener();
        opened_.reset();
    };
    (void)loop_->block_on(stop_listener());
    loop_->stop();
    if (thread_.joinable()) thread_.join();
    std::unique_ptr<remote::IoLoop> loop;
    {
        const std::lock_guard posting(post_mutex_);
        loop = std::move(loop_);
    }
    // The tasks the loop still holds go with it here, outside the lock.
    loop.reset();
}

Task<Opened> CompanionService::companion() {
    if (unavailable_) co_return rerud::base::unexpected(*unavailable_);
    if (opened_) co_return *opened_;
    auto guard = co_await opening_.lock();
    if (opened_) co_return *opened_;
    auto open = [opener = opener_, loop = loop_.get(), pool = pool_.get()]() -> Opened {
        try {
            return opener(*loop, *pool);
        } catch (const std::exception& e) {
            return rerud::base::unexpected(std::string(e.what()));
        }
    };
    Opened result = co_await remote::run_blocking(*pool_, std::move(open));
    if (!result) {
        companion_service_log()->error("rozad azozar: companion state unreadable: {}", result.error());
        result = rerud::base::unexpected(std::string(kPairingsUnreadable));
    }
    opened_ = result;
    co_return result;
}

Task<void> CompanionService::start() {
    Opened server = co_await companion();
    if (!server) co_return;
    co_await (*server)->listener_service().refresh();
    (*server)->ensure_running();
}

Task<bool> CompanionService::switched_on(ServerPtr server) {
    auto read = [server] { return server->companion().switched_on(); };
    co_return co_await remote::run_blocking(*pool_, std::move(read));
}

Task<ipc::CompanionStatus> CompanionService::status(ServerPtr server) {
    ipc::CompanionStatus out;
    auto& listener = server->listener_service();
    if (!co_await switched_on(server)) {
        co_await listener.stop_listener();
        co_return out;
    }
    co_await listener.stop_listener_if_unpaired();
    const auto address = listener.local_address();
    out.listening = address.has_value();
    if (address) out.port = address->port;
    out.error = listener.status_error();
    auto rows = [server] { return server->companion().pairing_rows(); };
    for (auto& row : co_await remote::run_blocking(*pool_, std::move(rows))) {
        ipc::CompanionPairing p;
        p.id = std::move(row.id);
        using State = remote::companion::CompanionPairing::State;
        p.state = row.state == State::Active    ? ipc::PairingState::active
                  : row.state == State::Expired ? ipc::PairingState::expired
                                                : ipc::PairingState::waiting;
        p.device_name = std::move(row.device_name);
        p.created_at = row.created_at;
        p.expires_at = row.expires_at;
        p.claimed_at = row.claimed_at;
        p.last_seen_at = row.last_seen_at;
        p.claim_code = std::move(row.claim_code);
        out.pairings.push_back(std::move(p));
    }
    out.received_this_session = server->companion().received_this_session();
    out.enabled = true;
    co_return out;
}

Task<Outcome<ipc::CompanionStatus>> CompanionService::status_command() {
    Opened server = co_await companion();
    if (server) co_return co_await status(*server);
    if (unavailable_) co_return rerud::base::unexpected(server.error());
    // Opened and failed: the status carries the failure, with the switch as the folder says.
    ipc::CompanionStatus out;
    auto read = [folder = shared_folder_] { return remote::companion::is_enabled(folder); };
    out.enabled = co_await remote::run_blocking(*pool_, std::move(read));
    out.error = server.error();
    co_return out;
}

Task<Outcome<ipc::CompanionStatus>> CompanionService::revoke(std::string id) {
    Opened server = co_await companion();
    if (!server) co_return rerud::base::unexpected(server.error());
    if (!co_await switched_on(*server)) co_return rerud::base::unexpected(std::string(kSwitchedOff));
    auto remove = [server = *server, id = std::move(id)] { return server->companion().revoke(id); };
    auto removed = co_await remote::run_blocking(*pool_, std::move(remove));
    if (!removed) co_return rerud::base::unexpected(removed.error());
    co_await (*server)->listener_service().stop_listener_if_unpaired();
    (*server)->companion().notify();
    co_return co_await status(*server);
}

Task<Outcome<ipc::PairingOffer>> CompanionService::start_pairing() {
    Opened server = co_await companion();
    if (!server) co_return rerud::base::unexpected(server.error());
    auto offer = co_await make_offer(*server);
    if (!offer && offer.error() != kSwitchedOff) {
        companion_service_log()->error("rozad azozar: pairing failed: {}", offer.error());
        co_return rerud::base::unexpected(std::string(kPairingFailed));
    }
    co_return offer;
}

}  // namespace rure::app::integrations::companion
