// The backup and reset bodies over a real store file, with a stand-in file dialog that
// records what it was asked and answers as the case needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/orchestrator/frozen_backfill.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/state.hpp>
#include <rure/storage/backup/create.hpp>
#include <rure/storage/backup/format.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/migrations.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/sqlite.hpp>

#include "support.hpp"

namespace rure::app::commands::data {
namespace {

namespace fs = std::filesystem;
namespace bk = storage::backup;
using dialogs::FileDialogKind;
using dialogs::FileDialogRequest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run_shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A file dialog that answers with the first of `next` still unused, then with `answer`
// (nothing: cancelled), and keeps every request.
struct StandInDialog {
    std::optional<fs::path> answer;
    std::vector<std::optional<fs::path>> next;
    std::vector<FileDialogRequest> asked;
    dialogs::FileDialogRunner runner() {
        return [this](const FileDialogRequest& request) {
            asked.push_back(request);
            if (next.empty()) return answer;
            auto given = next.front();
            next.erase(next.begin());
            return given;
        };
    }
};

// A credential store whose every call fails with `message`.
class BrokenCredentials final : public bk::keyring::CredentialStore {
public:
    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string("keyring locked"));
    }
    rerud::base::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string("keyring locked"));
    }
    rerud::base::expected<void, std::string> remove(std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string("keyring locked"));
    }
};

class BackupBodies : public ::testing::Test {
protected:
    void SetUp() override {
        state = testing::make_command_state(dir.path(), [](std::string_view language, std::string_view key) {
            return surface::text::text(language, key);
        });
        ASSERT_TRUE(state);
        // Suite sync is told of the store the entries left, not of whichever state the process holds.
        set_entries_removed_notice([this](const state::AppState& told, const std::vector<std::string>& ids) {
            EXPECT_EQ(&told, state.get());
            removed.push_back(ids);
        });
        requests = state->take_request_receiver();
        log.clear();
    }
    void TearDown() override {
        set_entries_removed_notice(nullptr);
        if (state) state->services().tasks->shutdown(std::chrono::seconds(5));
    }

    void use_keyring(std::shared_ptr<bk::keyring::CredentialStore> store) {
        state->services().keyring = std::make_shared<bk::keyring::KeyringHandle>(std::move(store));
    }

    void add_entries(const std::vector<std::string>& ids) {
        auto held = state->store().lock();
        for (const auto& id : ids) {
            core::TimeEntry entry;
            entry.id = id;
            entry.entry_description = "Work " + id;
            const auto start = *core::time::UtcDateTime::from_ymd_hms(2025, 3, 1, 9, 0, 0);
            entry.start_time = start;
            entry.end_time = start.plus(1800);
            entry.duration = 30;
            entry.created_at = start;
            ASSERT_TRUE(storage::rows::upsert_entry(held.connection(), entry));
        }
    }
    // A timer left running in the store, its last heartbeat long gone.
    void add_forgotten_timer(const std::string& id) {
        auto held = state->store().lock();
        core::TimeEntry entry;
        entry.id = id;
        entry.start_time = *core::time::UtcDateTime::from_ymd_hms(2025, 3, 2, 9, 0, 0);
        entry.last_heartbeat = entry.start_time->plus(600);
        entry.is_running = true;
        entry.created_at = *entry.start_time;
        ASSERT_TRUE(storage::rows::upsert_entry(held.connection(), entry));
    }
    int data_snapshot_requests() { return testing::data_snapshot_requests(*requests); }
    // What a restore or a reset leaves pointing at rows that may be gone.
    void set_stale_prompts() {
        const auto locked = state->lock();
        locked->work.pending_recovery = snapshot::PendingRecovery{"rec-1", {}};
        locked->work.pending_idle_recovery = snapshot::PendingIdleRecovery{"idle-1", state->now(), {}};
        locked->work.highlight = ipc::EntryHighlight{};
        locked->work.onboarding_project = "p-1";
    }
    bool any_stale_prompt() {
        const auto locked = state->lock();
        return locked->work.pending_recovery || locked->work.pending_idle_recovery || locked->work.highlight ||
               locked->work.onboarding_project;
    }
    std::vector<std::string> stored_ids() const {
        std::vector<std::string> ids;
        const auto entries = state->store().list_entries();
        EXPECT_TRUE(entries);
        if (entries) {
            for (const auto& entry : *entries) ids.push_back(entry.id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // A backup of the store as it is now.
    fs::path backup_now(const std::string& name, std::optional<std::string_view> password = std::nullopt) {
        const fs::path path = dir.path() / name;
        EXPECT_TRUE(bk::create(state->store(), path, password, "test", state->now()));
        return path;
    }
    std::vector<fs::path> recovery_files(const std::string& prefix) const {
        std::vector<fs::path> files;
        const fs::path folder = dir.path() / "data" / "recovery";
        if (!fs::exists(folder)) return files;
        for (const auto& item : fs::directory_iterator(folder)) {
            if (item.path().filename().string().starts_with(prefix)) files.push_back(item.path());
        }
        return files;
    }

    testing::CommandTempDir dir;
    std::shared_ptr<state::AppState> state;
    StandInDialog dialog;
    std::vector<std::vector<std::string>> removed;
    rerud::base::log::Capture log;
    std::optional<runtime::Receiver<bool>> requests;
};

TEST(BackupExtension, IsKeptInAnyLetterCaseAndAppendedOtherwise) {
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {
        {"/home/u/Backup.rure", "/home/u/Backup.rure.zamtbackup"},
        {"/home/u/Backup.ZAMTBACKUP", "/home/u/Backup.ZAMTBACKUP"},
        {"/home/u/Backup.zamtbackup", "/home/u/Backup.zamtbackup"},
        {"/home/u/notes.txt", "/home/u/notes.txt.zamtbackup"},
        {"/home/u/Backup", "/home/u/Backup.zamtbackup"},
        {"/home/u/.zamtbackup", "/home/u/.zamtbackup.zamtbackup"},
        {"/home/u/old.zamtbackup/Backup", "/home/u/old.zamtbackup/Backup.zamtbackup"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_backup_extension(c.chosen), fs::path(c.written)) << c.chosen;
}

TEST_F(BackupBodies, CreateWritesTheChosenFileWithItsExtensionAndRecordsTheBackup) {
    add_entries({"e1", "e2"});
    state->lock()->work.last_backup_failure = ipc::BackupFailure{state->now(), "disk full"};
    dialog.answer = dir.path() / "Backup.rure";

    const auto written = backup_create(state, dialog.runner());
    ASSERT_TRUE(written) << written.error();
    const fs::path expected = dir.path() / "Backup.rure.zamtbackup";
    EXPECT_EQ(written->path, expected.string());

    ASSERT_EQ(dialog.asked.size(), 1u);
    const auto& asked = dialog.asked.front();
    EXPECT_EQ(asked.title, "Save Rure backup");
    EXPECT_EQ(asked.kind, FileDialogKind::save);
    EXPECT_EQ(asked.filter, (dialogs::FileDialogFilter{"Rure Backup", {"zamtbackup"}}));
    EXPECT_TRUE(std::regex_match(asked.file_name.value_or(""), std::regex(R"(Rure-\d{4}-\d{2}-\d{2}\.zamtbackup)")));
    EXPECT_EQ(asked.starting_folder, dialogs::documents_folder());

    // The file as another program reads it: magic, big-endian header length, JSON header.
    const std::string script =
        "import json, struct, sys\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "n, = struct.unpack('>I', b[8:12])\n"
        "h = json.loads(b[12:12 + n])\n"
        "print(b[:8].decode(), h['encrypted'], h['summary']['entries'])\n";
    EXPECT_EQ(run_shell("/usr/bin/python3 -c " + shell_word(script) + " " + shell_word(expected.string())),
              "ZAMTBK02 False 2");

    const auto locked = state->lock();
    EXPECT_TRUE(locked->runtime.last_backup_at.has_value());
    EXPECT_FALSE(locked->work.last_backup_failure.has_value());
    EXPECT_FALSE(locked->work.backup_busy());
    EXPECT_THAT(log.lines(), Contains("info rure_app::commands::data: backup written: " + expected.string() + " (2 entries)"));
}

// The dialog asked before replacing only the name the user typed: a backup under the name the
// extension makes of it is replaced only once the dialog was shown that name and its answer was
// that name (the dialog's own question covers it then).
TEST_F(BackupBodies, CreateAsksAgainBeforeReplacingABackupTheTypedNameWasNot) {
    const fs::path earlier = dir.path() / "Backup.zamtbackup";
    const struct {
        const char* name;
        bool earlier_exists;
        std::vector<std::optional<fs::path>> answers;
        std::optional<fs::path> written;  // nothing: nothing written, the earlier backup kept
    } cases[] = {
        {"no such backup yet", false, {dir.path() / "Backup"}, earlier},
        {"asked again and cancelled", true, {dir.path() / "Backup", std::nullopt}, std::nullopt},
        {"asked again and the name confirmed", true, {dir.path() / "Backup", earlier}, earlier},
        {"asked again and another name typed", true, {dir.path() / "Backup", dir.path() / "Other"},
         dir.path() / "Other.zamtbackup"},
        {"chosen with its extension", true, {earlier}, earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : fs::directory_iterator(dir.path())) {
            if (item.path().extension() == ".zamtbackup") fs::remove(item.path());
        }
        if (c.earlier_exists) {
            std::ofstream(earlier) << "the backup of last week";
        }
        dialog.asked.clear();
        dialog.next = c.answers;

        const auto outcome = backup_create(state, dialog.runner());
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(dialog.asked.size(), c.answers.size());
        if (dialog.asked.size() == 2) {
            // Asked again for the name that would be written, where it would be written.
            EXPECT_EQ(dialog.asked[1].kind, FileDialogKind::save);
            EXPECT_EQ(dialog.asked[1].title, dialog.asked[0].title);
            EXPECT_EQ(dialog.asked[1].filter, dialog.asked[0].filter);
            EXPECT_EQ(dialog.asked[1].file_name, "Backup.zamtbackup");
            EXPECT_EQ(dialog.asked[1].starting_folder, dir.path());
        }
        EXPECT_EQ(outcome->path, c.written ? std::optional(c.written->string()) : std::nullopt);
        if (c.written) {
            EXPECT_TRUE(bk::inspect_file(*c.written)) << *c.written;
        }
        const bool earlier_replaced = c.written == earlier;
        if (c.earlier_exists && !earlier_replaced) {
            std::ifstream kept(earlier);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the backup of last week");
        }
        EXPECT_FALSE(fs::exists(dir.path() / "Backup"));
    }
}

TEST_F(BackupBodies, CreateCancelledOrFailedLeavesTheLastBackupAndItsFailure) {
    const ipc::BackupFailure failure{state->now(), "disk full"};
    state->lock()->work.last_backup_failure = failure;
    const struct {
        std::optional<fs::path> answer;
        bool fails;
    } cases[] = {
        {std::nullopt, false},                                   // cancelled
        {dir.path() / "missing-folder" / "Backup.zamtbackup", true},  // not writable there
    };
    for (const auto& c : cases) {
        dialog.answer = c.answer;
        const auto outcome = backup_create(state, dialog.runner());
        if (c.fails) {
            ASSERT_FALSE(outcome);
            EXPECT_THAT(outcome.error(), HasSubstr("Operation failed"));
        } else {
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(outcome->path, std::nullopt);
        }
        const auto locked = state->lock();
        EXPECT_FALSE(locked->runtime.last_backup_at.has_value());
        EXPECT_EQ(locked->work.last_backup_failure, failure);
        EXPECT_FALSE(locked->work.backup_busy());
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing-folder"));
}

TEST_F(BackupBodies, CreateWithAnUnreadableCredentialStoreFailsBeforeAnyDialog) {
    use_keyring(std::make_shared<BrokenCredentials>());
    dialog.answer = dir.path() / "Backup.zamtbackup";
    const auto outcome = backup_create(state, dialog.runner());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Operation failed: keyring locked");
    EXPECT_TRUE(dialog.asked.empty());
}

TEST_F(BackupBodies, EncryptedBackupIsPickedAndRestoredOnlyWithItsPassword) {
    use_keyring(std::make_shared<bk::keyring::MemoryCredentialStore>());
    ASSERT_TRUE(backup_set_password(state, std::string("geheim 1")));
    add_entries({"e1", "e2"});
    dialog.answer = dir.path() / "Secret.zamtbackup";
    ASSERT_TRUE(backup_create(state, dialog.runner()));

    const auto picked = backup_pick_file(state, dialog.runner());
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_TRUE(picked->has_value());
    EXPECT_EQ((*picked)->path, (dir.path() / "Secret.zamtbackup").string());
    EXPECT_TRUE((*picked)->encrypted);
    EXPECT_EQ((*picked)->summary.entries, 2);
    EXPECT_EQ((*picked)->source, ipc::BackupSource::rure);
    EXPECT_EQ(dialog.asked.back().title, "Choose a Rure backup");
    EXPECT_EQ(dialog.asked.back().kind, FileDialogKind::open_file);

    add_entries({"e3"});
    set_stale_prompts();
    const std::string path = (dir.path() / "Secret.zamtbackup").string();
    const struct {
        std::optional<std::string> password;
        const char* error;
    } refused[] = {
        {std::nullopt, "This backup is encrypted — please enter the password."},
        {std::string(), "This backup is encrypted — please enter the password."},
        {std::string("falsch"), "Wrong password or damaged file."},
    };
    for (const auto& c : refused) {
        log.clear();
        const auto outcome = backup_restore(state, path, c.password);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2", "e3"}));
        EXPECT_THAT(log.lines(), Contains(HasSubstr("info rure_app::commands::data: backup restore refused: ")));
        EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("backup restore failed"))));
        EXPECT_TRUE(any_stale_prompt()) << "a refused restore keeps what the user was asked";
        EXPECT_TRUE(removed.empty());
    }
    ASSERT_TRUE(backup_restore(state, path, std::string("geheim 1")));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2"}));
    for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("geheim 1")));
}

TEST_F(BackupBodies, PickFileCancelledAnswersNothingAndAForeignFileItsText) {
    const auto cancelled = backup_pick_file(state, dialog.runner());
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->has_value());

    const fs::path foreign = dir.path() / "notes.zamtbackup";
    std::ofstream(foreign) << "just some notes, long enough to hold a header";
    dialog.answer = foreign;
    const auto picked = backup_pick_file(state, dialog.runner());
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), "This file is not a Rure backup or it is damaged.");
    EXPECT_THAT(log.lines(), Contains(HasSubstr("warning rure_app::commands::data: backup not readable (" + foreign.string())));

    // A backup of the older macOS store is named as one before it is restored.
    bk::BackupHeader header;
    header.summary.model_version = "Quillomar";
    header.summary.entries = 3;
    const auto encoded = bk::BackupHeader::encode(bk::kMagic, header, bk::Bytes{});
    ASSERT_TRUE(encoded);
    const fs::path older = dir.path() / "mac.zamtbackup";
    std::ofstream(older, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
    dialog.answer = older;
    const auto mac = backup_pick_file(state, dialog.runner());
    ASSERT_TRUE(mac) << mac.error();
    ASSERT_TRUE(mac->has_value());
    EXPECT_EQ((*mac)->source, ipc::BackupSource::macos);
    EXPECT_EQ((*mac)->summary.entries, 3);
    EXPECT_FALSE((*mac)->encrypted);
}

// A FIFO picked in the file dialog answers with the text of an unreadable backup at once:
// opening it does not wait, on the blocking pool's thread, for a writer.
TEST_F(BackupBodies, PickedFifoIsRefusedWithoutWaitingForAWriter) {
    const fs::path fifo = dir.path() / "pipe.zamtbackup";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    dialog.answer = fifo;
    auto pending = std::async(std::launch::async, [&] { return backup_pick_file(state, dialog.runner()); });
    if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        // A writer that comes and goes lets the blocked open return.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the pick waited for a writer";
    }
    const auto picked = pending.get();
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), "Operation failed: " + std::system_category().message(EINVAL));
}

TEST_F(BackupBodies, RestoreRefusesPathsThatAreNoRegularFileWithoutTouchingTheBusyFlag) {
    add_entries({"e1"});
    fs::create_directories(dir.path() / "a folder");
    state->lock()->work.backups_running = 1;  // an automatic backup is being written
    const std::string paths[] = {
        (dir.path() / "a folder").string(),
        (dir.path() / "missing.zamtbackup").string(),
        std::string((dir.path() / "x").string()) + std::string(1, '\0') + ".zamtbackup",
    };
    for (const auto& path : paths) {
        const auto outcome = backup_restore(state, path, std::nullopt);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "Operation failed: " + path);
        EXPECT_TRUE(state->lock()->work.backup_busy());
    }
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"e1"});
}

// A backup larger than this machine's memory (a sparse file of 8 TiB that starts as a real
// one) is refused with the system's text when picked and when restored, and the busy flag
// does not outlive the refused restore.
TEST_F(BackupBodies, BackupLargerThanMemoryIsRefusedAndLeavesNothingBusy) {
    add_entries({"e1"});
    const auto path = backup_now("huge.zamtbackup");
    std::error_code ec;
    fs::resize_file(path, std::uintmax_t{8} << 40, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 8 TiB here: " << ec.message();
    add_entries({"e2"});

    const std::string too_large = "Operation failed: " + std::system_category().message(ENOMEM);
    dialog.answer = path;
    const auto picked = backup_pick_file(state, dialog.runner());
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), too_large);

    const auto restored = backup_restore(state, path.string(), std::nullopt);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), too_large);
    EXPECT_FALSE(state->lock()->work.backup_busy());
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2"}));
}

TEST_F(BackupBodies, RestoreWhileAnUpdateInstallsIsRefusedAndLeavesTheStore) {
    add_entries({"e1"});
    const auto path = backup_now("before.zamtbackup");
    add_entries({"e2"});
    orchestrator::timers::lock_guard()->install_running = true;
    const auto outcome = backup_restore(state, path.string(), std::nullopt);
    orchestrator::timers::lock_guard()->install_running = false;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), state->text("settings.general.updates.notice.installRunning"));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2"}));
}

TEST_F(BackupBodies, RestoreReplacesTheDataForgetsStalePromptsAndTellsWhichEntriesWentAway) {
    add_entries({"e1", "e2"});
    const auto path = backup_now("two.zamtbackup");
    add_entries({"later"});
    set_stale_prompts();

    ASSERT_TRUE(backup_restore(state, path.string(), std::nullopt));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(removed, (std::vector<std::vector<std::string>>{{"later"}}));
    EXPECT_EQ(recovery_files("pre-restore").size(), 1u);
    EXPECT_FALSE(any_stale_prompt());
    EXPECT_FALSE(state->lock()->work.backup_busy());
    EXPECT_THAT(log.lines(), Contains(HasSubstr("info rure_app::commands::data: backup restored from " + path.string() +
                                                " (Rure; safety copy ")));

    // A restore that only brings entries back tells nobody.
    const auto again = backup_now("again.zamtbackup");
    ASSERT_TRUE(reset_all_entries(state));
    removed.clear();
    ASSERT_TRUE(backup_restore(state, again.string(), std::nullopt));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_TRUE(removed.empty());
}

// A backup taken while a timer ran holds that timer as running: once restored, its heartbeat is
// long gone, so the user is asked what to do with it, and no prompt of before the restore stays.
TEST_F(BackupBodies, RestoreAsksAboutTheTimerTheBackupLeftRunning) {
    add_entries({"e1"});
    add_forgotten_timer("forgotten");
    const auto path = backup_now("running.zamtbackup");
    ASSERT_TRUE(reset_all_entries(state));
    set_stale_prompts();
    data_snapshot_requests();

    ASSERT_TRUE(backup_restore(state, path.string(), std::nullopt));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "forgotten"}));
    EXPECT_GT(data_snapshot_requests(), 0);
    const auto locked = state->lock();
    ASSERT_TRUE(locked->work.pending_recovery);
    EXPECT_NE(locked->work.pending_recovery->id, "rec-1");
    ASSERT_EQ(locked->work.pending_recovery->orphans.size(), 1u);
    EXPECT_EQ(locked->work.pending_recovery->orphans[0].entry_id, "forgotten");
    EXPECT_FALSE(locked->work.pending_idle_recovery || locked->work.highlight || locked->work.onboarding_project ||
                 locked->work.backup_busy());
}

// A backup written before earnings were frozen with the invoice: a store of the first three
// schema versions whose invoiced entry carries no frozen earnings.
TEST_F(BackupBodies, RestoredInvoicedEntriesWithoutFrozenEarningsAreFrozenAtTheNextStart) {
    state->update_runtime(orchestrator::runtime_state::frozen_earnings_backfilled());
    std::string sql = "CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);";
    for (std::size_t i = 0; i < 3; ++i) {
        sql += std::string(storage::migrations::all()[i].sql) + ";";
        sql += "INSERT INTO grdb_migrations VALUES ('" + std::string(storage::migrations::all()[i].identifier) + "');";
    }
    sql +=
        "INSERT INTO client (id, name, hourly_rate, is_active) VALUES ('c', 'Old client', 80, 1);"
        "INSERT INTO project (id, client_id, name, hourly_rate) VALUES ('p', 'c', 'Old project', 0);"
        "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable, kg_invoice_ref) "
        "VALUES ('billed', 'c', 'p', '2025-02-03 09:00:00.000', '2025-02-03 10:00:00.000', 60, 1, 'urn:inv:1');";
    const fs::path database = dir.path() / "old.sqlite";
    {
        auto conn = storage::sql::Connection::open(database, storage::kStoreOpenFlags);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch(sql));
        conn->close();
    }
    std::ifstream in(database, std::ios::binary);
    const bk::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bk::BackupHeader header;
    header.summary.created_at = *core::time::UtcDateTime::from_ymd_hms(2025, 2, 4, 8, 0, 0);
    header.summary.app_version = "old";
    header.summary.model_version = "rure-sqlite-1";
    header.summary.entries = 1;
    const auto encoded = bk::BackupHeader::encode(bk::kMagic, header, bytes);
    ASSERT_TRUE(encoded);
    const fs::path path = dir.path() / "old.zamtbackup";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(encoded->data()),
                                                static_cast<std::streamsize>(encoded->size()));

    ASSERT_TRUE(backup_restore(state, path.string(), std::nullopt));
    state->flush_runtime();
    EXPECT_FALSE(state->runtime().did_backfill_frozen_earnings);
    EXPECT_FALSE(core::settings::load_runtime(state->state_path()).did_backfill_frozen_earnings)
        << "the start after the restore reads the flag from the file";

    // The next start's backfill fixes the entry's earnings at the restored rates.
    orchestrator::frozen::backfill_at_start(state->store(), state->runtime(), state->now(), state->billing(),
                                            [this](const auto& change) { state->update_runtime(change); });
    const auto entry = state->store().get_entry("billed");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->frozen_earnings, 80.0);  // 60 min at the client's 80/h
    EXPECT_TRUE(state->runtime().did_backfill_frozen_earnings);
}

TEST_F(BackupBodies, ForgettingStalePromptsDropsOnlyTheAiSessionNudge) {
    for (const bool ai : {true, false}) {
        ipc::NudgeRequest nudge;
        nudge.id = "n-1";
        if (ai) nudge.ai_session = ipc::AISessionSummary{};
        state->lock()->work.active_nudge = nudge;
        forget_stale_prompts(*state);
        EXPECT_EQ(state->lock()->work.active_nudge.has_value(), !ai) << ai;
    }
}

TEST_F(BackupBodies, ResetDeletesEveryEntryAfterACopyThatKeepsThem) {
    // A timer still running goes too: the copy keeps it with the finished entries.
    const struct {
        std::vector<std::string> ids;
        std::optional<std::string> running;
    } cases[] = {{{"e1", "e2", "e3"}, std::nullopt}, {{}, std::nullopt}, {{"e4"}, "r1"}};
    for (const auto& c : cases) {
        removed.clear();
        for (const auto& file : recovery_files("pre-reset-")) fs::remove(file);
        add_entries(c.ids);
        std::vector<std::string> all = c.ids;
        if (c.running) {
            add_forgotten_timer(*c.running);
            all.push_back(*c.running);
        }
        set_stale_prompts();
        data_snapshot_requests();

        ASSERT_TRUE(reset_all_entries(state));
        EXPECT_TRUE(stored_ids().empty());
        EXPECT_FALSE(any_stale_prompt());
        EXPECT_GT(data_snapshot_requests(), 0) << "the windows reload the emptied lists";
        const auto copies = recovery_files("pre-reset-");
        ASSERT_EQ(copies.size(), 1u);
        const std::string copy = shell_word(copies.front().string());
        EXPECT_EQ(run_shell("sqlite3 " + copy + " 'PRAGMA integrity_check'"), "ok");
        EXPECT_EQ(run_shell("sqlite3 " + copy + " 'SELECT COUNT(*) FROM time_entry'"), std::to_string(all.size()));
        if (all.empty()) {
            EXPECT_TRUE(removed.empty());
        } else {
            ASSERT_EQ(removed.size(), 1u);
            auto told = removed.front();
            std::sort(told.begin(), told.end());
            std::sort(all.begin(), all.end());
            EXPECT_EQ(told, all);
        }
    }
}

TEST_F(BackupBodies, ResetThatCannotWriteItsSafetyCopyChangesNothing) {
    add_entries({"e1", "e2"});
    std::ofstream(dir.path() / "data" / "recovery") << "a file where the folder of safety copies goes";
    set_stale_prompts();
    data_snapshot_requests();

    const auto outcome = reset_all_entries(state);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "I/O error: " + std::system_category().message(ENOTDIR));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_TRUE(any_stale_prompt());
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(data_snapshot_requests(), 0);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("error rure_app::commands::data: reset of all entries failed: ")));
}

TEST_F(BackupBodies, SetPasswordSavesOrDeletesAndNamesWhatFailed) {
    const struct {
        std::optional<std::string> password;
        bool broken;
        const char* error;  // nullptr: succeeds
        bool saved_after;
    } cases[] = {
        {std::string("pw 1"), false, nullptr, true},
        {std::string(), false, nullptr, false},
        {std::string("pw 2"), false, nullptr, true},
        {std::nullopt, false, nullptr, false},
        {std::string("pw 3"), true, "The password could not be saved to the system credential store.", false},
        {std::string(), true, "Operation failed: keyring locked", false},
    };
    auto memory = std::make_shared<bk::keyring::MemoryCredentialStore>();
    for (const auto& c : cases) {
        if (c.broken) {
            use_keyring(std::make_shared<BrokenCredentials>());
        } else if (!state->services().keyring || &state->services().keyring->store() != memory.get()) {
            use_keyring(memory);
        }
        const auto outcome = backup_set_password(state, c.password);
        if (c.error == nullptr) {
            EXPECT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(backup_status(*state).encrypted, c.saved_after);
            // The windows show the change at once, not when the snapshot's answer runs out.
            EXPECT_EQ(state->current_snapshot().backup.encrypted, c.saved_after);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), c.error);
        }
    }
    for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("pw ")));
}

TEST_F(BackupBodies, StatusCopiesTheStateAndChecksTheFolderForThisUser) {
    const fs::path writable = dir.path() / "backups";
    const fs::path read_only = dir.path() / "read-only";
    const fs::path file = dir.path() / "file";
    fs::create_directories(writable);
    fs::create_directories(read_only);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    std::ofstream(file) << "x";
    const bool root = ::geteuid() == 0;  // root may write into any folder
    const struct {
        std::optional<std::string> folder;
        bool reachable;
    } cases[] = {
        {std::nullopt, false},
        {writable.string(), true},
        {read_only.string(), root},
        {(dir.path() / "missing").string(), false},
        {file.string(), false},
    };
    const auto at = state->now();
    {
        const auto locked = state->lock();
        locked->runtime.last_backup_at = at;
        locked->work.backups_running = 1;
        locked->work.last_backup_failure = ipc::BackupFailure{at, "disk full"};
    }
    for (const auto& c : cases) {
        state->lock()->settings.backup.folder = c.folder;
        const auto status = backup_status(*state);
        EXPECT_EQ(status.folder_reachable, c.reachable) << c.folder.value_or("(none)");
        EXPECT_EQ(status.last_backup_at, at);
        EXPECT_TRUE(status.busy);
        EXPECT_EQ(status.last_failure, (ipc::BackupFailure{at, "disk full"}));
        EXPECT_FALSE(status.encrypted);
    }
}

TEST_F(BackupBodies, ChooseFolderKeepsTheFolderAndSavesTheSettings) {
    dialog.answer = dir.path() / "Sicherungen";
    const auto chosen = backup_choose_folder(state, dialog.runner());
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, dialog.answer->string());
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].title, "Choose a folder for automatic backups");
    EXPECT_EQ(dialog.asked[0].kind, FileDialogKind::folder);
    EXPECT_FALSE(dialog.asked[0].filter);
    EXPECT_EQ(state->settings().backup.folder, dialog.answer->string());
    std::ifstream saved(state->settings_path());
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(saved), {}), HasSubstr(dialog.answer->string()));

    dialog.answer.reset();
    const auto cancelled = backup_choose_folder(state, dialog.runner());
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->has_value());
    EXPECT_EQ(state->settings().backup.folder, (dir.path() / "Sicherungen").string());
}

// With automatic backups on and none written yet, one is due: the folder just chosen gets it.
TEST_F(BackupBodies, ChooseFolderWritesTheDueBackupIntoIt) {
    add_entries({"e1"});
    state->lock()->settings.backup.auto_enabled = true;
    const fs::path folder = dir.path() / "Sicherungen";
    fs::create_directories(folder);
    dialog.answer = folder;
    ASSERT_TRUE(backup_choose_folder(state, dialog.runner()));

    // The run has its own thread: wait until it recorded its backup and is done.
    const auto done = [this] {
        const auto locked = state->lock();
        return locked->runtime.last_backup_at && !locked->work.backup_busy();
    };
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(done()) << "no automatic backup was written";
    std::vector<fs::path> written;
    for (const auto& item : fs::directory_iterator(folder)) written.push_back(item.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front().extension(), ".zamtbackup");
    const auto inspected = bk::inspect_file(written.front());
    ASSERT_TRUE(inspected);
    EXPECT_EQ(inspected->header.summary.entries, 1);
}

TEST_F(BackupBodies, ChooseFolderThatCannotBeSavedKeepsThePreviousFolder) {
    fs::create_directories(state->settings_path());  // a folder where the file should go
    dialog.answer = dir.path() / "Sicherungen";
    const auto chosen = backup_choose_folder(state, dialog.runner());
    ASSERT_FALSE(chosen);
    EXPECT_THAT(chosen.error(), HasSubstr("Could not remember the folder: "));
    EXPECT_EQ(state->settings().backup.folder, std::nullopt);
}

}  // namespace
}  // namespace rure::app::commands::data
