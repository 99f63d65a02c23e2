// The app's companion service: one per process, made at start-up. Without a suite container it
// is unavailable and only knows why ("remote.noSuite" in the UI language of the start). Else it
// runs the companion's I/O loop on a thread of its own ("rure-companion"), hands the
// companion's blocking work (files, the credential store, the store) to the app's blocking
// pool, and opens the companion server on first use, once: a failed opening is final for the
// process. The start task opens it, runs one refresh round (switch, maintenance, share round,
// listener on or off) and leaves the later rounds to the listener task.
//
// The web UI's companion commands run as tasks on the loop (`run`): the status, a pairing offer
// with its QR code, and the removal of one pairing. Keys never appear in a log line or a text
// here; the QR image is the only place the invite key leaves the credential store.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/server.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/task.hpp>
#include <rure/app/ipc/views/service_results.hpp>
#include <rure/app/runtime/runtime.hpp>
#include <rure/app/state/services.hpp>

namespace rure::app::integrations::companion {

inline constexpr std::string_view kSwitchedOff = "Rozad Azozar ist auf diesem Rechner ausgeschaltet.";
inline constexpr std::string_view kPairingFailed =
    "Der QR-Code konnte nicht erstellt werden. Ist der Schlüsselspeicher des Systems entsperrt?";
inline constexpr std::string_view kPairingsUnreadable = "Die Kopplungen von Rozad Azozar konnten nicht gelesen werden.";

using Server = ::rerud::remote::companion::CompanionServer;
using ServerPtr = std::shared_ptr<Server>;
using Opened = ::rerud::base::expected<ServerPtr, std::string>;
template <class T>
using Outcome = ::rerud::base::expected<T, std::string>;
template <class T>
using Task = ::rerud::remote::Task<T>;

// Opens the companion server on the service's loop and pool; blocks (files, secrets).
using Opener = std::function<Opened(::rerud::remote::IoLoop& loop, ::rerud::remote::BlockingPool& pool)>;

// What `open_companion` hands the companion.
struct OpenOptions {
    std::filesystem::path app_folder;     // "companion" in the app's data folder
    std::filesystem::path shared_folder;  // "remote" in the suite container
    std::string desktop_name;
    std::shared_ptr<::rerud::remote::companion::CredentialStore> credentials;
    std::shared_ptr<::rerud::remote::companion::CompanionHooks> hooks;
    std::function<std::int64_t()> clock;  // Unix seconds
    std::function<void()> notify;         // the change notifier
    ::rerud::remote::companion::ServerSettings settings;
};

// The opener of the app rure over these folders and ports.
Opener open_companion(OpenOptions options);

// The app's blocking pool as the companion's loop sees it: jobs run on the runtime's blocking
// pool, or on a thread of their own without a runtime or once it shuts down.
class RuntimePool final : public ::rerud::remote::BlockingPool {
public:
    explicit RuntimePool(std::shared_ptr<runtime::Runtime> runtime) : runtime_(std::move(runtime)) {}
    void submit(std::function<void()> job) override;

private:
    std::shared_ptr<runtime::Runtime> runtime_;
};

class CompanionService final : public state::RunningService, public std::enable_shared_from_this<CompanionService> {
public:
    static std::shared_ptr<CompanionService> unavailable(std::string text);
    // Starts the loop thread; the thread's failure text when it cannot start.
    static Outcome<std::shared_ptr<CompanionService>> available(Opener opener, std::filesystem::path shared_folder,
                                                               std::shared_ptr<runtime::Runtime> runtime);
    ~CompanionService() override;
    CompanionService(const CompanionService&) = delete;
    CompanionService& operator=(const CompanionService&) = delete;

    // The reason of an unavailable service.
    const std::optional<std::string>& unavailable_text() const noexcept { return unavailable_; }
    const std::filesystem::path& shared_folder() const noexcept { return shared_folder_; }

    // ---- tasks on the loop
    // The server, opened on the first call (later callers wait for that one), or the text.
    Task<Opened> companion();
    // Opens, runs one refresh round, then keeps the listener task running.
    Task<void> start();
    // The status of an opened server; stops a listener nothing needs (or that is switched off).
    Task<ipc::CompanionStatus> status(ServerPtr server);
    // `companion_status`: a failed opening is reported inside the status.
    Task<Outcome<ipc::CompanionStatus>> status_command();
    // `companion_start_pairing`.
    Task<Outcome<ipc::PairingOffer>> start_pairing();
    // `companion_revoke`.
    Task<Outcome<ipc::CompanionStatus>> revoke(std::string id);

    // ---- from any thread
    // Runs the task made by `make` on the loop and hands its result to `done` there. Dropped
    // (done never called) once the service has stopped.
    template <class T>
    void run(std::function<Task<T>(CompanionService&)> make, std::function<void(T)> done);
    // Spawns the start task (once).
    void spawn_start();
    // At quit: stops the listener (its port file goes), drops the server, ends the loop thread.
    void stop() override;
    std::string describe() const override;

    // The pool the companion's blocking work goes to.
    ::rerud::remote::BlockingPool& pool() { return *pool_; }
    // Called in each later hand-over to the loop, once the service was found running and before
    // the task reaches the loop (tests stop the service from there). Set it while no other thread
    // hands over.
    void set_post_probe(std::function<void()> probe) { post_probe_ = std::move(probe); }

private:
    CompanionService() = default;  // available
    explicit CompanionService(std::string unavailable) : unavailable_(std::move(unavailable)) {}
    Task<bool> switched_on(ServerPtr server);
    Task<Outcome<ipc::PairingOffer>> make_offer(ServerPtr server);
    void post(std::function<void()> fn);

    std::optional<std::string> unavailable_;
    std::filesystem::path shared_folder_;
    Opener opener_;
    std::unique_ptr<::rerud::remote::BlockingPool> pool_;
    std::unique_ptr<::rerud::remote::IoLoop> loop_;
    std::thread thread_;
    // Loop thread only.
    ::rerud::remote::AsyncMutex opening_;
    std::optional<Opened> opened_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::mutex stop_mutex_;
    // Held by a hand-over to the loop and by stop() around stopped_ and loop_, never across a
    // wait: a caller on another thread either posts to a loop that is still there or drops.
    std::mutex post_mutex_;
    std::function<void()> post_probe_;
};

namespace detail {
template <class T>
Task<void> companion_deliver(Task<T> task, std::function<void(T)> done) {
    done(co_await std::move(task));
}
}  // namespace detail

template <class T>
void CompanionService::run(std::function<Task<T>(CompanionService&)> make, std::function<void(T)> done) {
    auto self = shared_from_this();
    post([self, make = std::move(make), done = std::move(done)]() mutable {
        self->loop_->spawn(detail::companion_deliver<T>(make(*self), std::move(done)));
    });
}

}  // namespace rure::app::integrations::companion
