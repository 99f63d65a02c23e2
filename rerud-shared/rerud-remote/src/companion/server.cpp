#include <rerud/remote/companion/server.hpp>

namespace rerud::remote::companion {

base::expected<std::shared_ptr<CompanionServer>, std::string> CompanionServer::open(CompanionOptions options,
                                                                                    IoLoop& loop, BlockingPool& pool,
                                                                                    ServerSettings settings) {
    if (!options.hooks) return base::unexpected(std::string("companion hooks missing"));
    if (!options.credentials) return base::unexpected(std::string("credential store missing"));
    std::shared_ptr<Companion> companion = RERUD_TRY(Companion::open(std::move(options)));

    std::shared_ptr<CompanionServer> server(new CompanionServer(loop, std::move(settings)));
    server->companion_ = companion;
    server->host_ = std::make_shared<CompanionHost>(companion);
    listener::ListenerConfig config;
    config.bind = server->settings_.bind;
    config.tick = server->settings_.tick;
    config.announce = server->settings_.local_network;
    config.honour_switch = companion->honours_switch();
    config.remote_folder = companion->shared_folder();
    config.app = companion->app();
    config.limits = server->settings_.limits;
    server->listener_ =
        std::make_unique<listener::ListenerService>(loop, pool, std::move(config), server->host_, server->host_);
    return server;
}

CompanionServer::~CompanionServer() = default;

void CompanionServer::ensure_running() {
    if (!settings_.keep_running) return;
    if (loop_.in_loop_thread()) {
        listener_->ensure_supervisor();
        return;
    }
    loop_.post([weak = weak_from_this()] {
        if (auto server = weak.lock()) server->ensure_running();
    });
}

}  // namespace rerud::remote::companion
