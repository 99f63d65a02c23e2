#include <rure/reports/csv.hpp>

#include <array>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_texts.hpp"
#include "test_support.hpp"

namespace {

using namespace rure::reports;
using csv::CsvRow;
using test_support::TableTexts;

DisplayLocale loc(std::string tag, HourCycle cycle = HourCycle::h23) { return DisplayLocale{std::move(tag), cycle, 2}; }
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi) { return LocalDateTime::at(Date{y, mo, d}, h, mi); }

const LocalDateTime kNow = at(2024, 3, 5, 14, 7);
constexpr std::string_view kBom = "\xEF\xBB\xBF";

CsvRow row(std::optional<std::string> client, double earnings = 0.0) {
    CsvRow r;
    r.currency = "EUR";
    r.client = std::move(client);
    r.project = "Website";
    r.description = "Design";
    r.raw_minutes = 90;
    r.billed_minutes = 90;
    r.hourly_rate = 57;
    r.earnings = earnings;
    r.start = at(2024, 3, 4, 9, 0);
    r.end = at(2024, 3, 4, 10, 30);
    r.billable = true;
    return r;
}

// The body lines (header and rows) of a file without its byte-order mark.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = kBom.size();
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(CsvExport, GermanFileReadsBackWithPythonsCsvModule) {
    if (!test_support::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    std::vector<CsvRow> rows = {row("=SUM(A1)", 85.5), row("Müller \"Bau\"; GmbH", 12)};
    rows[0].notes = "a\r\nb\nc";
    rows[1].start = at(2024, 3, 1, 8, 0);
    const std::string text = csv::entries_csv(rows, kNow, loc("de-DE"), TableTexts("de"));
    ASSERT_TRUE(text.starts_with(kBom));
    EXPECT_EQ(text.find('\r'), std::string::npos);

    test_support::TempDir dir;
    test_support::write_file(dir / "export.csv", text);
    const std::string script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    for r in csv.reader(f, delimiter=';'): print(json.dumps(r))\n";
    const auto out = test_support::tool("python3", {"-c", script, (dir / "export.csv").string()});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 3u);
    using Row = std::vector<std::string>;
    EXPECT_EQ(nlohmann::json::parse((*out)[0]).get<Row>(),
              (Row{"Datum", "Kunde", "Projekt", "Beschreibung", "Notizen", "Abrechenbar", "Währung", "Startzeit",
                   "Endzeit", "Rohminuten", "Abgerechnete Minuten", "Stundensatz", "Betrag"}));
    // Ordered by start: the 1 March row first.
    EXPECT_EQ(nlohmann::json::parse((*out)[1]).get<Row>(),
              (Row{"01.03.24, 08:00", "Müller \"Bau\"; GmbH", "Website", "Design", "", "Ja", "EUR", "08:00", "10:30",
                   "90", "90", "57,00", "12,00"}));
    EXPECT_EQ(nlohmann::json::parse((*out)[2]).get<Row>(),
              (Row{"04.03.24, 09:00", "'=SUM(A1)", "Website", "Design", "a b c", "Ja", "EUR", "09:00", "10:30", "90",
                   "90", "57,00", "85,50"}));
}

TEST(CsvExport, EnglishUsesCommasAndQuotesDatesThatHoldThem) {
    const std::string text = csv::entries_csv(std::vector<CsvRow>{row("ACME", 85.5)}, kNow, loc("en", HourCycle::h12),
                                              TableTexts("en"));
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Date,Client,Project,Description,Notes,Billable,Currency,Start Time,End Time,Raw Minutes,Billed "
              "Minutes,Hourly Rate,Earnings");
    EXPECT_EQ(lines[1], "\"3/4/24, 9:00\u202FAM\",ACME,Website,Design,,Yes,EUR,9:00\u202FAM,10:30\u202FAM,90,90,57.00,85.50");
}

TEST(CsvExport, BillableFlagAndMinutesLandInTheirOwnColumns) {
    CsvRow billed = row("ACME", 85.5);
    billed.raw_minutes = 83;
    billed.billed_minutes = 90;
    CsvRow unbilled = row("Zeta");
    unbilled.start = at(2024, 3, 4, 11, 0);
    unbilled.end = at(2024, 3, 4, 11, 15);
    unbilled.billable = false;
    unbilled.raw_minutes = 7;
    unbilled.billed_minutes = 15;
    const std::vector<CsvRow> rows = {billed, unbilled};
    const std::pair<std::string_view, std::array<std::string_view, 2>> cases[] = {
        {"en", {",Yes,EUR,09:00,10:30,83,90,57.00,85.50", ",No,EUR,11:00,11:15,7,15,57.00,0.00"}},
        {"de", {";Ja;EUR;09:00;10:30;83;90;57,00;85,50", ";Nein;EUR;11:00;11:15;7;15;57,00;0,00"}},
    };
    for (const auto& [language, tails] : cases) {
        const auto lines =
            lines_of(csv::entries_csv(rows, kNow, loc(std::string(language)), TableTexts(std::string(language))));
        ASSERT_EQ(lines.size(), 3u) << language;
        for (std::size_t i = 0; i < tails.size(); ++i)
            EXPECT_TRUE(lines[i + 1].ends_with(tails[i])) << language << " → " << lines[i + 1];
    }
}

TEST(CsvExport, TextFieldsAreGuardedAndEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"=SUM(A1)", "'=SUM(A1)"},  {"-5", "'-5"},          {"+1", "'+1"},       {"@x", "'@x"},
        {"\tx", "'\tx"},            {"\rx", "\"'\rx\""},    {" x", " x"},        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"it's", "it's"}, {"a;b", "a;b"},
        // Markup, emoji sequences and right-to-left text are plain text here.
        {"<b>&amp;</b>", "<b>&amp;</b>"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467 \u05E9\u05DC", "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u05E9\u05DC"},
        // The file says it is UTF-8: each stored byte that is none is written as U+FFFD.
        {"M\xFCller", "M\uFFFDller"}, {"ab\xE2\x82", "ab\uFFFD\uFFFD"}, {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& [name, written] : cases) {
        const auto lines = lines_of(csv::entries_csv(std::vector<CsvRow>{row(name)}, kNow, loc("en"), TableTexts("en")));
        ASSERT_EQ(lines.size(), 2u) << name;
        const std::string expected_start = "\"3/4/24, 09:00\"," + written + ",";
        EXPECT_TRUE(lines[1].starts_with(expected_start)) << name << " → " << lines[1];
    }
    // The currency column is text from the catalog too: the same guard holds there.
    for (const auto& [code, written] : cases) {
        CsvRow r = row("ACME");
        r.currency = code;
        const auto lines = lines_of(csv::entries_csv(std::vector<CsvRow>{r}, kNow, loc("en"), TableTexts("en")));
        ASSERT_EQ(lines.size(), 2u) << code;
        EXPECT_NE(lines[1].find(",Yes," + written + ","), std::string::npos) << code << " → " << lines[1];
    }
    // Project, description and notes get the same guard; notes lose their line breaks first,
    // so a leading carriage return there is a blank and needs none.
    struct Column {
        std::string_view what;
        void (*set)(CsvRow&, const std::string&);
        std::string before, after;
    };
    const Column columns[] = {
        {"project", [](CsvRow& r, const std::string& v) { r.project = v; }, "ACME,", ",Design,,Yes,"},
        {"description", [](CsvRow& r, const std::string& v) { r.description = v; }, "ACME,Website,", ",,Yes,"},
        {"notes", [](CsvRow& r, const std::string& v) { r.notes = v; }, "ACME,Website,Design,", ",Yes,"},
    };
    const TableTexts english("en");
    for (const Column& column : columns) {
        for (const auto& [text, written] : cases) {
            CsvRow r = row("ACME");
            column.set(r, text);
            const std::string expected = column.what == "notes" && text == "\rx" ? " x" : written;
            const auto lines = lines_of(csv::entries_csv(std::vector<CsvRow>{r}, kNow, loc("en"), english));
            ASSERT_EQ(lines.size(), 2u) << column.what << " " << text;
            EXPECT_TRUE(lines[1].starts_with("\"3/4/24, 09:00\"," + column.before + expected + column.after))
                << column.what << " " << text << " → " << lines[1];
        }
    }
}

TEST(CsvExport, MissingValuesRunningEntriesAndOrder) {
    CsvRow unknown = row(std::nullopt);
    unknown.project.reset();
    unknown.description = "line\nbreak";
    CsvRow running = row("Running");
    running.end.reset();
    running.start = at(2024, 3, 5, 13, 0);
    CsvRow undated = row("Undated");
    undated.start.reset();
    undated.end.reset();
    CsvRow same_start = row("Second");
    const std::vector<CsvRow> rows = {unknown, running, undated, same_start};
    const auto lines = lines_of(csv::entries_csv(rows, kNow, loc("de"), TableTexts("en")));
    ASSERT_EQ(lines.size(), 6u);  // header, four rows, one line break inside a quoted field
    EXPECT_TRUE(lines[1].starts_with("05.03.24, 14:07;Undated;")) << lines[1];
    EXPECT_TRUE(lines[1].find(";14:07;14:07;") != std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "04.03.24, 09:00;Unknown Client;Unknown Project;\"line");
    EXPECT_TRUE(lines[3].starts_with("break\";;Yes;EUR;09:00;10:30;")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("04.03.24, 09:00;Second;")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("05.03.24, 13:00;Running;")) << lines[5];
    EXPECT_TRUE(lines[5].find(";13:00;14:07;") != std::string::npos) << lines[5];
}

// The night the clocks go back (Berlin, 26 October 2025) shows 02:00 to 03:00 twice: 02:40 in
// summer time comes before 02:10 in winter time, as the rows' instants say.
TEST(CsvExport, RowsOfTheRepeatedHourFollowTheirInstants) {
    const auto utc = [](unsigned h, unsigned mi) { return rure::core::time::UtcDateTime::from_ymd_hms(2025, 10, 26, h, mi, 0).value(); };
    CsvRow winter = row("Winter");
    winter.start = at(2025, 10, 26, 2, 10);
    winter.end = at(2025, 10, 26, 2, 20);
    winter.start_instant = utc(1, 10);
    CsvRow summer = row("Summer");
    summer.start = at(2025, 10, 26, 2, 40);
    summer.end = at(2025, 10, 26, 2, 50);
    summer.start_instant = utc(0, 40);
    CsvRow later = row("Later");
    later.start = at(2025, 10, 26, 2, 30);
    later.end = at(2025, 10, 26, 2, 35);
    later.start_instant = utc(1, 30);
    CsvRow undated = row("Undated");
    undated.start.reset();
    for (const auto& rows : {std::vector<CsvRow>{winter, later, summer, undated},
                             std::vector<CsvRow>{undated, summer, later, winter}}) {
        const auto lines = lines_of(csv::entries_csv(rows, kNow, loc("de"), TableTexts("en")));
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_TRUE(lines[1].starts_with("05.03.24, 14:07;Undated;")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("26.10.25, 02:40;Summer;")) << lines[2];
        EXPECT_TRUE(lines[3].starts_with("26.10.25, 02:10;Winter;")) << lines[3];
        EXPECT_TRUE(lines[3].find(";02:10;02:20;") != std::string::npos) << lines[3];
        EXPECT_TRUE(lines[4].starts_with("26.10.25, 02:30;Later;")) << lines[4];
    }
}

TEST(CsvExport, NoRowsGiveTheMarkAndTheHeader) {
    const std::string text = csv::entries_csv({}, kNow, loc("de"), TableTexts("de"));
    EXPECT_EQ(text, std::string(kBom) +
                        "Datum;Kunde;Projekt;Beschreibung;Notizen;Abrechenbar;Währung;Startzeit;Endzeit;Rohminuten;"
                        "Abgerechnete Minuten;Stundensatz;Betrag\n");
}

TEST(CsvExport, AmountsHaveTwoDecimalsAndTheLocalesSeparator) {
    const std::pair<double, std::string_view> cases[] = {
        {85.5, "85,50"}, {0.125, "0,12"}, {0.375, "0,38"}, {-3.5, "-3,50"}, {1234567.891, "1234567,89"}, {0, "0,00"},
        // A negative amount that rounds to zero is zero, without a minus sign.
        {-0.001, "0,00"}, {-0.0, "0,00"}, {-0.004, "0,00"}, {-0.006, "-0,01"}};
    for (const auto& [amount, expected] : cases) {
        const auto lines = lines_of(csv::entries_csv(std::vector<CsvRow>{row("A", amount)}, kNow, loc("de"), TableTexts("de")));
        EXPECT_TRUE(lines[1].ends_with(";57,00;" + std::string(expected))) << amount << " → " << lines[1];
    }
    const auto cv = lines_of(csv::entries_csv(std::vector<CsvRow>{row("A", 1.5)}, kNow, loc("pt-CV"), TableTexts("en")));
    EXPECT_TRUE(cv[1].ends_with(",57$00,1$50")) << cv[1];
}

TEST(CsvFileName, PeriodLabelAndLocalDateWithSafeCharacters) {
    EXPECT_EQ(csv::export_file_name(ReportPeriod::this_month, kNow, loc("de")),
              "time_entries_This_month_05.03.24, 14.07.csv");
    EXPECT_EQ(csv::export_file_name(ReportPeriod::this_month, kNow, loc("en", HourCycle::h12)),
              "time_entries_This_month_3-5-24, 2.07\u202FPM.csv");
    EXPECT_EQ(csv::export_file_name(ReportPeriod::all_time, kNow, loc("fi")), "time_entries_All_time_5.3.2024 klo 14.07.csv");
    const std::pair<ReportPeriod, std::string_view> labels[] = {
        {ReportPeriod::this_week, "This week"}, {ReportPeriod::last_week, "Last week"},
        {ReportPeriod::this_month, "This month"}, {ReportPeriod::last_month, "Last month"},
        {ReportPeriod::this_year, "This year"}, {ReportPeriod::custom, "Custom"}, {ReportPeriod::all_time, "All time"}};
    for (const auto& [period, label] : labels) EXPECT_EQ(period_label(period), label);
}

}  // namespace
