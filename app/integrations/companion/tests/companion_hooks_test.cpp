// The companion's hooks over a real store: what a received entry becomes (booked once, durable,
// or refused with the phone's German text), and the catalog's generation stamp kept in
// "catalog-state.json".
#include <sys/stat.h>

#include <functional>

#include <rerud/base/log.hpp>
#include <rerud/sqlite/sqlite.hpp>

#include "companion_app_support.hpp"

namespace rure::app::integrations::companion {
namespace {

using rerud::remote::ItemKind;
using rerud::remote::ItemMeta;
using rerud::remote::desktop::ItemVerdict;
using testing::json;

using testing::kBookedId;
constexpr const char* kItem = testing::kPhoneItem;

class CompanionHooksTest : public testing::CompanionStoreTest {
protected:
    AppCompanionHooks hooks() {
        return AppCompanionHooks(companion_state(), [this] { return *core::time::UtcDateTime::from_unix(now, 0); });
    }
    static ItemMeta meta(std::uint64_t plain_len, const char* item = kItem) {
        ItemMeta m;
        m.item_id = *rerud::remote::Uuid::parse(item);
        m.kind = ItemKind::TimeEntry;
        m.plain_len = plain_len;
        return m;
    }
    // The verdict on `content` staged as the item's file.
    ItemVerdict receive(AppCompanionHooks& h, const std::string& content, const char* item = kItem) {
        const auto staged = dir.path() / "staged.part";
        testing::put_file(staged, content);
        return h.import_item(meta(content.size(), item), staged);
    }
    std::int64_t now = 1'700'000'000;
};

// A phone entry; `extra` adds keys (the note is empty unless given there).
std::string entry(std::int64_t start, std::int64_t end, const std::string& extra = "") {
    const bool noted = extra.find("\"note\"") != std::string::npos;
    return "{\"id\":\"" + std::string(kItem) + "\",\"start\":" + std::to_string(start) + ",\"end\":" +
           std::to_string(end) + ",\"utcOffsetSecs\":3600" + (noted ? "" : ",\"note\":\"\"") + extra + "}";
}

TEST_F(CompanionHooksTest, OnlyTimeEntriesOfAtMost64KiBAreTakenAndAlwaysNow) {
    auto h = hooks();
    for (const auto& [kind, taken] : std::vector<std::pair<ItemKind, bool>>{
             {ItemKind::TimeEntry, true}, {ItemKind::Receipt, false}, {ItemKind::Recording, false}}) {
        EXPECT_EQ(h.accepts_kind(kind), taken) << static_cast<int>(kind);
        EXPECT_EQ(h.max_item_size(kind), 65536u);
    }
    EXPECT_EQ(h.item_readiness(), std::nullopt);
}

TEST_F(CompanionHooksTest, AnEntryIsBookedOnceAndAResentOneAnswersStoredWithoutASecondNotice) {
    auto h = hooks();
    const std::string content = entry(now - 3600, now - 1800, R"(,"note":"Kundentermin\nmit Notiz")");
    const ItemVerdict first = receive(h, content);
    EXPECT_EQ(first.kind, ItemVerdict::Kind::Delivered) << first.reason;
    EXPECT_EQ(sql("SELECT entry_description || '|' || notes FROM time_entry WHERE id = '" + std::string(kBookedId) + "'"),
              "Kundentermin|mit Notiz");
    const ItemVerdict again = receive(h, content);
    EXPECT_EQ(again.kind, ItemVerdict::Kind::Delivered);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM time_entry"), "1");
    const auto booked = notice->booked();
    ASSERT_EQ(booked.size(), 1u) << "the resent entry brings no second notice";
    ASSERT_EQ(booked[0].triggers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<storage::RemoteUnassigned>(booked[0].status));
    // Durable before the phone may drop it: the database file alone, without its write-ahead
    // log, holds the entry.
    const auto copy = dir.path() / "copy.sqlite";
    std::filesystem::copy_file(data() / "rure.sqlite", copy);
    std::string rows;
    testing::shell("sqlite3 -batch '" + copy.string() + "' 'SELECT COUNT(*) FROM time_entry'", &rows);
    EXPECT_EQ(rows, "1");
}

// What the user made of a booked entry on the desktop stays when the phone sends it again with
// another note, times and project: the phone hears stored and nothing is written.
TEST_F(CompanionHooksTest, AResentEntryLeavesTheDesktopsEditsOfItsBooking) {
    sql_exec("INSERT INTO client (id, name) VALUES ('c1', 'Acme');"
             "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Website');");
    auto h = hooks();
    ASSERT_EQ(receive(h, entry(now - 3600, now - 1800, R"(,"note":"Baustelle")")).kind, ItemVerdict::Kind::Delivered);
    const std::string edit = "UPDATE time_entry SET entry_description = 'Abnahme', notes = 'vom Desktop', "
                             "client_id = 'c1', project_id = 'p1', end_time = '2023-11-14 21:50:00.000' WHERE id = '" +
                             std::string(kBookedId) + "'";
    sql_exec(edit);
    const std::string row = "SELECT entry_description || '|' || notes || '|' || project_id || '|' || end_time FROM "
                            "time_entry WHERE id = '" + std::string(kBookedId) + "'";
    const std::string edited = sql(row);
    ASSERT_EQ(edited, "Abnahme|vom Desktop|p1|2023-11-14 21:50:00.000");

    const ItemVerdict again = receive(h, entry(now - 600, now - 60, R"(,"note":"Neu\nText","projectId":"gone")"));
    EXPECT_EQ(again.kind, ItemVerdict::Kind::Delivered) << again.reason;
    EXPECT_EQ(sql(row), edited);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM time_entry"), "1");
    EXPECT_EQ(notice->booked().size(), 1u);
}

TEST_F(CompanionHooksTest, AnEntryForAnActiveProjectIsAssignedAndReportsAnOverlap) {
    sql_exec("INSERT INTO client (id, name, color) VALUES ('c1', 'Acme', '#3B82F6');"
             "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Website');"
             "INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration) "
             "VALUES ('e1', 'c1', 'p1', 'Work', '2023-11-14 21:00:00.000', '2023-11-14 22:00:00.000', 60);");
    auto h = hooks();
    // 1700000000 is 2023-11-14 22:13:20 UTC: the entry from 21:30 to 21:50 overlaps e1.
    EXPECT_EQ(receive(h, entry(now - 2600, now - 1400, R"(,"projectId":"p1")")).kind, ItemVerdict::Kind::Delivered);
    const auto booked = notice->booked();
    ASSERT_EQ(booked.size(), 1u);
    const auto* assigned = std::get_if<storage::RemoteAssigned>(&booked[0].status);
    ASSERT_NE(assigned, nullptr);
    EXPECT_TRUE(assigned->overlaps);
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = '" + std::string(kBookedId) + "'"), "p1");
}

// A project the desktop does not know leaves the entry unassigned; without a note it is named
// as the phone showed its project.
TEST_F(CompanionHooksTest, AnEntryForAnUnknownProjectKeepsTheNameThePhoneShowed) {
    auto h = hooks();
    EXPECT_EQ(receive(h, entry(now - 600, now - 300, R"(,"projectId":"gone","projectName":"Baustelle Nord")")).kind,
              ItemVerdict::Kind::Delivered);
    EXPECT_EQ(sql("SELECT entry_description || '|' || IFNULL(project_id, '-') FROM time_entry WHERE id = '" +
                  std::string(kBookedId) + "'"),
              "Baustelle Nord|-");
    const auto booked = notice->booked();
    ASSERT_EQ(booked.size(), 1u);
    const auto* unassigned = std::get_if<storage::RemoteUnassigned>(&booked[0].status);
    ASSERT_NE(unassigned, nullptr);
    EXPECT_EQ(unassigned->project_name, std::optional<std::string>("Baustelle Nord"));
}

TEST_F(CompanionHooksTest, RefusedEntriesAnswerThePhonesTextAndStoreNothing) {
    struct Case {
        const char* what;
        std::string content;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"not JSON", "time please", std::string(kUnreadableEntry)},
        {"no id", R"({"start":1699990000,"end":1699993600})", std::string(kUnreadableEntry)},
        {"end before start", entry(now - 600, now - 1200), std::string(kEndBeforeStart)},
        {"longer than a day", entry(now - 90'000, now - 100), std::string(kLongerThanADay)},
        {"note too long", entry(now - 600, now - 300, ",\"note\":\"" + std::string(2001, 'x') + "\""),
         std::string(kNoteTooLong)},
        {"in the future", entry(now + 3600, now + 7200), std::string(kInTheFuture)},
        // Within the phone clock's tolerance, but both ends come to now.
        {"all of it ahead of the clock", entry(now + 100, now + 200), std::string(kEndBeforeStart)},
    };
    auto h = hooks();
    for (const auto& c : cases) {
        const ItemVerdict verdict = receive(h, c.content);
        EXPECT_EQ(verdict.kind, ItemVerdict::Kind::Rejected) << c.what;
        EXPECT_EQ(verdict.reason, c.reason) << c.what;
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM time_entry"), "0");
    EXPECT_TRUE(notice->booked().empty());
}

TEST_F(CompanionHooksTest, TheSizeLimitIsCheckedBeforeTheStagedFileIsRead) {
    rerud::base::log::Capture capture;
    auto h = hooks();
    const auto missing = dir.path() / "never-staged.part";
    const ItemVerdict over = h.import_item(meta(65537), missing);
    EXPECT_EQ(over.reason, kUnreadableEntry);
    const ItemVerdict at_limit = h.import_item(meta(65536), missing);
    EXPECT_EQ(at_limit.kind, ItemVerdict::Kind::Rejected);
    EXPECT_EQ(at_limit.reason, kStagedUnreadable) << "an item of exactly 64 KiB is read";
    // Only the file that was read and could not be is logged, as an error.
    std::vector<std::string> companion_lines;
    for (const auto& line : capture.lines()) {
        if (line.find("rozad azozar") != std::string::npos) companion_lines.push_back(line);
    }
    EXPECT_EQ(companion_lines, std::vector<std::string>{"error rure_app::services::companion: rozad azozar: staged "
                                                        "entry unreadable: no such file"});
}

TEST_F(CompanionHooksTest, AStoreThatCannotWriteAsksThePhoneToComeBackLater) {
    auto h = hooks();
    sql_exec("CREATE TRIGGER refuse BEFORE INSERT ON time_entry BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    const ItemVerdict verdict = receive(h, entry(now - 600, now - 300));
    EXPECT_EQ(verdict.kind, ItemVerdict::Kind::Later);
    EXPECT_EQ(verdict.code, rerud::remote::wire::LaterCode::NotReady);
    EXPECT_TRUE(notice->booked().empty());
}

// A reader on an older snapshot keeps the full checkpoint from ending: the booking stands and
// its notice went out, but the phone keeps the entry until it is durable, and hears stored on
// its next offer without a second notice.
TEST_F(CompanionHooksTest, ABookingThatCannotBeMadeDurableAsksThePhoneToComeBackLater) {
    auto h = hooks();
    auto reader = rerud::sqlite::Connection::open(data() / "rure.sqlite", rerud::sqlite::Connection::kReadOnly);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT COUNT(*) FROM time_entry;"));
    const std::string content = entry(now - 600, now - 300);
    const ItemVerdict held = receive(h, content);
    EXPECT_EQ(held.kind, ItemVerdict::Kind::Later);
    EXPECT_EQ(held.code, rerud::remote::wire::LaterCode::NotReady);
    EXPECT_EQ(notice->booked().size(), 1u);
    ASSERT_TRUE(reader->execute_batch("COMMIT;"));
    EXPECT_EQ(receive(h, content).kind, ItemVerdict::Kind::Delivered);
    EXPECT_EQ(notice->booked().size(), 1u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM time_entry"), "1");
}

// ---- catalog

class CompanionCatalogTest : public CompanionHooksTest {
protected:
    std::filesystem::path state_file() const { return app_folder() / "catalog-state.json"; }
    ino_t state_inode() const {
        struct stat st {};
        return ::stat(state_file().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static json payload_of(const std::pair<std::int64_t, std::vector<std::uint8_t>>& answer) {
        return json::parse(std::string(answer.second.begin(), answer.second.end()));
    }
};

TEST_F(CompanionCatalogTest, AnUnchangedCatalogKeepsItsStampAndWritesTheStateOnce) {
    sql_exec("INSERT INTO client (id, name, color) VALUES ('c1', 'Acme', '#3B82F6');"
             "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Website');");
    auto h = hooks();
    const auto first = h.catalog(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, now);
    const json payload = payload_of(*first);
    EXPECT_EQ(payload["generatedAt"], now);
    EXPECT_EQ(payload["clients"], json::parse(R"([{"id":"c1","name":"Acme"}])"));
    EXPECT_EQ(payload["projects"][0]["clientId"], "c1");
    const json state = json::parse(testing::slurp(state_file()));
    EXPECT_EQ(state["generatedAt"], now);
    EXPECT_EQ(state["fingerprint"].get<std::string>().size(), 64u);
    const ino_t written = state_inode();

    now += 100;
    const auto second = h.catalog(std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, first->first);
    EXPECT_EQ(state_inode(), written) << "catalog-state.json was written again";
    // A later start reads the remembered stamp.
    auto restarted = hooks();
    EXPECT_EQ(restarted.catalog(std::nullopt)->first, first->first);
}

TEST_F(CompanionCatalogTest, AChangeInTheSameSecondMovesTheStampOnByOne) {
    auto h = hooks();
    const auto empty = h.catalog(std::nullopt);
    ASSERT_TRUE(empty);
    sql_exec("INSERT INTO client (id, name, color) VALUES ('c2', 'Beta', '');");
    const auto changed = h.catalog(std::nullopt);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->first, empty->first + 1);
    EXPECT_EQ(json::parse(testing::slurp(state_file()))["generatedAt"], empty->first + 1);
}

TEST_F(CompanionCatalogTest, APhoneWithTheCurrentStampGetsNothingAndAnOlderOneTheCatalog) {
    auto h = hooks();
    const auto current = h.catalog(std::nullopt);
    ASSERT_TRUE(current);
    EXPECT_FALSE(h.catalog(current->first));
    EXPECT_FALSE(h.catalog(current->first + 5));
    EXPECT_TRUE(h.catalog(current->first - 1));
}

// Without the state file the stamp the phone holds is all that is known of what it was sent:
// a changed catalog gets a later stamp than that one, also when the phone's stamp ran ahead of
// the clock (changes within one second, a clock set back), so the phone takes the change.
TEST_F(CompanionCatalogTest, AfterTheStateFileIsLostAChangedCatalogStillReachesThePhone) {
    const struct {
        const char* name;
        std::function<void()> lose;
    } cases[] = {
        {"deleted", [&] { std::filesystem::remove(state_file()); }},
        {"unreadable", [&] { testing::put_file(state_file(), "{"); }},
    };
    int client = 0;
    const auto add_client = [&](int n) {
        sql_exec("INSERT INTO client (id, name) VALUES ('c" + std::to_string(n) + "', 'Client');");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hooks();
        std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> held;
        for (int change = 0; change < 3; ++change) {  // three changes within one second
            add_client(++client);
            held = h.catalog(held ? std::optional(held->first) : std::nullopt);
            ASSERT_TRUE(held);
        }
        ASSERT_GT(held->first, now);
        c.lose();
        add_client(++client);
        auto restarted = hooks();
        const auto answer = restarted.catalog(held->first);
        ASSERT_TRUE(answer) << "the phone was told its catalog is current";
        EXPECT_EQ(answer->first, held->first + 1);
        EXPECT_EQ(payload_of(*answer)["clients"].size(), static_cast<std::size_t>(client));
        EXPECT_FALSE(restarted.catalog(answer->first));
    }
}

// A state file that cannot be written (a folder stands in its place) costs only a warning: the
// stamp is kept in memory, so an unchanged catalog keeps it and the phone holding it gets nothing.
TEST_F(CompanionCatalogTest, AStateFileThatCannotBeWrittenKeepsTheStampInMemory) {
    std::filesystem::create_directories(state_file());
    rerud::base::log::Capture capture;
    auto h = hooks();
    const auto first = h.catalog(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, now);
    now += 100;
    const auto second = h.catalog(std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, first->first);
    EXPECT_FALSE(h.catalog(first->first));
    std::size_t warned = 0;
    for (const std::string& line : capture.lines()) warned += line.find("catalog state not saved") != std::string::npos;
    EXPECT_EQ(warned, 1u);
}

TEST_F(CompanionCatalogTest, AnUnreadableStateFileCountsAsNoneAndIsReplaced) {
    testing::put_file(state_file(), R"({"fingerprint": 7, "generatedAt": 12})");
    auto h = hooks();
    const auto answer = h.catalog(std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, now);
    EXPECT_EQ(json::parse(testing::slurp(state_file()))["generatedAt"], now);
}

}  // namespace
}  // namespace rure::app::integrations::companion
