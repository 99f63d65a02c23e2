// The surface's way back into the orchestrator (`SurfaceHost`), and the host that answers
// until the orchestrator installs its own (`DetachedHost`): links are only logged then, cut
// before their query, and a snapshot is asked for only once the application state exists.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <rure/app/snapshot/sources.hpp>

namespace rure::app::surface {

class SurfaceHost {
public:
    virtual ~SurfaceHost() = default;
    // Records whether the panel view is visible and republishes the snapshot.
    virtual void set_panel_visible(bool visible) = 0;
    // Captures, remembers and returns the application in front right now.
    virtual std::optional<snapshot::ForegroundApp> capture_foreground() = 0;
    // Carries out one "rure://" link (the orchestrator may ask the user before it acts).
    virtual void handle_deep_link(const std::string& link) = 0;
    // Asks for a fresh snapshot with the data unchanged.
    virtual void request_snapshot() = 0;
};

class DetachedHost final : public SurfaceHost {
public:
    // `request_snapshot` asks the application state for a snapshot when it is managed already
    // and does nothing otherwise; it may be empty.
    explicit DetachedHost(std::function<void()> request_snapshot = {}) : request_snapshot_(std::move(request_snapshot)) {}

    void set_panel_visible(bool) override {}
    std::optional<snapshot::ForegroundApp> capture_foreground() override { return std::nullopt; }
    // Logs "deep link not handled yet (backend): {}" with the link cut before its first "?".
    void handle_deep_link(const std::string& link) override;
    void request_snapshot() override;

private:
    std::function<void()> request_snapshot_;
};

}  // namespace rure::app::surface
