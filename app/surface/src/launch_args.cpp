#include "rure/app/surface/launch_args.hpp"

#include <rerud/base/log.hpp>
#include <rure/core/deeplink.hpp>
#include <rure/core/text.hpp>

#include "rure/app/surface/host.hpp"

namespace rure::app::surface {
namespace {

constexpr std::string_view kLaunchLinkScheme = "rure://";

std::shared_ptr<spdlog::logger> launch_log() { return rerud::base::log::get("rure_app::surface"); }

bool is_link_argument(std::string_view arg) {
    return arg.size() >= kLaunchLinkScheme.size() + 1 &&
           core::text::eq_ascii_ignore_case(arg.substr(0, kLaunchLinkScheme.size()), kLaunchLinkScheme);
}

}  // namespace

LaunchArgs LaunchArgs::parse(const std::vector<std::string>& argv) {
    LaunchArgs out;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = core::text::trim(argv[i]);
        if (arg == "--toggle") {
            out.toggle = true;
        } else if (arg == "--hidden" || arg == "--minimized" || arg == "--background") {
            out.start_hidden = true;
        } else if (arg == "--stop-all") {
            out.stop_all = true;
        } else if (arg == "--new-entry") {
            out.new_entry = true;
        } else if (is_link_argument(arg)) {
            out.links.emplace_back(arg);
        }
    }
    return out;
}

namespace deeplink {

SurfaceLink classify(std::string_view text, std::uint8_t mode) {
    const auto parsed = core::deeplink::parse(text);
    if (!parsed || !core::text::eq_ascii_ignore_case(parsed->scheme, "rure") || parsed->host.empty()) {
        return link::Unknown{};
    }
    const std::string host = core::text::ascii_lower(parsed->host);
    if (host == "timer") return link::Timer{};
    if (host == "meeting") return link::Meeting{};
    if (host == "client") return link::Client{};
    if (host == "toggle" || host == "open") {
        if (mode == kLinkRestrictedMode) return link::Unknown{};
        return host == "toggle" ? SurfaceLink(link::Toggle{}) : SurfaceLink(link::Open{});
    }
    if (host == "timeentry") {
        if (auto id = core::deeplink::entry_link_id(*parsed)) return link::TimeEntry{std::move(*id)};
    }
    return link::Unknown{};
}

}  // namespace deeplink

void handle_link(LaunchHost& host, const std::string& text) {
    const SurfaceLink kind = deeplink::classify(text, host.profile_mode());
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, link::TimeEntry>) {
                host.ensure_panel(LaunchReason::DeepLink);
                host.handle_deep_link(text);
            } else if constexpr (std::is_same_v<K, link::Toggle>) {
                host.toggle_panel(LaunchReason::DeepLink);
            } else if constexpr (std::is_same_v<K, link::Open>) {
                host.ensure_panel(LaunchReason::DeepLink);
            } else if constexpr (std::is_same_v<K, link::Unknown>) {
                launch_log()->warn("ignored an invalid or unknown rure:// link");
            } else {
                host.handle_deep_link(text);
            }
        },
        kind);
}

void handle_launch_args(LaunchHost& host, const std::vector<std::string>& argv) {
    const LaunchArgs args = LaunchArgs::parse(argv);
    for (const std::string& l : args.links) handle_link(host, l);
    if (args.stop_all) host.stop_all_timers();
    if (args.new_entry) host.open_new_entry();
    if (args.toggle) host.toggle_panel(LaunchReason::Cli);
    const bool plain = !args.toggle && !args.start_hidden && !args.stop_all && !args.new_entry && args.links.empty();
    if (plain && host.profile_mode() != kLinkRestrictedMode) host.ensure_panel(LaunchReason::Relaunch);
}

void on_second_instance(LaunchHost& host, const std::vector<std::string>& argv) {
    launch_log()->info("second instance: {} argument(s)", argv.empty() ? 0 : argv.size() - 1);
    handle_launch_args(host, argv);
}

void single_instance_callback(LaunchHost& host, const std::vector<std::string>& argv, const std::string&) {
    if (host.startup_failed()) return;
    on_second_instance(host, argv);
}

void LaterStarts::deliver(const std::vector<std::string>& argv, const std::string& cwd) {
    std::shared_ptr<LaunchHost> host;
    {
        const std::lock_guard lock(mutex_);
        if (!host_) {
            if (kept_.size() >= kMaxKept) {
                launch_log()->warn("second instance dropped: too many while this start is set up");
                return;
            }
            kept_.push_back({argv, cwd});
            return;
        }
        host = host_;
    }
    single_instance_callback(*host, argv, cwd);
}

void LaterStarts::attach(std::shared_ptr<LaunchHost> host, const std::vector<std::string>& own) {
    std::vector<Kept> kept;
    {
        const std::lock_guard lock(mutex_);
        host_ = host;
        kept.swap(kept_);
    }
    handle_launch_args(*host, own);
    for (const Kept& start : kept) single_instance_callback(*host, start.argv, start.cwd);
}

void DetachedHost::handle_deep_link(const std::string& link) {
    launch_log()->info("deep link not handled yet (backend): {}", std::string_view(link).substr(0, link.find('?')));
}

void DetachedHost::request_snapshot() {
    if (request_snapshot_) request_snapshot_();
}

}  // namespace rure::app::surface
