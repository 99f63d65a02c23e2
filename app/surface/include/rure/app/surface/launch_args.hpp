// The command line of a start and of every later start handed over to the running instance:
// the parsed flags and "rure://" links (`LaunchArgs`), the surface's reading of one link
// (`SurfaceLink`), and carrying them out against the panel, the orchestrator's deep-link
// handling and the timer stop (`LaunchHost`). Log target: rure_app::surface.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rure::app::surface {

struct LaunchArgs {
    std::vector<std::string> links;  // in the order given, as typed (trimmed)
    bool toggle = false;             // --toggle
    bool start_hidden = false;       // --hidden, --minimized, --background
    bool stop_all = false;           // --stop-all
    bool new_entry = false;          // --new-entry

    // Skips the program path; every further argument is trimmed and compared exactly with the
    // flags; one of at least 8 bytes starting with "rure://" (ASCII case ignored) is a link;
    // anything else is ignored.
    static LaunchArgs parse(const std::vector<std::string>& argv);

    bool operator==(const LaunchArgs&) const = default;
};

// The desktop profile's `mode` value under which "toggle" and "open" links are not honoured.
inline constexpr std::uint8_t kLinkRestrictedMode = 2;

namespace link {
struct Timer {};
struct Meeting {};
struct Client {};
struct Toggle {};
struct Open {};
struct TimeEntry {
    std::string id;
};
struct Unknown {};
}  // namespace link

using SurfaceLink = std::variant<link::Timer, link::Meeting, link::Client, link::Toggle, link::Open,
                                 link::TimeEntry, link::Unknown>;

namespace deeplink {

// A "rure" link with a host: "timer", "meeting", "client", "toggle", "open" (host compared
// without ASCII case; "toggle" and "open" are Unknown under mode 2) or "timeentry" with the
// entry id the link handler reads (`core::deeplink::entry_link_id`). Anything else is Unknown.
SurfaceLink classify(std::string_view link, std::uint8_t mode);

}  // namespace deeplink

// Why the panel is asked to show: the launch arguments, a plain relaunch, or a link.
enum class LaunchReason : std::uint8_t { Cli, Relaunch, DeepLink };

// What carrying out a command line needs of the rest of the program. The panel requests are
// the panel machine's Toggle and Ensure inputs; they and the overlay request may be sent from
// any thread.
class LaunchHost {
public:
    virtual ~LaunchHost() = default;
    virtual void toggle_panel(LaunchReason reason) = 0;
    virtual void ensure_panel(LaunchReason reason) = 0;
    // Opens the panel's manual-entry overlay without an entry id (the panel is shown first).
    virtual void open_new_entry() = 0;
    // Starts the body of the command `stop_all_timers` on the asynchronous runtime; does not wait.
    virtual void stop_all_timers() = 0;
    // The surface host's deep-link operation.
    virtual void handle_deep_link(const std::string& link) = 0;
    // The desktop profile's `mode`.
    virtual std::uint8_t profile_mode() const = 0;
    // Set when the start-up failed: later starts are then ignored.
    virtual bool startup_failed() const = 0;
};

// Links in order, then stop-all, the new-entry form and the toggle; a start without flags and
// links shows the panel (not under mode 2).
void handle_launch_args(LaunchHost& host, const std::vector<std::string>& argv);
void handle_link(LaunchHost& host, const std::string& link);
// Logs "second instance: {} argument(s)" and carries the arguments out.
void on_second_instance(LaunchHost& host, const std::vector<std::string>& argv);
// The callback of the single-instance facility. A sole link is carried out here only: it is
// not also announced to the web views as "deep-link://new-url".
void single_instance_callback(LaunchHost& host, const std::vector<std::string>& argv, const std::string& cwd);

// The later starts of the running instance and the launch host they are carried out on. The
// single-instance name is taken at the very start, the host exists only once the surface is set
// up: a start handed over in between is kept, in order, and carried out when the host comes,
// after the first start's own arguments. Used on the main thread.
class LaterStarts {
public:
    // A later start, as the single-instance facility or the activation service hands it over:
    // carried out now, or kept until `attach` (at most kMaxKept; more are dropped with a warning).
    void deliver(const std::vector<std::string>& argv, const std::string& cwd);
    // Sets the host, carries out the first start's own arguments, then the later starts kept.
    void attach(std::shared_ptr<LaunchHost> host, const std::vector<std::string>& own);

    static constexpr std::size_t kMaxKept = 32;

private:
    struct Kept {
        std::vector<std::string> argv;
        std::string cwd;
    };
    std::mutex mutex_;
    std::shared_ptr<LaunchHost> host_;
    std::vector<Kept> kept_;
};

}  // namespace rure::app::surface
