#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include "rure/webview/application.hpp"
#include "rure/webview/plugins/autostart.hpp"
#include "rure/webview/plugins/deep_link.hpp"
#include "rure/webview/plugins/dialog.hpp"
#include "rure/webview/plugins/global_shortcut.hpp"
#include "rure/webview/plugins/notification.hpp"
#include "rure/webview/plugins/single_instance.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace rure::webview;

namespace {

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(RURE_TEST_BINARY_DIR) / "plugin-tests" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An executable file "rure" in `dir`, for an entry whose program the desktop finds.
fs::path program_in(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path program = dir / "rure";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
bool have_x_display() { return std::getenv("DISPLAY") != nullptr; }

void pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    const gint64 end = g_get_monotonic_time() + timeout_ms * 1000;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

}  // namespace

TEST(Autostart, WritesReadsAndRemovesTheEntry) {
    const fs::path home = fresh_dir("autostart");
    autostart::Entry entry;
    entry.name = "Rure";
    entry.program = program_in(home / "Rure App");
    entry.args = {"--minimized", "50%"};
    EXPECT_FALSE(autostart::is_enabled("app.ziduve.rure", home));
    ASSERT_TRUE(autostart::enable("app.ziduve.rure", entry, home).has_value());
    const fs::path file = home / "autostart/app.ziduve.rure.desktop";
    ASSERT_TRUE(fs::exists(file));
    const std::string text = read(file);
    EXPECT_NE(text.find("Exec=\"" + entry.program.string() + "\" --minimized \"50%%\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=Rure\n"), std::string::npos);
    EXPECT_TRUE(autostart::is_enabled("app.ziduve.rure", home));

    std::ofstream(file, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(autostart::is_enabled("app.ziduve.rure", home));
    ASSERT_TRUE(autostart::enable("app.ziduve.rure", entry, home).has_value());
    EXPECT_TRUE(autostart::is_enabled("app.ziduve.rure", home));
    ASSERT_TRUE(autostart::disable("app.ziduve.rure", home).has_value());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(autostart::disable("app.ziduve.rure", home).has_value()) << "disabling twice is fine";

    entry.program = "relative/rure";
    EXPECT_FALSE(autostart::enable("app.ziduve.rure", entry, home).has_value());
}

// Runs `write` in a child process whose file writes stop after `limit` bytes, as on a disk
// that is full: 0 when it reported success, 1 when it reported a failure.
int run_with_file_limit(const std::function<bool()>& write, rlim_t limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit capped{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &capped);
        ::_exit(write() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int enable_with_file_limit(const autostart::Entry& entry, const fs::path& home, rlim_t limit) {
    return run_with_file_limit([&] { return autostart::enable("app.ziduve.rure", entry, home).has_value(); }, limit);
}

TEST(Autostart, AnEntryTheDiskCannotTakeFailsAndLeavesTheEntryAsItWas) {
    const fs::path home = fresh_dir("autostart-full");
    const fs::path file = home / "autostart/app.ziduve.rure.desktop";
    autostart::Entry entry;
    entry.name = "Rure";
    entry.program = "/opt/rure/bin/rure";
    entry.args = {"--background"};

    EXPECT_EQ(enable_with_file_limit(entry, home, 0), 1) << "an entry that was not written reported success";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(autostart::is_enabled("app.ziduve.rure", home));

    ASSERT_TRUE(autostart::enable("app.ziduve.rure", entry, home).has_value());
    const std::string written = read(file);
    autostart::Entry moved = entry;
    moved.program = "/usr/local/lib/rure-next/bin/rure";
    for (const rlim_t limit : {rlim_t{0}, rlim_t{60}}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(enable_with_file_limit(moved, home, limit), 1) << "a cut-short entry reported success";
        EXPECT_EQ(read(file), written) << "the working entry was replaced by a cut-short one";
    }
    for (const auto& left : fs::directory_iterator(home / "autostart")) {
        EXPECT_EQ(left.path(), file) << "a temporary file was left behind";
    }
}

// What a user's home may hold in the entry's place: none of it is an entry the desktop starts,
// and none of it is waited on (a FIFO would hold the caller until some process wrote to it).
TEST(Autostart, SomethingOtherThanAnEntryInItsPlaceIsOffAtOnce) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to nowhere", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.desktop", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = fresh_dir("autostart-odd");
        const fs::path path = home / "autostart/app.ziduve.rure.desktop";
        fs::create_directories(path.parent_path());
        c.make(path);
        auto answer = std::async(std::launch::async, [&] { return autostart::is_enabled("app.ziduve.rure", home); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "waited on the entry";
        while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a stuck reader go
            if (writer >= 0) ::close(writer);
        }
        EXPECT_FALSE(answer.get());
    }
}

// An entry of ours the desktop would start nothing from is off, whatever else it says.
TEST(Autostart, AnEntryThatStartsNothingAtLoginIsOff) {
    const fs::path home = fresh_dir("autostart-nothing");
    const std::string program = program_in(home / "bin").string();
    const struct {
        const char* what;
        std::string text;
        bool on;
    } cases[] = {
        {"our entry", "[Desktop Entry]\nType=Application\nName=Rure\nExec=" + program + " --background\n", true},
        {"an empty file", "", false},
        {"no entry group", "[Other]\nType=Application\nExec=" + program + "\n", false},
        {"a link entry", "[Desktop Entry]\nType=Link\nName=Rure\nURL=https://example.org\n", false},
        {"a program that is gone", "[Desktop Entry]\nType=Application\nName=Rure\nExec=" + program + "-old --background\n", false},
        {"switched off", "[Desktop Entry]\nType=Application\nName=Rure\nExec=" + program + "\nX-GNOME-Autostart-enabled=false\n", false},
    };
    const fs::path path = home / "autostart/app.ziduve.rure.desktop";
    fs::create_directories(path.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::trunc) << c.text;
        EXPECT_EQ(autostart::is_enabled("app.ziduve.rure", home), c.on);
    }
}

// Switching on and off touches only the entry's own name: a user's file the entry links to, or a
// folder of the user's in its place, is left as it was.
TEST(Autostart, SwitchingLeavesTheUsersFilesAlone) {
    const fs::path home = fresh_dir("autostart-users-files");
    autostart::Entry entry;
    entry.name = "Rure";
    entry.program = program_in(home / "bin");
    entry.args = {"--background"};
    const fs::path path = home / "autostart/app.ziduve.rure.desktop";
    fs::create_directories(path.parent_path());

    const fs::path dotfile = home / "dotfiles/rure.desktop";
    fs::create_directories(dotfile.parent_path());
    std::ofstream(dotfile) << "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true\n";
    const std::string mine = read(dotfile);
    fs::create_symlink(dotfile, path);
    ASSERT_TRUE(autostart::enable("app.ziduve.rure", entry, home).has_value());
    EXPECT_EQ(read(dotfile), mine) << "the linked file was written";
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_TRUE(autostart::is_enabled("app.ziduve.rure", home));
    fs::remove(path);
    fs::create_symlink(dotfile, path);
    ASSERT_TRUE(autostart::disable("app.ziduve.rure", home).has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(read(dotfile), mine) << "the linked file was removed or written";

    fs::create_directory(path);
    std::ofstream(path / "kept") << "kept";
    const auto enabled = autostart::enable("app.ziduve.rure", entry, home);
    ASSERT_FALSE(enabled.has_value()) << "a folder in the entry's place reported as switched on";
    EXPECT_NE(enabled.error().find(path.string()), std::string::npos) << enabled.error();
    EXPECT_FALSE(autostart::is_enabled("app.ziduve.rure", home));
    EXPECT_FALSE(autostart::disable("app.ziduve.rure", home).has_value());
    EXPECT_EQ(read(path / "kept"), "kept");
}

TEST(Autostart, QuotesExecArguments) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"a\"b", "\"a\\\\\"b\""},
        {"$HOME", "\"\\\\$HOME\""},
        {"100%", "\"100%%\""},
        {"back\\slash", "\"back\\\\\\\\slash\""},
        {"two\nlines", "\"two\\nlines\""},
        {"carriage\rreturn", "\"carriage\\rreturn\""},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart::quote_exec_argument(c.in), c.out) << c.in;
}

// An empty or relative HOME or XDG_CONFIG_HOME names no folder of the user's: the entry is
// refused with the reason, never written below the folder the program was started in.
TEST(Autostart, AHomeFolderThatIsEmptyOrRelativeIsRefusedNotTakenFromTheWorkingFolder) {
    const struct {
        const char* home;
        const char* config_home;  // nullptr: unset
    } cases[] = {{"", nullptr}, {"relative/home", nullptr}, {"", "relative/config"}, {"", ""}};
    const std::optional<std::string> saved_home = std::getenv("HOME") ? std::optional(std::string(std::getenv("HOME"))) : std::nullopt;
    const std::optional<std::string> saved_config =
        std::getenv("XDG_CONFIG_HOME") ? std::optional(std::string(std::getenv("XDG_CONFIG_HOME"))) : std::nullopt;
    const fs::path started_in = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("HOME=\"") + c.home + "\" XDG_CONFIG_HOME=" + (c.config_home ? c.config_home : "(unset)"));
        const fs::path cwd = fresh_dir("autostart-no-home");
        fs::current_path(cwd);
        ::setenv("HOME", c.home, 1);
        if (c.config_home != nullptr) ::setenv("XDG_CONFIG_HOME", c.config_home, 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        autostart::Entry entry;
        entry.name = "Rure";
        entry.program = "/opt/rure/bin/rure";
        const auto enabled = autostart::enable("app.ziduve.rure", entry);
        ASSERT_FALSE(enabled.has_value());
        EXPECT_NE(enabled.error().find("no configuration folder"), std::string::npos) << enabled.error();
        EXPECT_FALSE(autostart::is_enabled("app.ziduve.rure"));
        EXPECT_TRUE(fs::is_empty(cwd)) << "written below the working folder";
    }
    fs::current_path(started_in);
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    else ::unsetenv("HOME");
    if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

// The handler entry and the desktop's choice of handler live in the user's data and
// configuration folders: with an empty HOME the desktop library names them below the working
// folder, and the registration is refused instead.
TEST(DeepLink, AHomeFolderThatIsEmptyIsRefusedNotTakenFromTheWorkingFolder) {
    const fs::path cwd = fresh_dir("deep-link-no-home");
    const fs::path started_in = fs::current_path();
    fs::current_path(cwd);
    g_setenv("HOME", "", TRUE);
    g_unsetenv("XDG_DATA_HOME");
    g_unsetenv("XDG_CONFIG_HOME");
    if (fs::path(g_get_user_data_dir()).is_absolute()) {
        fs::current_path(started_in);
        GTEST_SKIP() << "GLib already read the user's folders in this process";
    }
    deep_link::Handler h;
    h.identifier = "app.ziduve.rure.test";
    h.name = "Rure";
    h.program = "/bin/sh";
    h.schemes = {"rure-test"};
    const auto registered = deep_link::register_schemes(h);
    fs::current_path(started_in);
    ASSERT_FALSE(registered.has_value());
    EXPECT_NE(registered.error().find("no data folder"), std::string::npos) << registered.error();
    EXPECT_TRUE(fs::is_empty(cwd)) << "written below the working folder";
}

// Starts the program of a desktop entry the way the desktop does (GLib reads the entry and its
// Exec line) and answers the arguments it got, its own path first; none when the entry cannot be
// started. The program writes them to "args" beside itself.
std::optional<std::vector<std::string>> started_from(const fs::path& entry_file, const std::vector<std::string>& uris) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
    if (info == nullptr) return std::nullopt;
    GList* list = nullptr;
    for (const auto& u : uris) list = g_list_append(list, const_cast<char*>(u.c_str()));
    GPid pid = 0;
    const auto on_pid = [](GDesktopAppInfo*, GPid child, gpointer out) { *static_cast<GPid*>(out) = child; };
    GError* error = nullptr;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        info, list, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, on_pid, &pid, &error);
    g_list_free(list);
    g_object_unref(info);
    if (!launched) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<std::string> args;
    std::istringstream in(read(entry_file.parent_path() / "args"));
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// The program may live in a folder whose name holds a line break, a tab or a character the Exec
// line reserves (a percent sign, as in a download named "Rure%20x"): the login and the link
// handler start that very program with its arguments.
TEST(DesktopEntries, StartTheProgramAtAPathOfAnyPrintableCharacters) {
    const char* folders[] = {"Rure\nBuilds", "tab\there", "carriage\rreturn", "quote\" dollar$ tick` back\\slash",
                             "sure; a & b #1 'single' (x) <y> |z| ~w *?", "trailing\\", "100%", "pct%U%f",
                             "Rure%20x space"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path root = fresh_dir("exec-path");
        const fs::path dir = root / folder;
        fs::create_directories(dir);
        const fs::path program = dir / "rure";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$(dirname \"$0\")/args\"\n";
        fs::permissions(program, fs::perms::owner_all);

        autostart::Entry entry;
        entry.name = "Rure";
        entry.program = program;
        entry.args = {"--minimized", "50%"};
        const auto enabled = autostart::enable("app.ziduve.rure", entry, root / "config");
        ASSERT_TRUE(enabled.has_value()) << enabled.error();
        const fs::path autostart_file = root / "config/autostart/app.ziduve.rure.desktop";
        fs::copy_file(autostart_file, dir / "autostart.desktop");
        EXPECT_EQ(started_from(dir / "autostart.desktop", {}),
                  (std::vector<std::string>{program.string(), "--minimized", "50%"}))
            << read(autostart_file);

        deep_link::Handler h;
        h.identifier = "app.ziduve.rure.test";
        h.name = "Rure";
        h.program = program;
        h.schemes = {"rure"};
        std::ofstream(dir / "handler.desktop") << deep_link::desktop_entry_text(h);
        EXPECT_EQ(started_from(dir / "handler.desktop", {"rure://timer/start"}),
                  (std::vector<std::string>{program.string(), "rure://timer/start"}))
            << deep_link::desktop_entry_text(h);
    }
}

// A desktop entry carries text only: a path that is not UTF-8 or holds another control
// character is refused with the reason, and nothing is written. So is a path with both "%" and
// "=", which the entry can only start through env, and env would read as a variable.
TEST(DesktopEntries, RefuseAProgramPathAnEntryCannotCarry) {
    for (const char* program : {"/opt/M\xfcller/rure", "/opt/bell\x07/rure", "/opt/escape\x1b[0m/rure", "/opt/del\x7f/rure",
                                "/opt/a=b%20c/rure"}) {
        SCOPED_TRACE(program);
        const fs::path root = fresh_dir("exec-refused");
        autostart::Entry entry;
        entry.name = "Rure";
        entry.program = program;
        const auto enabled = autostart::enable("app.ziduve.rure", entry, root / "config");
        ASSERT_FALSE(enabled.has_value());
        EXPECT_NE(enabled.error().find("cannot be written into a desktop entry"), std::string::npos) << enabled.error();
        EXPECT_FALSE(fs::exists(root / "config/autostart/app.ziduve.rure.desktop"));

        deep_link::Handler h;
        h.identifier = "app.ziduve.rure.test";
        h.name = "Rure";
        h.program = program;
        h.schemes = {"rure-test"};
        const auto registered = deep_link::register_schemes(h, root / "data");
        ASSERT_FALSE(registered.has_value());
        EXPECT_NE(registered.error().find("cannot be written into a desktop entry"), std::string::npos)
            << registered.error();
        EXPECT_FALSE(fs::exists(root / "data/applications"));
    }
}

TEST(DeepLink, FindsLinksOfTheSchemesAmongArguments) {
    const std::vector<std::string> args = {"/usr/bin/rure", "--flag", "rure://open", "RURE://timer/start?x=1",
                                           "https://example.com", "rurex://nope", "rure:"};
    EXPECT_EQ(deep_link::links_in(args, {"rure"}),
              (std::vector<std::string>{"rure://open", "RURE://timer/start?x=1", "rure:"}));
    EXPECT_TRUE(deep_link::links_in(args, {}).empty());
}

TEST(DeepLink, RegistersTheProgramAsHandlerOfItsScheme) {
    deep_link::Handler h;
    h.identifier = "app.ziduve.rure.test";
    h.name = "Rure";
    h.program = "/usr/bin/rure";
    h.schemes = {"rure-test"};
    const std::string text = deep_link::desktop_entry_text(h);
    EXPECT_NE(text.find("Exec=/usr/bin/rure %u\n"), std::string::npos);
    EXPECT_NE(text.find("MimeType=x-scheme-handler/rure-test;\n"), std::string::npos);
    EXPECT_NE(text.find("NoDisplay=true"), std::string::npos);

    // Point the user's data and configuration folders at the build tree before GLib reads them
    // (each test runs in a process of its own under CTest).
    const fs::path xdg = fresh_dir("xdg");
    g_setenv("XDG_DATA_HOME", (xdg / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), TRUE);
    if (fs::path(g_get_user_data_dir()) != xdg / "data" || fs::path(g_get_user_config_dir()) != xdg / "config") {
        GTEST_SKIP() << "GLib already read the user's folders in this process; not touching the user's handlers";
    }
    h.program = "/bin/sh";  // the desktop only accepts handlers whose program exists
    const auto registered = deep_link::register_schemes(h);
    ASSERT_TRUE(registered.has_value()) << registered.error();
    EXPECT_TRUE(fs::exists(xdg / "data/applications/app.ziduve.rure.test-handler.desktop"));
    GAppInfo* info = g_app_info_get_default_for_type("x-scheme-handler/rure-test", FALSE);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(g_app_info_get_id(info), "app.ziduve.rure.test-handler.desktop");
    g_object_unref(info);

    h.schemes = {"bad scheme"};
    EXPECT_FALSE(deep_link::register_schemes(h).has_value());
}

// The handler entry is written at every start: one the disk cannot take leaves the working
// entry in place for the links.
TEST(DeepLink, AHandlerEntryTheDiskCannotTakeLeavesTheWorkingOneInPlace) {
    const fs::path data = fresh_dir("deep-link-full");
    const fs::path file = data / "applications/app.ziduve.rure.test-handler.desktop";
    deep_link::Handler h;
    h.identifier = "app.ziduve.rure.test";
    h.name = "Rure";
    h.program = "/usr/bin/rure";
    h.schemes = {"rure-test"};
    fs::create_directories(file.parent_path());
    const std::string working = deep_link::desktop_entry_text(h);
    std::ofstream(file, std::ios::binary) << working;

    h.program = "/usr/local/lib/rure-next/bin/rure";
    for (const rlim_t limit : {rlim_t{0}, rlim_t{60}}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(run_with_file_limit([&] { return deep_link::register_schemes(h, data).has_value(); }, limit), 1);
        EXPECT_EQ(read(file), working) << "the working handler entry was cut short";
    }
    for (const auto& left : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(left.path(), file) << "a temporary file was left behind";
    }
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    // Before any instance runs, a hand-over finds nobody and the start goes on.
    const auto nobody = SingleInstance::hand_over("app.ziduve.rure.test", {"rure"}, "/");
    ASSERT_TRUE(nobody.has_value()) << nobody.error().text;
    EXPECT_FALSE(*nobody);
    std::vector<std::string> got_args;
    std::string got_cwd;
    auto first = SingleInstance::acquire("app.ziduve.rure.test", {"rure"}, "/", [&](const auto& args, const auto& cwd) {
        got_args = args;
        got_cwd = cwd;
    });
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_EQ((*first)->role(), SingleInstance::Role::Primary);
    EXPECT_EQ((*first)->bus_name(), "app.ziduve.rure.test.SingleInstance");

    std::atomic<int> role{-1};
    std::string second_error;
    std::thread second([&] {
        auto s = SingleInstance::acquire("app.ziduve.rure.test", {"rure", "rure://open", "--stop-all"}, "/home/x",
                                         nullptr);
        if (s) role = static_cast<int>((*s)->role());
        else second_error = s.error().text;
        if (!s) role = 99;
    });
    pump_until([&] { return role.load() != -1 && !got_args.empty(); });
    second.join();
    EXPECT_EQ(role.load(), static_cast<int>(SingleInstance::Role::Secondary)) << second_error;
    EXPECT_EQ(got_args, (std::vector<std::string>{"rure", "rure://open", "--stop-all"}));
    EXPECT_EQ(got_cwd, "/home/x");

    // A later start's hand-over without asking for the name reaches the first the same way.
    got_args.clear();
    std::atomic<int> handed{-1};
    std::thread later([&] {
        const auto h = SingleInstance::hand_over("app.ziduve.rure.test", {"rure", "--toggle"}, "/tmp");
        handed = h ? static_cast<int>(*h) : 99;
    });
    pump_until([&] { return handed.load() != -1 && !got_args.empty(); });
    later.join();
    EXPECT_EQ(handed.load(), 1);
    EXPECT_EQ(got_args, (std::vector<std::string>{"rure", "--toggle"}));
    EXPECT_EQ(got_cwd, "/tmp");

    // An argument that is not UTF-8 arrives with its breaking bytes escaped, not repaired into
    // another text: a link refused for them stays refused, and it still counts as a link.
    got_args.clear();
    std::atomic<int> broken{-1};
    std::thread bad([&] {
        const auto h = SingleInstance::hand_over(
            "app.ziduve.rure.test", {"rure", "rure://timer/stop?session=s\xFF", "--toggle"}, "/tmp");
        broken = h ? static_cast<int>(*h) : 99;
    });
    pump_until([&] { return broken.load() != -1 && !got_args.empty(); });
    bad.join();
    EXPECT_EQ(broken.load(), 1);
    EXPECT_EQ(got_args, (std::vector<std::string>{"rure", "rure://timer/stop?session=s%FF", "--toggle"}));
    EXPECT_FALSE(SingleInstance::hand_over("no dots", {}, "/").has_value());

    // Once the first is gone, the next start is the primary again.
    first->reset();
    auto third = SingleInstance::acquire("app.ziduve.rure.test", {}, "/", nullptr);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ((*third)->role(), SingleInstance::Role::Primary);
    EXPECT_FALSE(SingleInstance::acquire("no dots", {}, "/", nullptr).has_value());
}

TEST(SingleInstance, AnArgumentGoesOverTheBusAsItIsOrWithTheBytesThatBreakItEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"rure://client/c%C3%A4?x=ä", "rure://client/c%C3%A4?x=ä"},
        {"", ""},
        {"rure://x?t=a\xFF", "rure://x?t=a%FF"},
        {"a\xC3(b", "a%C3(b"},          // a lead byte without its continuation
        {"\xE2\x82", "%E2%82"},          // cut short at the end
        {"\xED\xA0\x80", "%ED%A0%80"},   // an encoded surrogate
        {std::string("a\0b", 3), "a%00b"},  // the bus carries no NUL
    };
    for (const auto& [arg, sent] : cases) EXPECT_EQ(bus_argument(arg), sent) << arg;
}

// An instance that is ending (it quits) takes no later start: the start is told so and does not
// end as if it had been handed over, while nothing carries it out.
TEST(SingleInstance, AnEndingInstanceRefusesALaterStart) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    std::atomic<int> calls{0};
    auto first = SingleInstance::acquire(
        "app.ziduve.rure.ending", {"rure"}, "/", [&](const auto&, const auto&) { ++calls; }, [] { return false; });
    ASSERT_TRUE(first.has_value()) << first.error().text;
    ASSERT_EQ((*first)->role(), SingleInstance::Role::Primary);

    std::atomic<bool> finished{false};
    rerud::base::expected<bool, HandOverError> handed = false;
    std::thread later([&] {
        handed = SingleInstance::hand_over("app.ziduve.rure.ending", {"rure", "rure://timer/stop?session=s"}, "/");
        finished = true;
    });
    pump_until([&] { return finished.load(); });
    later.join();
    ASSERT_FALSE(handed.has_value()) << "the start was reported as handed over";
    EXPECT_TRUE(handed.error().running) << "it still runs on the data: no second start beside it";
    EXPECT_NE(handed.error().text.find("ending"), std::string::npos) << handed.error().text;
    EXPECT_EQ(calls.load(), 0);
}

// An instance that owns the name but does not answer (its main loop is stuck) may still carry
// out what reaches it: a later start neither runs beside it nor hands itself over again, and it
// says so apart from a start that found no bus at all.
TEST(SingleInstance, ALaterStartThatGetsNoAnswerNeitherRunsNorHandsOverAgain) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    if (std::system("/usr/bin/python3 -c 'import dbus' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbus is missing";
    const pid_t silent = fork();
    if (silent == 0) {
        execl("/usr/bin/python3", "python3", "-c",
              "import dbus, time\n"
              "b = dbus.SessionBus(); b.request_name('app.ziduve.rure.silent.SingleInstance')\n"
              "time.sleep(60)\n",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(silent, 0);
    const auto owned = [] {
        return std::system("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.NameHasOwner app.ziduve.rure.silent.SingleInstance "
                           "2>/dev/null | grep -q true") == 0;
    };
    for (int i = 0; i < 200 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const bool was_owned = owned();

    const auto handed = SingleInstance::hand_over("app.ziduve.rure.silent", {"rure", "rure://open"}, "/");
    const auto acquired = SingleInstance::acquire("app.ziduve.rure.silent", {"rure", "rure://open"}, "/", nullptr);
    kill(silent, SIGKILL);
    waitpid(silent, nullptr, 0);
    ASSERT_TRUE(was_owned);
    ASSERT_FALSE(handed);
    EXPECT_TRUE(handed.error().running) << handed.error().text;
    EXPECT_EQ(handed.error().text.rfind("the running instance did not answer: ", 0), 0u) << handed.error().text;
    ASSERT_FALSE(acquired);
    EXPECT_TRUE(acquired.error().running) << acquired.error().text;

    // Nothing answered because nothing asked: an invalid identifier is no running instance.
    const auto invalid = SingleInstance::hand_over("no dots", {}, "/");
    ASSERT_FALSE(invalid);
    EXPECT_FALSE(invalid.error().running);
}

namespace {

// A notification server on the session bus, run on a thread of its own.
struct FakeNotificationServer {
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    std::atomic<bool> ready{false};
    std::mutex mu;
    std::vector<std::string> calls;
    // What GetCapabilities answers (under `mu`).
    std::vector<std::string> caps{"body", "actions"};
    guint32 next_id = 7;
    // Whether Notify sends an action and a close of the new notification (and a close of
    // another client's id) before it answers with the id, as a server that closes it at once
    // may do; then a "Marker" signal, and the answer only at release().
    std::atomic<bool> signals_before_reply{false};
    // Whether Notify answers only at release(), as a server started by the bus at login may do.
    std::atomic<bool> late_reply{false};
    GDBusMethodInvocation* held = nullptr;
    guint32 held_id = 0;

    void release() {
        g_main_context_invoke(context, [](gpointer data) -> gboolean {
            auto* self = static_cast<FakeNotificationServer*>(data);
            if (self->held != nullptr) {
                g_dbus_method_invocation_return_value(self->held, g_variant_new("(u)", self->held_id));
            }
            self->held = nullptr;
            return G_SOURCE_REMOVE;
        }, this);
    }

    void start() {
        thread = std::thread([this] {
            context = g_main_context_new();
            g_main_context_push_thread_default(context);
            loop = g_main_loop_new(context, FALSE);
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            bus = g_dbus_connection_new_for_address_sync(
                address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(address);
            static const char* xml =
                "<node><interface name='org.freedesktop.Notifications'>"
                "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
                "<arg type='u' direction='out'/></method>"
                "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
                "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                "</interface></node>";
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* inv, gpointer data) {
                    auto* self = static_cast<FakeNotificationServer*>(data);
                    {
                        std::lock_guard<std::mutex> lock(self->mu);
                        gchar* text = g_variant_print(params, FALSE);
                        self->calls.push_back(std::string(method) + text);
                        g_free(text);
                    }
                    if (g_strcmp0(method, "Notify") == 0) {
                        const guint32 id = self->next_id++;
                        if (self->signals_before_reply) {
                            const auto emit = [c](const char* name, GVariant* args) {
                                g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications",
                                                              "org.freedesktop.Notifications", name, args, nullptr);
                            };
                            emit("NotificationClosed", g_variant_new("(uu)", id + 100, 2u));
                            emit("ActionInvoked", g_variant_new("(us)", id, "later"));
                            emit("NotificationClosed", g_variant_new("(uu)", id, 1u));
                            emit("Marker", nullptr);
                            self->held = inv;
                            self->held_id = id;
                            return;
                        }
                        if (self->late_reply) {
                            self->held = inv;
                            self->held_id = id;
                            return;
                        }
                        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
                        g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", "ActionInvoked",
                                                      g_variant_new("(us)", id, "track"), nullptr);
                    } else if (g_strcmp0(method, "CloseNotification") == 0) {
                        guint32 id = 0;
                        g_variant_get(params, "(u)", &id);
                        g_dbus_method_invocation_return_value(inv, nullptr);
                        g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", "NotificationClosed",
                                                      g_variant_new("(uu)", id, 3u), nullptr);
                    } else {
                        GVariantBuilder caps;
                        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
                        {
                            std::lock_guard<std::mutex> lock(self->mu);
                            for (const auto& cap : self->caps) g_variant_builder_add(&caps, "s", cap.c_str());
                        }
                        g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &caps));
                    }
                },
                nullptr, nullptr, {nullptr}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r != nullptr) g_variant_unref(r);
            ready = true;
            g_main_loop_run(loop);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            g_dbus_node_info_unref(node);
            g_main_loop_unref(loop);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void stop() {
        g_main_context_invoke(context, [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop);
        thread.join();
    }
};

}  // namespace

TEST(Notifications, ShowCloseAndHearActionsOverTheSessionBus) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    FakeNotificationServer server;
    server.start();
    auto notifier = notification::Notifier::connect();
    ASSERT_TRUE(notifier.has_value()) << notifier.error();
    std::vector<std::pair<std::uint32_t, std::string>> actions;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> closed;
    (*notifier)->on_action([&](std::uint32_t id, const std::string& a) { actions.emplace_back(id, a); });
    (*notifier)->on_closed([&](std::uint32_t id, std::uint32_t reason) { closed.emplace_back(id, reason); });

    notification::Notification n;
    n.title = "Forgot to start?";
    n.body = "You have worked for 20 minutes";
    n.actions = {{"track", "Track"}, {"later", "Later"}};
    n.category = "reminder";
    const auto id = (*notifier)->show(n);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, 7u);
    ASSERT_TRUE((*notifier)->close(*id).has_value());
    const auto caps = (*notifier)->capabilities();
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(*caps, (std::vector<std::string>{"body", "actions"}));
    pump_until([&] { return !actions.empty() && !closed.empty(); });
    EXPECT_EQ(actions, (std::vector<std::pair<std::uint32_t, std::string>>{{7u, "track"}}));
    EXPECT_EQ(closed, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7u, 3u}}));
    server.stop();
    ASSERT_FALSE(server.calls.empty());
    const std::string& notify = server.calls.front();
    EXPECT_NE(notify.find("'Forgot to start?'"), std::string::npos) << notify;
    EXPECT_NE(notify.find("['track', 'Track', 'later', 'Later']"), std::string::npos) << notify;
    EXPECT_NE(notify.find("'category': <'reminder'>"), std::string::npos) << notify;

    // With no server the call fails with a text instead of hanging.
    EXPECT_FALSE((*notifier)->show(n).has_value());
}

// A notifier made for one notification on a thread of its own and let go of as soon as it showed
// (the reminder, a window hint): the server's signals about it are being handled on the main
// context meanwhile, and none of them may reach the notifier once it is gone.
TEST(Notifications, ANotifierLetGoOfRightAfterItsNotificationShowedOutlivesTheSignalsAboutIt) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    FakeNotificationServer server;
    server.start();
    constexpr int kThreads = 3;
    constexpr int kEach = 80;
    std::atomic<int> shown{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto notifier = notification::Notifier::connect();
                if (!notifier) continue;
                (*notifier)->on_action([](std::uint32_t, const std::string&) {});
                notification::Notification n;
                n.title = "Still working?";
                if ((*notifier)->show(n)) ++shown;
            }
            ++finished;
        });
    }
    pump_until([&] { return finished.load() == kThreads; }, 60000);
    for (auto& poster : posters) poster.join();
    pump_until([] { return false; }, 100);
    server.stop();
    EXPECT_EQ(shown.load(), kThreads * kEach);
}

// A server may answer or close a notification before its Notify call has returned the id: those
// signals reach the handlers too, once the id is known; a close of an id that is not ours does not.
TEST(Notifications, SignalsSentBeforeTheIdArrivesReachTheHandlers) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    FakeNotificationServer server;
    server.signals_before_reply = true;
    server.start();
    auto notifier = notification::Notifier::connect();
    ASSERT_TRUE(notifier.has_value()) << notifier.error();
    std::vector<std::pair<std::uint32_t, std::string>> actions;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> closed;
    (*notifier)->on_action([&](std::uint32_t id, const std::string& a) { actions.emplace_back(id, a); });
    (*notifier)->on_closed([&](std::uint32_t id, std::uint32_t reason) { closed.emplace_back(id, reason); });

    // The marker follows the server's other signals: once this thread heard it, it has handled
    // them all, and only then does the server answer the call.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    bool marked = false;
    const guint marker = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.freedesktop.Notifications", "Marker", "/org/freedesktop/Notifications", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            *static_cast<bool*>(data) = true;
        },
        &marked, nullptr);

    notification::Notification n;
    n.title = "Rure";
    n.body = "Closed at once";
    rerud::base::expected<std::uint32_t, std::string> id = rerud::base::unexpected(std::string("not called"));
    std::thread caller([&] { id = (*notifier)->show(n); });
    pump_until([&] { return marked; });
    EXPECT_TRUE(marked);
    server.release();
    caller.join();
    g_dbus_connection_signal_unsubscribe(bus, marker);
    g_object_unref(bus);
    ASSERT_TRUE(id.has_value()) << id.error();
    pump_until([&] { return !closed.empty(); });
    EXPECT_EQ(actions, (std::vector<std::pair<std::uint32_t, std::string>>{{*id, "later"}}));
    EXPECT_EQ(closed, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{*id, 1u}}));
    server.stop();
}

// A server that answers Notify only after the caller gave up still shows the notification, with
// buttons nobody listens to: the caller hears the failure (and shows its message elsewhere), and
// the notification is closed again as soon as its id arrives.
TEST(Notifications, ANotificationAnsweredAfterTheCallGaveUpIsClosedAgain) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    FakeNotificationServer server;
    server.late_reply = true;
    server.start();
    auto notifier = notification::Notifier::connect();
    ASSERT_TRUE(notifier.has_value()) << notifier.error();
    std::vector<std::uint32_t> closed;
    (*notifier)->on_closed([&](std::uint32_t id, std::uint32_t) { closed.push_back(id); });
    std::vector<std::pair<std::uint32_t, std::string>> actions;
    (*notifier)->on_action([&](std::uint32_t id, const std::string& a) { actions.emplace_back(id, a); });

    notification::Notification n;
    n.title = "Forgot to start?";
    n.body = "You have worked for 20 minutes";
    n.actions = {{"track", "Track"}, {"later", "Later"}};
    const auto shown = (*notifier)->show(n);
    EXPECT_FALSE(shown.has_value()) << "answered only after the call's limit";
    server.release();
    const auto close_calls = [&] {
        std::lock_guard<std::mutex> lock(server.mu);
        return std::count(server.calls.begin(), server.calls.end(), std::string("CloseNotification(7,)"));
    };
    pump_until([&] { return close_calls() > 0; });
    EXPECT_EQ(close_calls(), 1);
    // Its close is no notification of the caller's.
    EXPECT_TRUE(closed.empty());

    // The next notification is answered in time and stays shown.
    server.late_reply = false;
    const auto next = (*notifier)->show(n);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(*next, 8u);
    // The server sends the next notification's action after the close of the first: once the
    // action is here, the close has been seen, and it still reached nobody.
    pump_until([&] { return !actions.empty(); });
    EXPECT_EQ(actions, (std::vector<std::pair<std::uint32_t, std::string>>{{8u, "track"}}));
    EXPECT_TRUE(closed.empty());
    server.stop();
    EXPECT_EQ(close_calls(), 1);
}

TEST(Notifications, TheBodyIsShownAsTheTextItIsWhetherTheServerReadsMarkupOrNot) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    FakeNotificationServer server;
    server.start();
    auto notifier = notification::Notifier::connect();
    ASSERT_TRUE(notifier.has_value()) << notifier.error();
    struct Case {
        std::vector<std::string> caps;
        std::string body;
        std::string sent;  // as the server's Notify call prints it
    };
    const Case cases[] = {
        // A server that reads markup in the body gets the names of the text as entities, so that
        // it shows them instead of taking them for tags.
        {{"body", "body-markup", "actions"}, "Working in R&D <Q3> for 25 min", "'Working in R&amp;D &lt;Q3&gt; for 25 min'"},
        {{"body", "body-markup"}, "<a href=\"https://example.org\">Ads</a>", "'&lt;a href=\"https://example.org\"&gt;Ads&lt;/a&gt;'"},
        {{"body", "body-markup"}, "Bob's R&D", "\"Bob's R&amp;D\""},
        {{"body", "body-markup"}, "You have worked for 20 minutes", "'You have worked for 20 minutes'"},
        // One that shows the body as it comes gets the text unchanged.
        {{"body", "actions"}, "Working in R&D <Q3> for 25 min", "'Working in R&D <Q3> for 25 min'"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(server.mu);
            server.caps = c.caps;
            server.calls.clear();
        }
        notification::Notification n;
        n.title = "Rure";
        n.body = c.body;
        // Failures go on to the next case: the server's thread is stopped at the end.
        const auto shown = (*notifier)->show(n);
        EXPECT_TRUE(shown.has_value()) << c.body << ": " << shown.error();
        std::lock_guard<std::mutex> lock(server.mu);
        const auto notify = std::find_if(server.calls.begin(), server.calls.end(),
                                         [](const std::string& call) { return call.starts_with("Notify"); });
        if (notify == server.calls.end()) {
            ADD_FAILURE() << "no Notify call for " << c.body;
            continue;
        }
        EXPECT_NE(notify->find("'Rure', " + c.sent + ","), std::string::npos) << *notify;
    }
    server.stop();
}

// A reminder's text carries a project name another app wrote, which may hold a byte that is no
// UTF-8: only that byte is shown as U+FFFD, the rest of the title, body and labels as they are.
TEST(Notifications, ABrokenByteInATextIsShownAsAReplacementCharacterAndTheRestAsItIs) {
    if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside dbus-run-session";
    FakeNotificationServer server;
    server.start();
    auto notifier = notification::Notifier::connect();
    ASSERT_TRUE(notifier.has_value()) << notifier.error();
    notification::Notification n;
    n.title = "Acme \xC3( GmbH";
    n.body = "Working in caf\xC3 for 25 min \xE2\x9C\x93";
    n.actions = {{"track", "Track caf\xFF"}};
    const auto shown = (*notifier)->show(n);
    EXPECT_TRUE(shown.has_value()) << shown.error();
    server.stop();
    ASSERT_FALSE(server.calls.empty());
    const std::string& notify = server.calls.front();
    EXPECT_NE(notify.find("'Acme \uFFFD( GmbH', 'Working in caf\uFFFD for 25 min \u2713'"), std::string::npos)
        << notify;
    EXPECT_NE(notify.find("['track', 'Track caf\uFFFD']"), std::string::npos) << notify;
}

TEST(Dialogs, MessageDialogReportsTheButtonOrAClose) {
    if (!have_x_display()) GTEST_SKIP() << "no display: run under xvfb-run";
    AppConfig config;
    auto app = Application::create(std::move(config));
    if (!app) GTEST_SKIP() << app.error();
    int answer = -2;
    GtkWidget* d = dialog::message(nullptr, {"Timer still running", "Resume it?", dialog::Kind::Question,
                                             {"Resume", "Stop", "Discard"}},
                                   [&](int index) { answer = index; });
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(answer, -2) << "shown without blocking";
    gtk_dialog_response(GTK_DIALOG(d), 1);
    EXPECT_EQ(answer, 1);

    answer = -2;
    d = dialog::message(nullptr, {"Error", "Something failed", dialog::Kind::Error, {}}, [&](int i) { answer = i; });
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(answer, -1);
}

TEST(Dialogs, AWordLongerThanTheLineBreaksSoTheDialogFitsASmallScreen) {
    if (!have_x_display()) GTEST_SKIP() << "no display: run under xvfb-run";
    AppConfig config;
    auto app = Application::create(std::move(config));
    if (!app) GTEST_SKIP() << app.error();
    std::string word;
    for (int i = 0; i < 200; ++i) word += "\u00DC";
    // A meeting title of 200 unbroken characters, as a link may bring it, in the question or its title.
    const std::pair<std::string, std::string> texts[] = {
        {"Import the meeting?", "Import \u201C" + word + "\u201D from 10:00 to 11:00?"},
        {"\u201C" + word + "\u201D", "Import the meeting?"},
    };
    for (const auto& [title, message] : texts) {
        GtkWidget* d = dialog::message(nullptr, {title, message, dialog::Kind::Warning, {"Decline", "Allow"}}, [](int) {});
        ASSERT_NE(d, nullptr);
        gint least = 0;
        gint natural = 0;
        gtk_widget_get_preferred_width(d, &least, &natural);
        EXPECT_LE(least, 1024) << title;
        EXPECT_LE(natural, 1024) << title;
        gtk_widget_destroy(d);
    }
}

TEST(Dialogs, ExtensionPatternListsTheExtensionInAnyLetterCaseOnly) {
    struct Case { const char* extension; const char* pattern; std::vector<const char*> listed, hidden; };
    const Case cases[] = {
        {"zamtbackup", "*.[zZ][aA][mM][tT][bB][aA][cC][kK][uU][pP]",
         {"Rure-2025-03-01.zamtbackup", "Backup.ZAMTBACKUP", "a.b.ZamtBackup"},
         {"zamtbackup", "Backup.zamtbackup.txt", "Backupzamtbackup"}},
        {"mp4", "*.[mM][pP]4", {"clip.mp4", "CLIP.MP4"}, {"clip.mp3", "clip.mpg4"}},
    };
    for (const auto& c : cases) {
        const std::string pattern = dialog::extension_pattern(c.extension);
        EXPECT_EQ(pattern, c.pattern);
        GtkFileFilter* filter = gtk_file_filter_new();
        g_object_ref_sink(filter);
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        const auto lists = [&](const char* name) {
            GtkFileFilterInfo info{};
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = name;
            return gtk_file_filter_filter(filter, &info) != FALSE;
        };
        for (const char* name : c.listed) EXPECT_TRUE(lists(name)) << c.extension << " " << name;
        for (const char* name : c.hidden) EXPECT_FALSE(lists(name)) << c.extension << " " << name;
        g_object_unref(filter);
    }
}

TEST(GlobalShortcuts, ParsesCanonicalAccelerators) {
    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {"Ctrl+Super+T", true}, {"Ctrl+Alt+Shift+Super+F12", true}, {"Alt+Space", true}, {"Ctrl++", true},
        {"Ctrl+Ctrl+T", false}, {"Hyper+T", false},         {"Ctrl+", false},  {"", false},
        {"Ctrl+NoSuchKey", false}, {"+T", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GlobalShortcuts::parse(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(GlobalShortcuts::parse("Ctrl+Super+T"), GlobalShortcuts::parse("ctrl+super+t"));
    EXPECT_EQ(GlobalShortcuts::parse("Ctrl+Super+T")->modifiers, static_cast<unsigned>(ControlMask | Mod4Mask));
}

TEST(GlobalShortcuts, ParsesEveryKeyNameTheShortcutRecorderWrites) {
    // The recorder names a key by its place on the keyboard; settings written by hand may spell
    // a function key in lower case or keep the "Key"/"Digit" prefix.
    struct Case { const char* text; const char* keysym; };
    const Case cases[] = {
        {"Ctrl+Alt+Minus", "minus"},           {"Ctrl+Alt+Equal", "equal"},
        {"Ctrl+Alt+Comma", "comma"},           {"Ctrl+Alt+Period", "period"},
        {"Ctrl+Alt+Slash", "slash"},           {"Ctrl+Alt+Semicolon", "semicolon"},
        {"Ctrl+Alt+Quote", "apostrophe"},      {"Ctrl+Alt+Backquote", "grave"},
        {"Ctrl+Alt+BracketLeft", "bracketleft"}, {"Ctrl+Alt+BracketRight", "bracketright"},
        {"Ctrl+Alt+Backslash", "backslash"},   {"Ctrl+Alt+Num5", "KP_5"},
        {"Ctrl+Alt+Num0", "KP_0"},             {"Ctrl+Super+KeyT", "t"},
        {"Ctrl+Alt+Digit5", "5"},              {"Ctrl+Alt+f5", "F5"},
        {"Ctrl+Alt+F12", "F12"},               {"Ctrl+Alt+Backspace", "BackSpace"},
        {"Ctrl+Alt+PageUp", "Page_Up"},        {"Ctrl+Alt+Up", "Up"},
        {"Ctrl+Alt+Space", "space"},           {"Ctrl+Alt+Enter", "Return"},
    };
    for (const auto& c : cases) {
        const auto hotkey = GlobalShortcuts::parse(c.text);
        ASSERT_TRUE(hotkey.has_value()) << c.text;
        EXPECT_EQ(hotkey->keysym, XStringToKeysym(c.keysym)) << c.text;
        EXPECT_EQ(hotkey->modifiers & ControlMask, static_cast<unsigned>(ControlMask)) << c.text;
    }
    for (const char* text : {"Ctrl+Alt+Num", "Ctrl+Alt+NumX", "Ctrl+Alt+f0", "Ctrl+Alt+fx", "Ctrl+Alt+KeyTT"})
        EXPECT_FALSE(GlobalShortcuts::parse(text).has_value()) << text;
}

TEST(GlobalShortcuts, GrabsKeysAndReportsConflicts) {
    if (!have_x_display()) GTEST_SKIP() << "no display: run under xvfb-run";
    AppConfig config;
    auto app = Application::create(std::move(config));
    if (!app) GTEST_SKIP() << app.error();
    auto shortcuts = GlobalShortcuts::create();
    if (!shortcuts) GTEST_SKIP() << "not an X11 display";
    ASSERT_TRUE(shortcuts->add("Ctrl+Alt+F11", [] {}).has_value());
    EXPECT_TRUE(shortcuts->has("Ctrl+Alt+F11"));
    EXPECT_FALSE(shortcuts->add("Ctrl+Bogus", [] {}).has_value());

    // Another client holds Ctrl+Alt+F10.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode code = XKeysymToKeycode(other, XStringToKeysym("F10"));
    XGrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    const auto conflict = shortcuts->add("Ctrl+Alt+F10", [] {});
    ASSERT_FALSE(conflict.has_value());
    EXPECT_NE(conflict.error().find("another application"), std::string::npos);
    EXPECT_FALSE(shortcuts->has("Ctrl+Alt+F10"));
    XCloseDisplay(other);
    EXPECT_TRUE(shortcuts->add("Ctrl+Alt+F10", [] {}).has_value()) << "free once the other client is gone";
    shortcuts->remove_all();
    EXPECT_FALSE(shortcuts->has("Ctrl+Alt+F11"));
}

// An application and its X11 shortcuts for a test that presses keys with xdotool; `skip` says
// why the test cannot run here.
struct KeyPresses {
    KeyPresses() {
        if (!have_x_display()) {
            skip = "no display: run under xvfb-run";
            return;
        }
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) {
            skip = "xdotool is not installed";
            return;
        }
        auto created = Application::create(AppConfig{});
        if (!created) {
            skip = created.error();
            return;
        }
        app = std::move(*created);
        shortcuts = GlobalShortcuts::create();
        if (!shortcuts) skip = "not an X11 display";
    }
    std::unique_ptr<Application> app;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::string skip;
};

TEST(GlobalShortcuts, AShortcutHeldDownFiresOncePerPress) {
    KeyPresses keys;
    if (!keys.skip.empty()) GTEST_SKIP() << keys.skip;
    auto& shortcuts = keys.shortcuts;
    int held = 0;
    int marker = 0;
    ASSERT_TRUE(shortcuts->add("Ctrl+Alt+Y", [&] { ++held; }).has_value());
    ASSERT_TRUE(shortcuts->add("Ctrl+Alt+U", [&] { ++marker; }).has_value());
    const auto press_marker = [&](int expected) {
        ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+alt+u"), 0);
        pump_until([&] { return marker == expected; });  // every earlier key event is handled by then
        ASSERT_EQ(marker, expected);
    };

    // Held down for a second, past the keyboard's repeat delay: the X server repeats the
    // key's press until it is let go.
    ASSERT_EQ(std::system("xdotool keydown ctrl+alt+y sleep 1 keyup y keyup alt keyup ctrl"), 0);
    press_marker(1);
    EXPECT_EQ(held, 1) << "the repeated presses of a held key";

    // Let go and pressed again: a new press.
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+alt+y"), 0);
    press_marker(2);
    EXPECT_EQ(held, 2);
    shortcuts->remove_all();
}

TEST(GlobalShortcuts, AShortcutFiresWithNumLockAndCapsLockOn) {
    KeyPresses keys;
    if (!keys.skip.empty()) GTEST_SKIP() << keys.skip;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const auto locked = [&] {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
        return mask & (LockMask | Mod2Mask);
    };
    ASSERT_EQ(locked(), 0u) << "the test starts with both locks off";
    // Whatever happens below, the tests after this one start with both locks off again.
    struct LocksOff {
        std::function<unsigned()> locked;
        ~LocksOff() {
            if ((locked() & Mod2Mask) != 0) {
                EXPECT_EQ(std::system("xdotool key Num_Lock"), 0);
            }
            if ((locked() & LockMask) != 0) {
                EXPECT_EQ(std::system("xdotool key Caps_Lock"), 0);
            }
            EXPECT_EQ(locked(), 0u) << "both locks are off again";
        }
    } const locks_off{locked};
    int presses = 0;
    ASSERT_TRUE(keys.shortcuts->add("Ctrl+Alt+Y", [&] { ++presses; }).has_value());
    // Each lock key is switched on in turn and stays on for the next press.
    const std::pair<const char*, unsigned> locks[] = {{"Num_Lock", Mod2Mask}, {"Caps_Lock", Mod2Mask | LockMask}};
    int expected = 0;
    for (const auto& [lock, mask] : locks) {
        SCOPED_TRACE(lock);
        ASSERT_EQ(std::system((std::string("xdotool key ") + lock).c_str()), 0);
        pump_until([&] { return locked() == mask; });
        ASSERT_EQ(locked(), mask);
        ASSERT_EQ(std::system("xdotool key ctrl+alt+y"), 0);
        ++expected;
        pump_until([&] { return presses == expected; });
        EXPECT_EQ(presses, expected);
    }
    keys.shortcuts->remove_all();
}

TEST(GlobalShortcuts, AShortcutFollowsItsKeyWhenTheKeyboardLayoutChanges) {
    KeyPresses keys;
    if (!keys.skip.empty()) GTEST_SKIP() << keys.skip;
    auto& shortcuts = keys.shortcuts;
    int presses = 0;
    ASSERT_TRUE(shortcuts->add("Ctrl+Alt+Y", [&] { ++presses; }).has_value());

    // Another layout puts Y and U on each other's keys (in one change of the keyboard mapping).
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode y = XKeysymToKeycode(other, XStringToKeysym("y"));
    const KeyCode u = XKeysymToKeycode(other, XStringToKeysym("u"));
    ASSERT_NE(y, 0);
    ASSERT_NE(u, 0);
    const KeyCode low = std::min(y, u);
    const int count = std::max(y, u) - low + 1;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(other, low, count, &per);
    ASSERT_NE(syms, nullptr);
    std::vector<KeySym> swapped(syms, syms + static_cast<std::ptrdiff_t>(count) * per);
    XFree(syms);
    const auto swap_keys = [&] {
        for (int i = 0; i < per; ++i) std::swap(swapped[(y - low) * per + i], swapped[(u - low) * per + i]);
        XChangeKeyboardMapping(other, low, per, swapped.data(), count);
        XSync(other, False);
    };
    int changes = 0;
    const gulong handler = g_signal_connect_swapped(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                    "keys-changed", G_CALLBACK(+[](int* n) { ++*n; }), &changes);
    swap_keys();
    pump_until([&] { return changes > 0; });
    ASSERT_GT(changes, 0) << "the toolkit saw the new layout";

    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+alt+y"), 0);
    pump_until([&] { return presses == 1; });
    EXPECT_EQ(presses, 1) << "Ctrl+Alt+Y on the key that now carries Y";

    changes = 0;
    swap_keys();
    pump_until([&] { return changes > 0; });
    g_signal_handler_disconnect(gdk_keymap_get_for_display(gdk_display_get_default()), handler);
    XCloseDisplay(other);
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+alt+y"), 0);
    pump_until([&] { return presses == 2; });
    EXPECT_EQ(presses, 2) << "back on its first key with the first layout";
    shortcuts->remove_all();
}
