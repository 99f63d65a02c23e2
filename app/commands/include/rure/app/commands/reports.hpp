// The reports page's commands: the report of a query, and the exports of entries as CSV and
// of one client's timesheet as PDF, each placed by the user with a native save dialog. The
// bodies run on the blocking pool; the save dialog is shown on the GTK main thread while the
// pool thread waits for the answer. An export is written to a temporary file in the chosen
// folder, synced and renamed over the target, so a failed export leaves no truncated file and
// keeps the file it would have replaced; a target that is a link is replaced behind the link.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/reports.hpp>
#include <rure/app/ipc/views/results.hpp>
#include <rure/core/time.hpp>
#include <rure/reports/fonts.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands::reports {

using core::time::UtcDateTime;

// What the save dialog is asked to show.
struct SaveRequest {
    std::optional<std::string> parent;  // window label; none: the panel (which is held open meanwhile)
    std::string title;
    std::string file_name;
    std::string filter_name;
    std::vector<std::string> extensions;
    bool operator==(const SaveRequest&) const = default;
};

// Asks for a target path; nothing when the user cancelled or chose no local file.
using SaveDialog = std::function<std::optional<std::filesystem::path>(const SaveRequest&)>;

// The platform's save dialog, shown on the main thread of the state's application while the
// calling thread waits; it starts in the user's documents folder (else home). Without a
// parent label the panel is held open while the dialog is up. Never call it on the main
// thread: it answers nothing there (and logs why).
std::optional<std::filesystem::path> pick_save_path(const state::AppState& state, const SaveRequest& request);

// What an export uses besides the state: the instant it runs at, the dialog, and the runner of
// the font tools.
struct ExportTools {
    UtcDateTime now;
    SaveDialog save;
    rure::reports::fonts::CommandRunner* font_tools = nullptr;  // none: no fallback fonts are searched
};

BodyResult<ipc::ReportData> get_report(const state::AppState& state, const ipc::ReportQuery& query, UtcDateTime now);

BodyResult<ipc::SavedPathResult> export_csv(const state::AppState& state, ipc::Period period, const ExportTools& tools);

BodyResult<ipc::SavedPathResult> export_report_csv(const state::AppState& state, const ipc::ReportQuery& query,
                                                   const ExportTools& tools);

BodyResult<ipc::SavedPathResult> export_timesheet_pdf(const state::AppState& state, const std::string& client_id,
                                                      const ipc::ReportQuery& query, const ExportTools& tools);

// The dialog title of the timesheet: its UI text without trailing "…" and blanks.
std::string timesheet_dialog_title(std::string_view text);

}  // namespace rure::app::commands::reports
