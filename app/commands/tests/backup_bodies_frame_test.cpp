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

// The passwords sent with the commands reach their bodies: the one saved encrypts the next
// backup, and a restore opens that backup only with the password it was sent.
TEST_F(BackupCommands, PasswordsSentWithTheCommandsReachTheirBodies) {
    const Answer saved = call("main", "backup_set_password", Json{{"password", "geheim 1"}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_TRUE(data::backup_status(*state).encrypted);
    const fs::path target = dir.path() / "Secret.zamtbackup";
    const auto written =
        data::backup_create(state, [&](const dialogs::FileDialogRequest&) { return std::optional<fs::path>(target); });
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(call("main", "backup_set_password", Json{{"password", ""}}).ok);
    EXPECT_FALSE(data::backup_status(*state).encrypted);

    const Answer without = call("main", "backup_restore", Json{{"path", target.string()}});
    EXPECT_FALSE(without.ok);
    EXPECT_EQ(without.value, Json("This backup is encrypted — please enter the password."));
    const Answer with = call("main", "backup_restore", Json{{"path", target.string()}, {"password", "geheim 1"}});
    EXPECT_TRUE(with.ok) << with.value.dump();
    EXPECT_EQ(with.value, Json(nullptr));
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

// What the native dialog showed for a request, and how its wait ended once the user cancelled.
struct ShownDialog {
    bool answered = false;
    std::string title, proposed, filter;
    std::vector<std::string> admitted;  // of the names asked about, those the shown filter lists
    bool returned_without_help = false;
    std::optional<fs::path> chosen;
    int highest_modal = 0, modal = 0, modal_calls = 0;
};

class NativeBackupDialog : public BackupCommands {
protected:
    // Shows the request's dialog from a body's thread, reads it as the user sees it and cancels.
    ShownDialog show_and_cancel(const dialogs::FileDialogRequest& request, const std::vector<std::string>& names = {}) {
        auto surface = std::make_shared<CountingSurface>();
        orchestrator::alerts::install_surface(surface);
        ShownDialog shown;
        std::atomic<bool> returned{false};
        std::thread body([&] {
            shown.chosen = dialogs::run_file_dialog(app->handle(), std::nullopt, request);
            returned = true;
        });
        run_loop_for(20, [&] {
            if (!shown.answered) {
                GList* windows = gtk_window_list_toplevels();
                for (GList* item = windows; item != nullptr; item = item->next) {
                    if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) || shown.answered) continue;
                    auto* chooser = GTK_FILE_CHOOSER(item->data);
                    surface->highest = surface->count.load();
                    shown.title = gtk_window_get_title(GTK_WINDOW(item->data));
                    if (request.kind == dialogs::FileDialogKind::save) {
                        if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
                            shown.proposed = name;
                            g_free(name);
                        }
                    }
                    if (GtkFileFilter* f = gtk_file_chooser_get_filter(chooser)) {
                        shown.filter = gtk_file_filter_get_name(f);
                        for (const auto& name : names) {
                            GtkFileFilterInfo info{};
                            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
                            info.display_name = name.c_str();
                            if (gtk_file_filter_filter(f, &info)) shown.admitted.push_back(name);
                        }
                    }
                    // As the user does: the dialog's cancel button.
                    if (GtkWidget* cancel =
                            gtk_dialog_get_widget_for_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL)) {
                        gtk_button_clicked(GTK_BUTTON(cancel));
                    }
                    shown.answered = true;
                }
                g_list_free(windows);
            }
            return returned.load();
        });
        shown.returned_without_help = returned.load();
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
        shown.highest_modal = surface->highest.load();
        shown.modal = surface->count.load();
        shown.modal_calls = surface->calls.load();
        return shown;
    }
};

TEST_F(NativeBackupDialog, SaveDialogShowsTheRequestAndItsCancelEndsTheWait) {
    auto request = dialogs::save_request("Save Rure backup", "Rure-2025-03-01.zamtbackup",
                                         {"Rure Backup", {"zamtbackup"}});
    request.starting_folder = dir.path();
    const ShownDialog shown = show_and_cancel(request);

    ASSERT_TRUE(shown.answered) << "no file dialog appeared";
    EXPECT_EQ(shown.title, "Save Rure backup");
    EXPECT_EQ(shown.proposed, "Rure-2025-03-01.zamtbackup");
    EXPECT_EQ(shown.filter, "Rure Backup");
    EXPECT_TRUE(shown.returned_without_help) << "the cancel button did not end the wait";
    EXPECT_EQ(shown.chosen, std::nullopt);
    EXPECT_EQ(shown.highest_modal, 1);  // raised while the dialog was up
    EXPECT_EQ(shown.modal, 0);
    EXPECT_EQ(shown.modal_calls, 2);
}

// A backup command waiting on the blocking pool as the program quits asks for its dialog once
// the application is gone: it shows none and returns without a path, where the body used the
// application the command was called from after it was freed.
TEST_F(NativeBackupDialog, ADialogAskedForOnceTheApplicationIsGoneShowsNoneAndReturns) {
    use_state([](std::string_view language, std::string_view key) { return surface::text::text(language, key); },
              app.get());
    data::set_file_dialog_runner(nullptr);
    const dialogs::FileDialogRunner runner = data::file_dialog_runner(state);
    app.reset();
    std::optional<fs::path> chosen = dir.path();
    std::thread body([&] {
        chosen = runner(dialogs::save_request("Save Rure backup", "Rure.zamtbackup", {"Rure Backup", {"zamtbackup"}}));
    });
    body.join();
    EXPECT_EQ(chosen, std::nullopt);
}

// A backup saved as Backup.ZAMTBACKUP keeps that name, so the restore dialog must list it.
TEST_F(NativeBackupDialog, RestoreDialogListsBackupsWhateverTheCaseOfTheirExtension) {
    dialogs::FileDialogRequest request("Restore backup", dialogs::FileDialogKind::open_file,
                                       dialogs::FileDialogFilter{"Rure Backup", {"zamtbackup"}});
    request.starting_folder = dir.path();
    const ShownDialog shown = show_and_cancel(
        request, {"Rure-2025-03-01.zamtbackup", "Backup.ZAMTBACKUP", "Office.ZamtBackup", "notes.txt",
                  "zamtbackup", "Backup.zamtbackup.txt"});

    ASSERT_TRUE(shown.answered) << "no file dialog appeared";
    EXPECT_EQ(shown.filter, "Rure Backup");
    EXPECT_THAT(shown.admitted, ::testing::ElementsAre("Rure-2025-03-01.zamtbackup", "Backup.ZAMTBACKUP",
                                                        "Office.ZamtBackup"));
}

}  // namespace
}  // namespace rure::app::commands::testing
