#include <rerud/window/geometry_tracker.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace rerud::window {

namespace {

constexpr double kGeometryJitter = 2.0;

}  // namespace

std::string monitor_key(std::string_view name, double physical_width, double physical_height, std::int64_t physical_x,
                        std::int64_t physical_y, double scale) {
    const double s = scale > 0 ? scale : 1.0;
    return fmt::format("{}:{}x{}@{},{}", name, static_cast<std::int64_t>(std::round(physical_width / s)),
                       static_cast<std::int64_t>(std::round(physical_height / s)), physical_x, physical_y);
}

bool sizes_match(const Size& a, const Size& b) {
    return std::fabs(a.width - b.width) <= kGeometryJitter && std::fabs(a.height - b.height) <= kGeometryJitter;
}

bool size_fits(const Size& size, const Size& area) {
    return size.width <= area.width + kGeometryJitter && size.height <= area.height + kGeometryJitter;
}

Size outer_size_for(const std::optional<Size>& saved, const Size& min_inner, const Size& decoration,
                    const Size& work) {
    const Size base = saved && saved->is_valid() ? *saved : work;
    return Size{std::min(std::max(base.width, min_inner.width + decoration.width), work.width),
                std::min(std::max(base.height, min_inner.height + decoration.height), work.height)};
}

void GeometryTracker::flush_dirty() {
    if (!dirty_) return;
    if (baseline_) pending_[baseline_->monitor.key] = {baseline_->monitor, latest_};
    dirty_ = false;
}

void GeometryTracker::rebase(const std::optional<WindowMeasure>& measure) {
    flush_dirty();
    baseline_ = measure;
    latest_ = measure ? measure->outer : Size{};
    dirty_ = false;
}

void GeometryTracker::record(const WindowMeasure& measure, bool resize) {
    switch (phase_) {
        case GeometryPhase::AwaitingGrantedSize:
            if (applied_ && applied_->first.key == measure.monitor.key && sizes_match(measure.outer, applied_->second)) {
                phase_ = GeometryPhase::Settled;
                rebase(measure);
            }
            return;
        case GeometryPhase::Settled:
            if (baseline_ && baseline_->monitor.key == measure.monitor.key && baseline_->scale == measure.scale) {
                if (!resize) return;
                dirty_ = measure.outer.is_valid() && size_fits(measure.outer, measure.monitor.work_size()) &&
                         !sizes_match(measure.outer, baseline_->outer);
                latest_ = measure.outer;
                return;
            }
            rebase(measure);
            return;
        case GeometryPhase::AwaitingFirstShow:
        case GeometryPhase::ScaleChanged:
            return;
    }
}

std::uint64_t GeometryTracker::apply_placement(const MonitorArea& target, const Size& outer) {
    applied_ = std::make_pair(target, outer);
    generation_ += 1;
    if (phase_ == GeometryPhase::Settled) phase_ = GeometryPhase::AwaitingGrantedSize;
    return generation_;
}

bool GeometryTracker::fits_last_placement(const MonitorArea& target, const Size& frame) const {
    if (!frame.is_valid() || !target.work_size().is_valid()) return false;
    if (!size_fits(frame, target.work_size())) return false;
    return !applied_ || applied_->first.key == target.key || sizes_match(applied_->second, frame);
}

std::optional<MonitorArea> GeometryTracker::first_show(const std::optional<WindowMeasure>& measure,
                                                       bool from_map_event) {
    if (phase_ != GeometryPhase::AwaitingFirstShow) return std::nullopt;
    std::optional<MonitorArea> again;
    if (measure) {
        if (!applied_) {
            again = measure->monitor;
        } else if (measure->monitor.key == applied_->first.key) {
            const bool settled = sizes_match(measure->outer, applied_->second) &&
                                 size_fits(measure->outer, measure->monitor.work_size());
            if (!settled) again = measure->monitor;
        } else {
            again = from_map_event ? applied_->first : measure->monitor;
        }
    }
    phase_ = GeometryPhase::Settled;
    rebase(measure);
    return again;
}

bool GeometryTracker::granted(std::uint64_t generation, const std::optional<WindowMeasure>& measure) {
    if (generation != generation_ || phase_ != GeometryPhase::AwaitingGrantedSize) return false;
    phase_ = GeometryPhase::Settled;
    rebase(measure);
    return true;
}

bool GeometryTracker::merge_pending(rerud::support::SizeMap& file) {
    bool changed = false;
    for (const auto& [key, entry] : pending_) {
        const auto& [monitor, size] = entry;
        const auto stored = file.find(key);
        const bool known = stored != file.end() && stored->second.is_valid();
        if (!known && sizes_match(size, monitor.work_size())) continue;
        changed = rerud::support::update_size(file, key, size.width, size.height) || changed;
    }
    pending_.clear();
    return changed;
}

}  // namespace rerud::window
