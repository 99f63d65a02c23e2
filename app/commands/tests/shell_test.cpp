// The shell commands: which links are handed to the desktop and how refusals read, with a
// recording desktop handler in a private XDG data folder, and the file manager's ShowItems
// call on a private session bus (python3-dbusmock's FileManager1).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include <rerud/base/os_error.hpp>
#include <rure/app/commands/shell.hpp>
#include <rure/core/text.hpp>

#include "../../surface/tests/support/peers.hpp"
#include "scoped_env.hpp"
#include "support.hpp"

namespace rure::app::commands {
namespace {

namespace peers = rure::app::surface::testing;

TEST(ExternalTargets, OpensOnlyTheAllowedFormsAndNamesTheSchemeOfARefusal) {
    const std::string id64(64, 'A');
    struct Case {
        std::string target;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/a", true},        {"HTTPS://EXAMPLE.ORG", true},
        {"http://example.org", true},           {"mailto:someone@example.org", true},
        {"riri://meeting?id=4", true},          {"RIRI://MEETING?id=4", true},
        {"zuruz://open", true},                 {"ZURUZ://open", true},
        {"zuruz://open/x", false},              {"ms-settings:taskbar", true},
        {"zuruz://invoice?id=" + id64, true},   {"zuruz://invoice?id=" + id64 + "B", false},
        {"zuruz://invoice?id=", false},         {"zuruz://invoice?id=a/b", false},
        {"ZURUZ://invoice?id=abc", false},      {"zuruz://bill?org=org-1_x", true},
        {"file:///etc/passwd", false},          {"javascript:alert(1)", false},
        {"ftp://example.org", false},           {"example.org", false},
        {"https://a.example\n/x", false},       {std::string("https://a.example/\0x", 19), false},
        {"https://a.example/\x7f", false},      {"", false},
        {"\u00a0\u2003https://x\u3000\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(external_target_allowed(core::text::trim(c.target)), c.allowed) << c.target;


    const std::pair<std::string, std::string> refusals[] = {
        {"file:///etc/passwd", "refused to open file"},
        {"example.org", "refused to open example.org"},
        {" javascript:alert(1)", "refused to open  javascript"},
        {"https://a.example/\x01x", "refused to open https"},
        // No suite app's own link either (a blank inside, no such app, nothing after the scheme).
        {"zar://contact/c 1", "refused to open zar"},
        {"nobody://ask", "refused to open nobody"},
        {"zar://", "refused to open zar"},
    };
    for (const auto& [target, text] : refusals) {
        EXPECT_EQ(open_external(target).error(), text) << target;
        EXPECT_EQ(open_suite_app_link(target).error(), text) << "as a suite app's link: " << target;
    }
}

TEST(RevealPath, FindsOnlyAbsoluteExistingPaths) {
    testing::CommandTempDir dir;
    std::ofstream(dir.path() / "present.txt") << "x";
    const std::string absolute = (dir.path() / "present.txt").string();
    const std::string with_nul = absolute + std::string("\0.missing", 9);
    for (const std::string& path : {std::string("present.txt"), std::string("relative/../x"), std::string(""),
                                    (dir.path() / "missing").string(), with_nul}) {
        const auto revealed = reveal_path(path);
        ASSERT_FALSE(revealed) << path;
        EXPECT_EQ(revealed.error(), "not found: " + path);
    }
}

// A desktop handler for the link schemes and for folders that writes each target it gets to a
// file, in a private XDG data folder. GLib reads the user folders once, the first time this process
// asks for them, and keeps what it read for the rest of the process: so the folders, the handler and
// its script are made once, before that, and each recorder only points the script at a record file
// of its own. The user's defaults come before the system's, so the system's data folders stay: the
// tests after this one in the same program find the file types (GTK's icons among them) through them.
struct RecordingDesktop {
    RecordingDesktop() {
        const DesktopHome& home = desktop_home();
        record = dir.path() / "opened.txt";
        // Swapped in whole: a handler of an earlier recorder may still be reading the old script.
        const auto next = home.script.string() + ".next";
        std::ofstream(next) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << peers::shell_quote(record.string()) << "\n";
        std::filesystem::permissions(next, std::filesystem::perms::owner_all);
        std::filesystem::rename(next, home.script);
        env_.set("XDG_DATA_HOME", home.data.string());
        env_.set("XDG_CONFIG_HOME", home.config.string());
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::vector<std::string> opened(std::size_t expected) const {
        std::vector<std::string> out;
        peers::wait_until([&] {
            out = lines();
            return out.size() >= expected;
        });
        return out;
    }

    testing::CommandTempDir dir;
    std::filesystem::path record;
    ::rerud::support::testing::ScopedEnv env_;

private:
    struct DesktopHome {
        DesktopHome() : data(dir.path() / "data"), config(dir.path() / "config"), script(dir.path() / "record-target") {
            std::filesystem::create_directories(data / "applications");
            std::filesystem::create_directories(config);
            std::ofstream(data / "applications" / "rure-test-recorder.desktop")
                << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
                << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/zuruz;x-scheme-handler/mailto;inode/directory;\n";
            std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                                       "x-scheme-handler/https=rure-test-recorder.desktop\n"
                                                       "x-scheme-handler/zuruz=rure-test-recorder.desktop\n"
                                                       "x-scheme-handler/mailto=rure-test-recorder.desktop\n"
                                                       "inode/directory=rure-test-recorder.desktop\n";
        }
        testing::CommandTempDir dir;
        std::filesystem::path data;
        std::filesystem::path config;
        std::filesystem::path script;
    };
    static const DesktopHome& desktop_home() {
        static const DesktopHome home;
        return home;
    }
};

class RecordingHandler : public ::testing::Test {
protected:
    std::vector<std::string> opened(std::size_t expected) { return desktop_.opened(expected); }

    RecordingDesktop desktop_;
};

TEST_F(RecordingHandler, HandsEachAllowedTargetTrimmedToTheHandlerAsOneArgument) {
    ASSERT_TRUE(open_external("  https://example.org/a b;$(touch x)  ")) << "https";
    ASSERT_TRUE(open_external("ZURUZ://open"));
    ASSERT_TRUE(open_external("mailto:someone@example.org"));
    EXPECT_FALSE(open_external("file:///etc/passwd"));
    // Each target starts a handler process of its own; they run at once, so their lines come in
    // any order.
    EXPECT_THAT(opened(3), ::testing::UnorderedElementsAre("https://example.org/a b;$(touch x)", "ZURUZ://open",
                                                           "mailto:someone@example.org"));
    EXPECT_FALSE(std::filesystem::exists("x"));
}

// A fresh data folder has no "logs" yet: opening the log folder makes it first; a data folder that
// is not there is answered with the error and not opened.
TEST_F(RecordingHandler, TheLogFolderIsMadeWhenMissingAndTheDataFolderMustExist) {
    testing::CommandTempDir data;
    ::rerud::support::testing::ScopedEnv env;
    env.set("RURE_DATA_DIR", (data.path() / "missing").string());
    const auto missing = open_data_folder();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), rerud::base::os_error_text_with_number(ENOENT));

    env.set("RURE_DATA_DIR", data.path().string());
    const auto logs = data.path() / "logs";
    ASSERT_FALSE(std::filesystem::exists(logs));
    ASSERT_TRUE(open_log_folder());
    EXPECT_TRUE(std::filesystem::is_directory(logs));
    EXPECT_THAT(opened(1), ::testing::ElementsAre(logs.string()));
}

// The file manager is asked over GIO's shared session connection, which must be one to the
// test's own bus: one left by an earlier test on another bus goes first, and the test's own goes
// before its bus.
class FileManager : public peers::BusTest {
protected:
    void SetUp() override {
        peers::BusTest::SetUp();
        if (IsSkipped()) return;
        if (!peers::have_dbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed";
        peers::release_shared_session_connection_elsewhere();
        desktop_.emplace();
    }
    void TearDown() override { peers::release_shared_session_connection(); }

    // A file manager that takes ShowItems with `code` (Python, run in the call).
    static std::unique_ptr<peers::Child> start_file_manager(const std::string& code) {
        auto manager = peers::start_mock("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1");
        if (!manager || !peers::mock_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                          "AddMethod", "'' ShowItems ass '' " + peers::shell_quote(code))) {
            return nullptr;
        }
        return manager;
    }
    static std::string file_manager_calls() {
        return peers::run_command(
            "gdbus call --session --dest org.freedesktop.FileManager1 --object-path /org/freedesktop/FileManager1 "
            "--method org.freedesktop.DBus.Mock.GetCalls");
    }
    // What the desktop opened besides the file manager: the folder of a fallback, then the marker
    // this opens (the handlers of both run at once, so either line may come first).
    std::vector<std::string> opened_besides() {
        const std::string marker = "https://example.org/marker";
        EXPECT_TRUE(open_external(marker));
        EXPECT_TRUE(peers::wait_until([&] { return std::ranges::count(desktop_->lines(), marker) > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a folder opened as well
        auto lines = desktop_->lines();
        std::erase(lines, marker);
        std::filesystem::remove(desktop_->record);
        return lines;
    }

    std::optional<RecordingDesktop> desktop_;
};

TEST_F(FileManager, RevealShowsTheItemSelected) {
    auto manager = start_file_manager("");
    ASSERT_TRUE(manager);
    testing::CommandTempDir dir;
    const auto item = dir.path() / "report one.csv";
    std::ofstream(item) << "x";
    ASSERT_TRUE(reveal_path(item.string()));
    const std::string calls = file_manager_calls();
    EXPECT_NE(calls.find("ShowItems"), std::string::npos) << calls;
    EXPECT_NE(calls.find("report%20one.csv"), std::string::npos) << calls;
    EXPECT_THAT(opened_besides(), ::testing::IsEmpty());
}

// An exported file's name is the user's: blanks, quotes, shell code and a leading "-" name that
// one file for the file manager, and that one folder for the desktop's handler when no file
// manager is there, and nothing of the name runs.
TEST_F(FileManager, RevealNamesThatFileWhateverItsNameHolds) {
    std::filesystem::remove("made");  // the shell code would make it in the working folder
    testing::CommandTempDir dir;
    const auto folder = dir.path() / "-it's \"q\" $(touch made);`touch made`";
    std::filesystem::create_directories(folder);
    const auto item = folder / "-n report $(touch made).csv";
    std::ofstream(item) << "x";
    char* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
    ASSERT_NE(uri, nullptr);
    const std::string expected_uri = uri;
    g_free(uri);
    {
        auto manager = start_file_manager("");
        ASSERT_TRUE(manager);
        ASSERT_TRUE(reveal_path(item.string()));
        const std::string calls = file_manager_calls();
        EXPECT_NE(calls.find(expected_uri), std::string::npos) << calls;
        EXPECT_EQ(calls.find("file://"), calls.rfind("file://")) << calls;
        EXPECT_THAT(opened_besides(), ::testing::IsEmpty());
    }
    ASSERT_TRUE(peers::wait_until([] { return !peers::name_has_owner("org.freedesktop.FileManager1"); }));
    EXPECT_TRUE(reveal_path(item.string()));
    EXPECT_THAT(opened_besides(), ::testing::ElementsAre(folder.string()));
    EXPECT_FALSE(std::filesystem::exists("made"));
    EXPECT_FALSE(std::filesystem::exists(folder / "made"));
}

// A file manager the bus starts on the first call answers late, yet shows the item when it does:
// the folder is not opened in a second window as well. One that answers with an error or is not
// there gets the folder opened instead.
TEST_F(FileManager, ASlowFileManagerIsTheOnlyOneToShowTheItem) {
    testing::CommandTempDir dir;
    const auto item = dir.path() / "report one.csv";
    std::ofstream(item) << "x";
    {
        auto slow = start_file_manager("time.sleep(4)");
        ASSERT_TRUE(slow);
        EXPECT_TRUE(reveal_path(item.string()));
        const std::string calls = file_manager_calls();  // answered once the slow call is done
        EXPECT_NE(calls.find("report%20one.csv"), std::string::npos) << calls;
        EXPECT_THAT(opened_besides(), ::testing::IsEmpty());
    }
    ASSERT_TRUE(peers::wait_until([] { return !peers::name_has_owner("org.freedesktop.FileManager1"); }));
    EXPECT_TRUE(reveal_path(item.string()));
    EXPECT_THAT(opened_besides(), ::testing::ElementsAre(dir.path().string())) << "nobody owns the file manager's name";
}

}  // namespace
}  // namespace rure::app::commands
