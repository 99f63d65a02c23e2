// Native file dialogs for bodies on the blocking pool: built on the main thread, awaited on
// the body's thread.
#include <future>
#include <memory>
#include <utility>

#include <glib.h>

#include <rerud/base/log.hpp>
#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/webview/application.hpp>
#include <rure/webview/plugins/dialog.hpp>

namespace rure::app::commands::dialogs {

namespace {

using BackupChosenPath = std::optional<std::filesystem::path>;

// Fulfils the waiting body once: with the user's answer, or with nothing when the dialog is
// dropped unanswered (the posted work or its callback destroyed with the loop).
class BackupDialogAnswer {
public:
    BackupDialogAnswer() = default;
    BackupDialogAnswer(const BackupDialogAnswer&) = delete;
    BackupDialogAnswer& operator=(const BackupDialogAnswer&) = delete;
    ~BackupDialogAnswer() { give(std::nullopt); }
    std::future<BackupChosenPath> future() { return promise_.get_future(); }
    void give(BackupChosenPath path) {
        if (given_) return;
        given_ = true;
        promise_.set_value(std::move(path));
    }

private:
    std::promise<BackupChosenPath> promise_;
    bool given_ = false;  // main thread only (and the destructor after it)
};

webview::dialog::FileOptions backup_dialog_options(const FileDialogRequest& request) {
    webview::dialog::FileOptions options;
    options.title = request.title;
    if (request.filter) {
        options.filters.push_back(webview::dialog::extension_filter(request.filter->name, request.filter->extensions));
    }
    options.directory = request.starting_folder;
    if (request.file_name) options.file_name = *request.file_name;
    options.folder = request.kind == FileDialogKind::folder;
    return options;
}

void backup_dialog_modal(std::int32_t delta) {
    if (const auto surface = orchestrator::alerts::surface()) surface->modal(delta);
}

}  // namespace

webview::Window* parent_window(webview::Application& app, const std::optional<std::string>& label) {
    if (label) return app.window(*label);
    webview::Window* main = app.window(orchestrator::windows::kMainLabel);
    webview::Window* panel = app.window(orchestrator::windows::kPanelLabel);
    if (main != nullptr && main->is_visible()) return main;
    if (panel != nullptr && panel->is_visible()) return panel;
    return main != nullptr ? main : panel;
}

std::optional<std::filesystem::path> run_file_dialog(const std::optional<webview::Application::Handle>& main,
                                                     const std::optional<std::string>& label,
                                                     const FileDialogRequest& request) {
    if (!main) return std::nullopt;
    if (main->on_main_thread()) {
        // Waiting here would stop the loop that shows the dialog.
        rerud::base::log::get("rure_app::commands::data")->error("file dialog asked for on the main thread");
        return std::nullopt;
    }
    auto answer = std::make_shared<BackupDialogAnswer>();
    auto chosen = answer->future();
    backup_dialog_modal(+1);
    // Dropped, and the answer with it, once the application is gone.
    main->post_to_app([label, options = backup_dialog_options(request), kind = request.kind,
                       answer](webview::Application& app) mutable {
        webview::Window* parent = parent_window(app, label);
        auto done = [answer](BackupChosenPath path) { answer->give(std::move(path)); };
        if (kind == FileDialogKind::save) {
            webview::dialog::save_file(parent, options, std::move(done));
        } else {
            webview::dialog::open_file(parent, options, std::move(done));
        }
    });
    answer.reset();
    auto path = chosen.get();
    backup_dialog_modal(-1);
    return path;
}

std::filesystem::path documents_folder() {
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents != nullptr && *documents) {
        return documents;
    }
    return g_get_home_dir();
}

FileDialogRequest save_request(std::string title, std::string proposed_name, FileDialogFilter filter) {
    FileDialogRequest request(std::move(title), FileDialogKind::save, std::move(filter));
    request.file_name = std::move(proposed_name);
    request.starting_folder = documents_folder();
    return request;
}

}  // namespace rure::app::commands::dialogs
