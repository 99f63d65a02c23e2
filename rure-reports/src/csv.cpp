#include <rure/reports/csv.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include <rure/core/text.hpp>

#include "detail/strings.hpp"

namespace rure::reports {

std::string_view period_label(ReportPeriod period) noexcept {
    switch (period) {
        case ReportPeriod::this_week: return "This week";
        case ReportPeriod::last_week: return "Last week";
        case ReportPeriod::this_month: return "This month";
        case ReportPeriod::last_month: return "Last month";
        case ReportPeriod::this_year: return "This year";
        case ReportPeriod::custom: return "Custom";
        case ReportPeriod::all_time: return "All time";
    }
    return "Custom";
}

}  // namespace rure::reports

namespace rure::reports::csv {
namespace {

constexpr std::array<std::string_view, 13> kHeaderKeys = {
    "menubar.export.column.date",        "menubar.export.column.client",      "menubar.export.column.project",
    "menubar.export.column.description", "menubar.export.column.notes",       "menubar.export.column.billable",
    "menubar.export.column.currency",    "menubar.export.column.startTime",   "menubar.export.column.endTime",
    "menubar.export.column.rawMinutes",  "menubar.export.column.billedMinutes", "menubar.export.column.hourlyRate",
    "menubar.export.column.earnings"};

// Quoted when it holds the separator, a double quote or a line break; quotes doubled.
void append_escaped(std::string& out, std::string_view value, char separator) {
    const bool quote = value.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string_view::npos;
    if (!quote) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// A text a spreadsheet could read as a formula gets an apostrophe in front. Names and notes
// come from the store, which may hold bytes that are no UTF-8; the file says it is UTF-8 (its
// byte order mark), so each such byte is written as U+FFFD rather than breaking the import.
void append_text_field(std::string& out, std::string_view stored, char separator) {
    std::string repaired;
    if (!core::text::is_valid_utf8(stored)) repaired = core::text::to_valid_utf8(stored);
    const std::string_view value = repaired.empty() ? stored : std::string_view(repaired);
    if (!value.empty() && std::string_view("+-=@\t\r").find(value.front()) != std::string_view::npos) {
        std::string guarded = "'";
        guarded.append(value);
        append_escaped(out, guarded, separator);
        return;
    }
    append_escaped(out, value, separator);
}

// Exactly two decimals, correctly rounded (ties to even), no grouping; "." replaced by the
// locale's decimal separator. A negative amount that rounds to zero is written as zero.
std::string amount_text(double value, std::string_view decimal) {
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    std::string out(buf, result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - buf) : 0);
    if (out == "-0.00") out.erase(0, 1);
    if (decimal != ".") detail::replace_all(out, ".", decimal);
    return out;
}

}  // namespace

std::string entries_csv(std::span<const CsvRow> rows, const LocalDateTime& now, const DisplayLocale& locale,
                        const ReportTexts& texts) {
    const LocaleData& record = resolve_locale(locale.locale);
    const char sep = record.decimal == "," ? ';' : ',';
    const std::string_view time_pattern_text = time_pattern(record, locale.hour_cycle);
    auto time_text = [&](const LocalDateTime& t) {
        return format_pattern(time_pattern_text, t.date, t.seconds_of_day, record.day_periods);
    };

    std::string out = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < kHeaderKeys.size(); ++i) {
        if (i > 0) out.push_back(sep);
        append_escaped(out, texts.text(kHeaderKeys[i]), sep);
    }
    out.push_back('\n');

    const std::string unknown_client = texts.text("reports.unknownClient");
    const std::string unknown_project = texts.text("reports.unknownProject");
    const std::string yes = texts.text("menubar.export.value.yes");
    const std::string no = texts.text("menubar.export.value.no");

    std::vector<const CsvRow*> ordered;
    ordered.reserve(rows.size());
    for (const CsvRow& row : rows) ordered.push_back(&row);
    std::stable_sort(ordered.begin(), ordered.end(), [](const CsvRow* a, const CsvRow* b) {
        if (a->start && b->start && a->start_instant && b->start_instant) return *a->start_instant < *b->start_instant;
        return a->start < b->start;
    });

    for (const CsvRow* row : ordered) {
        const LocalDateTime start = row->start.value_or(now);
        const LocalDateTime end = row->end.value_or(now);
        append_escaped(out, format_date_time(start, locale), sep);
        out.push_back(sep);
        append_text_field(out, row->client ? *row->client : unknown_client, sep);
        out.push_back(sep);
        append_text_field(out, row->project ? *row->project : unknown_project, sep);
        out.push_back(sep);
        append_text_field(out, row->description.value_or(""), sep);
        out.push_back(sep);
        append_text_field(out, detail::one_line(row->notes.value_or("")), sep);
        out.push_back(sep);
        append_escaped(out, row->billable ? yes : no, sep);
        out.push_back(sep);
        append_text_field(out, row->currency, sep);
        out.push_back(sep);
        append_escaped(out, time_text(start), sep);
        out.push_back(sep);
        append_escaped(out, time_text(end), sep);
        out.push_back(sep);
        fmt::format_to(std::back_inserter(out), "{}{}{}{}", row->raw_minutes, sep, row->billed_minutes, sep);
        append_escaped(out, amount_text(row->hourly_rate, record.decimal), sep);
        out.push_back(sep);
        append_escaped(out, amount_text(row->earnings, record.decimal), sep);
        out.push_back('\n');
    }
    return out;
}

std::string export_file_name(ReportPeriod period, const LocalDateTime& now, const DisplayLocale& locale) {
    std::string label(period_label(period));
    std::replace(label.begin(), label.end(), ' ', '_');
    std::string date = format_date_time(now, locale);
    for (char& c : date) {
        if (std::string_view("\"*/<>?\\|").find(c) != std::string_view::npos) c = '-';
        else if (c == ':') c = '.';
    }
    return "time_entries_" + label + "_" + date + ".csv";
}

}  // namespace rure::reports::csv
