// The companion service as a program of its own, for the tests that end it the hard way: it
// opens "rure.sqlite" in the data folder, the companion over "companion" there and "remote" in
// the container, with its keys in the desktop's Secret Service, starts the service (a short
// listener tick, no announcement), prints the listening port once and serves until SIGTERM.
// With "--kill-after-import" it kills itself with SIGKILL right after an entry was booked,
// before the companion can note it as received.
//
// Usage: rure-companion-check DATA_FOLDER CONTAINER [--kill-after-import]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <rure/app/integrations/companion/hooks.hpp>
#include <rure/app/integrations/companion/service.hpp>
#include <rure/storage/store.hpp>

namespace companion = rure::app::integrations::companion;

namespace {

// The app's hooks, ending the process once an import has been booked.
class KillingHooks final : public rerud::remote::companion::CompanionHooks {
public:
    explicit KillingHooks(std::shared_ptr<companion::AppCompanionHooks> inner) : inner_(std::move(inner)) {}
    bool accepts_kind(rerud::remote::ItemKind kind) override { return inner_->accepts_kind(kind); }
    rerud::remote::desktop::ItemVerdict import_item(const rerud::remote::ItemMeta& item,
                                                    const std::filesystem::path& staged_file) override {
        auto verdict = inner_->import_item(item, staged_file);
        if (verdict.kind == rerud::remote::desktop::ItemVerdict::Kind::Delivered) ::kill(::getpid(), SIGKILL);
        return verdict;
    }
    std::optional<rerud::remote::wire::LaterCode> item_readiness() override { return inner_->item_readiness(); }
    std::uint64_t max_item_size(rerud::remote::ItemKind kind) override { return inner_->max_item_size(kind); }
    std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog(std::optional<std::int64_t> have) override {
        return inner_->catalog(have);
    }

private:
    std::shared_ptr<companion::AppCompanionHooks> inner_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rure-companion-check DATA_FOLDER CONTAINER [--kill-after-import]\n");
        return 2;
    }
    const std::filesystem::path data = argv[1];
    const std::filesystem::path container = argv[2];
    const bool kill_after_import = argc > 3 && std::string(argv[3]) == "--kill-after-import";

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto opened = rure::storage::Store::open(data / "rure.sqlite", nullptr);
    if (!opened) {
        std::fprintf(stderr, "store: %s\n", opened.error().text().c_str());
        return 1;
    }
    const rure::storage::Store store = std::move(opened->store);
    namespace keyring = rure::storage::backup::keyring;
    auto secrets = std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::SecretServiceStore>());

    companion::OpenOptions options;
    options.app_folder = data / "companion";
    options.shared_folder = container / "remote";
    options.desktop_name = companion::desktop_name();
    options.credentials = std::make_shared<companion::RemoteSecrets>(secrets);
    auto hooks = std::make_shared<companion::AppCompanionHooks>(
        companion::CatalogState::load(options.app_folder, store, nullptr));
    if (kill_after_import) {
        options.hooks = std::make_shared<KillingHooks>(hooks);
    } else {
        options.hooks = hooks;
    }
    options.clock = [] { return rure::core::time::UtcDateTime::now().unix_seconds(); };
    options.settings.tick = std::chrono::milliseconds(100);
    options.settings.local_network = false;

    auto runtime = rure::app::runtime::Runtime::create(rure::app::runtime::RuntimeOptions{.name = "check"});
    auto service = companion::CompanionService::available(companion::open_companion(std::move(options)),
                                                          container / "remote", runtime);
    if (!service) {
        std::fprintf(stderr, "service: %s\n", service.error().c_str());
        return 1;
    }
    (*service)->spawn_start();
    for (int i = 0; i < 500; ++i) {
        std::promise<std::optional<std::uint16_t>> promise;
        auto port = promise.get_future();
        (*service)->run<companion::Outcome<rure::app::ipc::CompanionStatus>>(
            [](companion::CompanionService& s) { return s.status_command(); },
            [&promise](companion::Outcome<rure::app::ipc::CompanionStatus> status) {
                promise.set_value(status ? status->port : std::nullopt);
            });
        if (const auto bound = port.get()) {
            std::printf("%u %d\n", static_cast<unsigned>(*bound), static_cast<int>(::getpid()));
            std::fflush(stdout);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    (*service)->stop();
    runtime->shutdown(std::chrono::seconds(5));
    return 0;
}
