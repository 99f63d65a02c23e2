// The backup commands called as the main window calls them, and the native file dialog under
// the test's display, answered as a user would.
#include <atomic>
#include <thread>

#include <gtk/gtk.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/storage/backup/keyring.hpp>

#include "support.hpp"

namespace rure::app::commands::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class BackupCommands : public CommandApp {
protected:
    void SetUp() override {
        CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state([](std::string_view language, std::string_view key) { return surface::text::text(language, key); });
        state->services().keyring = std::make_shared<storage::backup::keyring::KeyringHandle>(
            std::make_shared<storage::backup::keyring::MemoryCredentialStore>());
        data::set_file_dialog_runner([this](const dialogs::FileDialogRequest& request) {
            EXPECT_FALSE(request.title.empty());
            ++dialogs_shown;
            return std::optional<fs::path>();  // the user cancels
        });
    }
    void TearDown() override {
        data::set_file_dialog_runner(nullptr);
        set_test_build_guard(nullptr);
        CommandApp::TearDown();
    }
    std::atomic<int> dialogs_shown{0};
};

TEST_F(BackupCommands, AnswerThroughTheCommandTable) {
    fs::create_directories(dir.path() / "a folder");
    const std::string folder = (dir.path() / "a folder").string();
    const struct {
        const char* command;
        Json args;
        bool ok;
        Json value;  // null with `ok` false: only the text check below
        const char* text_part;
    } cases[] = {
        {"backup_pick_file", Json::object(), true, Json(nullptr), nullptr},
        {"backup_create", Json::object(), true, Json::parse(R"({"path":null})"), nullptr},
        {"backup_choose_folder", Json::object(), true, Json(nullptr), nullptr},
        {"backup_restore", Json::object(), false, Json(nullptr), "path"},
        {"backup_restore", Json{{"path", 5}}, false, Json(nullptr), "path"},
        {"backup_restore", Json{{"path", folder}, {"password", nullptr}}, false, Json("Operation failed: " + folder),
         nullptr},
        {"backup_set_password", Json{{"password", nullptr}}, true, Json(nullptr), nullptr},
        {"backup_set_password", Json::object(), true, Json(nullptr), nullptr},
        {"reset_all_entries", Json::object(), true, Json(nullptr), nullptr},
    };
    for (const auto& c : cases) {
        const Answer answer = call("main", c.command, c.args);
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << answer.value.dump();
        if (c.text_part != nullptr) {
            ASSERT_TRUE(answer.value.is_string()) << c.command;
            EXPECT_THAT(answer.value.get<std::string>(), HasSubstr(c.text_part)) << c.command;
        } else {
            EXPECT_EQ(answer.value, c.value) << c.command;
        }
    }
    EXPECT_EQ(dialogs_shown.load(), 3);
}

TEST_F(BackupCommands, ChooseFolderInATestBuildIsRefusedBeforeAnyDialog) {
    set_test_build_guard([](std::string_view operation) -> std::optional<std::string> {
        return "refused: " + std::string(operation);
    });
    const Answer answer = call("main", "backup_choose_folder");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("refused: backup_choose_folder"));
    EXPECT_EQ(dialogs_shown.load(), 0);
}

// The panel's modal count as the dialog sees it.
class CountingSurface final : public orchestrator::alerts::SurfacePort {
public:
    void modal(std::int32_t delta) override {
        count += delta;
        ++calls;
    }
    void ensure_panel(ipc::OpenReason) override {}
    bool panel_page_ready() const override { return false; }
    bool panel_engaged() const override { return false; }
    bool wayland_session() const override { return false; }
    void notify_decision_needed() override {}
    std::atomic<int> count{0}, calls{0}, highest{0};
};

TEST_F(BackupCommands, NativeSaveDialogShowsTheRequestAndItsCancelEndsTheWait) {
    auto surface = std::make_shared<CountingSurface>();
    orchestrator::alerts::install_surface(surface);
    auto request = dialogs::save_request("Save Rure backup", "Rure-2025-03-01.zamtbackup",
                                         {"Rure Backup", {"zamtbackup"}});
    request.starting_folder = dir.path();

    std::atomic<bool> returned{false};
    std::optional<fs::path> chosen;
    std::thread body([&] {
        chosen = dialogs::run_file_dialog(app.get(), std::nullopt, request);
        returned = true;
    });
    std::string title, proposed, filter;
    bool answered = false;
    run_loop_for(20, [&] {
        if (!answered) {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next) {
                if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) || answered) continue;
                auto* chooser = GTK_FILE_CHOOSER(item->data);
                surface->highest = surface->count.load();
                title = gtk_window_get_title(GTK_WINDOW(item->data));
                if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
                    proposed = name;
                    g_free(name);
                }
                if (GtkFileFilter* f = gtk_file_chooser_get_filter(chooser)) filter = gtk_file_filter_get_name(f);
                // As the user does: the dialog's cancel button.
                if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL)) {
                    gtk_button_clicked(GTK_BUTTON(cancel));
                }
                answered = true;
            }
            g_list_free(windows);
        }
        return returned.load();
    });
    const bool returned_without_help = returned.load();
    if (!returned) {
        // Close whatever is still open so the waiting thread returns.
        run_loop_for(5, [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next) {
                if (GTK_IS_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
            }
            g_list_free(windows);
            return returned.load();
        });
    }
    body.join();
    orchestrator::alerts::install_surface(nullptr);

    ASSERT_TRUE(answered) << "no file dialog appeared";
    EXPECT_EQ(title, "Save Rure backup");
    EXPECT_EQ(proposed, "Rure-2025-03-01.zamtbackup");
    EXPECT_EQ(filter, "Rure Backup");
    EXPECT_TRUE(returned_without_help) << "the cancel button did not end the wait";
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_EQ(surface->highest.load(), 1);  // raised while the dialog was up
    EXPECT_EQ(surface->count.load(), 0);
    EXPECT_EQ(surface->calls.load(), 2);
}

}  // namespace
}  // namespace rure::app::commands::testing
