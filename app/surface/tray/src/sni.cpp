#include "rure/app/surface/tray/sni.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <rerud/base/fd_io.hpp>
#include <rerud/base/log.hpp>
#include <rerud/support/files.hpp>
#include <rure/app/runtime/channel.hpp>
#include <rure/app/runtime/thread.hpp>

#include "rure/app/surface/tray/render.hpp"

namespace rure::app::surface::tray {

namespace desktop = rerud::desktop;

std::string_view outcome_name(const SniOutcome& outcome) {
    constexpr std::string_view names[] = {"Registered", "Failed", "Slow", "Lost"};
    return names[outcome.index()];
}

std::string debug_text(const SniOutcome& outcome) {
    if (const auto* failed = std::get_if<outcome::Failed>(&outcome)) return fmt::format("Failed({})", failed->reason);
    if (const auto* lost = std::get_if<outcome::Lost>(&outcome)) return fmt::format("Lost({})", lost->reason);
    return std::string(outcome_name(outcome));
}

namespace sni {

namespace {

const std::shared_ptr<spdlog::logger>& sni_log() {
    static const auto logger = rerud::base::log::get("rure_app::surface::tray::sni");
    return logger;
}

struct Ack {
    std::shared_ptr<runtime::Sender<bool>> done;
};
struct SniUpdate {
    ItemProps props;
};
struct SniMenu {
    std::vector<desktop::dbusmenu::TrayMenuItem> items;
};
using SniCommand = std::variant<SniUpdate, SniMenu, Ack>;

struct SniSlot {
    std::optional<runtime::Sender<SniCommand>> sender;
    ItemProps props;
    std::optional<std::string> folder;
    std::uint64_t attempt = 0;
};

std::mutex g_slot_mutex;
SniSlot g_slot;
std::atomic<std::uint64_t> g_attempts{0};

// The two symbolic glyphs differ only in their comment and their dot: hollow when idle, filled
// while a timer runs.
std::string sni_svg(std::string_view comment, std::string_view dot) {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg.append("<!-- ").append(comment).append(" -->\n");
    svg.append(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"114 144 752 752\" width=\"16\" height=\"16\">\n"
        "  <mask id=\"knockout\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"1000\" height=\"1000\">\n"
        "    <rect x=\"0\" y=\"0\" width=\"1000\" height=\"1000\" fill=\"#ffffff\"/>\n"
        "    <circle cx=\"702\" cy=\"308\" r=\"151\" fill=\"#000000\"/>\n"
        "  </mask>\n"
        "  <circle cx=\"490\" cy=\"520\" r=\"285\" fill=\"none\" stroke=\"#2e3436\" stroke-width=\"140\" "
        "mask=\"url(#knockout)\"/>\n");
    svg.append("  ").append(dot).append("\n</svg>\n");
    return svg;
}

// The file's bytes, read without following a link at its name.
std::optional<std::string> sni_read_plain(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    const int rc = rerud::base::fd_io::read_to_end(fd, bytes);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    return bytes;
}

void sni_add_item_menu(desktop::dbusmenu::TrayMenuItem& out, const TrayMenuItem& in);

desktop::dbusmenu::TrayMenuItem sni_convert(const TrayMenuItem& item) {
    using D = desktop::dbusmenu::TrayMenuItem;
    switch (item.kind) {
        case TrayMenuItem::Kind::Item: return D::plain(item.id, item.label, item.enabled);
        case TrayMenuItem::Kind::Check: return D::check(item.id, item.label, item.enabled, item.checked);
        case TrayMenuItem::Kind::Submenu: {
            D out = D::submenu(item.id, item.label, item.enabled, {});
            sni_add_item_menu(out, item);
            return out;
        }
        case TrayMenuItem::Kind::Separator: return D::separator_line();
    }
    return D::separator_line();
}

void sni_add_item_menu(desktop::dbusmenu::TrayMenuItem& out, const TrayMenuItem& in) {
    out.children->reserve(in.children.size());
    for (const auto& child : in.children) out.children->push_back(sni_convert(child));
}

void sni_send(const SniSlot& slot, SniCommand command) {
    if (slot.sender) (void)slot.sender->send(std::move(command));
}

// The worker's loop over its commands once the item is registered.
void sni_run_item(desktop::sni::SniHandle handle, runtime::Receiver<SniCommand>& commands) {
    while (auto command = commands.recv()) {
        if (auto* update = std::get_if<SniUpdate>(&*command)) {
            if (auto sent = desktop::sni::update_item(handle, std::move(update->props)); !sent) {
                sni_log()->warn("sni: update: {}", sent.error().text());
            }
        } else if (auto* menu = std::get_if<SniMenu>(&*command)) {
            auto changed = desktop::dbusmenu::update_menu(handle, std::move(menu->items));
            if (!changed) {
                sni_log()->warn("sni: menu: {}", changed.error().text());
            } else if (*changed) {
                sni_log()->debug("sni: menu layout updated");
            }
        } else {
            const auto started = std::chrono::steady_clock::now();
            desktop::sni::withdraw(std::move(handle));
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            sni_log()->debug("shutdown: {} {} ms", "sni item teardown (rerud-desktop)", ms.count());
            (void)std::get<Ack>(*command).done->send(true);
            return;
        }
    }
    desktop::sni::withdraw(std::move(handle));
}

void sni_worker(Glue glue, std::shared_ptr<runtime::Receiver<SniCommand>> commands, ItemProps props,
                std::vector<desktop::dbusmenu::TrayMenuItem> menu, std::uint64_t attempt,
                desktop::sni::RegisterOptions options) {
    auto on_event = glue.on_event;
    auto handle = desktop::sni::register_blocking(
        std::move(props),
        [on_event, attempt](desktop::sni::SniEvent event) {
            if (on_event) on_event(attempt, std::move(event));
        },
        std::move(menu), options);
    if (!handle) {
        post_event(glue, attempt, outcome::Failed{handle.error().text()});
        return;
    }
    post_event(glue, attempt, outcome::Registered{});
    sni_run_item(std::move(*handle), *commands);
}

// Takes the slot's contents and sends `Stop`; the acknowledgement's receiver when one was sent.
std::optional<runtime::Receiver<bool>> sni_take_and_stop() {
    SniSlot old;
    {
        const std::lock_guard lock(g_slot_mutex);
        old = std::exchange(g_slot, SniSlot{});
    }
    if (!old.sender) return std::nullopt;
    auto [ack, ack_rx] = runtime::channel<bool>();
    const bool sent = old.sender->send(Ack{std::make_shared<runtime::Sender<bool>>(std::move(ack))});
    if (!sent) return std::nullopt;
    return std::move(ack_rx);
}

}  // namespace

StartOptions start_options_from_environment() {
    StartOptions options;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) options.runtime_dir = dir;
    return options;
}

std::string_view glyph_svg(bool running) {
    static const std::string idle =
        sni_svg("Rure tray: idle (a ring open at its upper right, a hollow dot in the opening)",
                "<circle cx=\"702\" cy=\"308\" r=\"85\" fill=\"none\" stroke=\"#2e3436\" stroke-width=\"60\"/>");
    static const std::string busy =
        sni_svg("Rure tray: running (a ring open at its upper right, a filled dot in the opening)",
                "<circle cx=\"702\" cy=\"308\" r=\"115\" fill=\"#2e3436\"/>");
    return running ? busy : idle;
}

std::optional<std::filesystem::path> prepare_icon_folder(const std::optional<std::string>& runtime_dir) {
    if (!runtime_dir || runtime_dir->empty() || runtime_dir->front() != '/') {
        sni_log()->info("sni: no XDG_RUNTIME_DIR — tray icon as pixmaps only");
        return std::nullopt;
    }
    struct stat base {};
    if (::stat(runtime_dir->c_str(), &base) != 0 || !S_ISDIR(base.st_mode)) return std::nullopt;
    std::filesystem::path path(*runtime_dir);
    for (const char* level : {"rure", "tray-icons"}) {
        path /= level;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            sni_log()->warn("sni: icon dir {}: {}", path.string(), std::strerror(errno));
            return std::nullopt;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != base.st_uid) {
            sni_log()->warn("sni: {} is not a private directory — tray icon as pixmaps only", path.string());
            return std::nullopt;
        }
    }
    for (const bool running : {false, true}) {
        const auto file = path / fmt::format("{}.svg", running ? kRunningIconName : kIdleIconName);
        const std::string_view document = glyph_svg(running);
        if (const auto existing = sni_read_plain(file); existing && *existing == document) continue;
        if (auto written = rerud::support::write_atomic(file, document); !written) {
            sni_log()->warn("sni: icon {}: {}", file.string(), written.error().to_string());
        }
    }
    return path;
}


desktop::sni::SniToolTip tooltip(std::string_view text) {
    constexpr std::string_view product = "Rure";
    constexpr std::string_view prefix = "Rure \xC2\xB7 ";
    std::string_view rest = text;
    if (text.starts_with(prefix)) {
        rest = text.substr(prefix.size());
    } else if (text == product) {
        rest = {};
    }
    desktop::sni::SniToolTip tip;
    tip.title = escape_markup(product);
    tip.description = escape_markup(rest);
    return tip;
}

void apply_label(ItemProps& props, std::string_view label) {
    props.label = std::string(label);
    props.label_guide = props.label;
    for (char& c : props.label_guide) {
        if (c >= '0' && c <= '9') c = '0';
    }
}

std::vector<desktop::sni::SniPixmap> pixmaps(const TrayIconSpec& icon) {
    std::vector<desktop::sni::SniPixmap> out;
    for (const std::uint32_t size : {16u, 22u, 24u, 32u}) {
        const render::RgbaImage image = render::icon_image(icon, size);
        if (auto pixmap = desktop::sni::SniPixmap::from_rgba(image.width, image.height, image.pixels)) {
            out.push_back(std::move(*pixmap));
        }
    }
    return out;
}

void apply_icon(ItemProps& props, const TrayIconSpec& icon) {
    props.icon_name.clear();
    if (!props.icon_theme_path.empty()) {
        if (icon.state == TrayIconState::idle) props.icon_name = kIdleIconName;
        if (icon.state == TrayIconState::running) props.icon_name = kRunningIconName;
    }
    props.icon_pixmap = pixmaps(icon);
}

ItemProps initial_props(const TrayModel& model, const std::optional<std::string>& icon_folder) {
    ItemProps props;
    props.id = "rure";
    props.title = "Rure";
    props.icon_theme_path = icon_folder.value_or("");
    apply_icon(props, model.icon);
    props.tool_tip = tooltip(model.tooltip);
    apply_label(props, model.label);
    return props;
}

std::vector<desktop::dbusmenu::TrayMenuItem> menu_items(const std::vector<TrayMenuItem>& menu) {
    std::vector<desktop::dbusmenu::TrayMenuItem> out;
    out.reserve(menu.size());
    for (const auto& item : menu) out.push_back(sni_convert(item));
    return out;
}

bool start(const Glue& glue, const TrayModel& model, const StartOptions& options) {
    stop_detached();
    const std::uint64_t attempt = ++g_attempts;
    std::optional<std::string> folder;
    if (auto path = prepare_icon_folder(options.runtime_dir)) {
        // Invalid UTF-8 in the path is written as U+FFFD.
        gchar* valid = g_utf8_make_valid(path->c_str(), -1);
        folder = valid;
        g_free(valid);
    }
    ItemProps props = initial_props(model, folder);
    auto [sender, receiver] = runtime::channel<SniCommand>();
    auto commands = std::make_shared<runtime::Receiver<SniCommand>>(std::move(receiver));
    auto spawned = runtime::spawn_detached(
        "rure-sni", [glue, commands, props, menu = menu_items(model.menu), attempt, registration = options.registration] {
            sni_worker(glue, commands, props, menu, attempt, registration);
        });
    if (!spawned) {
        sni_log()->warn("sni: worker thread failed: {}", spawned.error());
        return false;
    }
    {
        const std::lock_guard lock(g_slot_mutex);
        g_slot = SniSlot{std::move(sender), std::move(props), folder, attempt};
    }
    sni_log()->info("StatusNotifierItem registering (attempt {}, icons in {})", attempt, folder.value_or("None"));
    (void)runtime::spawn_detached("rure-sni-timeout", [glue, attempt, slow_after = options.slow_after] {
        // sleep_for resumes after an interrupted sleep with the time that remains.
        std::this_thread::sleep_for(slow_after);
        post_event(glue, attempt, outcome::Slow{});
    });
    return true;
}

void stop() {
    auto ack = sni_take_and_stop();
    if (!ack) return;
    (void)ack->recv_until(std::chrono::steady_clock::now() + kStopWait);
}

void stop_detached() { (void)sni_take_and_stop(); }

void set_status(const std::optional<TrayIconSpec>& icon, const std::optional<std::string>& tooltip_text,
                const std::optional<std::string>& label) {
    const std::lock_guard lock(g_slot_mutex);
    if (!g_slot.sender) return;
    const ItemProps before = g_slot.props;
    if (icon) apply_icon(g_slot.props, *icon);
    if (tooltip_text) g_slot.props.tool_tip = tooltip(*tooltip_text);
    if (label) apply_label(g_slot.props, *label);
    if (g_slot.props != before) sni_send(g_slot, SniUpdate{g_slot.props});
}

void set_menu(const TrayModel& model) {
    const std::lock_guard lock(g_slot_mutex);
    if (!g_slot.sender) return;
    sni_send(g_slot, SniMenu{menu_items(model.menu)});
}

void refresh(const TrayModel& model) {
    const std::lock_guard lock(g_slot_mutex);
    if (!g_slot.sender) return;
    g_slot.props = initial_props(model, g_slot.folder);
    sni_send(g_slot, SniUpdate{g_slot.props});
    sni_send(g_slot, SniMenu{menu_items(model.menu)});
}

std::pair<bool, std::uint64_t> current_attempt() {
    const std::lock_guard lock(g_slot_mutex);
    return {g_slot.sender.has_value(), g_slot.attempt};
}

std::optional<ItemProps> current_props() {
    const std::lock_guard lock(g_slot_mutex);
    if (!g_slot.sender) return std::nullopt;
    return g_slot.props;
}

void post_event(const Glue& glue, std::uint64_t attempt, SniOutcome outcome) {
    if (!glue.post) return;
    auto deliver = [on_outcome = glue.on_outcome, attempt, outcome]() {
        const auto [running, current] = current_attempt();
        if (!running || current != attempt) {
            sni_log()->debug("sni: stale outcome {} of attempt {} dropped", outcome_name(outcome), attempt);
            return;
        }
        if (on_outcome) on_outcome(outcome);
    };
    if (auto refused = glue.post(std::move(deliver))) sni_log()->debug("sni: event not scheduled: {}", *refused);
}

}  // namespace sni
}  // namespace rure::app::surface::tray
