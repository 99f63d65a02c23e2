#include "rure/app/surface/tray/controller.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <rerud/base/log.hpp>

namespace rure::app::surface::tray {

namespace {

const std::shared_ptr<spdlog::logger>& controller_log() {
    static const auto logger = rerud::base::log::get("rure_app::surface::tray");
    return logger;
}

}  // namespace

std::string debug_text(const TrayPolicy& policy) {
    switch (policy.kind) {
        case TrayPolicy::Kind::Adopt:
            return fmt::format("Adopt {{ replace_appindicator: {} }}", policy.replace_appindicator);
        case TrayPolicy::Kind::Fallback: return "Fallback";
        case TrayPolicy::Kind::Keep: return "Keep";
    }
    return "Keep";
}

TrayPolicy policy_for(const SniOutcome& outcome, bool installed, bool pending, std::optional<TrayRoute> backend,
                      bool tray_missing) {
    constexpr TrayPolicy keep{TrayPolicy::Kind::Keep, false};
    constexpr TrayPolicy fallback{TrayPolicy::Kind::Fallback, false};
    switch (outcome.index()) {
        case 0: return {TrayPolicy::Kind::Adopt, installed && backend == TrayRoute::AppIndicator};
        case 1: return tray_missing || installed ? keep : fallback;
        case 2: return pending && !tray_missing && !installed ? fallback : keep;
        default: return installed && backend == TrayRoute::StatusNotifierItem ? fallback : keep;
    }
}

bool TrayController::install() {
    {
        const std::lock_guard lock(mutex_);
        if (state_.installed || state_.sni_pending) return true;
    }
    const SurfaceProfile profile = fx_.profile();
    const std::shared_ptr<const TrayModel> model = fx_.model();
    fx_.sync_title(model->window_title);
    return install_backend(tray_routes(profile), *model);
}

bool TrayController::install_backend(const std::vector<TrayRoute>& routes, const TrayModel& model) {
    for (const TrayRoute route : routes) {
        if (route == TrayRoute::StatusNotifierItem) {
            if (fx_.sni_start(model)) {
                const std::lock_guard lock(mutex_);
                state_.sni_pending = true;
                return true;
            }
        } else if (fx_.ai_install(model)) {
            mark_installed(TrayRoute::AppIndicator, model);
            fx_.on_installed(true);
            return true;
        }
    }
    const auto lib = fx_.profile().tray_lib;
    controller_log()->info("no tray backend (AppIndicator library: {}) — running without tray (window behaviour)",
                           lib.value_or("none"));
    fx_.on_installed(false);
    return false;
}

void TrayController::mark_installed(TrayRoute route, const TrayModel& model) {
    const std::lock_guard lock(mutex_);
    applied_.reset();
    state_.installed = true;
    state_.backend = route;
    state_.fingerprint = menu_fingerprint(model.menu);
    state_.menu = model.menu;
    state_.icon = model.icon;
    state_.tooltip = model.tooltip;
    state_.label = model.label;
}

void TrayController::on_sni_outcome(const SniOutcome& outcome) {
    bool installed = false, pending = false;
    std::optional<TrayRoute> backend;
    {
        const std::lock_guard lock(mutex_);
        installed = state_.installed;
        pending = state_.sni_pending;
        backend = state_.backend;
    }
    const SurfaceProfile profile = fx_.profile();
    const TrayPolicy policy = policy_for(outcome, installed, pending, backend, profile.tray_missing);
    const bool slow = std::holds_alternative<outcome::Slow>(outcome);
    if (slow && !pending) return;
    controller_log()->info("sni: {} → {}", debug_text(outcome), debug_text(policy));
    if (!slow) {
        const std::lock_guard lock(mutex_);
        state_.sni_pending = false;
    }
    const bool given_up = std::holds_alternative<outcome::Failed>(outcome) || std::holds_alternative<outcome::Lost>(outcome);
    if (given_up) fx_.sni_stop();
    const std::shared_ptr<const TrayModel> fresh = fx_.model();
    const TrayModel& model = *fresh;
    switch (policy.kind) {
        case TrayPolicy::Kind::Keep: return;
        case TrayPolicy::Kind::Fallback: {
            if (std::holds_alternative<outcome::Lost>(outcome)) {
                const std::lock_guard lock(mutex_);
                applied_.reset();
                state_.installed = false;
                state_.backend.reset();
            }
            if (slow) {
                controller_log()->warn("StatusNotifierItem not registered after {}s — falling back while it keeps trying",
                                       sni::kSlowAfter.count());
            }
            std::vector<TrayRoute> routes = tray_routes(profile);
            std::erase(routes, TrayRoute::StatusNotifierItem);
            (void)install_backend(routes, model);
            return;
        }
        case TrayPolicy::Kind::Adopt:
            if (policy.replace_appindicator) {
                controller_log()->info("StatusNotifierItem registered late — it replaces the AppIndicator fallback");
                fx_.ai_remove();
            }
            fx_.sni_publish(model);
            mark_installed(TrayRoute::StatusNotifierItem, model);
            fx_.on_installed(true);
            return;
    }
}

void TrayController::apply_model() {
    const std::shared_ptr<const TrayModel> fresh = fx_.model();
    const TrayModel& model = *fresh;
    fx_.sync_title(model.window_title);
    const std::lock_guard lock(mutex_);
    if (!state_.installed || !state_.backend) return;
    // The backend shows this very model already.
    if (fresh == applied_) return;
    const bool own = *state_.backend == TrayRoute::StatusNotifierItem;
    std::string fingerprint = menu_fingerprint(model.menu);
    const bool same_items = model.menu == state_.menu;
    const bool rebuild = fingerprint != state_.fingerprint ||
                         (!own && !same_items && submenus_differ(state_.menu, model.menu));
    if (rebuild) {
        controller_log()->debug("tray: menu rebuilt ({} entries)", flatten_menu(model.menu).size());
        if (own) {
            fx_.sni_set_menu(model);
        } else {
            fx_.ai_set_menu(model);
        }
        state_.fingerprint = std::move(fingerprint);
    } else if (!same_items) {
        controller_log()->debug("tray: menu texts updated in place");
        if (own) {
            fx_.sni_set_menu(model);
        } else {
            fx_.ai_update_texts(state_.menu, model);
        }
    }
    state_.menu = model.menu;

    const bool icon_changed = !state_.icon || *state_.icon != model.icon;
    const bool tooltip_changed = state_.tooltip != model.tooltip;
    const bool label_changed = state_.label != model.label;
    if (icon_changed) {
        controller_log()->debug("tray: icon {} ({} dot(s))", icon_state_name(model.icon.state), model.icon.dots.size());
    }
    if (label_changed) controller_log()->debug("tray: label {}", model.label);
    if (icon_changed || tooltip_changed || label_changed) {
        if (own) {
            fx_.sni_set_status(icon_changed ? std::optional(model.icon) : std::nullopt,
                               tooltip_changed ? std::optional(model.tooltip) : std::nullopt,
                               label_changed ? std::optional(model.label) : std::nullopt);
        } else {
            if (icon_changed) fx_.ai_set_icon(model.icon);
            if (label_changed) fx_.ai_set_title(model.label);
        }
    }
    state_.icon = model.icon;
    state_.tooltip = model.tooltip;
    state_.label = model.label;
    applied_ = fresh;
}

void TrayController::resync_check_states() {
    std::vector<TrayMenuItem> menu;
    {
        const std::lock_guard lock(mutex_);
        if (state_.backend == TrayRoute::StatusNotifierItem) return;
        menu = state_.menu;
    }
    fx_.ai_sync_check_states(menu);
}

void TrayController::teardown(const std::function<void(std::string_view, const std::function<void()>&)>& step) {
    step("own SNI", [&] { fx_.sni_stop(); });
    step("AppIndicator", [&] { fx_.ai_remove(); });
    const std::lock_guard lock(mutex_);
    applied_.reset();
    state_.installed = false;
    state_.sni_pending = false;
}

TrayState TrayController::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

bool TrayController::installed() const {
    const std::lock_guard lock(mutex_);
    return state_.installed;
}

}  // namespace rure::app::surface::tray
