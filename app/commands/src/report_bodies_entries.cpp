// The entries of the report and export commands, and the save dialog they show: each entry
// moves its decoded arguments and the state to the blocking pool; the dialog is shown on the
// main thread while the pool thread waits.
// The surface's panel header names rerud::support from inside rure::, so it comes before any
// header that opens rure::rerud (and this file stays out of the unity batches).
#include <rure/app/surface/panel_window.hpp>

#include <future>

#include <glib.h>

#include <rerud/base/log.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/commands/reports.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/webview/plugins/dialog.hpp>

#include "entries_report_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands {

namespace {

auto report_dialog_log() { return rerud::base::log::get("rure_app::commands::reports"); }

std::optional<std::filesystem::path> report_dialog_folder() {
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents && *documents) {
        return std::filesystem::path(documents);
    }
    if (const char* home = g_get_home_dir(); home && *home) return std::filesystem::path(home);
    return std::nullopt;
}

// The tools of one export run on a pool thread: now, the platform dialog, the font tools.
template <class Body>
auto run_export(const StatePtr& state, Body body) {
    rure::reports::fonts::ProcessRunner font_tools;
    const reports::ExportTools tools{
        core::time::UtcDateTime::now(),
        [&state](const reports::SaveRequest& request) { return reports::pick_save_path(*state, request); },
        &font_tools};
    return body(*state, tools);
}

}  // namespace

std::optional<std::filesystem::path> reports::pick_save_path(const state::AppState& state,
                                                            const SaveRequest& request) {
    const auto& app = state.app_handle();
    if (!app) {
        report_dialog_log()->warn("save dialog: no application to show it");
        return std::nullopt;
    }
    if (app->on_main_thread()) {
        report_dialog_log()->error("save dialog: asked for on the main thread, which it would block");
        return std::nullopt;
    }
    // Without a parent the panel owns the dialog: it stays open while the dialog has the focus.
    const std::shared_ptr<surface::Surface> held = request.parent ? nullptr : surface::Surface::get();
    if (held) surface::panel::dispatch(*held, surface::panel_input::Modal{+1});

    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    std::future<std::optional<std::filesystem::path>> chosen = answer->get_future();
    // The task holds the only promise: dropped once the application is gone, it breaks it.
    app->post_to_app([request, answer = std::move(answer)](webview::Application& on) {
        webview::dialog::FileOptions options;
        options.title = request.title;
        options.file_name = request.file_name;
        options.filters.push_back(webview::dialog::extension_filter(request.filter_name, request.extensions));
        options.directory = report_dialog_folder();
        webview::Window* parent = on.window(request.parent.value_or(std::string(surface::kPanelWindowLabel)));
        if (parent != nullptr && !parent->is_visible()) parent = nullptr;
        webview::dialog::save_file(parent, options,
                                   [answer](std::optional<std::filesystem::path> path) { answer->set_value(std::move(path)); });
    });
    std::optional<std::filesystem::path> path;
    try {
        path = chosen.get();
    } catch (const std::future_error&) {
        // The application ended before the dialog answered.
        path = std::nullopt;
    }
    if (held) surface::panel::dispatch(*held, surface::panel_input::Modal{-1});
    return path;
}

namespace entries {

void get_report(Call& call) {
    auto query = call.arg<ipc::ReportQuery>(0);
    run_blocking(
        call.state(),
        [query = std::move(query)](const StatePtr& state) {
            return reports::get_report(*state, query, core::time::UtcDateTime::now());
        },
        answer_later<ipc::ReportData>(call));
}

void export_csv(Call& call) {
    const auto period = call.arg<ipc::Period>(0);
    run_blocking(
        call.state(),
        [period](const StatePtr& state) {
            return run_export(state, [period](const state::AppState& s, const reports::ExportTools& tools) {
                return reports::export_csv(s, period, tools);
            });
        },
        answer_later<ipc::SavedPathResult>(call));
}

void export_report_csv(Call& call) {
    auto query = call.arg<ipc::ReportQuery>(0);
    run_blocking(
        call.state(),
        [query = std::move(query)](const StatePtr& state) {
            return run_export(state, [&query](const state::AppState& s, const reports::ExportTools& tools) {
                return reports::export_report_csv(s, query, tools);
            });
        },
        answer_later<ipc::SavedPathResult>(call));
}

void export_timesheet_pdf(Call& call) {
    auto client_id = call.arg<std::string>(0);
    auto query = call.arg<ipc::ReportQuery>(1);
    run_blocking(
        call.state(),
        [client_id = std::move(client_id), query = std::move(query)](const StatePtr& state) {
            return run_export(state, [&](const state::AppState& s, const reports::ExportTools& tools) {
                return reports::export_timesheet_pdf(s, client_id, query, tools);
            });
        },
        answer_later<ipc::SavedPathResult>(call));
}

}  // namespace entries

}  // namespace rure::app::commands
