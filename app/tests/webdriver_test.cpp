// The real program driven through WebKitWebDriver as a user clicks and types, with its demo
// data in private folders; the checks read rure.sqlite (tests/webdriver/drive.py holds the
// scenarios). The layout check opens every view in English and in German, with the demo data
// and with an empty store, and reads it for cut texts, empty buttons, fields named for screen
// readers only and small windows of another size than their page reported
// (tests/webdriver/layout.py).
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

bool webdriver_has(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs one of the WebDriver scripts with `arguments`; its exit status and everything it printed.
std::pair<int, std::string> webdriver_script(const std::string& script, const std::string& arguments) {
    // Undefined-behaviour reports do not halt the program here (the sanitizer build lets the
    // vptr check go on; it meets the web engine's objects): drive.py fails on every one but the
    // web engine's own (see there).
    const std::string env = std::string("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=0:suppressions=") +
                            RURE_TEST_SOURCE_DIR + "/tests/ubsan.supp LSAN_OPTIONS=suppressions=" +
                            RURE_TEST_SOURCE_DIR + "/tests/lsan.supp";
    const std::string command = env + " dbus-run-session -- python3 " + RURE_TEST_SOURCE_DIR +
                                "/tests/webdriver/" + script + " " + RURE_PROGRAM + " " + arguments + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "could not start the scenario"};
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class WebDriver : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        for (const char* tool : {"WebKitWebDriver", "sqlite3", "python3", "dbus-run-session"}) {
            if (!webdriver_has(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup-deps.sh installs it)";
        }
    }
};

// Each scenario starts the program afresh; what it does and checks is in drive.py.
class WebDriverScenario : public WebDriver, public ::testing::WithParamInterface<const char*> {};

TEST_P(WebDriverScenario, HoldsInRureSqlite) {
    const auto [status, out] = webdriver_script("drive.py", GetParam());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(std::string(GetParam()) + ": ok"), std::string::npos) << out;
}

// A timer started from the Today page's start row is stored, then stopped from its row; time
// added with the new-entry overlay is stored; a description edited in the Entries page's
// side pane is saved by itself, also when the main window is closed right after the typing; a
// client added on the Clients page keeps its German-typed rate;
// 30 minutes chosen under "Ask after" in the tracking pane lands in settings.json; "Launch at
// login" switched on in the general pane writes the autostart entry and stays on; `rure --toggle`
// shows the panel, whose quick start starts a timer (and hides the panel) that the running list
// of the panel shown again stops; such a timer, opened from the running list of the panel shown
// again, gets a new description in the entry sheet; an entry deleted while its undo is still
// offered is gone from the store after a quit and after the main window was closed; the sidebar
// folded before a quit is folded after the next start.
INSTANTIATE_TEST_SUITE_P(MainWindow, WebDriverScenario,
                         ::testing::Values("start-and-stop-from-today", "add-time-from-today",
                                           "edit-in-entries-pane", "edit-then-close-window", "add-client",
                                           "idle-question-after-30-minutes",
                                           "launch-at-login-from-general-pane",
                                           "panel-quick-start-and-stop", "edit-in-panel-sheet", "delete-then-quit",
                                           "delete-then-close-main-window", "sidebar-folded-after-restart"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char c : std::string(info.param)) {
                                 if (c != '-') name += c;
                             }
                             return name;
                         });

// One start of the program per language and store; the screenshots of its views go to a folder
// of the build tree (layout.py prints it).
class WebDriverLayout : public WebDriver, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
protected:
    void SetUp() override {
        WebDriver::SetUp();
        if (IsSkipped()) return;
        // layout.py reads the X windows' roles and sizes through the X library for Python.
        if (std::system("python3 -c 'import Xlib' 2>/dev/null || /usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) {
            GTEST_SKIP() << "python3-xlib is not installed (scripts/setup-deps.sh installs it)";
        }
    }
};

TEST_P(WebDriverLayout, NoCutTextNoEmptyButtonSmallWindowsAsReported) {
    const auto [language, store] = GetParam();
    const auto [status, out] =
        webdriver_script("layout.py", std::string(language) + " " + store + " " + RURE_LAYOUT_VIEWS_DIR);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("layout " + std::string(language) + "-" + store + ": ok"), std::string::npos);
    std::cout << out.substr(0, out.find('\n') + 1);
}

INSTANTIATE_TEST_SUITE_P(Views, WebDriverLayout,
                         ::testing::Values(std::pair("en", "demo"), std::pair("de", "demo"), std::pair("en", "empty"),
                                           std::pair("de", "empty")),
                         [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
                             return std::string(info.param.first) + "_" + info.param.second;
                         });

}  // namespace
