// The commands that change a setting, over a real "settings.json" in a temporary configuration
// folder that a folder in the file's place makes unwritable: a change the file could not take
// is answered as the command's error and is not held, so nothing later saves it behind the
// user's back.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/orchestrator/state_hosts.hpp>
#include <rure/core/settings.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

namespace fs = std::filesystem;
using core::settings::AppSettings;
using testing::Answer;
using testing::Json;

// The settings as the file writes them, so that a difference shows as keys and values.
std::string text_of(const AppSettings& settings) {
    return core::settings::settings_text(settings).value_or("<unencodable>");
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsSave : public testing::CommandApp {
protected:
    void configure(CommandHost& host) override {
        host.settings = [](const StatePtr& state) { return orchestrator::settings_host(state, false, {}); };
    }

    void block_settings_file() const {
        fs::remove_all(state->settings_path());
        fs::create_directories(state->settings_path() / "blocked");
    }
    void unblock_settings_file() const { fs::remove_all(state->settings_path()); }

    // A change of a setting the table does not touch, which the file can take.
    Answer flip_update_check(const AppSettings& before) {
        return call("main", "update_settings",
                    Json{{"patch", Json{{"updates", Json{{"automaticCheck", !before.updates.automatic_check}}}}}});
    }
};

TEST_F(SettingsSave, AChangeTheFileCouldNotTakeIsAnErrorAndIsNotHeld) {
    use_state();
    struct Case {
        std::string command;
        // Runs the command; its error, or none when it succeeded.
        std::function<std::optional<std::string>()> run;
    };
    const auto error_of = [](const Answer& answer) -> std::optional<std::string> {
        if (answer.ok) return std::nullopt;
        return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
    };
    const Case cases[] = {
        {"set_toggle_shortcut",
         [&] { return error_of(call("main", "set_toggle_shortcut", Json{{"accelerator", "Ctrl+Alt+K"}})); }},
        {"update_settings",
         [&] { return error_of(call("main", "update_settings", Json{{"patch", Json{{"trayLabel", "off"}}}})); }},
        {"backup_choose_folder",
         [&]() -> std::optional<std::string> {
             const fs::path chosen = dir.path() / "Sicherungen";
             auto picked = data::backup_choose_folder(
                 state, [&](const dialogs::FileDialogRequest&) { return std::optional<fs::path>(chosen); });
             if (picked) return std::nullopt;
             return picked.error();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const AppSettings before = state->settings();
        block_settings_file();
        const std::optional<std::string> error = c.run();
        ASSERT_TRUE(error) << "answered as if saved";
        EXPECT_FALSE(error->empty());
        EXPECT_EQ(text_of(state->settings()), text_of(before)) << "memory holds what the file could not take";

        // The next change that is saved keeps the refused one out of the file.
        unblock_settings_file();
        ASSERT_TRUE(flip_update_check(before).ok);
        AppSettings expected = before;
        expected.updates.automatic_check = !before.updates.automatic_check;
        EXPECT_EQ(text_of(core::settings::load_settings(state->settings_path())), text_of(expected));
        EXPECT_EQ(text_of(state->settings()), text_of(expected));
    }
}

// The toggle shortcut and the backup folder have commands of their own, which bind the
// shortcut and check the folder: a patch naming them changes neither. A patch with one bad
// value is refused whole, so the good values beside it are not taken either.
TEST_F(SettingsSave, APatchTakesNothingItMayNotChangeAndARefusedOneNothingAtAll) {
    use_state();
    const fs::path folder = dir.path() / "Sicherungen";
    ASSERT_TRUE(state->change_settings([&](AppSettings& s) {
        s.toggle_shortcut = "Ctrl+Alt+K";
        s.backup.folder = folder.string();
    }));
    struct Case {
        const char* name;
        Json patch;
        bool ok;
    };
    const Case cases[] = {
        {"toggle shortcut", Json{{"toggleShortcut", "Alt+X"}}, true},
        {"backup folder in the backup record", Json{{"backup", Json{{"folder", "/elsewhere"}}}}, true},
        {"a good value beside a bad one",
         Json{{"language", "de"}, {"trayLabel", "off"}, {"idle", Json{{"timeoutMinutes", 2.5}}}}, false},
        {"a good value beside an unknown tray label", Json{{"language", "de"}, {"trayLabel", "none"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppSettings before = state->settings();
        const std::string file_before = file_text(state->settings_path());
        const Answer answer = call("main", "update_settings", Json{{"patch", c.patch}});
        EXPECT_EQ(answer.ok, c.ok) << answer.value.dump();
        if (!c.ok) {
            EXPECT_TRUE(answer.value.is_string() && !answer.value.get<std::string>().empty()) << answer.value.dump();
        }
        EXPECT_EQ(text_of(state->settings()), text_of(before));
        EXPECT_EQ(file_text(state->settings_path()), file_before);
    }
}

}  // namespace
}  // namespace rure::app::commands
