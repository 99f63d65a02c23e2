// The bodies of the report and export commands: read now and the calendar once, load what the
// figures need, build them in the catalog scope, and for the exports ask for the target path
// and write the file beside it first (temporary file, sync, rename).
#include <rerud/base/log.hpp>
#include <rure/app/commands/reports.hpp>
#include <rure/app/services/pricing.hpp>
#include <rure/app/services/reports.hpp>
#include <rure/app/services/reports_export.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/errors.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/text.hpp>
#include <rure/reports/export.hpp>
#include <rure/storage/backup/files.hpp>

namespace rure::app::commands::reports {

namespace cal = core::calc::calendar;
namespace svc = services::reports;

namespace {

auto report_log() { return rerud::base::log::get("rure_app::commands::reports"); }

// Everything an export reads once at its start.
struct ExportContext {
    std::string language;
    core::calc::TextLookup lookup;
    cal::LocalCalendar calendar;
    services::PricingCatalog catalog;
};

BodyResult<ExportContext> export_context(const state::AppState& state) {
    const auto settings = state.settings();
    ExportContext context{state.ui_language(), state.texts(settings), snapshot::user_calendar(state), {}};
    const auto billing = state.billing();
    auto catalog = services::load_pricing_catalog(state.store(), {billing.currency_code, billing.rule});
    if (!catalog) return body_error(store_error_message(state, context.language, catalog.error()));
    context.catalog = std::move(*catalog);
    return context;
}

// Writes the bytes through a temporary file beside the target; the error text of the failure.
// A chosen link is followed: the file behind it is replaced and the link stays. The file is
// for others to read as well, as the umask and a replaced file's mode allow.
std::optional<std::error_code> write_export(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto written = storage::backup::write_file_atomically(core::file_behind(path), bytes,
                                                          storage::backup::FileAccess::document);
    if (!written) return written.error();
    return std::nullopt;
}

// The path as the web UI gets it: invalid UTF-8 bytes become U+FFFD.
std::string report_path_text(const std::filesystem::path& path) {
    return core::text::to_valid_utf8(path.native());
}

std::span<const std::uint8_t> report_bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The CSV export of already loaded entries: rows, text, file name, dialog, write. The entries
// and rows are let go as soon as the text is built: the dialog stays open for as long as the
// user likes, and an all-time export holds many times its text in them.
BodyResult<ipc::SavedPathResult> save_entries_csv(const state::AppState& state, const ExportContext& context,
                                                  std::vector<core::TimeEntry> entries, ipc::Period period,
                                                  std::optional<std::string> parent, std::string_view success_line,
                                                  const ExportTools& tools) {
    const auto locale = core::locale::with_system_region(state.services().locale, context.language);
    const auto local_now = cal::to_local(context.calendar, tools.now);
    const rure::reports::LookupTexts texts(context.lookup);
    std::size_t row_count = 0;
    std::string csv;
    {
        const auto rows = svc::collect_csv_rows(context.catalog, entries, context.calendar, tools.now);
        std::vector<core::TimeEntry>().swap(entries);
        row_count = rows.size();
        csv = rure::reports::csv::entries_csv(rows, local_now, locale, texts);
    }
    SaveRequest request{std::move(parent), texts.text("menubar.export.title"),
                        rure::reports::csv::export_file_name(svc::report_period(period), local_now, locale), "CSV",
                        {"csv"}};
    const auto path = tools.save ? tools.save(request) : std::nullopt;
    if (!path) return ipc::SavedPathResult{};
    if (const auto failed = write_export(*path, report_bytes_of(csv))) {
        report_log()->error("Error writing CSV file: {}", failed->message());
        return body_error(rure::reports::export_error_message(texts, *failed));
    }
    report_log()->info(fmt::runtime(success_line), row_count, report_path_text(*path));
    return ipc::SavedPathResult{report_path_text(*path)};
}

}  // namespace

std::string timesheet_dialog_title(std::string_view text) {
    constexpr std::string_view ellipsis = "\u2026";
    while (true) {
        text = core::text::trim_end(text);
        if (!text.ends_with(ellipsis)) return std::string(text);
        text.remove_suffix(ellipsis.size());
    }
}

BodyResult<ipc::ReportData> get_report(const state::AppState& state, const ipc::ReportQuery& query, UtcDateTime now) {
    const cal::LocalCalendar calendar = snapshot::user_calendar(state);
    const ipc::DateRange range = svc::query_range(query, calendar, now);
    auto inputs = svc::load_report_inputs(state.store(), query, range, calendar, now);
    if (!inputs) return body_error(store_error_message(state, inputs.error()));
    const auto billing = state.billing();
    auto catalog = services::load_pricing_catalog(state.store(), {billing.currency_code, billing.rule});
    if (!catalog) return body_error(store_error_message(state, catalog.error()));
    const auto lookup = state.texts(state.settings());
    return svc::collect_report_rows(*catalog, query, range, *inputs, calendar, now, lookup);
}

BodyResult<ipc::SavedPathResult> export_csv(const state::AppState& state, ipc::Period period, const ExportTools& tools) {
    const cal::LocalCalendar calendar = snapshot::user_calendar(state);
    auto entries = svc::load_range_entries(state.store(), services::preset_range(period, calendar, tools.now));
    if (!entries) return body_error(store_error_message(state, entries.error()));
    auto context = export_context(state);
    if (!context) return body_error(context.error());
    return save_entries_csv(state, *context, std::move(*entries), period, std::nullopt,
                            "CSV exported successfully ({} entries) \u2192 {}", tools);
}

BodyResult<ipc::SavedPathResult> export_report_csv(const state::AppState& state, const ipc::ReportQuery& query,
                                                   const ExportTools& tools) {
    const cal::LocalCalendar calendar = snapshot::user_calendar(state);
    auto entries = svc::load_range_entries(state.store(), svc::query_range(query, calendar, tools.now));
    if (!entries) return body_error(store_error_message(state, entries.error()));
    auto context = export_context(state);
    if (!context) return body_error(context.error());
    auto selected = svc::filter_by_client(std::move(*entries), query.client_id);
    return save_entries_csv(state, *context, std::move(selected), query.period, std::string("main"),
                            "report CSV exported ({} entries) \u2192 {}", tools);
}

BodyResult<ipc::SavedPathResult> export_timesheet_pdf(const state::AppState& state, const std::string& client_id,
                                                      const ipc::ReportQuery& query, const ExportTools& tools) {
    const cal::LocalCalendar calendar = snapshot::user_calendar(state);
    const ipc::DateRange range = svc::query_range(query, calendar, tools.now);
    auto entries = svc::load_range_entries(state.store(), range);
    if (!entries) return body_error(store_error_message(state, entries.error()));
    auto context = export_context(state);
    if (!context) return body_error(context.error());

    auto sheet =
        svc::collect_timesheet_rows(context->catalog, client_id, range, *entries, calendar, context->lookup, tools.now);
    // The range holds every client's entries; the sheet has what the file shows.
    std::vector<core::TimeEntry>().swap(*entries);
    if (!sheet) {
        report_log()->warn("timesheet export: client {} not found", client_id);
        return ipc::SavedPathResult{};
    }
    const auto locale = core::locale::with_system_region(state.services().locale, context->language);
    std::vector<std::string> descriptions;
    descriptions.reserve(sheet->rows.size());
    for (const auto& row : sheet->rows) descriptions.push_back(row.description);
    const auto scripts = svc::scripts_for_text(sheet->client_name, descriptions, locale.locale);
    std::vector<std::string>().swap(descriptions);
    std::vector<rure::reports::text::FallbackFont> fonts;
    if (!scripts.empty() && tools.font_tools) fonts = rure::reports::fonts::system_fallback_fonts(scripts, *tools.font_tools);

    const rure::reports::LookupTexts texts(context->lookup);
    const auto today = cal::to_local(calendar, tools.now).date;
    auto pdf = rure::reports::render_pdf_with_font_fallback(*sheet, locale, texts, today, fonts);
    if (!pdf) {
        report_log()->error("Beleg-Export: PDF-Renderer lieferte keine Daten: {}", pdf.error().text());
        return body_error(rure::reports::pdf_export_error_message(texts, pdf.error()));
    }
    SaveRequest request{std::string("main"), timesheet_dialog_title(texts.text("reports.timesheet.export")),
                        rure::reports::pdf::timesheet_file_name(sheet->client_name, sheet->period_start), "PDF",
                        {"pdf"}};
    // Only the bytes are written once the user has chosen, however long the dialog stays open.
    const std::size_t line_count = sheet->rows.size();
    sheet.reset();
    std::vector<rure::reports::text::FallbackFont>().swap(fonts);
    const auto path = tools.save ? tools.save(request) : std::nullopt;
    if (!path) return ipc::SavedPathResult{};
    if (const auto failed = write_export(*path, *pdf)) {
        report_log()->error("Beleg-Export fehlgeschlagen: {}", failed->message());
        return body_error(rure::reports::export_error_message(texts, *failed));
    }
    report_log()->info("timesheet PDF exported ({} lines, {} bytes) \u2192 {}", line_count, pdf->size(),
                       report_path_text(*path));
    return ipc::SavedPathResult{report_path_text(*path)};
}

}  // namespace rure::app::commands::reports
