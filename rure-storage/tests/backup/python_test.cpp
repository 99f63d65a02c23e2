// Backups checked by independent code: Python's hashlib and the cryptography package open a
// backup this program wrote, and a backup written by a short Python script restores.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rure/storage/backup/create.hpp"
#include "rure/storage/backup/restore.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

namespace rure::storage::backup {
namespace {

using testing::TempDir;
using testing::utc;

const std::string kScripts = std::string(RURE_TEST_SOURCE_DIR) + "/tests/backup/python/";

class PythonInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::run_command("python3 -c 'import cryptography, hashlib, sqlite3' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with the cryptography package is not installed";
    }
    TempDir dir_;
};

TEST_F(PythonInterop, PythonOpensOurBackups) {
    Store store = testing::open_store(dir_ / "rure.sqlite");
    testing::add_data(store, 4, 17);
    for (std::string pw : {"", "Korrekt Pferd Batterie ✓"}) {
        auto file = dir_ / "ours.zamtbackup";
        auto summary = create(store, file, pw, "0.19.4", utc(2025, 3, 1, 12));
        ASSERT_TRUE(summary) << summary.error().text();
        std::string out;
        ASSERT_EQ(testing::run_command("python3 '" + kScripts + "open_backup.py' '" + file.string() + "' '" + pw + "'",
                                       &out),
                  0)
            << out;
        auto j = nlohmann::json::parse(out);
        EXPECT_EQ(j["magic"], "ZAMTBK02");
        EXPECT_EQ(j["counts"]["client"], 4);
        EXPECT_EQ(j["counts"]["project"], 4);
        EXPECT_EQ(j["counts"]["time_entry"], 17);
        EXPECT_EQ(j["journal_mode"], "delete");
        EXPECT_EQ(j["summary_keys"], nlohmann::json::parse(R"(["clients","projects","entries","earliest","latest",)"
                                                           R"("createdAt","appVersion","modelVersion"])"));
        if (pw.empty()) {
            EXPECT_EQ(j["header_keys"], nlohmann::json::parse(R"(["schemaVersion","encrypted","summary"])"));
        } else {
            EXPECT_EQ(j["header_keys"],
                      nlohmann::json::parse(R"(["schemaVersion","encrypted","salt","iterations","summary"])"));
            EXPECT_EQ(j["iterations"], 200000);
            EXPECT_EQ(j["salt_len"], 16);
            EXPECT_EQ(j["payload_len"].get<std::int64_t>(), j["plain_len"].get<std::int64_t>() + 28);
        }
    }
}

TEST_F(PythonInterop, BackupsWrittenByPythonRestore) {
    // the data to carry: a second store, closed so that its file is complete
    {
        Store source = testing::open_store(dir_ / "source.sqlite");
        testing::add_data(source, 2, 9, "py");
    }
    Store live = testing::open_store(dir_ / "rure.sqlite");
    testing::add_data(live, 1, 3, "live");
    std::string expected;
    {
        Store source = testing::open_store(dir_ / "source.sqlite");
        expected = testing::dump(source);
    }
    struct Case {
        const char* magic;
        const char* password;
    };
    for (const Case& c : {Case{"ZAMTBK01", "pw-äöü"}, Case{"ZAMTBK02", "pw-äöü"}, Case{"ZAMTBK01", ""},
                          Case{"ZAMTBK02", ""}}) {
        auto file = dir_ / "python.zamtbackup";
        std::string out;
        ASSERT_EQ(testing::run_command("python3 '" + kScripts + "write_backup.py' '" + (dir_ / "source.sqlite").string() +
                                           "' '" + file.string() + "' " + c.magic + " '" + c.password + "' 2>&1",
                                       &out),
                  0)
            << out;
        auto inspected = inspect_file(file);
        ASSERT_TRUE(inspected) << c.magic;
        EXPECT_EQ(inspected->header.summary.entries, 9);
        EXPECT_EQ(inspected->header.summary.created_at, *UtcDateTime::from_ymd_hms(2025, 3, 1, 9, 15, 30, 500'000'000));
        EXPECT_FALSE(inspected->header.iterations);
        auto restored = restore(live, file, c.password, utc(2025, 3, 2));
        ASSERT_TRUE(restored) << c.magic << " " << restored.error().text();
        EXPECT_EQ(testing::dump(live), expected) << c.magic << " " << c.password;
    }
}

}  // namespace
}  // namespace rure::storage::backup
