// The backup and reset commands' bodies: writing a backup file, picking and inspecting one,
// restoring one over the live store, choosing the automatic-backup folder, saving or clearing
// the backup password, deleting every time entry, and the backup status. They run on the
// blocking pool (the status excepted), answer with their value or a text in the UI language,
// and keep the backup-busy flag of the state up while a file is written or restored.
//
// File dialogs are native dialogs shown on the main thread while the body's pool thread waits
// for the answer; the panel's modal count is raised meanwhile so the panel stays up. Passwords
// are never logged. Log target rure_app::commands::data.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/views/results.hpp>
#include <rure/app/ipc/views/service_results.hpp>
#include <rure/app/ipc/views/shell.hpp>
#include <rure/storage/backup/format.hpp>
#include <rure/webhooks/secrets.hpp>
#include <rure/webview/application.hpp>

namespace rure::webview {
class Application;
class Window;
}  // namespace rure::webview

namespace rure::app::commands::dialogs {

enum class FileDialogKind { save = 0, open_file = 1, folder = 2 };

struct FileDialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
    bool operator==(const FileDialogFilter&) const = default;
};

struct FileDialogRequest {
    FileDialogRequest(std::string title_text, FileDialogKind dialog_kind, std::optional<FileDialogFilter> file_filter = {})
        : title(std::move(title_text)), kind(dialog_kind), filter(std::move(file_filter)) {}
    std::string title;
    FileDialogKind kind;
    std::optional<FileDialogFilter> filter;
    std::optional<std::filesystem::path> starting_folder;
    std::optional<std::string> file_name;  // proposed name (save)
};

// Shows a dialog and waits for it: the chosen local path, or nothing when cancelled.
using FileDialogRunner = std::function<std::optional<std::filesystem::path>(const FileDialogRequest&)>;

// Main thread. The window of `label`; without one the first of: the main window when it is
// visible, the panel when it is visible, the main window, the panel; nullptr when neither exists.
webview::Window* parent_window(webview::Application& app, const std::optional<std::string>& label);

// Any thread but the main one: shows the request's dialog on the main thread and blocks until
// the user answers. The panel's modal count is +1 while it is up. Nothing without an
// application, when called on the main thread, or when the dialog never ran (the loop ended, the
// application is gone: `main` is the handle of one that may be).
std::optional<std::filesystem::path> run_file_dialog(const std::optional<webview::Application::Handle>& main,
                                                     const std::optional<std::string>& label,
                                                     const FileDialogRequest& request);

// The user's Documents folder (XDG "DOCUMENTS"), else the home folder.
std::filesystem::path documents_folder();

// A Save request with the proposed name, starting in the Documents folder.
FileDialogRequest save_request(std::string title, std::string proposed_name, FileDialogFilter filter);

}  // namespace rure::app::commands::dialogs

namespace rure::app::commands::data {

using StatePtr = std::shared_ptr<state::AppState>;

// The path to write: kept when the file name's part after its last dot is "zamtbackup" in any
// letter case and that dot is not the name's first character; else ".zamtbackup" is appended.
std::filesystem::path with_backup_extension(const std::filesystem::path& chosen);

ipc::BackupFileInfo backup_file_info(const storage::backup::InspectedBackup& inspected);

// The dialog the entries use: the one installed (tests install a stand-in), else the native
// one over the state's application.
void set_file_dialog_runner(dialogs::FileDialogRunner runner);
dialogs::FileDialogRunner file_dialog_runner(const StatePtr& state);

// Tells suite sync which entries left the store (restore, reset) of `state`: it removes their
// nodes. Installed once suite sync runs; until then nobody is told.
using EntriesRemovedNotice =
    std::function<void(const state::AppState& state, const std::vector<std::string>& entry_ids)>;
void set_entries_removed_notice(EntriesRemovedNotice notice);

// The webhooks' secret store, installed once the webhook service runs; until then legacy
// secrets of a macOS restore are reported by id as not stored.
void set_webhook_secret_store(std::shared_ptr<webhooks::WebhookSecretStore> secrets);

// Drops, under the state's lock: the pending recovery and idle prompts, a shown nudge that
// carries an AI-session review, the entry highlight a "rure://timeentry" link left, and the
// project preselected by the onboarding. Other nudges stay.
void forget_stale_prompts(state::AppState& state);

BodyResult<std::optional<ipc::BackupFileInfo>> backup_pick_file(const StatePtr& state,
                                                                const dialogs::FileDialogRunner& dialog);
BodyResult<std::optional<std::string>> backup_choose_folder(const StatePtr& state,
                                                            const dialogs::FileDialogRunner& dialog);
// The chosen path gets the extension (with_backup_extension); when that names another file that
// exists, the save dialog is shown again with that name in its folder, so that no file is
// replaced that the dialog did not ask about.
BodyResult<ipc::SavedPathResult> backup_create(const StatePtr& state, const dialogs::FileDialogRunner& dialog);
BodyResult<void> backup_restore(const StatePtr& state, const std::string& path,
                                const std::optional<std::string>& password);
BodyResult<void> backup_set_password(const StatePtr& state, const std::optional<std::string>& password);
BodyResult<void> reset_all_entries(const StatePtr& state);
ipc::BackupStatus backup_status(const state::AppState& state);

}  // namespace rure::app::commands::data
