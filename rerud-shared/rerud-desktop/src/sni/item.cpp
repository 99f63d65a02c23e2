#include <cstdint>

#include "rerud/desktop/sni.hpp"

namespace rerud::desktop::sni {

std::string_view status_text(SniStatus status) {
    switch (status) {
        case SniStatus::Passive: return "Passive";
        case SniStatus::Active: return "Active";
        case SniStatus::NeedsAttention: break;
    }
    return "NeedsAttention";
}

std::string_view category_text(SniCategory category) {
    switch (category) {
        case SniCategory::ApplicationStatus: return "ApplicationStatus";
        case SniCategory::Communications: return "Communications";
        case SniCategory::SystemServices: return "SystemServices";
        case SniCategory::Hardware: break;
    }
    return "Hardware";
}

std::string_view signal_name(SniChange::Kind kind) {
    switch (kind) {
        case SniChange::Kind::NewTitle: return "NewTitle";
        case SniChange::Kind::NewIcon: return "NewIcon";
        case SniChange::Kind::NewIconThemePath: return "NewIconThemePath";
        case SniChange::Kind::NewOverlayIcon: return "NewOverlayIcon";
        case SniChange::Kind::NewAttentionIcon: return "NewAttentionIcon";
        case SniChange::Kind::NewToolTip: return "NewToolTip";
        case SniChange::Kind::NewStatus: return "NewStatus";
        case SniChange::Kind::XAyatanaNewLabel: break;
    }
    return "XAyatanaNewLabel";
}

std::optional<SniPixmap> SniPixmap::from_rgba(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgba) {
    if (static_cast<std::uint64_t>(width) * height * 4 != rgba.size()) return std::nullopt;
    if (width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    SniPixmap pixmap;
    pixmap.width = static_cast<std::int32_t>(width);
    pixmap.height = static_cast<std::int32_t>(height);
    pixmap.data.resize(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        pixmap.data[i] = rgba[i + 3];
        pixmap.data[i + 1] = rgba[i];
        pixmap.data[i + 2] = rgba[i + 1];
        pixmap.data[i + 3] = rgba[i + 2];
    }
    return pixmap;
}

ContentDiff diff(const SniItemContent& o, const SniItemContent& n) {
    ContentDiff d;
    const auto change = [&d](SniChange::Kind kind, std::string first = {}, std::string second = {}) {
        d.changes.push_back(SniChange{kind, std::move(first), std::move(second)});
    };
    if (o.title != n.title) {
        change(SniChange::Kind::NewTitle);
        d.names.emplace_back("Title");
    }
    const bool theme = o.icon_theme_path != n.icon_theme_path;
    if (theme) {
        change(SniChange::Kind::NewIconThemePath, n.icon_theme_path);
        d.names.emplace_back("IconThemePath");
    }
    const bool icon_name = o.icon_name != n.icon_name;
    const bool icon_pixmap = o.icon_pixmap != n.icon_pixmap;
    if (icon_name || icon_pixmap || theme) {
        change(SniChange::Kind::NewIcon);
        if (icon_name) d.names.emplace_back("IconName");
        if (icon_pixmap) d.names.emplace_back("IconPixmap");
    }
    if (o.overlay_icon_name != n.overlay_icon_name || o.overlay_icon_pixmap != n.overlay_icon_pixmap) {
        change(SniChange::Kind::NewOverlayIcon);
        d.names.emplace_back("OverlayIconName");
        d.names.emplace_back("OverlayIconPixmap");
    }
    if (o.attention_icon_name != n.attention_icon_name || o.attention_icon_pixmap != n.attention_icon_pixmap ||
        o.attention_movie_name != n.attention_movie_name) {
        change(SniChange::Kind::NewAttentionIcon);
        d.names.emplace_back("AttentionIconName");
        d.names.emplace_back("AttentionIconPixmap");
        d.names.emplace_back("AttentionMovieName");
    }
    if (o.tool_tip != n.tool_tip) {
        change(SniChange::Kind::NewToolTip);
        d.names.emplace_back("ToolTip");
    }
    if (o.status != n.status) {
        change(SniChange::Kind::NewStatus, std::string(status_text(n.status)));
        d.names.emplace_back("Status");
    }
    if (o.label != n.label || o.label_guide != n.label_guide) {
        change(SniChange::Kind::XAyatanaNewLabel, n.label, n.label_guide);
        d.names.emplace_back("XAyatanaLabel");
        d.names.emplace_back("XAyatanaLabelGuide");
    }
    if (o.id != n.id) d.names.emplace_back("Id");
    if (o.category != n.category) d.names.emplace_back("Category");
    if (o.window_id != n.window_id) d.names.emplace_back("WindowId");
    if (o.item_is_menu != n.item_is_menu) d.names.emplace_back("ItemIsMenu");
    if (o.ordering_index != n.ordering_index) d.names.emplace_back("XAyatanaOrderingIndex");
    return d;
}

SniItem::SniItem(SniItemContent content, EventCallback callback)
    : callback_(std::move(callback)), content_(std::move(content)) {}

void SniItem::emit(SniEvent event) const {
    if (callback_) callback_(std::move(event));
}

ContentDiff SniItem::replace(SniItemContent content) {
    std::lock_guard lock(content_mutex_);
    SniItemContent old = std::move(content_);
    content_ = std::move(content);
    return diff(old, content_);
}

void SniItem::set_menu_path(std::string path) {
    std::lock_guard lock(menu_mutex_);
    menu_path_ = std::move(path);
}

std::string SniItem::menu_property() const {
    std::optional<std::string> path;
    {
        std::lock_guard lock(menu_mutex_);
        path = menu_path_;
    }
    if (!path || !g_variant_is_object_path(path->c_str())) return "/NO_DBUSMENU";
    return *path;
}

StopSignal::StopSignal() : cancellable_(g_cancellable_new()) {}

StopSignal::~StopSignal() { g_object_unref(cancellable_); }

void StopSignal::set() {
    stopped_.store(true);
    g_cancellable_cancel(cancellable_);
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        waker.swap(waker_);
    }
    if (waker) waker();
}

bool StopSignal::store_waker(std::function<void()> waker) {
    {
        std::lock_guard lock(mutex_);
        waker_ = std::move(waker);
    }
    return !stopped_.load();
}

}  // namespace rerud::desktop::sni
