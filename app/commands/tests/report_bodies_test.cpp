// The report and export commands over a real store file: the German CSV read back with
// Python's csv module, the proposed names and dialog requests, cancelled dialogs, a target
// that cannot be written, the modes the written files get, the client filter, the PDF
// timesheet checked with poppler's tools and the font tools it runs (or does not), and the
// calls through the command frame.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <rure/app/commands/reports.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/storage/backup/files.hpp>

#include "../../services/tests/store_fixture.hpp"
#include "file_size_limit.hpp"
#include "scoped_umask.hpp"
#include "support.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer runtime's, without its header
#endif

namespace rure::app::commands {
namespace {

using core::time::UtcDateTime;
using reports::SaveRequest;
using testing::Json;
namespace fs = std::filesystem;

using services::testing::shell_output;
using services::testing::shell_quote;
using rerud::support::testing::ScopedUmask;

ipc::ReportQuery report_query(ipc::Period period) {
    ipc::ReportQuery query;
    query.period = period;
    return query;
}

// The bytes this program has allocated and not freed: the sanitizer's allocator in a sanitizer
// build, else glibc's main arena (the bodies run on the calling thread here).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::string report_python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Font tools that print nothing and remember what they were asked.
class RecordingFontTools final : public rure::reports::fonts::CommandRunner {
public:
    std::optional<std::vector<std::string>> lines(const std::string& program,
                                                  std::span<const std::string> args) override {
        std::string line = program;
        for (const std::string& a : args) line += " " + a;
        calls.push_back(line);
        return std::nullopt;
    }
    std::vector<std::string> calls;
};

// A dialog that answers with a fixed path (or cancels) and keeps the requests.
struct ScriptedDialog {
    std::optional<fs::path> answer;
    std::vector<SaveRequest> requests;
    reports::SaveDialog dialog() {
        return [this](const SaveRequest& request) {
            requests.push_back(request);
            return answer;
        };
    }
};

class ReportBodies : public ::testing::Test {
protected:
    void SetUp() override {
        state = testing::make_command_state(dir.path(), [](std::string_view language, std::string_view key) {
            return surface::text::text(language, key);
        });
        ASSERT_TRUE(state);
        state->lock()->settings.language = "de";
        state->services().locale = core::locale::LocaleFacts{"de-DE", core::locale::HourCycle::h23, 2};
        state->services().time_zone = core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin")->zone();
    }
    void TearDown() override {
        if (state) state->services().tasks->shutdown(std::chrono::seconds(5));
    }

    void run_sql(const std::string& statements) const {
        const std::string out = shell_output("sqlite3 -batch " + shell_quote((dir.path() / "data" / "rure.sqlite").string()) +
                                             " " + shell_quote(statements) + " 2>&1");
        ASSERT_TRUE(out.empty()) << out;
    }

    void fill() const {
        run_sql(
            "INSERT INTO client (id, name, currency_code, hourly_rate) VALUES ('c1', '=SUM(A1)', 'EUR', 90);"
            "INSERT INTO client (id, name, currency_code, hourly_rate) VALUES ('c2', 'Ærø Café', 'DKK', 600);"
            "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Website');"
            "INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration) VALUES"
            " ('e1', 'c1', 'p1', 'Layout', '2024-03-04 08:00:00.000', '2024-03-04 08:57:00.000', 57),"
            " ('e2', 'c2', NULL, 'Beratung', '2024-03-04 12:00:00.000', '2024-03-04 13:00:00.000', 60),"
            " ('e3', 'c1', 'p1', 'Februar', '2024-02-20 08:00:00.000', '2024-02-20 09:00:00.000', 60);");
    }

    reports::ExportTools tools(ScriptedDialog& dialog, UtcDateTime now = UtcDateTime::from_ymd_hms(2024, 3, 5, 13, 7, 0).value()) {
        return {now, dialog.dialog(), &font_tools};
    }

    testing::CommandTempDir dir;
    std::shared_ptr<state::AppState> state;
    RecordingFontTools font_tools;
};

TEST_F(ReportBodies, GermanCsvReadBackWithPythonsCsvModule) {
    fill();
    ScriptedDialog dialog;
    dialog.answer = dir.path() / "export.csv";
    const auto saved = reports::export_csv(*state, ipc::Period::thisMonth, tools(dialog));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->path, dialog.answer->string());
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0], (SaveRequest{std::nullopt, "Zeiteinträge exportieren",
                                               "time_entries_This_month_05.03.24, 14.07.csv", "CSV", {"csv"}}));

    const std::string script = R"PY(
import csv, json, sys
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    print(json.dumps(list(csv.reader(f, delimiter=";"))))
)PY";
    const Json rows = Json::parse(shell_output(report_python() + " -c " + shell_quote(script) + " " +
                                               shell_quote(dialog.answer->string())));
    ASSERT_EQ(rows.size(), 3u);  // header and the two March entries
    EXPECT_EQ(rows[0][0], "Datum");
    EXPECT_EQ(rows[0][1], "Kunde");
    EXPECT_EQ(rows[0].back(), "Betrag");
    EXPECT_EQ(rows[1][1], "'=SUM(A1)");
    EXPECT_EQ(rows[1].back(), "85,50");  // 57 min at 90
    EXPECT_EQ(rows[2][1], "Ærø Café");
}

// An export is a document for others to read (an accountant, a shared folder): a new one gets
// what the umask leaves, a replaced one keeps the permissions it had. A backup stays private.
TEST_F(ReportBodies, ExportsFollowTheUmaskAndKeepAReplacedFilesModeWhileBackupsStayPrivate) {
    fill();
    const ScopedUmask mask(022);
    enum class Write { csv, pdf, backup };
    struct Case {
        std::string name;
        Write write;
        std::optional<fs::perms> existing;
        unsigned mode;
    };
    const std::vector<Case> cases = {
        {"new.csv", Write::csv, std::nullopt, 0644},
        {"shared.csv", Write::csv, fs::perms(0664), 0664},
        {"private.csv", Write::csv, fs::perms(0600), 0600},
        {"new.pdf", Write::pdf, std::nullopt, 0644},
        {"shared.pdf", Write::pdf, fs::perms(0664), 0664},
        // A set-id or sticky bit of the file replaced is no part of a document written in its place.
        {"setid.csv", Write::csv, fs::perms(06775), 0775},
        {"Rure-2024-03-05.zamtbackup", Write::backup, std::nullopt, 0600},
        {"Rure-2024-03-04.zamtbackup", Write::backup, fs::perms(0664), 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir.path() / c.name;
        if (c.existing) {
            std::ofstream(target) << "old";
            fs::permissions(target, *c.existing);
        }
        ScriptedDialog dialog;
        dialog.answer = target;
        switch (c.write) {
        case Write::csv: {
            const auto saved = reports::export_csv(*state, ipc::Period::thisMonth, tools(dialog));
            ASSERT_TRUE(saved) << saved.error();
            break;
        }
        case Write::pdf: {
            const auto saved = reports::export_timesheet_pdf(*state, "c1", report_query(ipc::Period::thisMonth), tools(dialog));
            ASSERT_TRUE(saved) << saved.error();
            break;
        }
        case Write::backup: {
            const std::uint8_t bytes[] = {'Z', 'A', 'M', 'T'};
            ASSERT_TRUE(storage::backup::write_file_atomically(target, bytes));
            break;
        }
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << fmt::format("{:o}", st.st_mode & 07777);
    }
}

TEST_F(ReportBodies, CancelledAndUnwritableExports) {
    fill();
    ScriptedDialog cancelled;
    const auto none = reports::export_report_csv(*state, report_query(ipc::Period::thisMonth), tools(cancelled));
    ASSERT_TRUE(none);
    EXPECT_EQ(ipc::to_json_text(*none), R"({"path":null})");
    EXPECT_EQ(cancelled.requests.at(0).parent, "main");
    for (const auto& item : fs::directory_iterator(dir.path())) EXPECT_NE(item.path().extension(), ".csv");

    // A folder that does not exist: the UI text with the system's reason, nothing left behind.
    ScriptedDialog nowhere;
    nowhere.answer = dir.path() / "missing" / "export.csv";
    const auto failed = reports::export_csv(*state, ipc::Period::thisMonth, tools(nowhere));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Export fehlgeschlagen: ")) << failed.error();
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    // An existing file is replaced whole.
    ScriptedDialog over;
    over.answer = dir.path() / "old.csv";
    std::ofstream(*over.answer) << std::string(100'000, 'x');
    ASSERT_TRUE(reports::export_csv(*state, ipc::Period::lastMonth, tools(over)));
    std::ifstream in(*over.answer);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find('x'), std::string::npos);
    EXPECT_NE(text.str().find("Februar"), std::string::npos);

    // A name near the system's limit of 255 bytes (a long client name in the proposed name) is
    // still a name the file can have; nothing but the file is left in the folder.
    ScriptedDialog long_name;
    const fs::path folder = dir.path() / "long";
    fs::create_directories(folder);
    long_name.answer = folder / ("Rure-Beleg-" + std::string(200, 'A') + "-\u00c4rger-2024-03-01.csv");
    ASSERT_LE(long_name.answer->filename().native().size(), 255u);
    const auto long_saved = reports::export_csv(*state, ipc::Period::thisMonth, tools(long_name));
    ASSERT_TRUE(long_saved) << long_saved.error();
    EXPECT_TRUE(fs::exists(*long_name.answer));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A folder chosen as the file: the system's reason, the folder as it was.
    ScriptedDialog onto_folder;
    onto_folder.answer = folder;
    const auto refused = reports::export_csv(*state, ipc::Period::thisMonth, tools(onto_folder));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Export fehlgeschlagen: ")) << refused.error();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // The timesheet the same: a folder that does not exist is the UI text, not a saved path.
    ScriptedDialog sheet_nowhere;
    sheet_nowhere.answer = dir.path() / "missing" / "beleg.pdf";
    const auto sheet_failed =
        reports::export_timesheet_pdf(*state, "c1", report_query(ipc::Period::thisMonth), tools(sheet_nowhere));
    ASSERT_FALSE(sheet_failed);
    EXPECT_TRUE(sheet_failed.error().starts_with("Export fehlgeschlagen: ")) << sheet_failed.error();
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// A chosen name that is not UTF-8 (a folder from an older system): the file gets the name as
// chosen, the web UI a text with U+FFFD where the bytes do not read as UTF-8.
TEST_F(ReportBodies, ANameThatIsNotUtf8IsAnsweredAsValidText) {
    fill();
    ScriptedDialog dialog;
    dialog.answer = dir.path() / "Stunden-\xfc.csv";
    const auto saved = reports::export_csv(*state, ipc::Period::thisMonth, tools(dialog));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(fs::exists(*dialog.answer));
    EXPECT_EQ(saved->path, (dir.path() / "Stunden-\uFFFD.csv").string());
}

// A write the system refuses half way (here the file-size limit stands in for a full disk):
// the export answers with the reason, the earlier file stays as it was and no part is left.
TEST_F(ReportBodies, AWriteThatFailsHalfWayIsAnErrorAndKeepsTheOldFile) {
    fill();
    const fs::path folder = dir.path() / "full";
    fs::create_directories(folder);
    ScriptedDialog dialog;
    dialog.answer = folder / "export.csv";
    std::ofstream(*dialog.answer) << "old";

    const auto failed = [&] {
        const rerud::support::testing::FileSizeLimit limit(64);  // the header alone is longer
        return reports::export_csv(*state, ipc::Period::thisMonth, tools(dialog));
    }();

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Export fehlgeschlagen: " + std::make_error_code(std::errc::file_too_large).message());
    std::ifstream in(*dialog.answer);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A chosen file that is a link (a synced folder's file linked into the documents folder): the
// export lands in the file behind it and the link stays a link, as with any program that
// opens the file for writing.
TEST_F(ReportBodies, AnExportOverALinkWritesTheFileBehindIt) {
    fill();
    const fs::path synced = dir.path() / "synced";
    fs::create_directories(synced);
    const fs::path behind = synced / "stunden.csv";
    std::ofstream(behind) << "old";
    ScriptedDialog dialog;
    dialog.answer = dir.path() / "stunden.csv";
    fs::create_symlink(behind, *dialog.answer);

    const auto saved = reports::export_csv(*state, ipc::Period::thisMonth, tools(dialog));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->path, dialog.answer->string());
    EXPECT_TRUE(fs::is_symlink(*dialog.answer));
    std::ifstream in(behind);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Layout"), std::string::npos) << text.str();
    EXPECT_EQ(std::distance(fs::directory_iterator(synced), fs::directory_iterator()), 1);
}

TEST_F(ReportBodies, ReportCsvFollowsTheQuerysClientIgnoringCase) {
    fill();
    ScriptedDialog dialog;
    dialog.answer = dir.path() / "c1.csv";
    ipc::ReportQuery query;
    query.period = ipc::Period::custom;
    query.custom_start = core::time::Date::from_ymd(2024, 2, 1);
    query.custom_end = core::time::Date::from_ymd(2024, 3, 31);
    query.client_id = "C1";
    ASSERT_TRUE(reports::export_report_csv(*state, query, tools(dialog)));
    EXPECT_EQ(dialog.requests.at(0).file_name, "time_entries_Custom_05.03.24, 14.07.csv");
    std::ifstream in(*dialog.answer);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Februar"), std::string::npos);
    EXPECT_NE(text.str().find("Layout"), std::string::npos);
    EXPECT_EQ(text.str().find("Beratung"), std::string::npos);
}

TEST_F(ReportBodies, TimesheetPdfWithPopplersTools) {
    if (shell_output("command -v pdfinfo").empty()) GTEST_SKIP() << "poppler-utils missing";
    fill();
    std::string rows;
    for (int i = 0; i < 28; ++i) {
        rows += fmt::format("{}('t{}', 'c2', 'Zeile {}', '2025-03-{:02} 09:00:00.000', '2025-03-{:02} 10:00:00.000', 60)",
                            i ? ", " : "", i, i, 5 + i % 20, 5 + i % 20);
    }
    run_sql("INSERT INTO time_entry (id, client_id, entry_description, start_time, end_time, duration) VALUES " + rows + ";");
    ipc::ReportQuery query;
    query.period = ipc::Period::custom;
    query.custom_start = core::time::Date::from_ymd(2025, 3, 5);
    query.custom_end = core::time::Date::from_ymd(2025, 3, 31);
    ScriptedDialog dialog;
    dialog.answer = dir.path() / "beleg.pdf";
    // Late in the evening by the clock, already the next day in Berlin.
    const auto saved = reports::export_timesheet_pdf(*state, "C2", query,
                                                     tools(dialog, UtcDateTime::from_ymd_hms(2024, 3, 5, 23, 30, 0).value()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(dialog.requests.at(0), (SaveRequest{"main", "Stundenbeleg als PDF exportieren",
                                                  "Rure-Beleg-Aeroe-Cafe-2025-03-05.pdf", "PDF", {"pdf"}}));
    EXPECT_TRUE(font_tools.calls.empty());  // Latin text only: no font tool runs

    const std::string file = shell_quote(dialog.answer->string());
    const std::string info = shell_output("pdfinfo " + file);
    EXPECT_NE(info.find("595.28 x 841.89 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    const std::string second = shell_output("pdftotext -f 2 -l 2 " + file + " -");
    EXPECT_NE(second.find("Zeile 19"), std::string::npos);
    const std::string first = shell_output("pdftotext -l 1 " + file + " -");
    EXPECT_NE(first.find("DATUM"), std::string::npos);
    EXPECT_NE(first.find("Erstellt am: 06.03.2024"), std::string::npos) << first;
}

TEST_F(ReportBodies, TimesheetFontSearchUnknownClientsAndTitles) {
    fill();
    run_sql("INSERT INTO time_entry (id, client_id, entry_description, start_time, end_time, duration) VALUES"
            " ('j1', 'c1', '会議の準備', '2024-03-05 08:00:00.000', '2024-03-05 09:00:00.000', 60);");
    ScriptedDialog dialog;
    dialog.answer = dir.path() / "ja.pdf";
    ASSERT_TRUE(reports::export_timesheet_pdf(*state, "c1", report_query(ipc::Period::thisMonth), tools(dialog)));
    ASSERT_FALSE(font_tools.calls.empty());
    // Han and kana under a German locale: Japanese for the kana, Simplified Chinese for the Han.
    EXPECT_EQ(font_tools.calls.front(), "fc-list --format=%{file}|%{index}\\n :charset=3042 65e5");
    EXPECT_TRUE(fs::exists(*dialog.answer));

    ScriptedDialog never;
    const auto unknown = reports::export_timesheet_pdf(*state, "nobody", report_query(ipc::Period::thisMonth), tools(never));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->path);
    EXPECT_TRUE(never.requests.empty());
    // The sheet is the named client's; the report query's own client filter is not looked at.
    ipc::ReportQuery filtered = report_query(ipc::Period::thisMonth);
    filtered.client_id = "c1";
    const auto still_unknown = reports::export_timesheet_pdf(*state, "nobody", filtered, tools(never));
    ASSERT_TRUE(still_unknown);
    EXPECT_FALSE(still_unknown->path);
    EXPECT_TRUE(never.requests.empty());

    const std::vector<std::pair<std::string, std::string>> titles = {
        {"Export timesheet as PDF\u2026", "Export timesheet as PDF"},
        {"Export \u2026 \u2026 ", "Export"},
        {"Plain", "Plain"},
    };
    for (const auto& [text, title] : titles) EXPECT_EQ(reports::timesheet_dialog_title(text), title) << text;
}

// The save dialog stays open for as long as the user likes, and two exports may be up at once:
// meanwhile an export holds the file it is going to write, not the entries and rows it was
// made of (for a heavy user many times the file). 20,000 more entries of one client in March,
// one of the other.
TEST_F(ReportBodies, WhileTheSaveDialogIsOpenAnExportHoldsLittleMoreThanItsFile) {
    fill();
    run_sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
        " INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration)"
        " SELECT printf('%08d-4a1b-4c2d-8e3f-%012d', i, i), 'c2', NULL, printf('Abstimmung Entwurf, Runde %d', i),"
        " strftime('%Y-%m-%d %H:%M:%f', '2024-03-01 06:00:00', printf('+%d seconds', i * 10)),"
        " strftime('%Y-%m-%d %H:%M:%f', '2024-03-01 06:01:00', printf('+%d seconds', i * 10)), 1 FROM n;");
    using Export = std::function<BodyResult<ipc::SavedPathResult>(const reports::ExportTools&)>;
    ipc::ReportQuery client_one = report_query(ipc::Period::thisMonth);
    client_one.client_id = "c1";
    const std::vector<std::pair<std::string, Export>> exports = {
        {"all.csv", [&](const reports::ExportTools& t) { return reports::export_csv(*state, ipc::Period::thisMonth, t); }},
        {"c1.csv", [&](const reports::ExportTools& t) { return reports::export_report_csv(*state, client_one, t); }},
        {"c1.pdf",
         [&](const reports::ExportTools& t) {
             return reports::export_timesheet_pdf(*state, "c1", report_query(ipc::Period::thisMonth), t);
         }},
    };
    for (const auto& [name, run] : exports) {
        SCOPED_TRACE(name);
        ScriptedDialog warm_up;  // the store's page cache and the state's texts are built once
        ASSERT_TRUE(run(tools(warm_up)));
        const fs::path target = dir.path() / name;
        std::size_t at_dialog = 0;
        reports::ExportTools measuring = tools(warm_up);
        measuring.save = [&](const SaveRequest&) -> std::optional<fs::path> {
            at_dialog = heap_in_use();
            return target;
        };
        const std::size_t before = heap_in_use();
        const auto saved = run(measuring);
        ASSERT_TRUE(saved) << saved.error();
        const std::size_t file_size = fs::file_size(target);
        const std::size_t held = at_dialog > before ? at_dialog - before : 0;
        // The text may have grown to twice its length; the rest is what the store and the PDF
        // writer keep between exports. The entries alone were 13 MB here.
        EXPECT_LT(held, 2 * file_size + (std::size_t{4} << 20)) << held << " bytes held for a file of " << file_size;
    }
}

// The catalog or the entries cannot be read: every body fails with the store's text and no
// dialog is shown.
TEST_F(ReportBodies, StoreFailuresAnswerTheStoresText) {
    fill();
    for (const std::string table : {"client", "time_entry"}) {
        SCOPED_TRACE(table);
        run_sql("ALTER TABLE " + table + " RENAME TO gone;");
        const auto report = reports::get_report(*state, report_query(ipc::Period::thisWeek), UtcDateTime::now());
        ASSERT_FALSE(report);
        EXPECT_FALSE(report.error().empty());
        ScriptedDialog dialog;
        dialog.answer = dir.path() / "never";
        const auto csv = reports::export_csv(*state, ipc::Period::thisWeek, tools(dialog));
        ASSERT_FALSE(csv);
        ASSERT_FALSE(reports::export_report_csv(*state, report_query(ipc::Period::thisMonth), tools(dialog)));
        const auto sheet = reports::export_timesheet_pdf(*state, "c1", report_query(ipc::Period::thisMonth), tools(dialog));
        ASSERT_FALSE(sheet);
        EXPECT_FALSE(sheet.error().empty());
        EXPECT_TRUE(dialog.requests.empty());
        EXPECT_FALSE(fs::exists(*dialog.answer));
        run_sql("ALTER TABLE gone RENAME TO " + table + ";");
    }
}

// No window of the program calls export_csv; this test's main window may.
class ReportCommands : public testing::CommandApp {
protected:
    void extra_grants(webview::AccessTable& access) override { access.allow("export_csv", "main"); }
};

TEST_F(ReportCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
    use_state();
    struct Case {
        std::string command;
        std::string args;
        bool ok;
        std::string starts_with;
    };
    const std::vector<Case> cases = {
        {"get_report", R"({"query":{"customStart":null}})", false,
         "invalid args `query` for command `get_report`: missing field `period`"},
        {"export_timesheet_pdf", R"({"clientId":"c1","query":{"period":"someday"}})", false,
         "invalid args `query` for command `export_timesheet_pdf`: "},
        {"export_csv", R"({})", false, "invalid args `period` for command `export_csv`"},
        // No application to show the dialog on: nothing is written.
        {"export_csv", R"({"period":"thisWeek"})", true, ""},
    };
    for (const Case& c : cases) {
        const testing::Answer answer = call("main", c.command, Json::parse(c.args));
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << answer.value.dump();
        if (!c.ok) {
            ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
            EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.starts_with)) << answer.value.dump();
        } else {
            EXPECT_EQ(answer.value, Json::parse(R"({"path":null})"));
        }
    }
    const testing::Answer report = call("main", "get_report", Json::parse(R"({"query":{"period":"allTime"}})"));
    ASSERT_TRUE(report.ok) << report.value.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.value.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"budgets", "clients", "invoicedThisYear", "kpis", "openByClient", "openItems",
                                              "previousKpis", "query", "range", "rhythm", "timeline"}));
    EXPECT_EQ(report.value["rhythm"].size(), 7u);
}

}  // namespace
}  // namespace rure::app::commands
