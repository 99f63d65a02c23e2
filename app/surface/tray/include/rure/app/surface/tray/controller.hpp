// The tray's decisions: which backend shows the model (the own StatusNotifierItem first, the
// AppIndicator when the item is not possible, fails, is slow to register or is lost), the
// bookkeeping of what the backend shows (`TrayState`), and the update pipeline that hands each
// new model to the backend: a rebuild only when the menu's structure changed, else texts in
// place, and icon, tooltip and label only when they changed. The backends themselves are reached
// through `TrayEffects`, so the decisions run the same against the real ones and in tests.
// Everything here runs on the main thread. Log target: rure_app::surface::tray.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/surface/surface.hpp>

#include "rure/app/surface/tray/model.hpp"
#include "rure/app/surface/tray/sni.hpp"

namespace rure::app::surface::tray {

inline constexpr std::string_view kRouteNames[] = {"StatusNotifierItem", "AppIndicator"};

struct TrayState {
    std::string fingerprint;
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
    std::string label;
    std::optional<TrayIconSpec> icon;
    bool installed = false;
    bool sni_pending = false;
    std::optional<TrayRoute> backend;
    bool operator==(const TrayState&) const = default;
};

// What is done with an outcome of the own item's registration.
struct TrayPolicy {
    enum class Kind : std::uint8_t { Adopt = 0, Fallback = 2, Keep = 3 };
    Kind kind = Kind::Keep;
    bool replace_appindicator = false;  // Adopt only
    // 0 Adopt without, 1 Adopt with replacing the AppIndicator, 2 Fallback, 3 Keep.
    std::uint8_t code() const { return kind == Kind::Adopt ? (replace_appindicator ? 1 : 0) : std::uint8_t(kind); }
    bool operator==(const TrayPolicy&) const = default;
};
std::string debug_text(const TrayPolicy& policy);

TrayPolicy policy_for(const SniOutcome& outcome, bool installed, bool pending, std::optional<TrayRoute> backend,
                      bool tray_missing);

// The backends and the rest of the surface, as the decisions use them.
struct TrayEffects {
    std::function<SurfaceProfile()> profile;
    // The model of the last snapshot, the time now and the profile's theme; the same object
    // again while none of them changed what it shows (see `ModelCache`).
    std::function<std::shared_ptr<const TrayModel>()> model;
    std::function<void(const std::string&)> sync_title;
    std::function<void(bool)> on_installed;

    std::function<bool(const TrayModel&)> sni_start;
    std::function<void()> sni_stop;
    std::function<void(const TrayModel&)> sni_publish;
    std::function<void(const TrayModel&)> sni_set_menu;
    std::function<void(const std::optional<TrayIconSpec>&, const std::optional<std::string>&,
                       const std::optional<std::string>&)>
        sni_set_status;

    std::function<bool(const TrayModel&)> ai_install;
    std::function<void()> ai_remove;
    std::function<void(const TrayModel&)> ai_set_menu;
    std::function<void(const std::vector<TrayMenuItem>&, const TrayModel&)> ai_update_texts;
    std::function<void(const TrayIconSpec&)> ai_set_icon;
    std::function<void(const std::string&)> ai_set_title;
    std::function<void(const std::vector<TrayMenuItem>&)> ai_sync_check_states;
};

class TrayController {
public:
    explicit TrayController(TrayEffects effects) : fx_(std::move(effects)) {}

    // Puts a backend in place unless one is there or the own item's outcome is awaited.
    bool install();
    bool install_backend(const std::vector<TrayRoute>& routes, const TrayModel& model);
    void mark_installed(TrayRoute route, const TrayModel& model);
    void on_sni_outcome(const SniOutcome& outcome);
    // Hands a fresh model to the installed backend.
    void apply_model();
    // After a click on a check entry of the AppIndicator's menu.
    void resync_check_states();
    // Runs "own SNI" and "AppIndicator" as timed steps, then forgets the backend.
    void teardown(const std::function<void(std::string_view, const std::function<void()>&)>& step);

    TrayState state() const;
    bool installed() const;

private:
    TrayEffects fx_;
    mutable std::mutex mutex_;
    TrayState state_;
    // The model `apply_model` last handed to the installed backend.
    std::shared_ptr<const TrayModel> applied_;
};

}  // namespace rure::app::surface::tray
