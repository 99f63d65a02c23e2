// set_toggle_shortcut through the web-view layer: the canonical accelerator saved first, the
// state of the route the desktop allows answered, a settings file that cannot be written
// answered with its error.
#include <filesystem>
#include <fstream>

#include <rure/app/surface/shortcut/plugin.hpp>
#include <rure/app/surface/surface.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

using testing::Json;

class ShortcutCommand : public testing::CommandApp {
protected:
    std::string saved_shortcut() const {
        std::ifstream in(state->settings_path());
        return Json::parse(in).value("toggleShortcut", std::string("<missing>"));
    }
    void set_session(ipc::SessionKind session) {
        surface::SurfaceProfile profile;
        profile.session = session;
        surface::Surface::get_or_init(*app)->set_profile(profile);
    }
};

TEST_F(ShortcutCommand, SavesTheCanonicalFormAndAnswersTheRoutesState) {
    use_state();
    struct Case {
        ipc::SessionKind session;
        std::string typed;
        std::string saved;
        std::string status;
        std::optional<std::string> message;  // "<command>": the toggle command
    };
    const Case cases[] = {
        {ipc::SessionKind::unknown, "super + ctrl + t", "Ctrl+Super+T", "unavailable", "<command>"},
        {ipc::SessionKind::unknown, "  ", "", "disabled", std::nullopt},
        {ipc::SessionKind::x11, "ctrl+alt+F8", "Ctrl+Alt+F8", "active", std::nullopt},
        {ipc::SessionKind::x11, "Ctrl+Alt", "Ctrl+Alt", "rejected", "Not a valid shortcut"},
    };
    for (const auto& c : cases) {
        set_session(c.session);
        const auto got = call("main", "set_toggle_shortcut", Json{{"accelerator", c.typed}});
        ASSERT_TRUE(got.ok) << got.value.dump();
        EXPECT_EQ(got.value["accelerator"], c.saved) << c.typed;
        EXPECT_EQ(got.value["defaultAccelerator"], "Ctrl+Super+T");
        EXPECT_EQ(got.value["status"], c.status) << c.typed;
        if (c.message) {
            EXPECT_EQ(got.value["message"], *c.message == "<command>" ? surface::toggle_command() : *c.message) << c.typed;
        } else {
            EXPECT_FALSE(got.value.contains("message") && !got.value["message"].is_null()) << got.value.dump();
        }
        EXPECT_EQ(saved_shortcut(), c.saved);
        EXPECT_EQ(state->settings().toggle_shortcut, c.saved);
    }
    surface::shortcut::plugin::unregister_toggle_shortcut(*surface::Surface::get_or_init(*app));
}

TEST_F(ShortcutCommand, AnUnwritableSettingsFileChangesNoShortcut) {
    use_state();
    set_session(ipc::SessionKind::unknown);
    ASSERT_TRUE(call("main", "set_toggle_shortcut", Json{{"accelerator", "Ctrl+Super+T"}}).ok);
    const ipc::HotkeyState before = surface::Surface::get_or_init(*app)->hotkey_view();

    std::filesystem::remove(state->settings_path());
    std::filesystem::create_directories(state->settings_path() / "blocked");
    const auto got = call("main", "set_toggle_shortcut", Json{{"accelerator", "Ctrl+Alt+K"}});
    ASSERT_FALSE(got.ok);
    EXPECT_TRUE(got.value.is_string());
    EXPECT_FALSE(got.value.get<std::string>().empty());
    EXPECT_EQ(surface::Surface::get_or_init(*app)->hotkey_view(), before) << "the state stays as it was";
    EXPECT_EQ(state->settings().toggle_shortcut, "Ctrl+Super+T") << "memory keeps what the file has";
}

}  // namespace
}  // namespace rure::app::commands
