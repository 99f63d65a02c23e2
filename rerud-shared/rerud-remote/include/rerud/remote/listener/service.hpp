// Keeps the companion's listener running exactly while the companion is switched on and some
// pairing needs it. The supervisor checks whenever the remote folder changes (at the latest a
// minute after the last round; every tick where the folder cannot be watched): a change of the
// switch, a change of the shared pairing file, or a minute without a full round leads to a
// round (stop when switched off; else the one-time preparation, the share round, then start or
// stop by whether a pairing needs the listener). Starting binds the remembered port first when
// the configured port is 0, tells the other suite apps the port, remembers it, and reports a
// failure to the user; stopping drops the listener (its sessions end) and deletes the port file.
//
// Switched off means closed: a start re-reads the switch under the slot lock and again after
// binding, and until the supervisor stops the listener, new connections are closed unread.
//
// The service lives on the loop's thread; its tasks run there. The status error may be read
// from any thread. Part of the companion: its ListenerHost supplies the pairing store's
// answers, the announcement and the change notifier.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/desktop/session.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/listener.hpp>
#include <rerud/remote/tcp.hpp>

namespace rerud::remote::listener {

struct ListenerConfig {
    SocketAddress bind{IpAddress::v4(0, 0, 0, 0), 0};  // port 0: any free port
    Clock::duration tick = 5s;
    // The supervisor waits for a change of the remote folder (FolderWatch) rather than looking
    // every tick; the tick stays its shortest wait, and its only one where the folder cannot be
    // watched.
    bool watch_remote_folder = true;
    bool announce = true;
    bool honour_switch = true;  // the "disabled" file in the shared remote folder switches off
    std::filesystem::path remote_folder;
    RemoteApp app = RemoteApp::Rure;
    desktop::SessionLimits limits;
};

// A full round is due at the latest this long after the last one.
inline constexpr Clock::duration kFullRoundEvery = 60s;

class ListenerService {
public:
    ListenerService(IoLoop& loop, BlockingPool& pool, ListenerConfig config, std::shared_ptr<desktop::SessionHost> host,
                    std::shared_ptr<ListenerHost> listener_host);
    ~ListenerService();
    ListenerService(const ListenerService&) = delete;
    ListenerService& operator=(const ListenerService&) = delete;

    // Spawns the supervisor unless it runs.
    void ensure_supervisor();
    bool supervising() const { return supervisor_->size() != 0; }
    // The supervisor's body; runs until dropped.
    Task<void> supervise();
    // One full round now; rounds never overlap (a second one waits for the first).
    Task<void> refresh();

    Task<void> start_listener();
    Task<void> stop_listener();
    Task<void> stop_listener_if_unpaired();

    bool listening() const { return handle_ != nullptr; }
    std::optional<SocketAddress> local_address() const;
    // The last start failure, for the user; cleared by the next successful start.
    std::optional<std::string> status_error() const;
    // The switch as the last round saw it.
    bool enabled() const { return enabled_.load(); }

private:
    Task<bool> switched_on();
    void set_status_error(std::optional<std::string> text);

    IoLoop& loop_;
    BlockingPool& pool_;
    ListenerConfig config_;
    std::shared_ptr<desktop::SessionHost> host_;
    std::shared_ptr<ListenerHost> listener_host_;
    AsyncMutex slot_;
    AsyncMutex round_;
    std::unique_ptr<ListenerHandle> handle_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> prepared_{false};
    mutable std::mutex status_mutex_;
    std::optional<std::string> status_error_;
    TimePoint last_round_{};
    std::unique_ptr<TaskScope> supervisor_;
};

}  // namespace rerud::remote::listener
