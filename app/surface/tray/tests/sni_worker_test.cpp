#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <mutex>

#include <rure/app/surface/tray/render.hpp>
#include <rure/app/surface/tray/sni.hpp>

#include "support/tray_fixture.hpp"
#include "thread_faults.hpp"

namespace rure::app::surface::tray {
namespace {
namespace sni_worker_tests {

namespace dt = ::rerud::desktop::testing;
namespace fs = std::filesystem;

TrayModel idle_model() {
    TrayModel m;
    m.menu = {TrayMenuItem::item("open", "Open Rure"), TrayMenuItem::item("today", "Today · 0:00 tracked", false),
              TrayMenuItem::separator(), TrayMenuItem::item("quit", "Quit")};
    m.tooltip = "Rure · Today · 0:00 tracked";
    m.label = "1:05";
    return m;
}

// The item's worker threads still running in this process (the slow-start timers, "rure-sni-timeout",
// sleep out their own time and are not counted).
std::size_t sni_workers_running() {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "rure-sni") ++count;
    }
    return count;
}

// The item's worker against the test watcher, with the event loop played by the test: posted
// tasks run at once on the posting thread, outcomes and events are recorded.
class TrayWorker : public dt::BusTest {
protected:
    // A worker whose registration the watcher never answers runs on to its time limit and then
    // posts its (stale) outcome into this fixture and the logger: the test must not end under it.
    void TearDown() override {
        sni::stop();
        EXPECT_TRUE(dt::wait_until([] { return sni_workers_running() == 0; }, std::chrono::seconds(10)))
            << "the item's worker thread did not end";
    }

    sni::Glue glue() {
        sni::Glue g;
        g.post = [](std::function<void()> task) -> std::optional<std::string> {
            task();
            return std::nullopt;
        };
        g.on_outcome = [this](SniOutcome o) {
            const std::lock_guard lock(mutex_);
            outcomes_.push_back(debug_text(o));
        };
        g.on_event = [this](std::uint64_t, ::rerud::desktop::sni::SniEvent e) { events_.callback()(std::move(e)); };
        return g;
    }
    sni::StartOptions options(std::chrono::milliseconds slow_after = std::chrono::milliseconds(300),
                              std::chrono::milliseconds limit = std::chrono::milliseconds(1500)) {
        sni::StartOptions o;
        o.runtime_dir = runtime_.string();
        o.slow_after = slow_after;
        o.registration.limit = limit;
        return o;
    }
    std::vector<std::string> outcomes() {
        const std::lock_guard lock(mutex_);
        return outcomes_;
    }
    bool wait_outcomes(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return dt::wait_until([&] { return outcomes().size() >= n; }, limit);
    }
    // The bus name the item registered with the watcher.
    std::string item_name() const {
        const auto calls = watcher_calls();
        if (calls.empty()) return {};
        std::istringstream in(calls.back());
        std::string verb, name;
        in >> verb >> name;
        return name;
    }
    std::string get(const std::string& property) const {
        std::string out;
        bus_->gdbus("call --dest " + item_name() + " --object-path /StatusNotifierItem --method "
                    "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " + property,
                    &out);
        return out;
    }

    fs::path runtime_ = [this] {
        const fs::path dir = scratch_.path() / "runtime";
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0700);
        return dir;
    }();
    std::mutex mutex_;
    std::vector<std::string> outcomes_;
    dt::EventLog events_;
};

TEST_F(TrayWorker, RegisteredItemServesTheModelAndLeavesTheBusOnStop) {
    ASSERT_TRUE(start_watcher("accept"));
    ASSERT_TRUE(sni::start(glue(), idle_model(), options(std::chrono::seconds(30))));
    ASSERT_TRUE(wait_outcomes(1));
    EXPECT_EQ(outcomes(), std::vector<std::string>{"Registered"});
    const auto [running, attempt] = sni::current_attempt();
    EXPECT_TRUE(running);
    EXPECT_GE(attempt, 1u);

    std::string all;
    ASSERT_EQ(bus_->gdbus("call --dest " + item_name() + " --object-path /StatusNotifierItem --method "
                          "org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem",
                          &all),
              0)
        << all;
    const std::string folder = (runtime_ / "rure" / "tray-icons").string();
    for (const std::string& want : std::vector<std::string>{"'Id': <'rure'>", "'Title': <'Rure'>", "'IconName': <'rure-idle-symbolic'>",
                                   "'IconThemePath': <'" + folder + "'>", "'Menu': <objectpath '/MenuBar'>",
                                   "'XAyatanaLabel': <'1:05'>", "'XAyatanaLabelGuide': <'0:00'>",
                                   "'Rure', 'Today · 0:00 tracked'"}) {
        EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
    }
    for (const char* size : {"(16, 16, [", "(22, 22, [", "(24, 24, [", "(32, 32, ["}) {
        EXPECT_NE(all.find(size), std::string::npos) << size;
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(dt::read_text(fs::path(folder) / "rure-running-symbolic.svg"), sni::glyph_svg(true));

    std::string layout;
    bus_->gdbus("call --dest " + item_name() + " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout 0 -- -1 []",
                &layout);
    EXPECT_NE(layout.find("'Open Rure'"), std::string::npos) << "[" << layout << "]";
    EXPECT_LT(layout.find("'Open Rure'"), layout.find("'Today · 0:00 tracked'")) << layout;

    // An unchanged status sends nothing; a new label does, with its guide.
    auto monitor = bus_->monitor("type='signal',interface='org.kde.StatusNotifierItem'", scratch_.path() / "signals.txt");
    ASSERT_TRUE(monitor);
    sni::set_status(TrayIconSpec{}, std::string("Rure · Today · 0:00 tracked"), std::string("1:05"));
    sni::set_status(std::nullopt, std::nullopt, std::string("12:34"));
    ASSERT_TRUE(dt::wait_until([&] { return get("XAyatanaLabel").find("12:34") != std::string::npos; }));
    EXPECT_NE(get("XAyatanaLabelGuide").find("'00:00'"), std::string::npos);
    ASSERT_TRUE(dt::wait_until(
        [&] { return !dt::signal_members(dt::read_text(scratch_.path() / "signals.txt")).empty(); }));
    EXPECT_EQ(dt::signal_members(dt::read_text(scratch_.path() / "signals.txt")),
              std::vector<std::string>{"XAyatanaNewLabel"});

    // A click in the menu reaches the tray as a menu event.
    std::string ignored;
    bus_->gdbus("call --dest " + item_name() + " --object-path /MenuBar --method com.canonical.dbusmenu.Event 1 "
                "clicked '<int32 0>' 0",
                &ignored);
    ASSERT_TRUE(events_.wait_for<::rerud::desktop::dbusmenu::MenuEvent>());
    EXPECT_EQ(events_.all<::rerud::desktop::dbusmenu::MenuEvent>().front().menu_id, std::optional<std::string>("open"));

    const std::string name = item_name();
    sni::stop();
    EXPECT_FALSE(sni::current_attempt().first);
    EXPECT_FALSE(bus_->has_owner(name));
}

TEST_F(TrayWorker, StatusAndMenuChangesReachTheServedItem) {
    ASSERT_TRUE(start_watcher("accept"));
    ASSERT_TRUE(sni::start(glue(), idle_model(), options(std::chrono::seconds(30))));
    ASSERT_TRUE(wait_outcomes(1));
    const auto layout = [&] {
        std::string out;
        bus_->gdbus("call --dest " + item_name() +
                        " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout 0 -- -1 []",
                    &out);
        return out;
    };

    // A timer starts: the icon and the tool tip follow, each on its own.
    TrayIconSpec running;
    running.state = TrayIconState::running;
    sni::set_status(running, std::nullopt, std::nullopt);
    ASSERT_TRUE(dt::wait_until([&] { return get("IconName").find("'rure-running-symbolic'") != std::string::npos; }))
        << get("IconName");
    sni::set_status(std::nullopt, std::string("Rure · Design · 00:01"), std::nullopt);
    ASSERT_TRUE(dt::wait_until([&] { return get("ToolTip").find("'Design · 00:01'") != std::string::npos; }))
        << get("ToolTip");

    // A new menu replaces the served one.
    TrayModel next = idle_model();
    next.menu[1] = TrayMenuItem::item("stop:e1", "■ Stop Design 00:01");
    sni::set_menu(next);
    ASSERT_TRUE(dt::wait_until([&] { return layout().find("'■ Stop Design 00:01'") != std::string::npos; })) << layout();

    // Publishing a model sends its status and its menu alike.
    TrayModel published = idle_model();
    published.tooltip = "Rure · Review · 00:02";
    published.menu[0].label = "Open Rure again";
    sni::refresh(published);
    ASSERT_TRUE(dt::wait_until([&] { return layout().find("'Open Rure again'") != std::string::npos; })) << layout();
    EXPECT_EQ(layout().find("Stop Design"), std::string::npos) << layout();
    EXPECT_NE(get("IconName").find("'rure-idle-symbolic'"), std::string::npos) << get("IconName");
    EXPECT_NE(get("ToolTip").find("'Review · 00:02'"), std::string::npos) << get("ToolTip");
}

// The (width, height, bytes) entries of a served pixmap list as gdbus prints it.
struct ServedPixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> data;
};
std::vector<ServedPixmap> served_pixmaps(const std::string& printed) {
    std::vector<ServedPixmap> out;
    for (std::size_t open = printed.find('('); open != std::string::npos; open = printed.find('(', open + 1)) {
        ServedPixmap p;
        int consumed = 0;
        if (std::sscanf(printed.c_str() + open, "(%d, %d, [%n", &p.width, &p.height, &consumed) != 2 || consumed == 0)
            continue;
        std::size_t at = open + static_cast<std::size_t>(consumed);
        if (printed.compare(at, 5, "byte ") == 0) at += 5;
        const std::size_t close = printed.find(']', at);
        std::istringstream bytes(printed.substr(at, close - at));
        for (std::string item; std::getline(bytes, item, ',');) p.data.push_back(std::stoi(item, nullptr, 16));
        out.push_back(std::move(p));
        open = close;
    }
    return out;
}

// Icon changes made one right after the other each reach the host once, and what it reads after
// the last of them is that icon, every pixel as alpha, red, green, blue.
TEST_F(TrayWorker, FastIconChangesSignalOnceEachAndServeTheirPixelsAsArgb) {
    ASSERT_TRUE(start_watcher("accept"));
    ASSERT_TRUE(sni::start(glue(), idle_model(), options(std::chrono::seconds(30))));
    ASSERT_TRUE(wait_outcomes(1));
    auto monitor = bus_->monitor("type='signal',interface='org.kde.StatusNotifierItem'", scratch_.path() / "icons.txt");
    ASSERT_TRUE(monitor);

    // The panel turns light (the same name, other pixels), a timer starts, a second one, both stop.
    const TrayIconSpec idle_light{{}, TrayTheme::Light, TrayIconState::idle};
    const TrayIconSpec running_light{{}, TrayTheme::Light, TrayIconState::running};
    const TrayIconSpec two_light{{0xff49b9e9, 0xffc99b5b}, TrayTheme::Light, TrayIconState::multi};
    for (const TrayIconSpec& icon : {idle_light, running_light, two_light, idle_light}) {
        sni::set_status(icon, std::nullopt, std::nullopt);
    }
    const auto members = [&] { return dt::signal_members(dt::read_text(scratch_.path() / "icons.txt")); };
    ASSERT_TRUE(dt::wait_until([&] { return members().size() >= 4; })) << dt::read_text(scratch_.path() / "icons.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(members(), std::vector<std::string>(4, "NewIcon"));

    EXPECT_NE(get("IconName").find("'rure-idle-symbolic'"), std::string::npos) << get("IconName");
    const auto served = served_pixmaps(get("IconPixmap"));
    ASSERT_EQ(served.size(), 4u);
    const std::uint32_t sizes[] = {16, 22, 24, 32};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto drawn = render::icon_image(idle_light, sizes[i]);
        EXPECT_EQ(served[i].width, static_cast<int>(sizes[i]));
        EXPECT_EQ(served[i].height, static_cast<int>(sizes[i]));
        ASSERT_EQ(served[i].data.size(), drawn.pixels.size()) << sizes[i];
        bool ring = false;
        for (std::size_t at = 0; at < drawn.pixels.size(); at += 4) {
            const std::array<std::uint8_t, 4> want{drawn.pixels[at + 3], drawn.pixels[at], drawn.pixels[at + 1],
                                                   drawn.pixels[at + 2]};
            const std::array<std::uint8_t, 4> got{served[i].data[at], served[i].data[at + 1], served[i].data[at + 2],
                                                  served[i].data[at + 3]};
            ASSERT_EQ(got, want) << "size " << sizes[i] << " pixel " << at / 4;
            ring = ring || got == std::array<std::uint8_t, 4>{255, 26, 25, 23};
        }
        // The light panel's dark ring, opaque.
        if (sizes[i] == 32) {
            EXPECT_TRUE(ring);
        }
    }
}

TEST_F(TrayWorker, OutcomesOfEachWatcher) {
    struct Case {
        const char* mode;
        std::chrono::milliseconds slow_after;
        std::chrono::milliseconds limit;
        std::vector<std::string> want;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        // A failed attempt keeps its slot until the tray stops it, so its Slow still arrives.
        {"refuse",
         milliseconds(3000),
         milliseconds(1500),
         {"Failed(StatusNotifierWatcher refused the item: org.freedesktop.DBus.Error.Failed: busy)", "Slow"}},
        {"delay:1", milliseconds(300), milliseconds(4000), {"Slow", "Registered"}},
        {"never", milliseconds(300), milliseconds(1500), {"Slow", "Failed(D-Bus: Timeout was reached)"}},
    };
    for (const Case& c : cases) {
        {
            const std::lock_guard lock(mutex_);
            outcomes_.clear();
        }
        ASSERT_TRUE(start_watcher(c.mode)) << c.mode;
        ASSERT_TRUE(sni::start(glue(), idle_model(), options(c.slow_after, c.limit)));
        ASSERT_TRUE(wait_outcomes(c.want.size(), std::chrono::seconds(8))) << c.mode;
        EXPECT_EQ(outcomes(), c.want) << c.mode;
        sni::stop();
    }
}

TEST_F(TrayWorker, ASecondStartDropsTheFirstAttemptsOutcomes) {
    ASSERT_TRUE(start_watcher("never"));
    ASSERT_TRUE(sni::start(glue(), idle_model(), options(std::chrono::milliseconds(200))));
    const std::uint64_t first = sni::current_attempt().second;
    ASSERT_TRUE(sni::start(glue(), idle_model(), options(std::chrono::milliseconds(600))));
    EXPECT_EQ(sni::current_attempt().second, first + 1);
    ASSERT_TRUE(wait_outcomes(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(outcomes(), std::vector<std::string>{"Slow"});  // only the second attempt's
}

// Without a thread for the worker (the system's thread limit) the start says so, so that the
// tray goes on to the AppIndicator instead of waiting for an item that never comes.
TEST(TrayWorkerStart, NoThreadForTheWorkerIsAFailedStartWithNothingRunning) {
    sni::Glue glue;
    glue.post = [](std::function<void()> task) -> std::optional<std::string> {
        task();
        return std::nullopt;
    };
    bool outcome = false;
    glue.on_outcome = [&outcome](SniOutcome) { outcome = true; };
    sni::StartOptions options;
    options.slow_after = std::chrono::milliseconds(1);
    {
        ::rerud::support::testing::FailingThreads no_threads;
        EXPECT_FALSE(sni::start(glue, idle_model(), options));
        EXPECT_GE(no_threads.refused(), 1);
    }
    EXPECT_FALSE(sni::current_attempt().first);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(sni::current_props(), std::nullopt);
}

TEST(TrayIconFolder, PrivateFolderOrPixmapsOnly) {
    dt::TempDir scratch;
    for (const std::optional<std::string>& dir : std::vector<std::optional<std::string>>{
             std::nullopt, std::string(""), std::string("relative/run")}) {
        EXPECT_EQ(sni::prepare_icon_folder(dir), std::nullopt) << dir.value_or("(unset)");
    }
    EXPECT_EQ(sni::prepare_icon_folder((scratch.path() / "missing").string()), std::nullopt);

    // An existing folder of 0755 with the right owner is taken; a glyph with the same bytes is
    // left alone, one with other bytes and a link at a glyph's name are replaced, never followed.
    const fs::path run = scratch.path() / "run";
    fs::create_directories(run / "rure" / "tray-icons");
    ::chmod((run / "rure").c_str(), 0755);
    const fs::path folder = run / "rure" / "tray-icons";
    const fs::path idle = folder / "rure-idle-symbolic.svg";
    const fs::path running = folder / "rure-running-symbolic.svg";
    const fs::path outside = scratch.path() / "outside.txt";
    { std::ofstream(outside) << "keep"; }
    { std::ofstream(idle) << sni::glyph_svg(false); }
    fs::create_symlink(outside, running);
    struct stat before {};
    ::stat(idle.c_str(), &before);
    EXPECT_EQ(sni::prepare_icon_folder(run.string()), folder);
    struct stat after {};
    ::stat(idle.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(fs::is_symlink(running));
    EXPECT_EQ(dt::read_text(running), sni::glyph_svg(true));
    EXPECT_EQ(dt::read_text(outside), "keep");
    // The host loads the idle glyph, with its hollow dot, by the idle name and the filled one by
    // the running name.
    EXPECT_NE(dt::read_text(idle).find("<circle cx=\"702\" cy=\"308\" r=\"85\" fill=\"none\""), std::string::npos);
    EXPECT_NE(dt::read_text(running).find("<circle cx=\"702\" cy=\"308\" r=\"115\" fill=\"#2e3436\""),
              std::string::npos);
    // Both documents are well-formed SVG that a renderer draws at the tray's size.
    for (const fs::path& file : {idle, running}) {
        std::string out;
        if (dt::shell("command -v xmllint >/dev/null") == 0) {
            EXPECT_EQ(dt::shell("xmllint --noout '" + file.string() + "'", &out), 0) << out;
        }
        if (dt::shell("command -v rsvg-convert >/dev/null") == 0) {
            const fs::path png = scratch.path() / "glyph.png";
            EXPECT_EQ(dt::shell("rsvg-convert -w 32 -h 32 -o '" + png.string() + "' '" + file.string() + "'", &out), 0)
                << out;
            EXPECT_GT(fs::file_size(png), 0u);
        }
    }
    { std::ofstream(idle) << "old"; }
    EXPECT_EQ(sni::prepare_icon_folder(run.string()), folder);
    EXPECT_EQ(dt::read_text(idle), sni::glyph_svg(false));

    // A level owned by another user is not private.
    if (::geteuid() == 0) {
        const fs::path other = scratch.path() / "other";
        fs::create_directories(other / "rure");
        ASSERT_EQ(::chown((other / "rure").c_str(), 65534, 65534), 0);
        EXPECT_EQ(sni::prepare_icon_folder(other.string()), std::nullopt);
    }
}

TEST(TrayItemProps, TooltipLabelAndIcon) {
    struct TipCase {
        const char* text;
        const char* description;
    };
    for (const TipCase c : {TipCase{"Rure · Design · 01:05", "Design · 01:05"}, TipCase{"Rure", ""},
                            TipCase{"R&D <b>", "R&amp;D &lt;b&gt;"}, TipCase{"Rure ·Design", "Rure ·Design"}}) {
        const auto tip = sni::tooltip(c.text);
        EXPECT_EQ(tip.title, "Rure");
        EXPECT_EQ(tip.description, c.description) << c.text;
        EXPECT_TRUE(tip.icon_name.empty());
    }
    EXPECT_EQ(sni::escape_markup("\"quoted\""), "\"quoted\"");

    sni::ItemProps props;
    sni::apply_label(props, "1:05 Design 2");
    EXPECT_EQ(props.label_guide, "0:00 Design 0");

    struct IconCase {
        TrayIconState state;
        const char* folder;
        const char* name;
    };
    for (const IconCase c : {IconCase{TrayIconState::idle, "/run/x", "rure-idle-symbolic"},
                             IconCase{TrayIconState::running, "/run/x", "rure-running-symbolic"},
                             IconCase{TrayIconState::multi, "/run/x", ""}, IconCase{TrayIconState::idle, "", ""}}) {
        TrayModel model;
        model.icon.state = c.state;
        if (c.state == TrayIconState::multi) model.icon.dots = {kDefaultTimerColor, kDefaultTimerColor};
        const auto p = sni::initial_props(model, c.folder[0] ? std::optional<std::string>(c.folder) : std::nullopt);
        EXPECT_EQ(p.icon_name, c.name);
        // The pixmaps show the model's own icon (the host's only picture with several timers).
        ASSERT_EQ(p.icon_pixmap.size(), 4u);
        const std::uint32_t sizes[] = {16, 22, 24, 32};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto drawn = render::icon_image(model.icon, sizes[i]);
            const auto want = ::rerud::desktop::sni::SniPixmap::from_rgba(drawn.width, drawn.height, drawn.pixels);
            ASSERT_TRUE(want);
            EXPECT_EQ(p.icon_pixmap[i], *want) << "state " << static_cast<int>(c.state) << " size " << sizes[i];
        }
        EXPECT_EQ(p.id, "rure");
        EXPECT_EQ(p.icon_theme_path, c.folder);
    }
}

}  // namespace sni_worker_tests
}  // namespace
}  // namespace rure::app::surface::tray
