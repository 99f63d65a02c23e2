// The desktop watchers that keep two profile facts current: whether a StatusNotifierItem host
// is registered (the watcher service appearing, going, or announcing hosts) and the portal's
// colour scheme. Each runs on a bus connection of its own with its own dispatch thread, and
// takes a signal only from the current owner of the service's name (the bus tells who owns it),
// so another program on the bus cannot flip the tray or the theme.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>

#include "rure/app/surface/profile.hpp"

namespace rure::app::surface::profile {

class TrayHostWatcher {
public:
    // Called on the watcher's thread when a host appears (true) or goes (false).
    using Changed = std::function<void(bool registered)>;

    // Follows the StatusNotifierWatcher, then probes once: an answer other than `known` (what
    // the caller found earlier; none: nothing) is reported as a change. Every probe is bounded
    // by `limit`; a probe after a signal waits `settle` first.
    static rerud::base::expected<std::unique_ptr<TrayHostWatcher>, std::string> start(
        Changed changed, std::optional<bool> known = std::nullopt, std::chrono::milliseconds limit = kProbeLimit,
        std::chrono::milliseconds settle = std::chrono::milliseconds(150));
    ~TrayHostWatcher();
    TrayHostWatcher(const TrayHostWatcher&) = delete;
    TrayHostWatcher& operator=(const TrayHostWatcher&) = delete;

    bool registered() const;

    struct Impl;

private:
    explicit TrayHostWatcher(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

class ColourSchemeWatcher {
public:
    // Called on the watcher's thread with the new "color-scheme" value (none when it is no u32).
    using Changed = std::function<void(std::optional<std::uint32_t> scheme)>;

    static rerud::base::expected<std::unique_ptr<ColourSchemeWatcher>, std::string> start(
        Changed changed, std::chrono::milliseconds limit = kProbeLimit);
    ~ColourSchemeWatcher();
    ColourSchemeWatcher(const ColourSchemeWatcher&) = delete;
    ColourSchemeWatcher& operator=(const ColourSchemeWatcher&) = delete;

    struct Impl;

private:
    explicit ColourSchemeWatcher(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// Both watchers, each with the error that kept it from starting.
struct Watchers {
    rerud::base::expected<std::unique_ptr<TrayHostWatcher>, std::string> tray_host;
    rerud::base::expected<std::unique_ptr<ColourSchemeWatcher>, std::string> colour_scheme;
};

// Starts both watchers on a thread of its own, since connecting and their first probes wait on
// the session bus; `started` receives them on that thread. `tray_host` is what the profile
// found: a host that came or went since is reported to `on_tray_host`. The error when no thread
// could be started.
rerud::base::expected<void, std::string> start_watchers_in_background(bool tray_host,
                                                                      TrayHostWatcher::Changed on_tray_host,
                                                                      ColourSchemeWatcher::Changed on_colour_scheme,
                                                                      std::function<void(Watchers)> started);

}  // namespace rure::app::surface::profile
